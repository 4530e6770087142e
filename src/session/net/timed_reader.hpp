// Reads from a connection with an idle time-out: the time-out measures the
// time since the reader last delivered a byte (or since its creation), and it
// only fires while a read has to wait; bytes already available are delivered
// even after the deadline.
#pragma once

#include "proto/io_error.hpp"
#include "session/core/deadline.hpp"
#include "session/core/session_config.hpp"

#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <cstddef>
#include <memory>
#include <span>
#include <system_error>

namespace vorn::session {

// The error of a read that waited past the deadline; its text is "idle timeout".
std::error_code idle_timeout_error();

// The report of a failed read or write; the idle time-out is its own kind.
proto::IoError to_io_error(const std::error_code& error);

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
    // The idle timer. Every delivered byte moves the deadline, but the timer
    // is only moved when it goes off early, so a busy connection touches it
    // once per time-out rather than once per read. The timer's handler keeps
    // only a weak reference: it may run after the reader is gone.
    struct Watch {
        explicit Watch(const asio::any_io_executor& ex) : timer(ex) {}
        asio::steady_timer timer;
        asio::cancellation_signal cancel_read;
        Clock::time_point deadline;
        bool armed = false;
        bool read_waiting = false;
        // The deadline passed while a read waited; the read was cancelled.
        bool fired = false;
    };
    static void arm(const std::shared_ptr<Watch>& watch);

    asio::ip::tcp::socket& socket_;
    Duration timeout_;
    std::shared_ptr<Watch> watch_;
};

}  // namespace vorn::session
