#!/usr/bin/env bash
# Installs clang 16 with its sanitizer and libFuzzer runtimes, which
# scripts/fuzz.sh builds with. Safe to run again.
set -euo pipefail
if command -v clang++-16 >/dev/null; then
  exit 0
fi
sudo=()
((EUID == 0)) || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends clang-16 libclang-rt-16-dev
