#!/usr/bin/env bash
# Builds the plug-in and the command-line host flvdemux, then shows them at
# work on the bundled sample (corpus/sample.flv). Standard input is
# /dev/null: without FILE the tool reads a piped standard input.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target flvdemux
tool=build/default/tools/flvdemux/flvdemux
echo
echo "$ flvdemux info"
"${tool}" info </dev/null
echo
echo "$ flvdemux packets --max 10"
"${tool}" packets --max 10 </dev/null
