// Waits for the first of several operations and cancels the rest, returning
// only after every one has finished. Each operation must honour cancellation,
// or the race never ends. When several finish together, the one that finished
// first in the runtime's order decides.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <cstddef>
#include <exception>
#include <optional>
#include <tuple>
#include <utility>
#include <variant>

namespace vorn::session {

namespace detail {

// The group's result tuple needs default-constructible values.
template <class T>
asio::awaitable<std::optional<T>> wrap_optional(asio::awaitable<T> op) {
    T value = co_await std::move(op);
    co_return std::optional<T>(std::move(value));
}

template <class Variant, std::size_t I, class Tuple>
Variant pick(Tuple& results, std::size_t winner) {
    if constexpr (I + 1 < std::variant_size_v<Variant>) {
        if (winner != I) return pick<Variant, I + 1>(results, winner);
    }
    if (auto& error = std::get<1 + 2 * I>(results)) std::rethrow_exception(error);
    return Variant(std::in_place_index<I>, std::move(*std::get<2 + 2 * I>(results)));
}

}  // namespace detail

template <class... Ts>
asio::awaitable<std::variant<Ts...>> race(asio::awaitable<Ts>... ops) {
    static_assert(sizeof...(Ts) >= 2);
    auto ex = co_await asio::this_coro::executor;
    auto results = co_await asio::experimental::make_parallel_group(
                       asio::co_spawn(ex, detail::wrap_optional(std::move(ops)),
                                      asio::experimental::deferred)...)
                       .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    const std::size_t winner = std::get<0>(results)[0];
    co_return detail::pick<std::variant<Ts...>, 0>(results, winner);
}

}  // namespace vorn::session
