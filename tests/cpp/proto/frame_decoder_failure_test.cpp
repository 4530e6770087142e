// The decoder on failed reads and hostile input: every failure is an error
// value naming the step that was reading, never a crash or an out-of-row read.
#include <gtest/gtest.h>

#include "param_name.hpp"

#include <cstring>
#include <random>

#include "allocation_counter.hpp"
#include "decoder_harness.hpp"
#include "frame_builders.hpp"
#include "proto/error_text.hpp"
#include "proto/frame_decoder.hpp"
#include "proto/log.hpp"
#include "proto/protocol_error.hpp"
#include "proto/row_access_error.hpp"
#include "proto/row_type_error.hpp"
#include "proto/stream_error.hpp"
#include "type_ids.hpp"

namespace vorn::proto {
namespace {

using testing::AllocationScope;

// ---------------------------------------------------------------------------
// Failed reads: the step that was reading decides the report.

struct ReadFailureCase {
    std::string label;
    Bytes input;  // what arrived before the stream ended or failed
    std::string at_eof;
    std::string at_timeout;
};

void PrintTo(const ReadFailureCase& c, std::ostream* os) {
    *os << c.label;
}

class ReadFailures : public ::testing::TestWithParam<ReadFailureCase> {};

Bytes prefix(const Bytes& b, std::size_t n) {
    return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
}

TEST_P(ReadFailures, EndOfStreamAndIdleTimeout) {
    {
        FrameDecoder decoder;
        ASSERT_FALSE(decoder.feed(GetParam().input).error);
        const ErrorReport report = decoder.end_of_stream();
        EXPECT_EQ(report.display(), GetParam().at_eof);
        EXPECT_TRUE(decoder.failed());
    }
    {
        FrameDecoder decoder;
        ASSERT_FALSE(decoder.feed(GetParam().input).error);
        const ErrorReport report = decoder.fail(IoError::idle_timeout());
        EXPECT_EQ(report.display(), GetParam().at_timeout);
        EXPECT_EQ(report.frame(1).display(), "idle timeout");
    }
}

const Bytes kResult = result_frame(1, {rows_part({{"col", kI32}}, {i32_row(1)}, "rec", 5)});
// Offsets inside kResult: header 26, count 4, code 4, message 4+0, column
// count 4, name length 4 + "col" 3, type id 4, nullable 1, row count 4, row
// length 4, row bytes 4, guid 4+16, record name 4+3, exec_time 8.

INSTANTIATE_TEST_SUITE_P(
    Steps, ReadFailures,
    ::testing::Values(
        ReadFailureCase{"at_frame_boundary",
                        {},
                        "header read failed - early eof",
                        "header read failed - idle timeout"},
        ReadFailureCase{"after_10_header_bytes", prefix(kResult, 10),
                        "header read failed - early eof", "header read failed - idle timeout"},
        ReadFailureCase{"one_byte_body", frame(Opcode::Pong, 1, {}, 1),
                        "invalid pong body - unexpected end of file",
                        "invalid pong body - idle timeout"},
        ReadFailureCase{"cancel_byte", frame(Opcode::Result, 1, {}, 1),
                        "invalid result body - unexpected end of file",
                        "invalid result body - idle timeout"},
        ReadFailureCase{"part_count", prefix(kResult, 28),
                        "invalid result body - unexpected end of file",
                        "invalid result body - idle timeout"},
        ReadFailureCase{"code", prefix(kResult, 31), "raw read failed - unexpected end of file",
                        "raw read failed - idle timeout"},
        ReadFailureCase{"column_name_bytes", prefix(kResult, 26 + 4 + 4 + 4 + 4 + 4 + 1),
                        "raw read failed - early eof", "raw read failed - idle timeout"},
        ReadFailureCase{"nullable", prefix(kResult, 26 + 4 + 4 + 4 + 4 + 7 + 4),
                        "raw read failed - unexpected end of file",
                        "raw read failed - idle timeout"},
        ReadFailureCase{"row_length", prefix(kResult, 26 + 4 + 4 + 4 + 4 + 7 + 4 + 1 + 4 + 2),
                        "raw read failed - unexpected end of file",
                        "raw read failed - idle timeout"},
        ReadFailureCase{"row_bytes", prefix(kResult, 26 + 4 + 4 + 4 + 4 + 7 + 4 + 1 + 4 + 4 + 2),
                        "raw read failed - early eof", "raw read failed - idle timeout"},
        ReadFailureCase{"exec_time", prefix(kResult, kResult.size() - 3),
                        "raw read failed - unexpected end of file",
                        "raw read failed - idle timeout"}),
    vorn::test::LabelName());

TEST(FrameDecoder, FailureIsTerminal) {
    FrameDecoder decoder;
    auto result =
        decoder.feed(concat({frame(Opcode::AuthChallenge, 1, bytes({0x07})), pong_frame(2)}));
    ASSERT_TRUE(result.error);
    EXPECT_TRUE(result.messages.empty());
    EXPECT_TRUE(decoder.failed());
    EXPECT_TRUE(decoder.prepare().empty());
    const DecodeStep again = decoder.next();
    ASSERT_TRUE(std::holds_alternative<ErrorReport>(again));
    EXPECT_EQ(std::get<ErrorReport>(again).display(), "invalid auth_challenge body");
    EXPECT_EQ(decoder.end_of_stream().display(), "invalid auth_challenge body");
}

TEST(FrameDecoder, FrameBoundary) {
    FrameDecoder decoder;
    EXPECT_TRUE(decoder.at_frame_boundary());
    const Bytes pong = pong_frame(1);
    decoder.feed(prefix(pong, 5));
    EXPECT_FALSE(decoder.at_frame_boundary());
    decoder.feed(std::span<const std::byte>(pong).subspan(5));
    EXPECT_TRUE(decoder.at_frame_boundary());
}

// ---------------------------------------------------------------------------
// Hostile input: error values, never a crash or an out-of-row read.

struct HostileCase {
    std::string label;
    Bytes input;
    std::string display;
};

void PrintTo(const HostileCase& c, std::ostream* os) {
    *os << c.label;
}

class HostileInput : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileInput, IsAnErrorValue) {
    FrameDecoder decoder;
    auto result = decoder.feed(GetParam().input);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->display(), GetParam().display);
    EXPECT_TRUE(result.messages.empty());
    EXPECT_TRUE(decoder.failed());
}

Bytes with_column_type(std::uint32_t type_id) {
    return result_frame(1, {rows_part({{"a", kI32}, {"b", type_id}}, {})});
}

Bytes announcing_columns(std::uint32_t count) {
    Writer w;
    w.u32(1).u32(0).str("").u32(count);
    return frame(Opcode::Result, 1, w.bytes());
}

Bytes bad_utf8_in(std::string which) {
    const std::string bad = "\xFF\xFE\xFD";
    PartDef p = rows_part({{which == "name" ? bad : "a", kI32}}, {});
    if (which == "message") {
        p = error_part(1000, bad);
    } else if (which == "guid") {
        p.guid = bad;
    } else if (which == "record") {
        p.record_name = "ok" + bad.substr(0, 1);
    }
    return result_frame(1, {p});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileInput,
    ::testing::Values(
        HostileCase{"type_id_11", with_column_type(11),
                    "invalid result body - unknown type id: 11"},
        HostileCase{"type_id_33", with_column_type(33),
                    "invalid result body - unknown type id: 33"},
        HostileCase{"type_id_max", with_column_type(0xFFFFFFFF),
                    "invalid result body - unknown type id: 4294967295"},
        HostileCase{"1025_columns", announcing_columns(1025),
                    "invalid result body - too many columns: 1025 (at most 1024)"},
        HostileCase{"4e9_columns", announcing_columns(4000000000u),
                    "invalid result body - too many columns: 4000000000 (at most 1024)"},
        HostileCase{"error_part_with_rows",
                    [] {
                        PartDef p = error_part(100, "x");
                        p.row_count = 2;
                        return result_frame(1, {p});
                    }(),
                    "invalid result body - error part with code 100 announces 2 rows"},
        HostileCase{"utf8_column_name", bad_utf8_in("name"),
                    "invalid UTF8 bytes - invalid utf-8 sequence of 1 bytes from index 0"},
        HostileCase{"utf8_message", bad_utf8_in("message"),
                    "invalid UTF8 bytes - invalid utf-8 sequence of 1 bytes from index 0"},
        HostileCase{"utf8_guid", bad_utf8_in("guid"),
                    "invalid UTF8 bytes - invalid utf-8 sequence of 1 bytes from index 0"},
        HostileCase{"utf8_truncated_record_name", bad_utf8_in("record"),
                    "invalid UTF8 bytes - invalid utf-8 sequence of 1 bytes from index 2"}),
    vorn::test::LabelName());

TEST(FrameDecoder, InvalidUtf8StringOfThreeBytes) {
    // A string with length prefix 3 and bytes FF FE FD, as a column name.
    const Bytes input = bad_utf8_in("name");
    FrameDecoder decoder;
    auto result = decoder.feed(input);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->current_context<StreamError>(), StreamError::invalid_utf8());
    EXPECT_EQ(result.error->newest().display(), "invalid UTF8 bytes");
}

TEST(FrameDecoder, UnknownTypeIdCarriesTheProtocolError) {
    FrameDecoder decoder;
    auto result = decoder.feed(with_column_type(11));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->current_context<StreamError>(), StreamError::invalid_body("result"));
    const ProtocolError* cause = result.error->find_context<ProtocolError>();
    EXPECT_EQ(cause ? cause->debug() : "", ProtocolError::unknown_type_id(11).debug());
}

// Peer-announced sizes never size an allocation: with a little data after a
// huge announcement, the largest request stays near what arrived.
struct AnnouncementCase {
    std::string label;
    Bytes input;
};

void PrintTo(const AnnouncementCase& c, std::ostream* os) {
    *os << c.label;
}

class HugeAnnouncements : public ::testing::TestWithParam<AnnouncementCase> {};

TEST_P(HugeAnnouncements, AllocateOnlyWhatArrived) {
    const Bytes& input = GetParam().input;
    AllocationScope scope;
    FrameDecoder decoder;
    auto result = decoder.feed(input);
    const std::size_t largest = scope.largest();
    EXPECT_FALSE(result.error);
    EXPECT_TRUE(result.messages.empty());
    // Doubling growth of what arrived plus one bounded chunk.
    EXPECT_LT(largest, 2 * (input.size() + FrameDecoder::kGrowChunk)) << largest;
    EXPECT_LT(scope.total(), 8 * (input.size() + FrameDecoder::kGrowChunk)) << scope.total();
}

Bytes with_filler(Writer w, std::size_t filler) {
    w.raw(Bytes(filler, std::byte{'x'}));
    return w.take();
}

Bytes result_head(std::uint32_t body_length, std::uint32_t parts) {
    Writer w;
    w.u8(1).u8(0).u32(13).tag(1).u32(body_length).u32(parts);
    return w.take();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HugeAnnouncements,
    ::testing::Values(
        AnnouncementCase{"header_of_4_GiB",
                         [] {
                             Writer w;
                             w.u8(1).u8(0).u32(0xFFFF).tag(1).u32(0xFFFFFFFF).u8(1);
                             return with_filler(std::move(w), 100000);
                         }()},
        AnnouncementCase{"string_of_2_32_minus_1",
                         [] {
                             Writer w;
                             w.raw(result_head(0xFFFFFFFF, 1)).u32(1000).u32(0xFFFFFFFF);
                             return with_filler(std::move(w), 200000);
                         }()},
        AnnouncementCase{
            "row_of_2_32_minus_1",
            [] {
                Writer w;
                w.raw(result_head(0xFFFFFFFF, 1)).u32(0).str("").u32(1).str("b").u32(101).u8(0);
                w.u32(1).u32(0xFFFFFFFF);
                return with_filler(std::move(w), 200000);
            }()},
        AnnouncementCase{"part_count_of_10_9",
                         [] {
                             Writer w;
                             w.raw(result_head(0xFFFFFFFF, 1000000000));
                             PartDef p = error_part(1, "");
                             for (int i = 0; i < 100; ++i) {
                                 p.write(w);
                             }
                             return w.take();
                         }()},
        AnnouncementCase{
            "row_count_of_2_32_minus_1",
            [] {
                Writer w;
                w.raw(result_head(0xFFFFFFFF, 1)).u32(0).str("").u32(0).u32(0xFFFFFFFF);
                for (int i = 0; i < 1000; ++i) {
                    w.u32(0);
                }
                return w.take();
            }()}),
    vorn::test::LabelName());

}  // namespace
}  // namespace vorn::proto
