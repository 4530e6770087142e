#!/usr/bin/env bash
# Runs the Python test suite against an AddressSanitizer + UndefinedBehavior-
# Sanitizer build of the extension, loaded by the ordinary interpreter: the
# ASan runtime is preloaded, Python's allocations go through malloc so ASan
# sees them too, and leak detection is off (the interpreter keeps much alive
# at exit on purpose). Arguments go to pytest; by default every test that
# loads the extension, except the leak check (tracemalloc under ASan is only
# slow; the plain run has it) — the local server's own tests never load it.
# Usage: scripts/test-sanitized.sh [pytest arguments]
set -euo pipefail
cd "$(dirname "$0")/.."
python=$(command -v python3)
if [ $# -eq 0 ]; then
  set -- tests/python --ignore=tests/python/local_server --ignore=tests/python/test_leaks.py
fi

# The tree of scripts/test-cpp-sanitized.sh address, where scripts/test.sh has
# built the extension already.
source scripts/use-ccache.sh
bash scripts/configure-sanitized.sh address
cmake --build build/asan -j "$(nproc)" --target _vorn_driver_py

# libstdc++ is preloaded too, so that ASan's interceptors of C++ exceptions
# find it even though the interpreter itself does not link it.
LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so)" \
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_init_order=1:detect_stack_use_after_return=0 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
PYTHONMALLOC=malloc \
PYTHONPATH="build/asan/python:python" \
  "$python" -m pytest -q -p no:cacheprovider --rootdir=. -c pyproject.toml "$@"
