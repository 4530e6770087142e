// The outgoing bytes of one connection, and their one owner. Frames are
// encoded into it whole (by the worker's dispatch, by a caller on the direct
// lane, by the handshake) and written from it in order: frames never
// interleave, and what one writer could not finish the next one writes
// first. Whoever holds it uses it alone: the worker, or a caller while the
// worker has lent it to the direct lane.
#pragma once

#include "proto/result.hpp"
#include "session/core/outbox.hpp"

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <cstddef>

namespace vorn::session {

class FrameWriter {
  public:
    explicit FrameWriter(asio::ip::tcp::socket& socket) : socket_(socket) {}
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;

    // Where frames are added; they go out with the next write.
    Outbox& frames() { return frames_; }
    bool empty() const { return frames_.empty(); }
    // Bytes added and not yet written.
    std::size_t unwritten() const { return frames_.bytes().size() - sent_; }

    // Writes what the socket takes without waiting. True once nothing is
    // left; on a full socket or a failed send the rest stays, and the next
    // write() finishes it or meets the error.
    bool write_now();
    // Writes everything left, waiting for the socket as long as it takes.
    asio::awaitable<proto::Result<void>> write();

  private:
    void done() {
        frames_.clear();
        sent_ = 0;
    }

    asio::ip::tcp::socket& socket_;
    Outbox frames_;
    std::size_t sent_ = 0;  // bytes of frames_ already written
};

}  // namespace vorn::session
