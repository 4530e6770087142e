#include "session/core/connect_plan.hpp"

#include <utility>

namespace vorn::session {

ConnectPlan::ConnectPlan(const SessionConfig& config, std::function<std::uint32_t()> next_seed)
    : host_count_(config.hosts.size()),
      shuffle_(config.randomize_host_order),
      rounds_left_(config.connect_max_retry_count),
      backoff_(config.connect_backoff_base, config.connect_backoff_factor,
               config.connect_backoff_max),
      next_seed_(std::move(next_seed)) {}

ConnectPlan::Action ConnectPlan::start() {
    return begin_round();
}

ConnectPlan::Action ConnectPlan::after_failed_attempt() {
    return next_host();
}

ConnectPlan::Action ConnectPlan::after_refusal(DriverStatus status) {
    return GiveUp{status};
}

ConnectPlan::Action ConnectPlan::after_pause() {
    if (rounds_left_) --*rounds_left_;
    backoff_.grow();
    return begin_round();
}

ConnectPlan::Action ConnectPlan::begin_round() {
    seed_ = next_seed_();
    order_ = host_order(host_count_, seed_, shuffle_);
    position_ = 0;
    return next_host();
}

ConnectPlan::Action ConnectPlan::next_host() {
    if (position_ < order_.size()) return TryHost{order_[position_++]};
    // Every host of the round failed.
    if (rounds_left_ && *rounds_left_ == 0) return GiveUp{DriverStatus::NoHosts};
    return Pause{jittered(backoff_.current(), seed_)};
}

}  // namespace vorn::session
