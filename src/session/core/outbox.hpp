// Client frames waiting to go out together in one write. Each message is
// encoded and its bytes copied in at once, so the write no longer depends on
// whoever owns the message's strings (an answered query may be gone by then).
#pragma once

#include "proto/client_message.hpp"
#include "proto/result.hpp"

#include <cstddef>
#include <span>
#include <vector>

namespace vorn::session {

class Outbox {
  public:
    // A message whose lengths do not fit the frame format is refused with the
    // codec's report, and nothing of it is added.
    proto::Result<void> add(const proto::ClientMessage& message);

    bool empty() const { return bytes_.empty(); }
    std::size_t frames() const { return frames_; }
    std::span<const std::byte> bytes() const { return bytes_; }
    // Keeps the buffer for the next batch.
    void clear() {
        bytes_.clear();
        frames_ = 0;
    }

  private:
    std::vector<std::byte> bytes_;
    std::size_t frames_ = 0;
};

}  // namespace vorn::session
