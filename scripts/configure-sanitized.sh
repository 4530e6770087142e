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
cmake -S . "${args[@]}" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_SANITIZE="$1" >/dev/null
