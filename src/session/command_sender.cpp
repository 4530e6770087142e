#include "session/command_sender.hpp"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <memory>

namespace vorn::session {

namespace {

// Completes with Sent or Closed once the command is queued or refused,
// waiting in line for room in between.
template <class Token>
auto async_send(CommandSender& sender, Command& command, PlaceInLine<Command>& place,
                Token&& token) {
    return asio::async_initiate<Token, void(SendResult)>(
        [&sender, &command, &place](auto handler) {
            using Handler = decltype(handler);
            auto shared = std::make_shared<Handler>(std::move(handler));
            const auto complete = [shared](SendResult result) {
                auto ex = asio::get_associated_executor(*shared);
                asio::post(ex, [shared, result] { std::move (*shared)(result); });
            };
            const SendResult result = sender.send_or_wait(command, place, [complete, &place] {
                // Runs once the outcome is decided; the coroutine is
                // still suspended, so the place is alive.
                complete(place.poll({}));
            });
            if (result != SendResult::Full) complete(result);
        },
        token);
}

}  // namespace

asio::awaitable<bool> CommandSender::send(Command command) {
    PlaceInLine<Command> place;
    const SendResult result = co_await async_send(*this, command, place, asio::use_awaitable);
    co_return result == SendResult::Sent;
}

}  // namespace vorn::session
