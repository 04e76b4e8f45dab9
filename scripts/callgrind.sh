#!/usr/bin/env bash
# Instruction counts per MB demuxed, from valgrind's callgrind: the stable
# figure that this machine's timing noise cannot give. Builds flvbench in the
# release preset, makes its inputs once in a kept work directory (the very
# bytes of a timed flvbench run with the same --work-dir), then counts the
# instructions of one whole demux by each peer, over the memory host, and
# records them.
#
#   scripts/callgrind.sh [--smoke] [OUTPUT]
#
# OUTPUT defaults to tools/flvbench/callgrind.txt; the work directory to
# build/release/flvbench-work (FLVBENCH_WORK_DIR overrides it). Only the
# demux itself is counted (valgrind's --toggle-collect on the region the
# tool wraps around it), not the making or loading of the input.
set -euo pipefail
cd "$(dirname "$0")/.."

smoke=()
if [[ "${1:-}" == "--smoke" ]]; then
  smoke=(--smoke)
  shift
fi
out=${1:-tools/flvbench/callgrind.txt}
work=${FLVBENCH_WORK_DIR:-build/release/flvbench-work}

cmake --preset release >/dev/null
cmake --build --preset release --target flvbench >/dev/null
bench=build/release/tools/flvbench/flvbench
"${bench}" --work-dir "${work}" --prepare "${smoke[@]}"

tmp=$(mktemp -d)
trap 'rm -rf "${tmp}"' EXIT

{
  echo "# callgrind instruction counts (Ir) of one whole demux, memory host"
  echo "# $(date -u +%Y-%m-%dT%H:%MZ), commit $(git rev-parse --short HEAD)$(git diff --quiet HEAD -- lib || echo '+local changes'), $(valgrind --version)"
  echo "# reproduce: scripts/callgrind.sh ${smoke[*]}"
  printf "%-11s %-17s %15s %12s %10s %12s\n" input peer Ir Ir/MB Ir/sample Ir/ours-NAL
} >"${tmp}/table"

for input in hd hevc av1 mt small; do
  ours=""
  peers=(ours-nal-length ours-start-codes lavf memcpy)
  # libavformat reads no Enhanced FLV: the remuxed inputs have no lavf row.
  [[ "${input}" == hevc || "${input}" == av1 || "${input}" == mt ]] &&
    peers=(ours-nal-length ours-start-codes memcpy)
  for peer in "${peers[@]}"; do
    if ! valgrind --tool=callgrind --toggle-collect=flvbench_measured_region \
        --callgrind-out-file="${tmp}/cg.out" \
        "${bench}" --work-dir "${work}" "${smoke[@]}" --single "${peer}:${input}" \
        >"${tmp}/single" 2>"${tmp}/valgrind"; then
      echo "callgrind.sh: ${peer}:${input} did not run (peer not built in?)" >&2
      continue
    fi
    ir=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "${tmp}/valgrind" | tail -n 1)
    bytes=$(awk '/^payload_bytes/ {print $2}' "${tmp}/single")
    samples=$(awk '/^samples/ {print $2}' "${tmp}/single")
    [[ -z "${ours}" ]] && ours=${ir}
    awk -v input="${input}" -v peer="${peer}" -v ir="${ir}" -v bytes="${bytes}" \
        -v samples="${samples}" -v ours="${ours}" 'BEGIN {
      printf "%-11s %-17s %15.0f %12.0f %10.0f %11.2fx\n", input, peer, ir,
             ir / (bytes / 1e6), ir / samples, ir / ours
    }' >>"${tmp}/table"
  done
done

{
  echo "# MB: 10^6 payload bytes (the audio and video payload every peer hands out);"
  echo "# Ir/sample: per payload sample; Ir/ours-NAL: instructions relative to ours in NAL-length mode"
} >>"${tmp}/table"
mkdir -p "$(dirname "${out}")"
cp "${tmp}/table" "${out}"
cat "${out}"
