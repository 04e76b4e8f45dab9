#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz": clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs them over their seed corpora.
#
#   scripts/fuzz.sh short              regression run for CI: every target for
#                                      FUZZ_SHORT_SECONDS (default 20) seconds,
#                                      all targets side by side
#   scripts/fuzz.sh long [SECONDS] [JOBS] [TARGET...]
#                                      the campaign: each target for SECONDS
#                                      (default 3600) with JOBS fork workers
#                                      (default 4), targets one after another;
#                                      e.g. `scripts/fuzz.sh long 36000 8` runs
#                                      ten hours per target on 8 cores
#   scripts/fuzz.sh replay FILE...     runs saved inputs (findings) once each
#   scripts/fuzz.sh coverage [TARGET]  line coverage of lib/ by the target's
#                                      seeds and working corpus (default
#                                      fuzz_api), from a source-based
#                                      coverage build in build/fuzz-coverage
#
# The working corpora grow in build/fuzz/corpus/<target> (fuzz/seeds/<target>
# is only read); findings go to build/fuzz/findings/<target>/. Any finding
# (crash, leak, timeout, out-of-memory) fails the run: turn it into a unit
# test fixture before fixing it.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/fuzz/fuzz

# Inputs beyond what a target can use only slow it down.
max_len() {
  case "$1" in
    fuzz_aac_config | fuzz_h263) echo 64 ;;
    fuzz_avc_sps | fuzz_codec_details) echo 1024 ;;
    fuzz_amf0) echo 16384 ;;
    *) echo 65536 ;;
  esac
}

build_targets() {
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$(nproc)" >/dev/null
}

# The targets the build declares (fuzz/CMakeLists.txt).
available_targets() {
  cat "${build}/targets.txt"
}

# run_target TARGET SECONDS JOBS LOG
run_target() {
  local target=$1 seconds=$2 jobs=$3 log=$4
  local corpus=build/fuzz/corpus/${target} findings=build/fuzz/findings/${target}
  mkdir -p "${corpus}" "${findings}"
  local fork=()
  if ((jobs > 1)); then fork=(-fork="${jobs}"); fi
  ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:allocator_may_return_null=1 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "${build}/${target}" "${fork[@]}" -max_total_time="${seconds}" -dict=fuzz/flv.dict \
      -timeout=10 -rss_limit_mb=2048 -max_len="$(max_len "${target}")" \
      -artifact_prefix="${findings}/" -print_final_stats=1 \
      "${corpus}" "fuzz/seeds/${target}" >"${log}" 2>&1
}

summary() {  # summary TARGET LOG
  local line
  line=$(grep -E '^#[0-9]+:?[[:space:]]' "$2" | tail -1 || true)
  printf '%-18s %s\n' "$1" "${line:-no stats}"
}

mode=${1:-short}
shift || true
case "${mode}" in
  short)
    build_targets
    seconds=${FUZZ_SHORT_SECONDS:-20}
    mkdir -p build/fuzz/logs
    pids=() names=()
    for t in $(available_targets); do
      run_target "${t}" "${seconds}" 1 "build/fuzz/logs/${t}.log" &
      pids+=($!) names+=("${t}")
    done
    status=0
    for i in "${!pids[@]}"; do
      if ! wait "${pids[$i]}"; then
        echo "FINDING in ${names[$i]}: see build/fuzz/logs/${names[$i]}.log" >&2
        grep -E 'ERROR|SUMMARY|Test unit written' "build/fuzz/logs/${names[$i]}.log" >&2 || true
        status=1
      fi
      summary "${names[$i]}" "build/fuzz/logs/${names[$i]}.log"
    done
    exit "${status}"
    ;;
  long)
    seconds=${1:-3600}
    jobs=${2:-4}
    shift 2 || shift $# || true
    build_targets
    mkdir -p build/fuzz/logs
    selected=("$@")
    if ((${#selected[@]} == 0)); then mapfile -t selected < <(available_targets); fi
    status=0
    for t in "${selected[@]}"; do
      echo "=== ${t}: ${seconds} s, ${jobs} jobs"
      if ! run_target "${t}" "${seconds}" "${jobs}" "build/fuzz/logs/${t}-long.log"; then
        echo "FINDING in ${t}: see build/fuzz/logs/${t}-long.log" >&2
        status=1
      fi
      summary "${t}" "build/fuzz/logs/${t}-long.log"
    done
    exit "${status}"
    ;;
  replay)
    build_targets
    status=0
    for f in "$@"; do
      # The target is the findings directory the input was saved in.
      t=$(basename "$(dirname "$f")")
      [[ -x "${build}/${t}" ]] || t=fuzz_api
      echo "=== ${t} ${f}"
      "${build}/${t}" -runs=1 "$f" || status=1
    done
    exit "${status}"
    ;;
  coverage)
    t=${1:-fuzz_api}
    cov=build/fuzz-coverage
    flags="-fprofile-instr-generate -fcoverage-mapping"
    cmake -S . -B "${cov}" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
      -DCMAKE_CXX_COMPILER=clang++ -DFLV_BUILD_FUZZERS=ON -DFLV_BUILD_TESTS=OFF \
      -DFLV_BUILD_TOOLS=OFF -DCMAKE_C_FLAGS="${flags}" -DCMAKE_CXX_FLAGS="${flags}" \
      -DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate \
      -DCMAKE_SHARED_LINKER_FLAGS=-fprofile-instr-generate >/dev/null
    cmake --build "${cov}" --target "${t}" -j "$(nproc)" >/dev/null
    mkdir -p "build/fuzz/corpus/${t}"
    rm -f "${cov}/${t}.profraw"
    LLVM_PROFILE_FILE="${cov}/${t}.profraw" "${cov}/fuzz/${t}" -runs=0 \
      "build/fuzz/corpus/${t}" "fuzz/seeds/${t}" 2>&1 | grep INITED || true
    llvm-profdata merge -o "${cov}/${t}.profdata" "${cov}/${t}.profraw"
    llvm-cov report "${cov}/fuzz/${t}" -instr-profile="${cov}/${t}.profdata" lib/
    ;;
  *)
    sed -n '2,26p' "$0"
    exit 2
    ;;
esac
