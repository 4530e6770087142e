// A blocking method and its async_ twin, declared once from one operation:
//
//     CancelOp cancel_op(PyObject* self, Args args, bool blocking);
//     constexpr char kCancelName[] = "cancel";
//     constexpr MethodPair<kClassName, kCancelName, cancel_op> kCancel{
//         {}, "Tries to cancel ...", "Asynchronously tries to cancel ..."};
//     method_table<kClassName, kCancel>()   // "cancel", then "async_cancel"
//
// `cancel` drives the operation with the blocking waiter, `async_cancel`
// returns an awaitable driving it. The two differ only in their summaries.
// A table may list the two apart: blocking_half<kCancel>, awaitable_half<kCancel>.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <cstddef>
#include <memory>
#include <string_view>

#include "blocking_waiter.hpp"
#include "coroutine_object.hpp"
#include "method_table.hpp"

namespace vorn::py {

// "async_<Name>", for the life of the process.
template <const char* Name>
struct AsyncName {
    static constexpr std::size_t kLength = std::char_traits<char>::length(Name);
    static constexpr std::array<char, kLength + 7> kText = [] {
        std::array<char, kLength + 7> text{};
        constexpr std::string_view prefix = "async_";
        for (std::size_t i = 0; i < prefix.size(); ++i) text[i] = prefix[i];
        for (std::size_t i = 0; i < kLength; ++i) text[prefix.size() + i] = Name[i];
        return text;
    }();
};

template <const char* Name>
inline constexpr const char* kAsyncName = AsyncName<Name>::kText.data();

// `Make(self, args, blocking)` returns the operation by value; the blocking
// one lives on the caller's stack.
template <auto Make>
PyObject* run_blocking(PyObject* self, Args args) {
    auto op = Make(self, args, true);
    return wait_blocking(op);
}

// Name is the blocking method's; the coroutine is named after the async_ one.
template <const char* Owner, const char* Name, auto Make>
PyObject* run_awaitable(PyObject* self, Args args) {
    using Op = decltype(Make(self, args, false));
    return make_coroutine(Owner, kAsyncName<Name>,
                          std::unique_ptr<AsyncOperation>(new Op(Make(self, args, false))));
}

template <const char* Owner, const char* Name, auto Make>
struct MethodPair {
    constexpr MethodPair(std::array<const char*, kMaxParams> params, const char* summary,
                         const char* async_summary)
        : blocking{Name, params, summary, run_blocking<Make>},
          awaitable{kAsyncName<Name>, params, async_summary, run_awaitable<Owner, Name, Make>} {}

    Method blocking;
    Method awaitable;
};

}  // namespace vorn::py
