/*
 * Tests the streaming frame decoder. It checks single frames against expected text lines, the
 * draining of trailing body bytes and the warning that draining logs, and how query results decode
 * into rows, metadata and errors. It also checks that one mixed stream decodes to the same lines
 * whether it arrives whole, byte by byte, split at any position, or in reads of varying size. Most
 * tests compare the string lines that decode and describe produce. A few drive the lower-level
 * prepare/commit/next calls directly, to see how many bytes the decoder asks for and where it puts
 * them. LogCapture installs a static sink for each test and removes it afterwards.
 */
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
// Byte examples, one frame each.

struct FrameCase {
    // Shown as the case's name in gtest failure output through PrintTo.
    std::string label;
    Bytes input;
    // One line per decoded message or error, in the format that decode produces.
    std::vector<std::string> expected;
};

// gtest finds this overload by argument-dependent lookup, so a failing case prints its label
// instead of a dump of the struct.
void PrintTo(const FrameCase& c, std::ostream* os) {
    *os << c.label;
}

class SingleFrames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(SingleFrames, DecodeAsExpected) {
    // GetParam is called twice, but each call returns the same parameter object, so input and
    // expected come from one case.
    EXPECT_EQ(decode(GetParam().input), GetParam().expected);
}

// Opcodes as numbers: these examples pin the wire values that the other tests
// and the named builders take from Opcode.
INSTANTIATE_TEST_SUITE_P(
    ByteExamples, SingleFrames,
    ::testing::Values(
        FrameCase{"auth_challenge", frame(2, 9, bytes({0x01})), {"9: AuthChallenge"}},
        FrameCase{"auth_challenge_bad_byte",
                  frame(2, 9, bytes({0x00})),
                  {"error: invalid auth_challenge body"}},
        FrameCase{"error", frame(1, 1, bytes({0x00})), {"1: Error"}},
        FrameCase{"error_bad_byte", frame(1, 1, bytes({0x01})), {"error: invalid error body"}},
        FrameCase{"auth_success", frame(4, 2, bytes({0x01})), {"2: AuthSuccess"}},
        FrameCase{"auth_success_bad_byte",
                  frame(4, 2, bytes({0x02})),
                  {"error: invalid auth_success body"}},
        FrameCase{"pong", frame(0xFFFF, 3, bytes({0x01})), {"3: Pong"}},
        FrameCase{"pong_bad_byte", frame(0xFFFF, 3, bytes({0x00})), {"error: invalid pong body"}},
        FrameCase{"cancel_false", frame(13, 4, bytes({0x00})), {"4: CancelResult(false)"}},
        FrameCase{"cancel_true", frame(13, 4, bytes({0x05})), {"4: CancelResult(true)"}},
        // The byte is read even when body_length is 0.
        FrameCase{
            "cancel_with_empty_body", frame(13, 4, bytes({0x01}), 0), {"4: CancelResult(true)"}},
        FrameCase{
            "cancel_body_3", frame(13, 4, bytes({0x00, 0xAA, 0xBB})), {"4: CancelResult(false)"}},
        FrameCase{
            "empty_result", frame(13, 5, bytes({0, 0, 0, 0})), {"5: QueryResult(MultiResult([]))"}},
        FrameCase{"version_7", frame(0xFFFF, 6, bytes({0x01}), std::nullopt, 7), {"6: Pong"}},
        FrameCase{"opcode_7", frame(7, 1, bytes({0x01})), {"error: invalid opcode: 7"}},
        FrameCase{"client_opcode_auth", frame(3, 1, bytes({})), {"error: invalid opcode: 3"}},
        FrameCase{"client_opcode_query", frame(11, 1, bytes({})), {"error: invalid opcode: 11"}},
        FrameCase{"client_opcode_cancel", frame(12, 1, bytes({})), {"error: invalid opcode: 12"}},
        FrameCase{"client_opcode_ping",
                  frame(0xFFFE, 1, bytes({0x01})),
                  {"error: invalid opcode: 65534"}},
        FrameCase{"large_opcode",
                  frame(0xFFFFFFFF, 1, bytes({})),
                  {"error: invalid opcode: 4294967295"}}),
    vorn::test::LabelName());

// Opcode 7 is rejected as soon as the header is read, so the one body byte is never consumed and
// the decoder stays in its failed state.
TEST(FrameDecoder, InvalidOpcodeLeavesTheBodyUnread) {
    FrameDecoder decoder;
    auto result = decoder.feed(frame(7, 1, bytes({0x01})));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->current_context<StreamError>(), StreamError::invalid_opcode(7));
    // The report holds exactly one entry, the stream error itself, with nothing wrapped beneath
    // it.
    EXPECT_EQ(result.error->size(), 1u);
    EXPECT_TRUE(decoder.failed());
    // The report records the place in the decoder that raised it.
    const std::string file = result.error->newest().location()->file_name();
    // Only the file name's ending is compared, so the check does not depend on where the source
    // tree is built.
    EXPECT_TRUE(file.ends_with("frame_decoder.cpp")) << file;
}

// ---------------------------------------------------------------------------
// Trailing bytes and the warn line.

class LogCapture : public ::testing::Test {
  protected:
    // A function-local static lets the capture-free sink function, which is passed as a plain
    // function pointer, reach the same vector that the tests read.
    static std::vector<std::string>& lines() {
        static std::vector<std::string> captured;
        return captured;
    }
    // Each captured line is the numeric level, the target and the message, separated by single
    // spaces.
    static void sink(LogLevel level, std::string_view target, std::string_view message) {
        lines().push_back(std::to_string(static_cast<int>(level)) + " " + std::string(target) +
                          " " + std::string(message));
    }
    // The lines are cleared before the sink is installed so that nothing from an earlier test is
    // counted; Trace lets every level through.
    void SetUp() override {
        lines().clear();
        set_log_sink(&sink, LogLevel::Trace);
    }
    // Removing the sink with level Off stops later tests from appending to the shared static
    // vector.
    void TearDown() override { set_log_sink(nullptr, LogLevel::Off); }
};

using FrameDecoderDrain = LogCapture;

// The pong declares three body bytes but decodes only the first. The other two are drained and
// reported with a count of 2, and pong 2 still decodes, so the drain stopped exactly at the next
// header.
TEST_F(FrameDecoderDrain, PongWithTrailingBytesWarnsAndDiscardsThem) {
    const Bytes input = concat({frame(Opcode::Pong, 1, bytes({0x01, 0xAA, 0xBB})), pong_frame(2)});
    EXPECT_EQ(decode(input), (std::vector<std::string>{"1: Pong", "2: Pong"}));
    EXPECT_EQ(lines(),
              (std::vector<std::string>{
                  "2 kestrun_types::proto::v1 Draining unknown trailing message bytes: 2"}));
}

// The error part is read and then 7 bytes of 0xEE follow it inside the frame; the warning reports
// exactly those 7.
TEST_F(FrameDecoderDrain, ResultWithTrailingBytesIsDrained) {
    Bytes body = result_body({error_part(1, "")});
    // This is the length the decoder actually consumes, so the resize below adds exactly 7
    // undecoded bytes.
    const std::size_t decoded = body.size();
    body.resize(decoded + 7, std::byte{0xEE});
    const Bytes input = concat({frame(Opcode::Result, 1, body), pong_frame(2)});
    EXPECT_EQ(decode(input),
              (std::vector<std::string>{"1: QueryResult(MultiResult([Err(Runtime(Canceled))]))",
                                        "2: Pong"}));
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines()[0], "2 kestrun_types::proto::v1 Draining unknown trailing message bytes: 7");
}

// With a null sink, log_enabled is false even for Error although Trace was asked for, so the drain
// warning is never formatted or stored.
TEST_F(FrameDecoderDrain, NothingIsFormattedWithoutASink) {
    set_log_sink(nullptr, LogLevel::Trace);
    EXPECT_FALSE(log_enabled(LogLevel::Error));
    decode(frame(Opcode::Pong, 1, bytes({0x01, 0xAA})));
    EXPECT_TRUE(lines().empty());
}

// A declared body of 2501 bytes leaves 2500 to drain after the one pong byte. The decoder offers
// at most 1024 bytes per prepare, giving 1024, 1024 and then 452.
TEST(FrameDecoder, DrainReadsAtMost1024BytesAtATime) {
    FrameDecoder decoder;
    const Bytes head = frame(Opcode::Pong, 1, bytes({0x01}), 2501);
    auto result = decoder.feed(head);
    // The pong is held back until its whole declared body has been drained, so this feed yields no
    // message.
    ASSERT_TRUE(result.messages.empty());
    ASSERT_FALSE(result.error);
    std::vector<std::size_t> offered;
    for (;;) {
        const auto into = decoder.prepare();
        offered.push_back(into.size());
        // Whatever the offered buffer holds is committed; drained bytes are discarded, so their
        // values do not matter.
        decoder.commit(into.size());
        // next returns NeedMore while bytes are still owed to the drain, and returns the pong once
        // the count reaches zero.
        const DecodeStep step = decoder.next();
        if (std::holds_alternative<TaggedServerMessage>(step)) {
            break;
        }
        ASSERT_TRUE(std::holds_alternative<NeedMore>(step));
    }
    EXPECT_EQ(offered, (std::vector<std::size_t>{1024, 1024, 452}));
    // Once the last chunk is in, the decoder is exactly where the next header would begin.
    EXPECT_TRUE(decoder.at_frame_boundary());
}

// 2000 of the 2501 declared body bytes arrive, so the stream ends mid-drain; end_of_stream returns
// a single-entry report with no nested cause.
TEST(FrameDecoder, EndOfStreamWhileDrainingHasNoCause) {
    FrameDecoder decoder;
    Bytes input = frame(Opcode::Pong, 1, bytes({0x01}), 2501);
    input.resize(input.size() + 2000 - 1, std::byte{0});  // 2000 body bytes in all
    auto result = decoder.feed(input);
    ASSERT_FALSE(result.error);
    const ErrorReport report = decoder.end_of_stream();
    EXPECT_EQ(report.display(), "raw read failed");
    EXPECT_EQ(report.size(), 1u);
}

TEST(FrameDecoder, ShortBodyLengthIsNotDetected) {
    // body_length 0 on a pong: its byte is read anyway and the next header
    // starts right after it.
    const Bytes input = concat({frame(Opcode::Pong, 1, bytes({0x01}), 0), auth_challenge_frame(2)});
    EXPECT_EQ(decode(input), (std::vector<std::string>{"1: Pong", "2: AuthChallenge"}));
}

// ---------------------------------------------------------------------------
// Query results.

const ResultPart& only_rows(const TaggedServerMessage& m, std::size_t part = 0) {
    // get_if yields null when the message is not a QueryResult, and EXPECT_NE then marks the test
    // as failed.
    const auto* result = m.message.get_if<ServerMessage::QueryResult>();
    EXPECT_NE(result, nullptr);
    // at throws std::out_of_range for an index past the last part, and std::get throws
    // std::bad_variant_access when that part decoded as an error.
    const auto& outcome = result->result.parts.at(part);
    return *std::get<std::shared_ptr<const ResultPart>>(outcome);
}

// One rows part with a single i32 column, two rows, the record name "trips" and exec_time 1234,
// sent under tag 77.
TEST(FrameDecoderResult, RowsPartKeepsRowsMetadataAndRecordName) {
    FrameDecoder decoder;
    auto result = decoder.feed(
        result_frame(77, {rows_part({{"a", kI32}}, {i32_row(1), i32_row(2)}, "trips", 1234)}));
    ASSERT_FALSE(result.error) << result.error->debug();
    ASSERT_EQ(result.messages.size(), 1u);
    // The tag of the frame, 77, comes back through tag_low.
    EXPECT_EQ(tag_low(result.messages[0].tag), 77u);
    const ResultPart& part = only_rows(result.messages[0]);
    // The display form is the record name, then @ and the row size, then the columns; one i32
    // column gives a row size of 4.
    EXPECT_EQ(part.row_type().display(), "trips@4(a i32)");
    EXPECT_EQ(part.row_count(), 2u);
    // Rows come back byte for byte as i32_row built them.
    EXPECT_EQ(std::vector<std::byte>(part.row(0)->begin(), part.row(0)->end()), i32_row(1));
    EXPECT_EQ(std::vector<std::byte>(part.row(1)->begin(), part.row(1)->end()), i32_row(2));
    ASSERT_TRUE(part.metadata());
    // exec_time carries the 1234 given to rows_part as an unsigned value.
    EXPECT_EQ(part.metadata()->debug(),
              "Metadata({\"exec_time\": Uint(1234), \"guid\": Str(\"00000000000000ff\")})");
    // Both rows sit in one buffer as 8 little-endian bytes, with row_offs None because every
    // column has a fixed size; max_part_size is 4294967295, the largest u32.
    EXPECT_EQ(result.messages[0].message.debug(),
              "QueryResult(MultiResult([Ok(Rows { rtype: trips@4(a i32), buffers: [RowsBuffer { "
              "row_size: 4, row_data: b\"\\x01\\0\\0\\0\\x02\\0\\0\\0\", row_offs: None }], "
              "max_part_size: 4294967295, metadata: Some(Metadata({\"exec_time\": Uint(1234), "
              "\"guid\": Str(\"00000000000000ff\")})) })]))");
}

TEST(FrameDecoderResult, EachPartKeepsItsOwnTexts) {
    // Texts of every length, longer and shorter than the one before, so that
    // no part shows another's bytes; GUIDs around the length kept in place.
    const std::vector<std::string> guids = {std::string(300, 'g'), "00000000000000ff",   "",
                                            std::string(23, 'x'),  std::string(24, 'y'), "q\"b\\s"};
    const std::vector<std::string> names = {
        "a_rather_long_record_name_of_a_result", "r", "", "second_long_record_name", "s", "t"};
    // Each rows part is followed by an error part, so the rows parts end up at even indices 0, 2,
    // …, 10 and only_rows reads them at 2 * i.
    std::vector<PartDef> parts;
    for (std::size_t i = 0; i < guids.size(); ++i) {
        PartDef part = rows_part({{names[i] + "_col", kI32}}, {i32_row(7)}, names[i], i);
        part.guid = guids[i];
        parts.push_back(part);
        // The error parts between the rows parts also carry texts, so a part that shows bytes from
        // a neighbour would be caught.
        parts.push_back(error_part(1000, names[i]));
    }
    FrameDecoder decoder;
    auto result = decoder.feed(result_frame(1, parts));
    ASSERT_FALSE(result.error) << result.error->debug();
    ASSERT_EQ(result.messages.size(), 1u);
    for (std::size_t i = 0; i < guids.size(); ++i) {
        const ResultPart& part = only_rows(result.messages[0], 2 * i);
        const auto metadata = part.metadata();
        ASSERT_TRUE(metadata);
        const MetaValue* guid = metadata->find("guid");
        ASSERT_NE(guid, nullptr);
        EXPECT_EQ(std::get<std::string>(guid->value()), guids[i]);
        const MetaValue* exec_time = metadata->find("exec_time");
        ASSERT_NE(exec_time, nullptr);
        // exec_time is the loop index, which ties each part's metadata to its own position.
        EXPECT_EQ(std::get<std::uint64_t>(exec_time->value()), i);
        EXPECT_EQ(part.row_type().display(), names[i] + "@4(" + names[i] + "_col i32)");
    }
    // Index 10 is the sixth rows part (i = 5). Its GUID holds a quote and a backslash, and the
    // debug form escapes both.
    const ResultPart& quoted = only_rows(result.messages[0], 10);
    EXPECT_EQ(quoted.metadata()->debug(),
              "Metadata({\"exec_time\": Uint(5), \"guid\": Str(\"q\\\"b\\\\s\")})");
}

// Code 100 decodes as Client(SessionEnded), and the text "bye" does not appear in the decoded
// error.
TEST(FrameDecoderResult, ErrorPartBecomesQueryErrorAndDropsTheRest) {
    auto lines = decode(result_frame(1, {error_part(100, "bye")}));
    EXPECT_EQ(
        lines,
        (std::vector<std::string>{"1: QueryResult(MultiResult([Err(Client(SessionEnded))]))"}));
}

// A part with no rows still holds one buffer, which is empty, rather than none.
TEST(FrameDecoderResult, ZeroRowsKeepOneEmptyBlock) {
    FrameDecoder decoder;
    auto result = decoder.feed(result_frame(1, {rows_part({{"a", kI64}}, {})}));
    ASSERT_EQ(result.messages.size(), 1u);
    const ResultPart& part = only_rows(result.messages[0]);
    EXPECT_EQ(part.buffers().size(), 1u);
    EXPECT_EQ(part.row_count(), 0u);
}

// The expected error for code 2000 comes first, directly followed by the column-less rows part,
// and the unknown code 4242 keeps its text "odd" and ends the list.
TEST(FrameDecoderResult, MixedPartsKeepTheirOrder) {
    PartDef varlen = rows_part({{"t", kText, true}}, {});
    Writer row;
    row.u32(8).u32(2).raw("hi");  // cell (8, 2), row_size 12? see below
    varlen.rows.push_back(row.take());
    auto lines = decode(result_frame(
        3, {error_part(2000, ""), rows_part({}, {}), varlen, error_part(4242, "odd")}));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[Err(Runtime(InvalidGuid)), Ok(Rows { rtype: record@4()"),
              std::string::npos)
        << lines[0];
    // The variable-length part records a start offset for each row; its single row starts at 0.
    EXPECT_NE(lines[0].find("row_offs: Some([0])"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("Err(Unknown(4242, \"odd\"))])"), std::string::npos) << lines[0];
}

TEST(FrameDecoderResult, CellsOfDecodedRowsAreBoundsChecked) {
    // A text column (row_size 12 with the bitmap) whose payload reference
    // points past the row, and a fixed-size row of the wrong length.
    Writer bad;
    // The cell reads offset 12, length 100, which spans bytes 12 to 112 of a row that is only 12
    // bytes long.
    bad.u32(12).u32(100).raw(Bytes(4, std::byte{0}));
    FrameDecoder decoder;
    auto result = decoder.feed(result_frame(1, {rows_part({{"t", kText, true}}, {bad.take()}),
                                                rows_part({{"a", kI32}}, {bytes({1, 2, 3})})}));
    // Decoding still succeeds: cell contents are checked only when they are accessed, not when the
    // frame is read.
    ASSERT_FALSE(result.error);
    const ResultPart& text = only_rows(result.messages[0], 0);
    auto payload = text.varlen_payload(0, 0);
    // varlen_payload returns a failed result whose error context is a RowAccessError of kind
    // PayloadOutsideRow.
    ASSERT_FALSE(payload);
    EXPECT_EQ(payload.error().current_context<RowAccessError>().kind,
              RowAccessErrorKind::PayloadOutsideRow);
    const ResultPart& fixed = only_rows(result.messages[0], 1);
    // The 3-byte row does not fit the 4-byte i32 row size, so both cell and next_row report no
    // value.
    EXPECT_FALSE(fixed.cell(0, 0));
    RowCursor cursor;
    EXPECT_FALSE(fixed.next_row(cursor));
}

// ---------------------------------------------------------------------------
// The same stream in one piece, byte by byte, and split at every position.

Bytes mixed_stream() {
    // A rows part named "items" with an i64 column and a text column, exec_time 99.
    PartDef text = rows_part({{"id", kI64}, {"label", kText, true}}, {}, "items", 99);
    for (std::uint32_t i = 0; i < 3; ++i) {
        Writer row;
        row.u64(i).u32(20).u32(i);  // cells, then the bitmap word
        for (std::uint32_t k = 0; k < i; ++k) {
            row.u8(static_cast<std::uint8_t>('a' + k));
        }
        text.rows.push_back(row.take());
    }
    // A row of more than 5000 bytes, so byte-by-byte and small-read decoding must carry one row
    // across many feeds.
    Bytes long_row(5000, std::byte{0x5A});
    // Three zero bytes after the error part have to be drained, as in
    // ResultWithTrailingBytesIsDrained.
    Bytes padded = result_body({error_part(1, "")});
    padded.resize(padded.size() + 3, std::byte{0});
    // Seven frames in order: auth challenge, auth success, a three-part result, a pong with 2
    // trailing bytes, a cancel result, the padded result and an error frame.
    return concat(
        {auth_challenge_frame(1), auth_success_frame(1),
         result_frame(
             10, {text, error_part(1000, "bad plan"),
                  rows_part({{"b", 101}}, {concat({i32_row(8), i32_row(4999 - 8), long_row})})}),
         frame(Opcode::Pong, 11, bytes({0x01, 0xAA, 0xBB})), cancel_result_frame(12, true),
         frame(Opcode::Result, 13, padded), error_frame(14)});
}

class DecoderEquivalence : public ::testing::Test {
  protected:
    void SetUp() override {
        stream_ = mixed_stream();
        // The whole stream is decoded once as the reference. SetUp insists on seven lines and no
        // "error" line, so every later comparison is against a clean decode.
        expected_ = decode(stream_);
        ASSERT_EQ(expected_.size(), 7u);
        for (const auto& line : expected_) {
            ASSERT_EQ(line.find("error"), std::string::npos) << line;
        }
    }
    Bytes stream_;
    std::vector<std::string> expected_;
};

TEST_F(DecoderEquivalence, OneByteAtATime) {
    FrameDecoder decoder;
    // Collects the messages from every one-byte feed so describe can render them like decode does.
    FrameDecoder::FeedResult all;
    for (const std::byte b : stream_) {
        auto part = decoder.feed(std::span<const std::byte>(&b, 1));
        ASSERT_FALSE(part.error);
        for (auto& m : part.messages) {
            all.messages.push_back(std::move(m));
        }
    }
    EXPECT_EQ(describe(std::move(all)), expected_);
}

TEST_F(DecoderEquivalence, SplitAtEveryPosition) {
    // cut runs to size inclusive, so an empty first feed and an empty second feed are both
    // covered.
    for (std::size_t cut = 0; cut <= stream_.size(); ++cut) {
        FrameDecoder decoder;
        auto first = decoder.feed(std::span<const std::byte>(stream_).first(cut));
        auto second = decoder.feed(std::span<const std::byte>(stream_).subspan(cut));
        ASSERT_FALSE(first.error || second.error) << "cut at " << cut;
        for (auto& m : second.messages) {
            first.messages.push_back(std::move(m));
        }
        ASSERT_EQ(describe(std::move(first)), expected_) << "cut at " << cut;
    }
}

TEST_F(DecoderEquivalence, SocketLikeReadsOfVaryingSize) {
    for (const auto& sizes : std::vector<std::vector<std::size_t>>{
             {1}, {2, 3}, {7, 1, 4096}, {8192}, {100000}, {26, 4, 1}}) {
        EXPECT_EQ(decode_in_reads(stream_, sizes), expected_);
    }
    // The fixed seed 7 makes the 64 read sizes, each 1 to 300 bytes, the same on every run.
    std::mt19937 rng(7);
    std::vector<std::size_t> random_sizes;
    for (int i = 0; i < 64; ++i) {
        random_sizes.push_back(1 + rng() % 300);
    }
    EXPECT_EQ(decode_in_reads(stream_, random_sizes), expected_);
}

TEST(FrameDecoder, LargeRowIsReadStraightIntoItsBlock) {
    const Bytes payload(10000, std::byte{0x42});
    const Bytes input = result_frame(1, {rows_part({{"b", 101}}, {payload})});
    // Everything up to the row's bytes: header, part count, the part's head,
    // and the row length.
    const std::size_t head = 26 + 4 + 4 + 4 + 4 + (4 + 1 + 4 + 1) + 4 + 4;
    FrameDecoder decoder;
    ASSERT_FALSE(decoder.feed(std::span<const std::byte>(input).first(head)).error);
    const auto into = decoder.prepare();
    // At this point prepare offers exactly the row's 10000 bytes, not a general-purpose read
    // buffer.
    ASSERT_EQ(into.size(), payload.size());
    std::memcpy(into.data(), payload.data(), payload.size());
    decoder.commit(payload.size());
    // The rest of the frame follows the payload and is fed normally.
    auto rest = decoder.feed(std::span<const std::byte>(input).subspan(head + payload.size()));
    ASSERT_EQ(rest.messages.size(), 1u);
    const ResultPart& part = only_rows(rest.messages[0]);
    // The decoded row points into the same memory prepare handed out, so the row was not copied
    // after commit.
    EXPECT_EQ(part.row(0)->data(), into.data());
}

}  // namespace
}  // namespace vorn::proto
