#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz": clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs them over their seed corpora.
#
#   scripts/fuzz.sh short              regression run for CI: every target for
#                                      FUZZ_SHORT_SECONDS (default 20) seconds,
#                                      all targets side by side, one core each
#   scripts/fuzz.sh campaign CORES SECONDS [TARGET...]
#                                      the campaign: each target (default all)
#                                      for SECONDS with CORES fork workers,
#                                      targets one after another, then the
#                                      coverage of lib/ by all the corpora;
#                                      the figures go to
#                                      build/fuzz/campaign/summary.txt, e.g.
#                                      `scripts/fuzz.sh campaign 8 3600
#                                      fuzz_api` is 8 CPU-hours of fuzz_api
#   scripts/fuzz.sh long [SECONDS] [JOBS] [TARGET...]
#                                      the same, arguments in the old order
#                                      (defaults 3600 s, 4 jobs)
#   scripts/fuzz.sh replay FILE...     runs saved inputs (findings) once each
#   scripts/fuzz.sh coverage [TARGET...]
#                                      line and region coverage of lib/ by the
#                                      targets' seeds and working corpora
#                                      (default all), from a source-based
#                                      coverage build in build/fuzz-coverage
#
# The working corpora grow in build/fuzz/corpus/<target> (fuzz/seeds/<target>
# is only read); findings go to build/fuzz/findings/<target>/. Any finding
# (crash, leak, timeout, out-of-memory) fails the run, unless it is one of
# the open findings listed in fuzz/open_findings.txt (reported, not failed):
# turn it into a regression fixture before fixing it.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/fuzz/fuzz
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:allocator_may_return_null=1:malloc_context_size=4
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

# Inputs beyond what a target can use only slow it down. fuzz_api: a header,
# a script and a few dozen tags; its mutator keeps the script whole.
max_len() {
  case "$1" in
    fuzz_aac_config | fuzz_h263) echo 64 ;;
    fuzz_avc_sps | fuzz_codec_details) echo 1024 ;;
    fuzz_codec_configs | fuzz_tag_body) echo 4096 ;;
    fuzz_amf0) echo 16384 ;;
    fuzz_api) echo 4096 ;;
    *) echo 65536 ;;
  esac
}

build_targets() {
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >/dev/null
}

# The targets the build declares (fuzz/CMakeLists.txt).
available_targets() {
  cat "${build}/targets.txt"
}

# run_target TARGET SECONDS JOBS LOG: libFuzzer's fork mode, which goes on
# after a finding (saved in the findings directory) until the time is up.
run_target() {
  local target=$1 seconds=$2 jobs=$3 log=$4
  local corpus=build/fuzz/corpus/${target} findings=build/fuzz/findings/${target}
  mkdir -p "${corpus}" "${findings}"
  "${build}/${target}" -fork="${jobs}" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="${seconds}" -dict=fuzz/flv.dict -timeout=10 -rss_limit_mb=2048 \
    -max_len="$(max_len "${target}")" -artifact_prefix="${findings}/" -print_final_stats=1 \
    "${corpus}" "fuzz/seeds/${target}" >"${log}" 2>&1 || true
}

# What a saved input does when replayed: its sanitizer summary or the
# target's check message.
signature() {  # signature TARGET FILE
  "${build}/$1" -runs=1 -timeout=10 -rss_limit_mb=2048 "$2" 2>&1 |
    grep -m1 -E 'SUMMARY:|check failed|runtime error:|ERROR: libFuzzer' | sed 's/^ *//' || true
}

# Sorts the findings saved since MARKER: open ones are reported, others
# fail. Prints one line per finding.
triage() {  # triage TARGET MARKER
  local target=$1 marker=$2 status=0 f sig known
  for f in $(find "build/fuzz/findings/${target}" -type f -newer "${marker}" | sort); do
    sig=$(signature "${target}" "${f}")
    known=""
    while read -r t pattern; do
      [[ -z "${t}" || "${t}" == \#* || "${t}" != "${target}" ]] && continue
      # shellcheck disable=SC2053 # the pattern is a glob
      if [[ "${sig}" == *${pattern}* ]]; then known=${pattern}; break; fi
    done < <(sed -E 's/^([^ ]+) +[^ ]+ +/\1 /' fuzz/open_findings.txt)
    if [[ -n "${known}" ]]; then
      echo "open finding (fuzz/open_findings.txt) in ${target}: ${f}: ${sig}"
    else
      echo "FINDING in ${target}: ${f}: ${sig:-does not reproduce}" >&2
      status=1
    fi
  done
  return "${status}"
}

# One line of figures from a fork-mode log: executions, coverage, corpus,
# exec/s, findings.
summary() {  # summary TARGET LOG
  local line
  line=$(grep -E '^#[0-9]+:? ' "$2" | tail -1 || true)
  printf '%-18s %s\n' "$1" "${line:-no stats}"
}

# coverage_report TARGET...: a source-based coverage build of the targets,
# every input of their seeds and corpora run once, the report for lib/.
coverage_report() {
  local cov=build/fuzz-coverage flags="-fprofile-instr-generate -fcoverage-mapping" t
  cmake -S . -B "${cov}" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DFLV_BUILD_FUZZERS=ON -DFLV_BUILD_TESTS=OFF \
    -DFLV_BUILD_TOOLS=OFF -DFLV_HARDEN=OFF -DCMAKE_C_FLAGS="${flags}" \
    -DCMAKE_CXX_FLAGS="${flags}" -DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate \
    -DCMAKE_SHARED_LINKER_FLAGS=-fprofile-instr-generate >/dev/null
  cmake --build "${cov}" --target "$@" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >/dev/null
  rm -rf "${cov}/profiles"
  mkdir -p "${cov}/profiles"
  local objects=()
  for t in "$@"; do
    mkdir -p "build/fuzz/corpus/${t}"
    # One process per input, so that an input that fails a check (an open
    # finding) costs its own profile only, not the rest of the corpus's.
    find "build/fuzz/corpus/${t}" "fuzz/seeds/${t}" -type f -print0 |
      LLVM_PROFILE_FILE="${cov}/profiles/${t}-%p.profraw" \
        xargs -0 -n 1 -P "$(nproc)" "${cov}/fuzz/${t}" -runs=1 -rss_limit_mb=2048 \
        >"${cov}/${t}.log" 2>&1 || true
    objects+=(-object "${cov}/fuzz/${t}")
  done
  find "${cov}/profiles" -name '*.profraw' >"${cov}/profiles.txt"
  llvm-profdata merge -o "${cov}/all.profdata" -f "${cov}/profiles.txt"
  llvm-cov report "${objects[@]:1}" -instr-profile="${cov}/all.profdata" lib/
}

campaign() {  # campaign CORES SECONDS [TARGET...]
  local cores=$1 seconds=$2 t status=0
  shift 2
  local selected=("$@")
  build_targets
  if ((${#selected[@]} == 0)); then mapfile -t selected < <(available_targets); fi
  local dir=build/fuzz/campaign
  mkdir -p "${dir}"
  {
    echo "# fuzz campaign $(date -u +%Y-%m-%dT%H:%MZ), commit $(git rev-parse --short HEAD)"
    echo "# ${cores} workers x ${seconds} s per target on $(nproc) cores: $(uname -m)"
  } >"${dir}/summary.txt"
  for t in "${selected[@]}"; do
    echo "=== ${t}: ${seconds} s, ${cores} workers"
    local marker
    marker=$(mktemp)
    run_target "${t}" "${seconds}" "${cores}" "${dir}/${t}.log"
    summary "${t}" "${dir}/${t}.log" | tee -a "${dir}/summary.txt"
    triage "${t}" "${marker}" | tee -a "${dir}/summary.txt" || status=1
    rm -f "${marker}"
  done
  echo "# coverage of lib/ by the seeds and corpora of: ${selected[*]}" >>"${dir}/summary.txt"
  coverage_report "${selected[@]}" | tee "${dir}/coverage.txt" | tail -1 >>"${dir}/summary.txt"
  cat "${dir}/summary.txt"
  return "${status}"
}

mode=${1:-short}
shift || true
case "${mode}" in
  short)
    build_targets
    seconds=${FUZZ_SHORT_SECONDS:-20}
    mkdir -p build/fuzz/logs
    marker=$(mktemp)
    trap 'rm -f "${marker}"' EXIT
    pids=() names=()
    for t in $(available_targets); do
      run_target "${t}" "${seconds}" 1 "build/fuzz/logs/${t}.log" &
      pids+=($!) names+=("${t}")
    done
    status=0
    for i in "${!pids[@]}"; do
      wait "${pids[$i]}"
      summary "${names[$i]}" "build/fuzz/logs/${names[$i]}.log"
      triage "${names[$i]}" "${marker}" || status=1
    done
    exit "${status}"
    ;;
  campaign)
    if (($# < 2)); then sed -n '2,30p' "$0"; exit 2; fi
    campaign "$@"
    ;;
  long)
    seconds=${1:-3600}
    jobs=${2:-4}
    shift 2 || shift $# || true
    campaign "${jobs}" "${seconds}" "$@"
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
    if (($# == 0)); then
      build_targets
      mapfile -t selected < <(available_targets)
      set -- "${selected[@]}"
    fi
    coverage_report "$@"
    ;;
  *)
    sed -n '2,30p' "$0"
    exit 2
    ;;
esac
