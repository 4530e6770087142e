#!/usr/bin/env bash
# Configures the sanitized build tree of one kind, shared by the scripts that
# build in it: build/asan (ASan+UBSan: the C++ suites and the extension that
# the plain interpreter loads) or build/tsan (TSan: the C++ suites only).
# Usage: scripts/configure-sanitized.sh address|thread
set -euo pipefail
cd "$(dirname "$0")/.."
case ${1:-} in
  address) args=(-B build/asan -DPython_EXECUTABLE="$(command -v python3)") ;;
  thread) args=(-B build/tsan) ;;
  *) echo "usage: $0 address|thread" >&2; exit 2 ;;
esac
# -O1 with line tables only: what the sanitizers advise, enough for their
# reports' stacks, and half the compile time of -O2 -g.
cmake -S . "${args[@]}" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DVORN_SANITIZE="$1" >/dev/null
