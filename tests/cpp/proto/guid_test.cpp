/*
 * Tests SipHash and the GUIDs computed with it. It checks a SipHash-2-4 reference vector,
 * SipHash-1-3 values for fixed inputs, and that splitting input across writes never changes the
 * hash. It pins compute_guid results for fixed texts and times, the 16-digit hex wire form and
 * decimal debug form of Guid, and the length limit and error of make_query.
 */
#include <gtest/gtest.h>

#include "param_name.hpp"

#include "frame_builders.hpp"
#include "proto/guid.hpp"
#include "proto/protocol_error.hpp"
#include "proto/siphash.hpp"

namespace vorn::proto {
namespace {

using testing::Bytes;
using testing::bytes;

// Hashes the whole input in one write with a SipHash-1-3 hasher built with no explicit key.
std::uint64_t sip13(std::span<const std::byte> input) {
    SipHasher h = SipHasher::sip13();
    h.write(input);
    return h.finish();
}

TEST(SipHash, ReferenceVectorOf24) {
    // Key 00..0f, message 00..0e: the reference example of SipHash-2-4.
    SipHasher h = SipHasher::sip24(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL);
    Bytes message;
    for (int i = 0; i < 15; ++i) {
        message.push_back(static_cast<std::byte>(i));
    }
    h.write(message);
    // The expected value is the published output for this key and 15-byte message.
    EXPECT_EQ(h.finish(), 0xa129ca6149be45e5ULL);
}

TEST(SipHash, EverySplitIntoThreeWritesGivesTheSameHash) {
    // Words are taken whole where they can be: a write that starts or ends
    // inside a word must carry the partial word over.
    Bytes message;
    for (int i = 0; i < 27; ++i) {
        message.push_back(static_cast<std::byte>(i * 7 + 1));
    }
    const std::uint64_t whole = sip13(message);
    const std::span<const std::byte> all(message);
    // Every pair a ≤ b over 27 bytes, including empty first, middle or last writes, so a partial
    // word is carried at every offset.
    for (std::size_t a = 0; a <= all.size(); ++a) {
        for (std::size_t b = a; b <= all.size(); ++b) {
            SipHasher h = SipHasher::sip13();
            h.write(all.subspan(0, a));
            h.write(all.subspan(a, b - a));
            h.write(all.subspan(b));
            ASSERT_EQ(h.finish(), whole) << "split at " << a << " and " << b;
        }
    }
}

struct Sip13Case {
    Bytes input;
    std::uint64_t hash;
};

class Sip13 : public ::testing::TestWithParam<Sip13Case> {};

TEST_P(Sip13, KeyZeroMatchesKnownValues) {
    EXPECT_EQ(sip13(GetParam().input), GetParam().hash);
    // Feeding byte by byte gives the same hash.
    SipHasher h = SipHasher::sip13();
    // One-byte writes make each word be assembled from eight separate calls.
    for (const std::byte b : GetParam().input) {
        h.write(std::span<const std::byte>(&b, 1));
    }
    EXPECT_EQ(h.finish(), GetParam().hash);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, Sip13,
    ::testing::Values(Sip13Case{bytes({0x61}), 0x407448d2b89b1813ULL},
                      Sip13Case{testing::text_bytes("abcdefgh"), 0x3f7b849c0b8e35eaULL},
                      Sip13Case{bytes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}),
                                0xf30eb725bb91c9eaULL}),
    [](const auto& c) { return "length_" + std::to_string(c.param.input.size()); });

TEST(Guid, HashesTextSeparatorAndNanoseconds) {
    const u128 nanos = 1700000000123456789ULL;
    // The time is a 128-bit count of nanoseconds; here it fits in the low 64 bits.
    EXPECT_EQ(compute_guid("select 1", nanos).value, 0x91b0c0dfd269916fULL);
    // The empty text hashes FF and the 16 time bytes.
    EXPECT_EQ(compute_guid("", 0).value, 0xb023a469f22e8e79ULL);
    auto query = make_query("select 1", nanos);
    ASSERT_TRUE(query);
    // make_query with the same text and time gives the same GUID as compute_guid and keeps the
    // text unchanged.
    EXPECT_EQ(query->guid.value, 0x91b0c0dfd269916fULL);
    EXPECT_EQ(query->sql, "select 1");
}

TEST(Guid, DifferentTimesGiveDifferentGuids) {
    EXPECT_NE(compute_guid("q", 1).value, compute_guid("q", 2).value);
    // The high half of the 128-bit time is hashed too.
    EXPECT_NE(compute_guid("q", 1).value, compute_guid("q", u128{1} | (u128{1} << 64)).value);
    // Without a time argument, only success and the 16-character wire form are checked.
    auto a = make_query("q");
    auto b = make_query("q");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->guid.wire().size(), 16u);
}

struct WireCase {
    std::uint64_t value;
    std::string wire;
    std::string debug;
};

class GuidForms : public ::testing::TestWithParam<WireCase> {};

TEST_P(GuidForms, WireAndDebug) {
    const Guid guid{GetParam().value};
    // wire is always 16 lowercase hex digits padded with zeros, while debug prints the value in
    // decimal.
    EXPECT_EQ(guid.wire(), GetParam().wire);
    EXPECT_EQ(guid.debug(), GetParam().debug);
}

INSTANTIATE_TEST_SUITE_P(Values, GuidForms,
                         ::testing::Values(WireCase{0, "0000000000000000", "Guid(0)"},
                                           WireCase{255, "00000000000000ff", "Guid(255)"},
                                           WireCase{0x0123456789abcdefULL, "0123456789abcdef",
                                                    "Guid(81985529216486895)"},
                                           WireCase{0xffffffffffffffffULL, "ffffffffffffffff",
                                                    "Guid(18446744073709551615)"}),
                         [](const auto& c) { return vorn::test::identifier(c.param.debug); });

TEST(Query, LengthLimitIsOneMebibyte) {
    auto at_limit = make_query(std::string(MAX_QUERY_LEN, 'x'), 1);
    ASSERT_TRUE(at_limit);
    // Exactly MAX_QUERY_LEN characters, 1048576, is accepted.
    EXPECT_EQ(at_limit->sql.size(), 1048576u);

    auto over = make_query(std::string(MAX_QUERY_LEN + 1, 'x'), 1);
    ASSERT_FALSE(over);
    // One character more is refused, and the error carries the actual length of 1048577.
    EXPECT_EQ(over.error().display(), "SQL query too long: 1048577");
    EXPECT_EQ(over.error().current_context<ProtocolError>(),
              ProtocolError::query_too_long(1048577));

    // An empty query text is accepted.
    EXPECT_TRUE(make_query("", 1));
}

}  // namespace
}  // namespace vorn::proto
