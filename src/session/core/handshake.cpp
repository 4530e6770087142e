/*
 * Drives the authentication exchange through stage_. start() asks for a read, and the first
 * message must be a challenge whose tag is kept for the reply. on_written() then moves to awaiting
 * the answer, and on_message() judges the server's verdict. Each path that ends the handshake sets
 * stage_ to Done.
 */
#include "session/core/handshake.hpp"

#include "session/core/session_failure.hpp"

#include <string>
#include <utility>

namespace vorn::session {

Handshake::Action Handshake::start() {
    return Read{};
}

Handshake::Action Handshake::on_message(const proto::TaggedServerMessage& message) {
    if (stage_ == Stage::AwaitingChallenge) {
        // Set to Done first, so that a rejected first message leaves the handshake finished.
        stage_ = Stage::Done;
        if (!message.message.is<proto::ServerMessage::AuthChallenge>()) {
            return Ending::of(SessionFailure::unexpected("auth challenge"));
        }
        tag_ = message.tag;
        stage_ = Stage::Replying;
        return Write{proto::ClientMessage::auth(tag_, auth_.org, auth_.user, auth_.pwd)};
    }
    stage_ = Stage::Done;
    if (message.message.is<proto::ServerMessage::Error>()) {
        return Ending::of(SessionFailure::fatal(DriverStatus::AuthFailed));
    }
    // A success under any other tag falls through to unexpected rather than authenticating.
    if (message.message.is<proto::ServerMessage::AuthSuccess>() && message.tag == tag_) {
        return Authenticated{};
    }
    return Ending::of(SessionFailure::unexpected(std::string(proto::wire_name(message.message))));
}

Handshake::Action Handshake::on_written() {
    stage_ = Stage::AwaitingAnswer;
    return Read{};
}

Ending Handshake::on_lost(proto::ErrorReport cause) {
    const Stage stage = std::exchange(stage_, Stage::Done);
    // Only a loss while the reply was being written counts as a send failure; a loss in any other
    // stage is a receive failure.
    if (stage == Stage::Replying)
        return Ending::of(SessionFailure::send_failed(), std::move(cause));
    return Ending::of(SessionFailure::recv_failed(), std::move(cause));
}

}  // namespace vorn::session
