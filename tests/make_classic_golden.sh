#!/usr/bin/env bash
# Writes tests/data/classic_host.md5: the digests of everything a host using
# only the classic interface numbers and flags observes on each corpus
# fixture, made with the shipped library of COMMIT (default: the merge base
# with main, the library before this branch's additions), built from that
# commit's sources in a temporary directory, and read by this tree's
# classic_host_test (which the default build must have built).
set -euo pipefail
cd "$(dirname "$0")/.."
commit=${1:-$(git merge-base HEAD main)}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/src"
git archive "$commit" | tar -x -C "$tmp/src"
cmake -S "$tmp/src" -B "$tmp/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DFLV_BUILD_TESTS=OFF -DFLV_BUILD_TOOLS=OFF >/dev/null
cmake --build "$tmp/build" --target flv_parser_plugin >/dev/null
FLV_CLASSIC_GOLDEN_PLUGIN="$tmp/build/lib_flv_parser_arm11_elinux.so" \
  FLV_CLASSIC_GOLDEN_OUT="$PWD/tests/data/classic_host.md5" \
  build/default/tests/flv_tests --gtest_filter='ClassicHost.*' >/dev/null 2>&1
echo "tests/data/classic_host.md5: $(wc -l <tests/data/classic_host.md5) fixtures, from $commit"
