#!/usr/bin/env bash
# Builds the C++ suites with a sanitizer and runs them through CTest.
#   address  ASan+UBSan, every suite, with leak detection. The tree is the one
#            whose extension scripts/test-sanitized.sh loads, so the extension
#            is built here too and the compiled libraries serve both.
#   thread   TSan, the session and ADBC suites: the session is the
#            multithreaded code (the protocol core and the Arrow layer run on
#            their caller's thread), the ADBC library adds cancel from any
#            thread, and TSan cannot run inside an uninstrumented interpreter.
# Usage: scripts/test-cpp-sanitized.sh address|thread
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/use-ccache.sh
bash scripts/configure-sanitized.sh "$1"
jobs=$(nproc)
case $1 in
  address)
    cmake --build build/asan -j "$jobs"
    ASAN_OPTIONS=abort_on_error=1:strict_init_order=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      ctest --test-dir build/asan --output-on-failure -j "$jobs" --timeout 120
    ;;
  thread)
    cmake --build build/tsan -j "$jobs" --target session_tests session_core_tests adbc_tests
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
      ctest --test-dir build/tsan --output-on-failure -j "$jobs" --timeout 120 \
      -L '^(session_tests|session_core_tests|adbc_tests)$'
    ;;
esac
