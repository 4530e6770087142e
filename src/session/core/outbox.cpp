/*
 * Encodes messages into the batch buffer; frames are counted only on success.
 */
#include "session/core/outbox.hpp"

namespace vorn::session {

proto::Result<void> Outbox::add(const proto::ClientMessage& message) {
    auto added = proto::encode_to(message, bytes_);
    if (added) ++frames_;
    return added;
}

}  // namespace vorn::session
