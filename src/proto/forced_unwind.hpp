// A forced unwind (a thread ended by pthread_cancel, or by the interpreter
// during finalization) carries no exception object, so binding the reference
// of `catch (abi::__forced_unwind&)` trips UBSan's null check although the
// clause is the documented way to let it pass. Functions holding that clause
// carry this attribute.
#pragma once

#define VORN_LETS_FORCED_UNWIND_PASS __attribute__((no_sanitize("null")))
