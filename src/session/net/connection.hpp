// One TCP connection to a server: frames are read through the idle-timed
// reader into the sans-I/O decoder, and written from the frame writer, one
// write per batch of frames.
// Reading and writing may run concurrently (one reader, one writer).
#pragma once

#include "proto/client_message.hpp"
#include "proto/frame_decoder.hpp"
#include "proto/result.hpp"
#include "proto/server_message.hpp"
#include "session/net/frame_writer.hpp"
#include "session/net/timed_reader.hpp"

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <cstddef>
#include <optional>
#include <span>
#include <system_error>

namespace vorn::session {

class Connection {
  public:
    // The idle time-out starts now.
    Connection(asio::ip::tcp::socket socket, Duration idle_timeout);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The next server message, or the codec's report (read error, end of
    // stream, idle timeout, malformed frame).
    asio::awaitable<proto::Result<proto::TaggedServerMessage>> read_message();
    // What has arrived, decoded one message at a time: call until NeedMore
    // before receiving again.
    proto::DecodeStep decode() { return decoder_.next(); }
    // One read into the decoder; the report of a failed read, the end of the
    // stream or the idle timeout.
    asio::awaitable<std::optional<proto::ErrorReport>> receive();
    // The outgoing bytes: frames are added there and written from there.
    FrameWriter& writer() { return writer_; }
    // Adds one frame and writes it with whatever the writer still held.
    asio::awaitable<proto::Result<void>> write(const proto::ClientMessage& message);

  private:
    asio::ip::tcp::socket socket_;
    TimedReader reader_;
    proto::FrameDecoder decoder_;
    FrameWriter writer_;
};

}  // namespace vorn::session
