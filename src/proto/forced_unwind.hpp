// A forced unwind (a thread ended by pthread_cancel, or by the interpreter
// during finalization) must never be swallowed. A catch-all calls this first.
#pragma once

#include <cxxabi.h>

namespace vorn {

// Call only inside a catch block: rethrows a forced unwind, returns for
// anything else. The unwind carries no exception object, so binding the
// clause's reference trips UBSan's null check although the clause is the
// documented way to let it pass; GCC honours the exemption only on a
// function that is not a template, hence this one place.
__attribute__((no_sanitize("null"))) inline void rethrow_if_forced_unwind() {
    try {
        throw;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
    }
}

}  // namespace vorn
