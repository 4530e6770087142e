#include "session/net/connection.hpp"

#include "proto/stream_error.hpp"

#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <array>
#include <span>

namespace vorn::session {

proto::IoError to_io_error(const std::error_code& error) {
    if (error == idle_timeout_error()) return proto::IoError::idle_timeout();
    return proto::IoError::other(error.message());
}

namespace {

proto::Result<void> write_outcome(const std::error_code& ec) {
    if (!ec) return {};
    return proto::ErrorReport::from_io(to_io_error(ec))
        .change_context(proto::StreamError::raw_write_failed());
}

}  // namespace

Connection::Connection(asio::ip::tcp::socket socket, Duration idle_timeout)
    : socket_(std::move(socket)), reader_(socket_, idle_timeout) {}

asio::awaitable<proto::Result<proto::TaggedServerMessage>> Connection::read_message() {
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
    auto encoded = proto::encode(message);
    if (!encoded) co_return std::move(encoded).error();
    const auto slices = encoded->slices();
    std::array<asio::const_buffer, proto::EncodedFrame::kMaxSlices> buffers;
    for (std::size_t i = 0; i < slices.size(); ++i) {
        buffers[i] = asio::const_buffer(slices[i].data(), slices[i].size());
    }
    const std::span<const asio::const_buffer> gather(buffers.data(), slices.size());
    auto [ec, written] = co_await asio::async_write(
        socket_, gather, asio::experimental::as_tuple(asio::use_awaitable));
    static_cast<void>(written);
    co_return write_outcome(ec);
}

asio::awaitable<proto::Result<void>> Connection::write(const Outbox& outbox) {
    return write(outbox.bytes());
}

asio::awaitable<proto::Result<void>> Connection::write(std::span<const std::byte> bytes) {
    auto [ec, written] =
        co_await asio::async_write(socket_, asio::const_buffer(bytes.data(), bytes.size()),
                                   asio::experimental::as_tuple(asio::use_awaitable));
    static_cast<void>(written);
    co_return write_outcome(ec);
}

}  // namespace vorn::session
