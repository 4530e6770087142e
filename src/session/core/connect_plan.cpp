/*
 * Runs the connect policy as a step machine over rounds. start() and after_pause() begin a round
 * with a fresh seed and host order. after_timeout() and after_attempt() move through that order
 * via next_host(). When a round's order runs out, the plan either pauses for the jittered back-off
 * or, once the retry count reaches zero, gives up.
 */
#include "session/core/connect_plan.hpp"

#include "proto/log.hpp"
#include "session/core/log_target.hpp"

#include <utility>

namespace vorn::session {

ConnectPlan::ConnectPlan(const SessionConfig& config, std::function<std::uint32_t()> next_seed)
    : hosts_(config.hosts),
      shuffle_(config.randomize_host_order),
      rounds_left_(config.connect_max_retry_count),
      backoff_(config.connect_backoff_base, config.connect_backoff_factor,
               config.connect_backoff_max),
      next_seed_(std::move(next_seed)) {}

ConnectPlan::Action ConnectPlan::start() {
    return begin_round();
}

ConnectPlan::Action ConnectPlan::after_timeout() {
    return next_host();
}

ConnectPlan::Action ConnectPlan::after_attempt(const Ending& ending) {
    using proto::LogLevel;
    // Refused credentials stop the whole plan at once, even with hosts left in the round, and the
    // ending's status is passed on unchanged.
    if (ending.kind == EndKind::CredentialsRefused) {
        proto::log(LogLevel::Error, kLogTarget, "Connect fatally failed: {}",
                   status_name(ending.status));
        return GiveUp{ending.status};
    }
    proto::log(LogLevel::Warn, kLogTarget, "Connection attempt to {} failed: {}", hosts_[trying_],
               ending.report.debug());
    return next_host();
}

ConnectPlan::Action ConnectPlan::after_pause() {
    // Without a retry count the optional stays empty and rounds never stop. Example: a count of 2
    // allows three rounds, because the second pause brings it to zero and the third exhausted
    // round gives up.
    if (rounds_left_) --*rounds_left_;
    backoff_.grow();
    return begin_round();
}

ConnectPlan::Action ConnectPlan::begin_round() {
    // This seed fixes both the round's host order and the jitter of the pause after it.
    seed_ = next_seed_();
    order_ = host_order(hosts_.size(), seed_, shuffle_);
    position_ = 0;
    return next_host();
}

ConnectPlan::Action ConnectPlan::next_host() {
    if (position_ < order_.size()) {
        trying_ = order_[position_++];
        return TryHost{trying_};
    }
    // Every host of the round failed.
    if (rounds_left_ && *rounds_left_ == 0) return GiveUp{DriverStatus::NoHosts};
    // The pause uses the current back-off, which grows only after the pause, in after_pause().
    return Pause{jittered(backoff_.current(), seed_)};
}

}  // namespace vorn::session
