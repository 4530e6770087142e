// The completion token of the session's coroutines that take an operation's
// error code as a value beside its results, rather than as an exception.
#pragma once

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

namespace vorn::session {

inline constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

}  // namespace vorn::session
