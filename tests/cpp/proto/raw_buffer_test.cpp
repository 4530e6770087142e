// A growable, never zero-filled buffer: growth follows what arrived, and a
// released mapping goes on to the next buffer that expects to grow as large.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "proto/raw_buffer.hpp"

namespace vorn::proto {
namespace {

TEST(RawBuffer, GrowsWithWhatArrivedAndKeepsItsContents) {
    RawBuffer<std::uint32_t> buffer;
    for (std::uint32_t i = 0; i < 1000000; ++i) {
        buffer.push_back(i);
        // Never more than twice what is held, plus the one value asked for.
        ASSERT_LE(buffer.capacity(), 2 * buffer.size() + 1024);
    }
    EXPECT_GE(buffer.capacity() * sizeof(std::uint32_t), RawRegion::kMapThreshold);
    for (std::uint32_t i : {0u, 262143u, 262144u, 999999u}) EXPECT_EQ(buffer.data()[i], i);
    buffer.truncate(300000);
    buffer.shrink_to_fit();
    EXPECT_LT(buffer.capacity(), 300000u + 4096u);
    EXPECT_EQ(buffer.data()[299999], 299999u);
    buffer.truncate(10);
    buffer.shrink_to_fit();  // back on the heap
    EXPECT_EQ(buffer.data()[9], 9u);
    RawBuffer<std::uint32_t> moved = std::move(buffer);
    EXPECT_EQ(moved.size(), 10u);
    EXPECT_EQ(buffer.size(), 0u);
}

TEST(RawBuffer, InlineValuesMoveAlongAndToTheHeapWhenOutgrown) {
    using Small = RawBuffer<std::uint32_t, 4>;
    auto held_inline = [](const Small& b) {
        const auto* object = reinterpret_cast<const std::byte*>(&b);
        const auto* values = reinterpret_cast<const std::byte*>(b.data());
        return values >= object && values < object + sizeof(Small);
    };
    Small buffer;
    for (std::uint32_t i = 0; i < 4; ++i) buffer.push_back(10 + i);
    EXPECT_TRUE(held_inline(buffer));
    EXPECT_EQ(buffer.capacity(), 4u);

    Small moved = std::move(buffer);
    EXPECT_EQ(buffer.size(), 0u);
    ASSERT_EQ(moved.size(), 4u);
    EXPECT_TRUE(held_inline(moved));
    EXPECT_EQ(moved.data()[3], 13u);

    moved.push_back(14);
    EXPECT_FALSE(held_inline(moved));
    EXPECT_GE(moved.capacity(), 8u);
    for (std::uint32_t i = 0; i < 5; ++i) EXPECT_EQ(moved.data()[i], 10 + i);

    Small assigned;
    assigned.push_back(1);
    assigned = std::move(moved);
    ASSERT_EQ(assigned.size(), 5u);
    EXPECT_EQ(assigned.data()[4], 14u);
    Small back_inline;
    back_inline.push_back(7);
    assigned = std::move(back_inline);
    ASSERT_EQ(assigned.size(), 1u);
    EXPECT_TRUE(held_inline(assigned));
    EXPECT_EQ(assigned.data()[0], 7u);
}

// More than any other test writes, so that it is the warmest mapping kept.
constexpr std::size_t kBig = std::size_t{48} << 20;
constexpr std::size_t kSmallRoom = 64 * 1024;

std::byte* written_and_released(std::size_t bytes) {
    RawBuffer<std::byte> buffer;
    std::memset(buffer.spare(bytes).data(), 1, bytes);
    buffer.extend(bytes);
    return buffer.data();
}

TEST(RawBuffer, ReleasedMappingGoesToTheNextBufferExpectingAsMuch) {
    std::byte* const released = written_and_released(kBig);
    {
        // Without a hint, or expecting far less, a buffer starts on the heap.
        RawBuffer<std::byte> unhinted;
        unhinted.spare(kSmallRoom);
        EXPECT_NE(unhinted.data(), released);
        RawBuffer<std::byte> small;
        small.spare(kSmallRoom, kBig / 8);
        EXPECT_NE(small.data(), released);
        EXPECT_LT(small.capacity(), RawRegion::kMapThreshold);
    }
    RawBuffer<std::byte> next;
    next.spare(kSmallRoom, kBig);
    EXPECT_EQ(next.data(), released);
    EXPECT_GE(next.capacity(), kBig);

    // What the shrunk buffer gives back goes on to the next one in turn.
    std::memset(next.spare(kBig / 4).data(), 2, kBig / 4);
    next.extend(kBig / 4);
    next.shrink_to_fit();
    ASSERT_EQ(next.data(), released);
    EXPECT_LT(next.capacity(), kBig / 4 + 4096);
    RawBuffer<std::byte> after;
    after.spare(kSmallRoom, kBig / 2);
    EXPECT_EQ(after.data(), released + next.capacity());
    std::memset(after.spare(kBig / 2).data(), 3, kBig / 2);
    EXPECT_EQ(next.data()[0], std::byte{2});
    EXPECT_EQ(next.data()[kBig / 4 - 1], std::byte{2});
}

}  // namespace
}  // namespace vorn::proto
