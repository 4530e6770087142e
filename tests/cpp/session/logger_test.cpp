/*
 * Tests the logging setup: how LogFilter parses comma-separated directives, each with an optional
 * target and an optional "/" message pattern, and which per-target and overall levels result. It
 * also checks that verbosity replaces only the default directive and that message patterns match
 * raw bytes within a step budget. A refused pattern must be reported as invalid. Further tests
 * cover the one-record format and install_logger, which can succeed only once per process and so
 * is checked in a death-test child that takes its filter and style from environment variables.
 */
#include "session/log/logger.hpp"

#include "session/log/log_filter.hpp"

#include <gtest/gtest.h>

#include "param_name.hpp"

#include <cstdlib>
#include <string>
#include <vector>

namespace vorn::session {
namespace {

using L = proto::LogLevel;

// One parse case: the directive text, a target to query, the expected level for that target, the
// expected overall maximum, and how many directives are reported as invalid.
struct FilterCase {
    const char* text;
    const char* target;
    L allowed;  // most verbose level that passes for the target
    // Most verbose level that any directive allows, whatever the target.
    L max;
    std::size_t invalid;
};

class LogFilterParse : public ::testing::TestWithParam<FilterCase> {};

TEST_P(LogFilterParse, MostSpecificDirectiveDecides) {
    const auto& c = GetParam();
    std::vector<std::string> invalid;
    const auto filter = LogFilter::parse(c.text, invalid);
    EXPECT_EQ(filter.level_for(c.target), c.allowed);
    EXPECT_EQ(filter.max_level(), c.max);
    EXPECT_EQ(invalid.size(), c.invalid);
}

// The cases trace these rules. A target prefix matches only at a "::" boundary, so
// vorn_driver=trace reaches vorn_driver::v1 but not vorn_driverx. The longer target wins, so
// v1=error beats vorn_driver=debug while the maximum stays Debug. A bare target enables Trace. An
// unknown level, an empty target and a second "=" each count as invalid. Spaces and case are
// ignored.
INSTANTIATE_TEST_SUITE_P(
    Logger, LogFilterParse,
    ::testing::Values(
        FilterCase{"", "vorn_driver::v1", L::Off, L::Off, 0},
        FilterCase{"warn", "vorn_driver::v1", L::Warn, L::Warn, 0},
        FilterCase{"warn,vorn_driver=trace", "vorn_driver::v1", L::Trace, L::Trace, 0},
        FilterCase{"warn,vorn_driver=trace", "vorn_driverx", L::Warn, L::Trace, 0},
        FilterCase{"vorn_driver=debug,vorn_driver::v1=error", "vorn_driver::v1", L::Error, L::Debug,
                   0},
        FilterCase{"kestrun_types", "kestrun_types::py", L::Trace, L::Trace, 0},
        FilterCase{"info,bogus=loud,=warn,a=b=c", "x", L::Info, L::Info, 3},
        FilterCase{"INFO , vorn_driver::v1 = Debug", "vorn_driver::v1", L::Debug, L::Debug, 0}),
    [](const auto& c) {
        // Names join the filter text and the target, because the same text appears with two
        // targets and gtest needs unique names.
        const std::string_view text = c.param.text;
        return "filter_" + (text.empty() ? "empty" : vorn::test::identifier(text)) + "_for_" +
               vorn::test::identifier(c.param.target);
    });

TEST(LogFilter, VerbosityReplacesOnlyTheDefaultDirective) {
    std::vector<std::string> invalid;
    auto filter = LogFilter::parse("trace,kestrun_types::py=warn", invalid);
    // verbosity_level(0) gives Error. It replaces only the trace default and keeps
    // kestrun_types::py=warn, so max_level drops from Trace to Warn.
    filter.set_default(verbosity_level(0));
    EXPECT_EQ(filter.level_for("vorn_driver::v1"), L::Error);
    EXPECT_EQ(filter.level_for("kestrun_types::py"), L::Warn);
    EXPECT_EQ(filter.max_level(), L::Warn);
    EXPECT_EQ(verbosity_level(1), L::Info);
    EXPECT_EQ(verbosity_level(2), L::Debug);
    // Verbosity values beyond the highest named level saturate at Trace.
    EXPECT_EQ(verbosity_level(200), L::Trace);
}

TEST(LogFilter, MessageFilterMustMatchToo) {
    std::vector<std::string> invalid;
    // Text after "/" is a message pattern, and a record passes only if both its level and its
    // message are allowed.
    const auto filter = LogFilter::parse("info/^Connected", invalid);
    EXPECT_TRUE(filter.enabled(L::Info, "t", "Connected to a:1"));
    EXPECT_FALSE(filter.enabled(L::Info, "t", "Failure: x, reconnecting..."));
    // The message matches, but Debug is more verbose than the info directive allows.
    EXPECT_FALSE(filter.enabled(L::Debug, "t", "Connected to a:1"));
    EXPECT_TRUE(invalid.empty());
}

// Messages of any size: the engine backtracks on a bounded heap, not on the
// stack, so a megabyte takes no more stack than a byte.
TEST(LogFilter, MessageFilterOnMegabyteMessages) {
    const std::string big(1 << 20, 'a');
    // A record wrapping a one-mebibyte run of 'a', to show that a large message still matches.
    const std::string run_record = "recv cmd :: Command(Run(Query { sql: \"" + big + "\" }))";
    std::vector<std::string> invalid;
    // All three patterns are expected to match run_record except recv.*Stop, which finds no Stop.
    for (const char* directives : {"trace/recv.*Stop", "trace/sql: \"a+\"", "trace/(a|b)*Run"}) {
        const auto filter = LogFilter::parse(directives, invalid);
        EXPECT_EQ(filter.enabled(L::Trace, "t", run_record),
                  std::string_view(directives) != "trace/recv.*Stop")
            << directives;
        // A mebibyte of a's followed by " Stop" matches none of them: there is no recv, no sql:
        // and no Run, so (a|b)* can run over the whole mebibyte before it fails.
        EXPECT_EQ(filter.enabled(L::Trace, "t", big + " Stop"), false) << directives;
    }
    EXPECT_TRUE(invalid.empty());
}

// A match that reaches the step limit counts as none; the filter keeps
// working afterwards.
TEST(LogFilter, MessageFilterOverItsLimitsMatchesNothing) {
    std::vector<std::string> invalid;
    // (a|aa)* has exponentially many ways to split a long run of a's, and (?!) always fails, so
    // the first alternative uses up the step limit before the b alternative can match the trailing
    // b.
    const auto filter = LogFilter::parse("trace/^(a|aa)*(?!)|b", invalid);
    ASSERT_TRUE(invalid.empty());
    EXPECT_FALSE(filter.enabled(L::Trace, "t", std::string(100, 'a') + "b"));
    // On a two-byte message the first alternative fails within the limit, so the b alternative is
    // reached and matches.
    EXPECT_TRUE(filter.enabled(L::Trace, "t", "ab"));
}

// Messages are bytes, not necessarily UTF-8, and the pattern cannot ask for UTF.
TEST(LogFilter, MessageFilterMatchesBytes) {
    std::vector<std::string> invalid;
    const auto filter = LogFilter::parse("trace/a.b", invalid);
    ASSERT_TRUE(invalid.empty());
    // "." matches the single byte \377, which is not valid UTF-8, so matching works byte by byte.
    EXPECT_TRUE(filter.enabled(L::Trace, "t", "x a\377b"));
    // The pattern needs a b after one arbitrary byte, and \377\376 has none.
    EXPECT_FALSE(filter.enabled(L::Trace, "t", "a\377\376"));
}

// A pattern the engine refuses is listed as it was written and filters nothing.
TEST(LogFilter, RefusedMessageFilterIsInvalid) {
    // A pattern just past 64 KiB and one nested 251 groups deep are both expected to be refused.
    const std::string too_long = "/" + std::string((64 << 10) + 1, 'a');
    const std::string too_deep = "/" + std::string(251, '(') + "a" + std::string(251, ')');
    // An unclosed group, a reversed repeat range, a UTF request and the two oversized patterns
    // must each be listed once, exactly as written after "info".
    for (const std::string& filter_text : {std::string("/(unclosed"), std::string("/a{2,1}"),
                                           std::string("/(*UTF)a"), too_long, too_deep}) {
        std::vector<std::string> invalid;
        const auto filter = LogFilter::parse("info" + filter_text, invalid);
        ASSERT_EQ(invalid.size(), 1U);
        EXPECT_EQ(invalid[0], filter_text);
        // A refused pattern leaves the level directive in force with no message filter, so any
        // Info message passes.
        EXPECT_TRUE(filter.enabled(L::Info, "t", "anything"));
    }
}

TEST(LogRecord, OneLinePerRecordWithIndentedContinuations) {
    const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    // A multi-line message gets one header line; each further line is indented by four spaces, and
    // the record ends with a newline.
    EXPECT_EQ(format_log_record(when, L::Warn, "vorn_driver::v1", "first\nsecond", false),
              "[2023-11-14T22:13:20Z WARN vorn_driver::v1] first\n    second\n");
    EXPECT_EQ(format_log_record(when, L::Trace, "t", "x", false),
              "[2023-11-14T22:13:20Z TRACE t] x\n");
}

// Installation is once per process, so it runs in a child process.
void install_and_log() {
    ::setenv(kLogFilterVariable, "info,vorn_driver::v1=trace,bad=loud", 1);
    ::setenv(kLogStyleVariable, "never", 1);
    // Logged before any logger is installed; the expected output has no such line.
    proto::log(L::Error, "vorn_driver::v1", "before install");
    // Exit codes 2 and 3 differ from the expected 0, so a failed check shows up as a wrong exit
    // code.
    if (!install_logger(0)) std::exit(2);
    proto::log(L::Trace, "vorn_driver::v1", "traced\nnext line");
    // Verbosity 0 replaces the info default with Error, so this Info record, for a target with no
    // directive of its own, is dropped.
    proto::log(L::Info, "kestrun_types::py", "not shown: verbosity 0 gives errors");
    proto::log(L::Error, "kestrun_types::py", "shown");
    // A second install must fail, and its error text is printed as the last expected line.
    const auto second = install_logger(3);
    if (second) std::exit(3);
    // The failed install with verbosity 3 must not have changed the filter.
    proto::log(L::Debug, "kestrun_types::py", "still not shown");
    std::fprintf(stderr, "second: %s\n", second.error().display().c_str());
    std::exit(0);
}

TEST(LoggerDeathTest, InstallsOnceAndWritesRecordsToStandardError) {
    // The threadsafe style re-runs the test binary in the child instead of only forking a process
    // that may already run threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The regex expects the warning for 'bad=loud' first, then only the trace and error records in
    // order, and last the second install's error.
    EXPECT_EXIT(install_and_log(), ::testing::ExitedWithCode(0),
                "^warning: invalid logging spec 'bad=loud', ignoring it\n"
                "\\[[-0-9T:]+Z TRACE vorn_driver::v1\\] traced\n    next line\n"
                "\\[[-0-9T:]+Z ERROR kestrun_types::py\\] shown\n"
                "second: attempted to set a logger after the logging system was already "
                "initialized\n$");
}

}  // namespace
}  // namespace vorn::session
