#!/usr/bin/env bash
# Fuzzes the protocol core's frame decoder with libFuzzer (clang, ASan+UBSan),
# seeded with the checked-in corpus of what a local server really sends
# (tests/fuzz/make_seeds.py writes it anew). CI runs it for a minute.
# Usage: scripts/fuzz.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
if ! command -v clang++-16 >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends clang-16 libclang-rt-16-dev
fi
CC=clang-16 CXX=clang++-16 cmake -S . -B build/fuzz -G Ninja -DVORN_FUZZ=ON >/dev/null
cmake --build build/fuzz -j "$(nproc)"
mkdir -p build/fuzz/corpus
build/fuzz/tests/fuzz/frame_decoder_fuzz -max_total_time="$seconds" -max_len=65536 \
  -print_final_stats=1 -artifact_prefix=build/fuzz/ build/fuzz/corpus tests/fuzz/corpus
