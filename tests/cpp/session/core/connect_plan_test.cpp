// The connect policy without sockets: every attempt's outcome is scripted and
// every round's seed given, and the plan's actions are compared as text.
#include "session/core/connect_plan.hpp"

#include <gtest/gtest.h>

#include "param_name.hpp"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vorn::session {
namespace {

enum class Outcome { Fail, TimeOut, Refuse, Connect };

std::string text(Duration d) {
    std::string out = std::to_string(d.secs);
    if (d.nanos != 0) {
        std::string nanos = std::to_string(d.nanos);
        nanos.insert(0, 9 - nanos.size(), '0');
        while (nanos.back() == '0') nanos.pop_back();
        out += "." + nanos;
    }
    return out + "s";
}

std::string text(const ConnectPlan::Action& action) {
    if (const auto* attempt = std::get_if<ConnectPlan::TryHost>(&action)) {
        return "try " + std::to_string(attempt->index);
    }
    if (const auto* pause = std::get_if<ConnectPlan::Pause>(&action)) {
        return "pause " + text(pause->delay);
    }
    return "give up " + std::string(status_name(std::get<ConnectPlan::GiveUp>(action).status));
}

struct PlanCase {
    std::string name;
    std::size_t hosts;
    std::optional<std::uint32_t> retries;
    std::uint64_t base_ms;
    double factor;
    std::uint64_t max_ms;
    bool shuffle;
    std::vector<std::uint32_t> seeds;   // one per round, the last one repeated
    std::vector<Outcome> script;        // one per attempt; Fail once it runs out
    std::vector<std::string> expected;  // all actions, or the first ones of an endless plan

    bool endless() const { return !retries; }
    friend void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }
};

// Carries out the plan's actions until it gives up or a host connects; an
// endless plan only as long as expected, any other one action longer.
std::vector<std::string> run(const PlanCase& c) {
    SessionConfig config;
    config.hosts.assign(c.hosts, "host");
    config.connect_max_retry_count = c.retries;
    config.connect_backoff_base = Duration::from_millis(c.base_ms);
    config.connect_backoff_factor = c.factor;
    config.connect_backoff_max = Duration::from_millis(c.max_ms);
    config.randomize_host_order = c.shuffle;
    std::size_t round = 0;
    ConnectPlan plan(config, [&] { return c.seeds[std::min(round++, c.seeds.size() - 1)]; });

    std::vector<std::string> actions;
    std::size_t attempt = 0;
    auto action = plan.start();
    const std::size_t limit = c.expected.size() + (c.endless() ? 0 : 1);
    while (actions.size() < limit) {
        actions.push_back(text(action));
        if (std::holds_alternative<ConnectPlan::GiveUp>(action)) break;
        if (std::holds_alternative<ConnectPlan::Pause>(action)) {
            action = plan.after_pause();
            continue;
        }
        const Outcome outcome = attempt < c.script.size() ? c.script[attempt] : Outcome::Fail;
        ++attempt;
        if (outcome == Outcome::Connect) break;
        switch (outcome) {
            case Outcome::Refuse:
                action =
                    plan.after_attempt(Ending::of(SessionFailure::fatal(DriverStatus::AuthFailed)));
                break;
            case Outcome::TimeOut:
                action = plan.after_timeout();
                break;
            default:
                action = plan.after_attempt(Ending::of(SessionFailure::connect_failed()));
                break;
        }
    }
    return actions;
}

class ConnectPlanTable : public ::testing::TestWithParam<PlanCase> {};

TEST_P(ConnectPlanTable, ActsInOrder) {
    EXPECT_EQ(run(GetParam()), GetParam().expected);
}

// A seed of 500,000,000 leaves the back-off as it is (a jitter of 1).
constexpr std::uint32_t kFlat = 500'000'000;
const auto F = Outcome::Fail;
const auto T = Outcome::TimeOut;

INSTANTIATE_TEST_SUITE_P(
    Rules, ConnectPlanTable,
    ::testing::Values(
        // Retry count: the first round, then that many more, then NoHosts.
        PlanCase{"one_host_no_retry",
                 1,
                 0,
                 100,
                 2,
                 30000,
                 false,
                 {kFlat},
                 {},
                 {"try 0", "give up NoHosts"}},
        PlanCase{"two_hosts_one_retry",
                 2,
                 1,
                 100,
                 2,
                 30000,
                 false,
                 {kFlat},
                 {},
                 {"try 0", "try 1", "pause 0.1s", "try 0", "try 1", "give up NoHosts"}},
        PlanCase{"time_outs_count_as_failures",
                 2,
                 1,
                 100,
                 2,
                 30000,
                 false,
                 {kFlat},
                 {T, T, T, T},
                 {"try 0", "try 1", "pause 0.1s", "try 0", "try 1", "give up NoHosts"}},
        PlanCase{"unlimited_retries_never_give_up",
                 1,
                 std::nullopt,
                 100,
                 1,
                 30000,
                 false,
                 {kFlat},
                 {},
                 {"try 0", "pause 0.1s", "try 0", "pause 0.1s", "try 0", "pause 0.1s", "try 0",
                  "pause 0.1s", "try 0", "pause 0.1s"}},
        // A connection or a refusal ends the plan; a refusal ends the round too.
        PlanCase{"connects_on_the_second_host",
                 3,
                 3,
                 100,
                 2,
                 30000,
                 false,
                 {kFlat},
                 {F, Outcome::Connect},
                 {"try 0", "try 1"}},
        PlanCase{"connects_after_a_pause",
                 2,
                 3,
                 100,
                 2,
                 30000,
                 false,
                 {kFlat},
                 {F, T, Outcome::Connect},
                 {"try 0", "try 1", "pause 0.1s", "try 0"}},
        PlanCase{"refusal_leaves_the_other_hosts_untried",
                 3,
                 3,
                 100,
                 2,
                 30000,
                 false,
                 {kFlat},
                 {Outcome::Refuse},
                 {"try 0", "give up AuthFailed"}},
        PlanCase{"refusal_in_a_later_round",
                 2,
                 3,
                 100,
                 2,
                 30000,
                 false,
                 {kFlat},
                 {F, F, F, Outcome::Refuse},
                 {"try 0", "try 1", "pause 0.1s", "try 0", "try 1", "give up AuthFailed"}},
        PlanCase{"refusal_on_the_last_allowed_round",
                 1,
                 0,
                 100,
                 2,
                 30000,
                 false,
                 {kFlat},
                 {Outcome::Refuse},
                 {"try 0", "give up AuthFailed"}},
        // Back-off: grows by the factor after each pause, up to the ceiling.
        PlanCase{"backoff_grows_to_its_ceiling",
                 1,
                 std::nullopt,
                 1000,
                 2,
                 5000,
                 false,
                 {kFlat},
                 {},
                 {"try 0", "pause 1s", "try 0", "pause 2s", "try 0", "pause 4s", "try 0",
                  "pause 5s", "try 0", "pause 5s"}},
        PlanCase{"base_above_the_ceiling_is_used_once",
                 1,
                 3,
                 8000,
                 2,
                 5000,
                 false,
                 {kFlat},
                 {},
                 {"try 0", "pause 8s", "try 0", "pause 5s", "try 0", "pause 5s", "try 0",
                  "give up NoHosts"}},
        PlanCase{"factor_one_keeps_the_pause",
                 1,
                 2,
                 300,
                 1,
                 30000,
                 false,
                 {kFlat},
                 {},
                 {"try 0", "pause 0.3s", "try 0", "pause 0.3s", "try 0", "give up NoHosts"}},
        PlanCase{"zero_base_pauses_nothing",
                 1,
                 1,
                 0,
                 2,
                 30000,
                 false,
                 {kFlat},
                 {},
                 {"try 0", "pause 0s", "try 0", "give up NoHosts"}},
        // Jitter: 1 + 0.25 x (seed / 10^9 - 0.5) of the back-off, by the round's seed.
        PlanCase{"jitter_from_each_rounds_seed",
                 1,
                 3,
                 1000,
                 2,
                 30000,
                 false,
                 {0, 250'000'000, 750'000'000},
                 {},
                 {"try 0", "pause 0.875s", "try 0", "pause 1.875s", "try 0", "pause 4.25s", "try 0",
                  "give up NoHosts"}},
        // Host order: shuffled by each round's seed, or as configured.
        PlanCase{"shuffled_anew_each_round",
                 3,
                 1,
                 100,
                 2,
                 30000,
                 true,
                 {7, 0},
                 {},
                 {"try 0", "try 2", "try 1", "pause 0.0875s", "try 1", "try 2", "try 0",
                  "give up NoHosts"}},
        PlanCase{"in_order_without_shuffle",
                 3,
                 0,
                 100,
                 2,
                 30000,
                 false,
                 {7},
                 {},
                 {"try 0", "try 1", "try 2", "give up NoHosts"}}),
    [](const auto& c) { return c.param.name; });

}  // namespace
}  // namespace vorn::session
