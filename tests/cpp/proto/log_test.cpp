/*
 * Tests the logging facade: a message is formatted only when a sink is set and its level is within
 * the current maximum. Counted tracks how often the fmt formatter for it runs, and record stores
 * each delivered message in g_records as the level, the target and the text.
 */
#include <gtest/gtest.h>

#include "proto/log.hpp"

namespace {

// Counts how often it is formatted.
struct Counted {
    // Reset to zero in SetUp and increased only by the formatter below.
    static inline int formatted = 0;
};

}  // namespace

template <>
struct fmt::formatter<Counted> : fmt::formatter<std::string_view> {
    // Every formatting of a Counted adds one to the count and writes the fixed text "counted".
    auto format(const Counted&, fmt::format_context& ctx) const {
        ++Counted::formatted;
        return fmt::formatter<std::string_view>::format("counted", ctx);
    }
};

namespace vorn::proto {
namespace {

std::vector<std::string> g_records;

void record(LogLevel level, std::string_view target, std::string_view message) {
    g_records.push_back(std::to_string(static_cast<int>(level)) + "|" + std::string(target) + "|" +
                        std::string(message));
}

class LogFacade : public ::testing::Test {
  protected:
    void SetUp() override {
        g_records.clear();
        Counted::formatted = 0;
    }
    void TearDown() override { set_log_sink(nullptr, LogLevel::Off); }
};

TEST_F(LogFacade, NothingIsFormattedBeforeASinkExists) {
    set_log_sink(nullptr, LogLevel::Trace);
    log(LogLevel::Error, kProtoLogTarget, "{}", Counted{});
    EXPECT_EQ(Counted::formatted, 0);
    // With no sink, the effective maximum level is Off even though Trace was requested.
    EXPECT_EQ(log_max_level(), LogLevel::Off);
}

TEST_F(LogFacade, LevelsAboveTheMaximumAreSkipped) {
    set_log_sink(&record, LogLevel::Warn);
    // Info is above the Warn maximum, so its argument is never formatted and the count stays 0.
    log(LogLevel::Info, kProtoLogTarget, "{}", Counted{});
    log(LogLevel::Warn, kProtoLogTarget, "n={} {}", 3, Counted{});
    log(LogLevel::Error, "vorn_driver::v1", "e");
    // Only the Warn call formatted a Counted; the target string is passed to the sink unchanged.
    EXPECT_EQ(Counted::formatted, 1);
    EXPECT_EQ(g_records, (std::vector<std::string>{"2|kestrun_types::proto::v1|n=3 counted",
                                                   "1|vorn_driver::v1|e"}));
    set_log_max_level(LogLevel::Off);
    // Lowering the maximum to Off keeps the sink installed but skips even Error before formatting.
    log(LogLevel::Error, kProtoLogTarget, "{}", Counted{});
    EXPECT_EQ(Counted::formatted, 1);
}

}  // namespace
}  // namespace vorn::proto
