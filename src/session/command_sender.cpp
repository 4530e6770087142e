#include "session/command_sender.hpp"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <memory>

namespace vorn::session {

namespace {

template <class Token>
auto async_room(CommandSender& sender, Token&& token) {
    return asio::async_initiate<Token, void()>(
        [&sender](auto handler) {
            using Handler = decltype(handler);
            auto shared = std::make_shared<Handler>(std::move(handler));
            sender.on_room([shared] {
                auto ex = asio::get_associated_executor(*shared);
                asio::post(ex, [shared] { std::move (*shared)(); });
            });
        },
        token);
}

}  // namespace

asio::awaitable<bool> CommandSender::send(Command command) {
    for (;;) {
        switch (try_send(command)) {
            case SendResult::Sent:
                co_return true;
            case SendResult::Closed:
                co_return false;
            case SendResult::Full:
                break;
        }
        co_await async_room(*this, asio::use_awaitable);
    }
}

}  // namespace vorn::session
