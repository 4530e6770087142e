#include <gtest/gtest.h>

#include <limits>

#include "frame_builders.hpp"
#include "proto/client_message.hpp"
#include "proto/stream_error.hpp"

namespace vorn::proto {
namespace {

using testing::Bytes;
using testing::bytes;
using testing::concat;
using testing::text_bytes;

Bytes encoded(const ClientMessage& message) {
    Bytes out;
    auto added = encode_to(message, out);
    EXPECT_TRUE(added) << added.error().display();
    return out;
}

Bytes header(std::uint32_t opcode, std::uint64_t tag, std::uint32_t body_length) {
    testing::Writer w;
    w.u8(1).u8(0).u32(opcode).tag(tag).u32(body_length);
    return w.take();
}

TEST(EncodeClientMessage, PingHeaderBytes) {
    // Ping with tag 5: 01 00, FE FF 00 00, 05 and fifteen 00, 01 00 00 00, then 01.
    const Bytes expected =
        bytes({0x01, 0x00, 0xFE, 0xFF, 0x00, 0x00, 0x05, 0, 0,    0,    0,    0,    0,   0,
               0,    0,    0,    0,    0,    0,    0,    0, 0x01, 0x00, 0x00, 0x00, 0x01});
    EXPECT_EQ(encoded(ClientMessage::ping(5)), expected);
    const Bytes tag1 =
        bytes({0x01, 0x00, 0xFE, 0xFF, 0x00, 0x00, 0x01, 0, 0,    0,    0,    0,    0,   0,
               0,    0,    0,    0,    0,    0,    0,    0, 0x01, 0x00, 0x00, 0x00, 0x01});
    EXPECT_EQ(encoded(ClientMessage::ping(1)), tag1);
}

TEST(EncodeClientMessage, TagIsLittleEndian128Bits) {
    const Bytes out =
        encoded(ClientMessage::ping(make_tag(0x0807060504030201ULL, 0x100F0E0D0C0B0A09ULL)));
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(out[6 + i], static_cast<std::byte>(i + 1));
    }
}

TEST(EncodeClientMessage, QueryBody) {
    const Query query{"select 1", Guid{255}};
    const Bytes body = concat({bytes({0x08, 0, 0, 0}), text_bytes("select 1"),
                               bytes({0x10, 0, 0, 0}), text_bytes("00000000000000ff")});
    EXPECT_EQ(encoded(ClientMessage::query(9, query)), concat({header(11, 9, 32), body}));
}

TEST(EncodeClientMessage, CancelBody) {
    EXPECT_EQ(encoded(ClientMessage::cancel(3, Guid{0})),
              concat({header(12, 3, 20), bytes({0x10, 0, 0, 0}), text_bytes("0000000000000000")}));
}

TEST(EncodeClientMessage, AuthBodyWithEmptyFieldsStillSendsPrefixes) {
    const Bytes body =
        concat({bytes({0x0C, 0, 0, 0}), text_bytes("vorn-builtin"), bytes({0, 0, 0, 0}),
                bytes({5, 0, 0, 0}), text_bytes("alice"), bytes({0, 0, 0, 0})});
    EXPECT_EQ(encoded(ClientMessage::auth(77, "", "alice", "")), concat({header(3, 77, 33), body}));
}

// Each frame goes after whatever the buffer held, as it would alone.
TEST(EncodeClientMessage, FramesAppendAfterWhatTheBufferHolds) {
    const Query query{"select 1", Guid{0x0123456789abcdefULL}};
    const ClientMessage messages[] = {ClientMessage::ping(5), ClientMessage::query(9, query),
                                      ClientMessage::cancel(3, Guid{42}),
                                      ClientMessage::auth(77, "org", "user", "")};
    std::vector<std::byte> out = bytes({0xAB});
    Bytes expected = out;
    for (const auto& message : messages) {
        ASSERT_TRUE(encode_to(message, out));
        const Bytes frame = encoded(message);
        expected.insert(expected.end(), frame.begin(), frame.end());
        EXPECT_EQ(out, expected);
    }
}

TEST(EncodeClientMessage, LengthOver32BitsIsSizeTooBigAndAddsNothing) {
    // Views that claim up to 4 GiB; the encoder looks at their sizes before a byte is added.
    const char c = 'x';
    const std::size_t huge = std::size_t{std::numeric_limits<std::uint32_t>::max()} + 1;
    std::vector<std::byte> out = bytes({0xAB});
    auto field = encode_to(ClientMessage::auth(1, "org", std::string_view(&c, huge), "pwd"), out);
    ASSERT_FALSE(field);
    EXPECT_EQ(field.error().current_context<StreamError>(), StreamError::size_too_big(huge));
    EXPECT_EQ(field.error().display(), "size too big: 4294967296");
    EXPECT_EQ(out, bytes({0xAB}));

    // Each length fits, but the body does not.
    const std::string_view near(&c, std::numeric_limits<std::uint32_t>::max() - 20);
    auto body = encode_to(ClientMessage::auth(1, "org", near, "pwd"), out);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().current_context<StreamError>(),
              StreamError::size_too_big(28 + 3 + near.size() + 3));
    EXPECT_EQ(out, bytes({0xAB}));
}

}  // namespace
}  // namespace vorn::proto
