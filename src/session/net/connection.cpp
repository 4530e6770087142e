/*
 * Reads server messages by alternating between draining the decoder and giving it one more socket
 * read. Writes by appending a frame to the frame writer and flushing everything it holds. The
 * decoder owns the buffered bytes: receive() only fills the space the decoder prepares and commits
 * the count that arrived.
 */
#include "session/net/connection.hpp"

#include "proto/stream_error.hpp"

namespace vorn::session {

Connection::Connection(asio::ip::tcp::socket socket, Duration idle_timeout)
    : socket_(std::move(socket)), reader_(socket_, idle_timeout), writer_(socket_) {}

asio::awaitable<proto::Result<proto::TaggedServerMessage>> Connection::read_message() {
    // Decoding comes first, so messages already buffered by an earlier read are returned without
    // touching the socket. Only a NeedMore step leads to another receive().
    for (;;) {
        auto step = decode();
        if (auto* message = std::get_if<proto::TaggedServerMessage>(&step)) {
            co_return std::move(*message);
        }
        if (auto* error = std::get_if<proto::ErrorReport>(&step)) co_return std::move(*error);
        auto failure = co_await receive();
        if (failure) co_return std::move(*failure);
    }
}

asio::awaitable<std::optional<proto::ErrorReport>> Connection::receive() {
    const auto space = decoder_.prepare();
    const auto outcome = co_await reader_.read_some(space);
    if (outcome.error) co_return decoder_.fail(to_io_error(outcome.error));
    if (outcome.bytes == 0) co_return decoder_.end_of_stream();
    decoder_.commit(outcome.bytes);
    co_return std::nullopt;
}

asio::awaitable<proto::Result<void>> Connection::write(const proto::ClientMessage& message) {
    auto added = writer_.frames().add(message);
    if (!added) co_return std::move(added).error();
    co_return co_await writer_.write();
}

}  // namespace vorn::session
