#include "session/outbox.hpp"

namespace vorn::session {

proto::Result<void> Outbox::add(const proto::ClientMessage& message) {
    auto encoded = proto::encode(message);
    if (!encoded) return std::move(encoded).error();
    bytes_.reserve(bytes_.size() + encoded->size());
    for (const auto& slice : encoded->slices())
        bytes_.insert(bytes_.end(), slice.begin(), slice.end());
    ++frames_;
    return {};
}

}  // namespace vorn::session
