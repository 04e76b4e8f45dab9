#!/usr/bin/env bash
# Configures, builds and runs every test: the default build, the
# AddressSanitizer + UndefinedBehaviorSanitizer build, and the AArch64 cross
# build with its tests under qemu-aarch64.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
for preset in default asan-ubsan aarch64; do
  echo "=== ${preset} ==="
  cmake --preset "${preset}" >/dev/null
  cmake --build --preset "${preset}" -j "${jobs}"
  ctest --preset "${preset}" -j "${jobs}"
done
build/default/tools/flvbench/flvbench --smoke  # the benchmark keeps building and running; no timing is checked
bash scripts/fuzz.sh short
