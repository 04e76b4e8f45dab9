#!/usr/bin/env bash
# The integer overflow and implicit conversion checks on lib/ (clang's
# unsigned-integer-overflow, signed-integer-overflow,
# implicit-integer-truncation and implicit-integer-sign-change):
#
#   scripts/overflow.sh [check]   preset "overflow": the whole test suite, then
#                                 every fuzz target over its seed corpus, the
#                                 inputs that wrapped before
#                                 (fuzz/findings/overflow/<target>/) and the
#                                 working corpus (build/fuzz/corpus); the
#                                 first finding of a program stops it and
#                                 fails the run
#   scripts/overflow.sh corpora  only the fuzz targets over their
#                                 corpora (CI: preset "cfi" runs the suite
#                                 with the same checks, trapping)
#   scripts/overflow.sh survey [OUT]
#                                 the same runs in build/overflow-survey with
#                                 every finding reported and the run going
#                                 on; prints each distinct finding once
#                                 (file:line:column, the check, the values)
#                                 with the number of programs that met it,
#                                 into OUT too (default
#                                 build/overflow-survey/findings.txt)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}  # CMAKE_BUILD_PARALLEL_LEVEL where set

# The fuzz targets are built apart: the coverage instrumentation they put
# into the library would keep the plug-in from loading in the test programs.
# build_fuzzers DIR [CMAKE ARGS...]
build_fuzzers() {
  local dir=$1
  shift
  cmake --preset overflow -B "${dir}" -DFLV_BUILD_FUZZERS=ON -DFLV_BUILD_TESTS=OFF \
    -DFLV_BUILD_TOOLS=OFF "$@" >/dev/null
  cmake --build "${dir}" -j "${jobs}" >/dev/null
}

# run_corpora BUILD_DIR: every fuzz target once over each input of its
# corpora (-runs=0 executes the corpus and stops).
run_corpora() {
  local dir=$1 status=0 t corpora
  for t in $(cat "${dir}/fuzz/targets.txt"); do
    corpora=("fuzz/seeds/${t}")
    # Inputs that once wrapped (fuzz/findings/overflow/TARGET/), and the
    # working corpus of the fuzz runs.
    [[ -d "fuzz/findings/overflow/${t}" ]] && corpora+=("fuzz/findings/overflow/${t}")
    [[ -d "build/fuzz/corpus/${t}" ]] && corpora+=("build/fuzz/corpus/${t}")
    echo "=== ${t}: ${corpora[*]}"
    if ! "${dir}/fuzz/${t}" -runs=0 -rss_limit_mb=2048 -timeout=30 "${corpora[@]}" \
        >"${dir}/${t}-corpus.log" 2>&1; then
      grep -E 'runtime error|SUMMARY' "${dir}/${t}-corpus.log" | head -5 >&2 || true
      status=1
    fi
  done
  return "${status}"
}

mode=${1:-check}
case "${mode}" in
  corpora)
    build_fuzzers build/overflow-fuzz
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:report_error_type=1 \
      run_corpora build/overflow-fuzz
    ;;
  check)
    cmake --preset overflow >/dev/null
    cmake --build --preset overflow -j "${jobs}"
    build_fuzzers build/overflow-fuzz
    status=0
    # The installation test links an uninstrumented host against the
    # instrumented plug-in, which needs the sanitizer's runtime: not here.
    ctest --preset overflow -j "${jobs}" -E '^install_and_use$' || status=1
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:report_error_type=1 \
      run_corpora build/overflow-fuzz || status=1
    exit "${status}"
    ;;
  survey)
    dir=build/overflow-survey
    out=${2:-${dir}/findings.txt}
    cmake --preset overflow -B "${dir}" -DFLV_OVERFLOW_RECOVER=ON >/dev/null
    cmake --build "${dir}" -j "${jobs}"
    build_fuzzers "${dir}-fuzz" -DFLV_OVERFLOW_RECOVER=ON
    logs=${dir}/ubsan-logs
    rm -rf "${logs}"
    mkdir -p "${logs}"
    export UBSAN_OPTIONS="halt_on_error=0:report_error_type=1:log_path=${PWD}/${logs}/ubsan"
    (cd "${dir}" && ctest -j "${jobs}" --timeout 600 >ctest.log 2>&1) || true
    run_corpora "${dir}-fuzz" || true
    # The runtime reports a site once per program. One line per site
    # (file:line:column from lib/ on, the check), the number of programs
    # that met it, and the values of one of them.
    cat "${logs}"/ubsan.* 2>/dev/null | grep 'runtime error:' |
      sed -E 's|^.*/(lib/[^ ]+): runtime error: |\1\t|' |
      awk -F'\t' '{ if (!($1 in first)) { first[$1] = $2; order[++n] = $1 } ++count[$1] }
        END { for (i = 1; i <= n; ++i) printf "%s  [%d programs]  %s\n", order[i], count[order[i]], first[order[i]] }' |
      sort -t: -k1,1 -k2,2n -k3,3n >"${out}"
    echo "findings: $(wc -l <"${out}") sites, in ${out} (tests: ${dir}/ctest.log)"
    cat "${out}"
    ;;
  *)
    sed -n '2,18p' "$0"
    exit 2
    ;;
esac
