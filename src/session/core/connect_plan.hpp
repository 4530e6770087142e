// The connect policy of a session, free of I/O: which host to try next, how
// long to pause after a round in which every host failed, and when to give
// up. The session task carries out each action and tells the plan how it
// went; a connection made ends the plan. The plan tells a refusal from a
// failure, and logs each attempt that ended without a connection.
//
// A round tries every host once, in host_order() for the round's seed. After
// a failed round the pause is the back-off jittered by the same seed, and the
// back-off grows for the next. With a retry count, that many rounds follow
// the first before the plan gives up with NoHosts; without one it never gives
// up. Refused credentials end the plan at once, with the status they leave.
#pragma once

#include "session/core/command.hpp"
#include "session/core/ending.hpp"
#include "session/core/host_rotation.hpp"
#include "session/core/session_config.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vorn::session {

class ConnectPlan {
  public:
    // Try config.hosts[index], for at most the connect time-out.
    struct TryHost {
        std::size_t index;
        friend bool operator==(const TryHost&, const TryHost&) = default;
    };
    // Wait this long, then call after_pause().
    struct Pause {
        Duration delay;
        friend bool operator==(const Pause&, const Pause&) = default;
    };
    // Stop connecting: the session goes Idle with this status.
    struct GiveUp {
        DriverStatus status;
        friend bool operator==(const GiveUp&, const GiveUp&) = default;
    };
    using Action = std::variant<TryHost, Pause, GiveUp>;

    // `next_seed` gives each round its seed (the wall clock's nanoseconds by
    // default; tests give their own).
    explicit ConnectPlan(const SessionConfig& config,
                         std::function<std::uint32_t()> next_seed = round_seed);

    // The first action of a connect sequence.
    Action start();
    // After a TryHost that timed out.
    Action after_timeout();
    // After a TryHost that ended without a connection: refused credentials
    // end the plan with the status they leave; any other ending moves on.
    Action after_attempt(const Ending& ending);
    // After a Pause.
    Action after_pause();

  private:
    Action begin_round();
    Action next_host();

    std::vector<std::string> hosts_;
    bool shuffle_;
    std::optional<std::uint32_t> rounds_left_;  // rounds still allowed after this one
    Backoff backoff_;
    std::function<std::uint32_t()> next_seed_;
    std::uint32_t seed_ = 0;
    std::vector<std::size_t> order_;
    std::size_t position_ = 0;
    std::size_t trying_ = 0;  // the host of the last TryHost
};

}  // namespace vorn::session
