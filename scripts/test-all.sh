#!/usr/bin/env bash
# Configures, builds and runs every test: the default build, the
# AddressSanitizer + UndefinedBehaviorSanitizer build, the AArch64 cross
# build with its tests under qemu-aarch64, and clang's cross-DSO CFI build,
# whose plug-in also traps on any wrap, truncation or sign change in lib/
# (the overflow checks); then the benchmark's smoke run, the fuzzers' short
# run, and every fuzz corpus under the overflow checks. Each step prints the
# seconds it took.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}  # CMAKE_BUILD_PARALLEL_LEVEL where set
step_start=0
started() { step_start=$(date +%s); }
finished() { echo "=== $1: $(($(date +%s) - step_start)) s"; }

for preset in default asan-ubsan aarch64 cfi; do
  echo "=== ${preset} ==="
  started
  cmake --preset "${preset}" >/dev/null
  cmake --build --preset "${preset}" -j "${jobs}"
  ctest --preset "${preset}" -j "${jobs}"
  finished "${preset}"
done
started
build/default/tools/flvbench/flvbench --smoke  # the benchmark keeps building and running; no timing is checked
finished "flvbench --smoke"
started
bash scripts/fuzz.sh short
finished "fuzz short"
# After the short run, so that its working corpus is checked as well.
started
bash scripts/overflow.sh corpora
finished "overflow corpora"
