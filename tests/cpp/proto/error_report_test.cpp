#include <fmt/format.h>
#include <gtest/gtest.h>

#include "param_name.hpp"

#include "proto/error_report.hpp"
#include "proto/error_text.hpp"
#include "proto/protocol_error.hpp"
#include "proto/result.hpp"
#include "proto/stream_error.hpp"

namespace vorn::proto {
namespace {

TEST(ErrorReport, OneFrameDisplaysItsContext) {
    const auto report = ErrorReport::make(ProtocolError::query_too_long(1048577));
    EXPECT_EQ(report.display(), "SQL query too long: 1048577");
    EXPECT_EQ(report.size(), 1u);
    ASSERT_TRUE(report.newest().location().has_value());
}

TEST(ErrorReport, IoCausesFollowTheIoErrorNewestFirst) {
    auto report =
        ErrorReport::from_io(IoError::other("connection lost", {"reset by peer", "os error 104"}))
            .change_context(StreamError::header_read_failed());
    ASSERT_EQ(report.size(), 4u);
    EXPECT_EQ(report.frame(0).display(), "header read failed");
    EXPECT_EQ(report.frame(1).display(), "connection lost");
    EXPECT_EQ(report.frame(2).display(), "reset by peer");
    EXPECT_EQ(report.frame(3).display(), "os error 104");
    EXPECT_TRUE(report.frame(1).location().has_value());
    // Causes carry only their text.
    EXPECT_FALSE(report.frame(2).location().has_value());
    // Only the newest and the oldest frame are shown.
    EXPECT_EQ(report.display(), "header read failed - os error 104");
}

struct StreamEndCase {
    IoError io;
    std::string display;
};

class HeaderReadReport : public ::testing::TestWithParam<StreamEndCase> {};

TEST_P(HeaderReadReport, DisplaysContextDashCause) {
    const auto report =
        ErrorReport::from_io(GetParam().io).change_context(StreamError::header_read_failed());
    EXPECT_EQ(report.display(), GetParam().display);
    EXPECT_EQ(report.current_context<StreamError>(), StreamError::header_read_failed());
}

INSTANTIATE_TEST_SUITE_P(
    Causes, HeaderReadReport,
    ::testing::Values(StreamEndCase{IoError::early_eof(), "header read failed - early eof"},
                      StreamEndCase{IoError::idle_timeout(), "header read failed - idle timeout"}),
    [](const auto& c) { return vorn::test::identifier(c.param.display); });

TEST(ErrorReport, DebugListsEveryFrameWithItsLocation) {
    const auto here = std::source_location::current();
    auto report = ErrorReport::make(ErrorText{"root"}, here)
                      .change_context(StreamError::raw_read_failed(), here);
    const std::string at =
        fmt::format(", at {}:{}:{}", here.file_name(), here.line(), here.column());
    EXPECT_EQ(report.debug(), "0: raw read failed" + at + "\n1: root" + at);
    EXPECT_EQ(std::string(here.file_name()), "tests/cpp/proto/error_report_test.cpp");
    // A frame without location has no ", at" part.
    const auto io = ErrorReport::from_io(IoError::other("a", {"b"}));
    EXPECT_NE(io.debug().find("\n1: b"), std::string::npos);
    EXPECT_EQ(io.debug().substr(io.debug().find("\n1: b")), "\n1: b");
}

TEST(ErrorReport, CurrentContextIsTheNewestFrameOnly) {
    auto report = ErrorReport::make(ErrorText{"cause"}).change_context(StreamError::invalid_utf8());
    EXPECT_EQ(report.current_context<StreamError>().kind, StreamErrorKind::InvalidUtf8);
    EXPECT_EQ(report.current_context_if<ErrorText>(), nullptr);
    ASSERT_NE(report.find_context<ErrorText>(), nullptr);
    EXPECT_EQ(report.find_context<ErrorText>()->text, "cause");
}

TEST(ErrorReportDeathTest, MismatchedContextTypeIsFatal) {
    const auto report = ErrorReport::make(ErrorText{"x"});
    EXPECT_DEATH((void)report.current_context<StreamError>(), "error type must match");
}

TEST(ErrorReport, CloneIsIndependentAndEqual) {
    auto report =
        ErrorReport::from_io(IoError::early_eof()).change_context(StreamError::raw_read_failed());
    const auto copy = report.clone();
    const std::string before = report.debug();
    report.push_context(ErrorText{"more"});
    EXPECT_EQ(copy.debug(), before);
    EXPECT_EQ(copy.display(), "raw read failed - early eof");
    EXPECT_EQ(report.display(), "more - early eof");
}

TEST(Result, CarriesValueOrError) {
    Result<int> ok = 5;
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, 5);
    Result<int> failed = ErrorReport::make(ErrorText{"no"});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "no");
    Result<void> done;
    EXPECT_TRUE(done);
    Result<void> not_done = ErrorReport::make(ErrorText{"no"});
    EXPECT_FALSE(not_done);
}

struct StreamErrorCase {
    StreamError error;
    std::string display;
    std::string debug;
};

class StreamErrorTexts : public ::testing::TestWithParam<StreamErrorCase> {};

TEST_P(StreamErrorTexts, DisplayAndDebug) {
    EXPECT_EQ(GetParam().error.display(), GetParam().display);
    EXPECT_EQ(GetParam().error.debug(), GetParam().debug);
}

INSTANTIATE_TEST_SUITE_P(
    AllKinds, StreamErrorTexts,
    ::testing::Values(
        StreamErrorCase{StreamError::header_read_failed(), "header read failed",
                        "HeaderReadFailed"},
        StreamErrorCase{StreamError::invalid_body("pong"), "invalid pong body",
                        "InvalidBody(\"pong\")"},
        StreamErrorCase{StreamError::invalid_body("auth_challenge"), "invalid auth_challenge body",
                        "InvalidBody(\"auth_challenge\")"},
        StreamErrorCase{StreamError::invalid_opcode(7), "invalid opcode: 7", "InvalidOpcode(7)"},
        StreamErrorCase{StreamError::invalid_utf8(), "invalid UTF8 bytes", "InvalidUtf8"},
        StreamErrorCase{StreamError::raw_read_failed(), "raw read failed", "RawReadFailed"},
        StreamErrorCase{StreamError::raw_write_failed(), "raw write failed", "RawWriteFailed"},
        StreamErrorCase{StreamError::size_too_big(4294967296ULL), "size too big: 4294967296",
                        "SizeTooBig(4294967296)"}),
    [](const auto& c) { return vorn::test::identifier(c.param.debug); });

struct ProtocolErrorCase {
    ProtocolError error;
    std::string display;
    std::string debug;
};

class ProtocolErrorTexts : public ::testing::TestWithParam<ProtocolErrorCase> {};

TEST_P(ProtocolErrorTexts, DisplayAndDebug) {
    EXPECT_EQ(GetParam().error.display(), GetParam().display);
    EXPECT_EQ(GetParam().error.debug(), GetParam().debug);
}

INSTANTIATE_TEST_SUITE_P(
    AllKinds, ProtocolErrorTexts,
    ::testing::Values(
        ProtocolErrorCase{ProtocolError::invalid_guid(), "invalid query GUID", "InvalidGuid"},
        ProtocolErrorCase{ProtocolError::query_too_long(1048577), "SQL query too long: 1048577",
                          "QueryTooLong(1048577)"},
        ProtocolErrorCase{ProtocolError::unknown_auth("kerberos"), "unknown auth method: kerberos",
                          "UnknownAuth(\"kerberos\")"},
        ProtocolErrorCase{ProtocolError::unknown_type_id(33), "unknown type id: 33",
                          "UnknownTypeId(33)"}),
    [](const auto& c) { return vorn::test::identifier(c.param.debug); });

}  // namespace
}  // namespace vorn::proto
