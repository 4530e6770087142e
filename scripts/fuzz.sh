#!/usr/bin/env bash
# Fuzzes the server-frame decoder and the Python row conversion with libFuzzer
# (clang, ASan+UBSan), seeded with the checked-in corpus of what a local
# server really sends (tests/fuzz/make_seeds.py writes it anew). CI runs it
# as a smoke test with the defaults; --build-only stops after the build, so
# that the runs can overlap other work.
# Usage: scripts/fuzz.sh [--build-only] [decoder seconds, 60] [row conversion seconds, 30]
set -euo pipefail
cd "$(dirname "$0")/.."
build_only=false
if [[ ${1:-} == --build-only ]]; then
  build_only=true
  shift
fi
declare -A seconds=([frame_decoder]=${1:-60} [rows_conversion]=${2:-30})
bash scripts/install-clang.sh
source scripts/use-ccache.sh
CC=clang-16 CXX=clang++-16 cmake -S . -B build/fuzz -G Ninja -DVORN_FUZZ=ON \
  -DPython_EXECUTABLE="$(command -v python3)" >/dev/null
cmake --build build/fuzz -j "$(nproc)"
if $build_only; then
  exit 0
fi
# Readable stacks in reports, when a symbolizer is installed.
if command -v llvm-symbolizer >/dev/null; then
  export ASAN_SYMBOLIZER_PATH=$(command -v llvm-symbolizer)
fi
# Two targets read the same frames: the decoder alone, and the decoder with
# the Python row conversion (an embedded interpreter, whose objects alive at
# exit are not leaks).
for target in frame_decoder rows_conversion; do
  mkdir -p "build/fuzz/corpus-$target"
  ASAN_OPTIONS="detect_leaks=$([ "$target" = frame_decoder ] && echo 1 || echo 0)" \
  "build/fuzz/tests/fuzz/${target}_fuzz" -max_total_time="${seconds[$target]}" -max_len=65536 \
    -print_final_stats=1 -artifact_prefix=build/fuzz/ "build/fuzz/corpus-$target" tests/fuzz/corpus
done
