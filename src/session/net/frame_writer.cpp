/*
 * Flushes the outbox either at once, with non-blocking sends on the caller's thread, or by
 * awaiting async_write on the worker. sent_ records how much of the current batch has gone out, so
 * either path resumes where the other stopped.
 */
#include "session/net/frame_writer.hpp"

#include "proto/stream_error.hpp"
#include "session/net/timed_reader.hpp"

#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <sys/socket.h>

#include <cerrno>

namespace vorn::session {

bool FrameWriter::write_now() {
    const auto bytes = frames_.bytes();
    while (sent_ < bytes.size()) {
        // MSG_DONTWAIT keeps a lane caller from blocking on a full socket. MSG_NOSIGNAL turns a
        // closed peer into an error return instead of SIGPIPE. A zero return or EAGAIN leaves the
        // loop with sent_ kept.
        const ssize_t n = ::send(socket_.native_handle(), bytes.data() + sent_,
                                 bytes.size() - sent_, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent_ += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    done();
    return true;
}

asio::awaitable<proto::Result<void>> FrameWriter::write() {
    const auto bytes = frames_.bytes().subspan(sent_);
    auto [ec, written] =
        co_await asio::async_write(socket_, asio::const_buffer(bytes.data(), bytes.size()),
                                   asio::experimental::as_tuple(asio::use_awaitable));
    static_cast<void>(written);
    // The batch is cleared whether or not the write succeeded.
    done();
    if (ec) {
        co_return proto::ErrorReport::from_io(to_io_error(ec))
            .change_context(proto::StreamError::raw_write_failed());
    }
    co_return proto::Result<void>{};
}

}  // namespace vorn::session
