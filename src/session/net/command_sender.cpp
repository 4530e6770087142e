#include "session/net/command_sender.hpp"

#include "session/net/runtime.hpp"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <memory>
#include <utility>
#include <variant>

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

// What a stopped session does with each command.
void answer_as_stopped(Command command) {
    if (auto* run = std::get_if<Run>(&command)) {
        run->reply.send(session_ended_result());
    } else if (auto* status = std::get_if<Status>(&command)) {
        status->reply.send(DriverStatus::Stopped);
    }
}

}  // namespace

CommandSender::CommandSender(MpscSender<Command> inner, std::shared_ptr<DirectLane> lane)
    : inner_(std::move(inner)), lane_(std::move(lane)), generation_(runtime_generation()) {}

// Copying counts one more sender under the queue's lock, which a parent's
// thread may have held at the fork; so copies of an inherited sender stay empty.
CommandSender::CommandSender(const CommandSender& other)
    : inner_(other.inherited() ? std::nullopt : other.inner_),
      lane_(other.lane_),
      generation_(other.generation_) {}

CommandSender::CommandSender(CommandSender&& other) noexcept
    : inner_(std::move(other.inner_)),
      lane_(std::move(other.lane_)),
      generation_(other.generation_) {
    other.inner_.reset();
}

CommandSender& CommandSender::operator=(const CommandSender& other) {
    if (this != &other) *this = CommandSender(other);
    return *this;
}

CommandSender& CommandSender::operator=(CommandSender&& other) noexcept {
    if (this != &other) {
        abandon_inner();
        inner_ = std::move(other.inner_);
        other.inner_.reset();
        lane_ = std::move(other.lane_);
        generation_ = other.generation_;
    }
    return *this;
}

CommandSender::~CommandSender() {
    abandon_inner();
}

bool CommandSender::inherited() const {
    return generation_ != runtime_generation();
}

// Releasing an inherited sender would lock its queue and wake the parent's
// runtime; it is left alone instead.
void CommandSender::abandon_inner() {
    if (inner_ && inherited()) abandon(std::move(*inner_));
    inner_.reset();
}

bool CommandSender::send_blocking(Command command) {
    if (inherited()) {
        answer_as_stopped(std::move(command));
        return true;
    }
    return inner_ && inner_->send_blocking(std::move(command));
}

SendResult CommandSender::try_send(Command& command) {
    if (inherited()) {
        answer_as_stopped(std::move(command));
        return SendResult::Sent;
    }
    return inner_ ? inner_->try_send(command) : SendResult::Closed;
}

SendResult CommandSender::send_or_wait(Command& command, PlaceInLine<Command>& place,
                                       const std::function<void()>& wake) {
    if (inherited()) {
        answer_as_stopped(std::move(command));
        return SendResult::Sent;
    }
    return inner_ ? inner_->send_or_wait(command, place, wake) : SendResult::Closed;
}

bool CommandSender::try_send_direct(Command& command) {
    if (inherited() || !inner_ || !lane_ || !inner_->idle()) return false;
    return lane_->try_send(command);
}

asio::awaitable<bool> CommandSender::send(Command command) {
    PlaceInLine<Command> place;
    const SendResult result = co_await async_send(*this, command, place, asio::use_awaitable);
    co_return result == SendResult::Sent;
}

}  // namespace vorn::session
