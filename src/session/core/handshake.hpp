// The authentication handshake of a new connection, free of I/O. The server
// speaks first with a challenge; the client answers with its credentials
// under the challenge's tag; the server's next message decides: success under
// that tag authenticates, an error refuses the credentials (fatal for the
// whole of Connecting), anything else is unexpected. A loss at any step ends
// the attempt as a failure of that step.
#pragma once

#include "proto/client_message.hpp"
#include "proto/error_report.hpp"
#include "proto/server_message.hpp"
#include "proto/tag.hpp"
#include "session/core/ending.hpp"
#include "session/core/session_config.hpp"

#include <cstdint>
#include <variant>

namespace vorn::session {

class Handshake {
  public:
    // Read the next server message and pass it to on_message().
    struct Read {};
    // Write this frame and call on_written().
    struct Write {
        proto::ClientMessage message;
    };
    struct Authenticated {};
    using Action = std::variant<Read, Write, Authenticated, Ending>;

    // `auth` outlives the handshake: the reply refers to its texts.
    explicit Handshake(const BasicAuth& auth) : auth_(auth) {}

    Action start();
    Action on_message(const proto::TaggedServerMessage& message);
    Action on_written();
    // The read or the write asked for failed.
    Ending on_lost(proto::ErrorReport cause);

  private:
    enum class Stage : std::uint8_t { AwaitingChallenge, Replying, AwaitingAnswer, Done };

    const BasicAuth& auth_;
    Stage stage_ = Stage::AwaitingChallenge;
    proto::Tag tag_ = 0;
};

}  // namespace vorn::session
