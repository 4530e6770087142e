// Reads from a connection with an idle time-out: the time-out measures the
// time since the reader last delivered a byte (or since its creation), and it
// only fires while a read has to wait; bytes already available are delivered
// even after the deadline.
#pragma once

#include "session/deadline.hpp"
#include "session/session_config.hpp"

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <cstddef>
#include <span>
#include <system_error>

namespace vorn::session {

// The error of a read that waited past the deadline; its text is "idle timeout".
std::error_code idle_timeout_error();

struct ReadOutcome {
    std::error_code error;
    // Bytes delivered; 0 without an error is the end of the stream.
    std::size_t bytes = 0;
};

class TimedReader {
  public:
    // Arms the deadline from now. The socket is put in non-blocking mode and
    // must outlive the reader.
    TimedReader(asio::ip::tcp::socket& socket, Duration timeout);

    asio::awaitable<ReadOutcome> read_some(std::span<std::byte> buffer);

  private:
    asio::awaitable<bool> wait_readable();
    asio::awaitable<bool> wait_deadline();

    asio::ip::tcp::socket& socket_;
    asio::steady_timer timer_;
    Duration timeout_;
    Clock::time_point deadline_;
};

}  // namespace vorn::session
