#!/bin/bash
# Regenerates the reference listings of the handmade streams that the
# truncation sweep (tests/fault_sweep_test.cpp) cuts: for each stream,
#   NAME.tags.csv     flvmeta --full-dump: every tag with its position and size
#   NAME.buffers.csv  GStreamer's flvdemux: the buffers it hands downstream, in
#                     stream order (ffprobe is not used here: ffmpeg's MP3
#                     parser re-frames the made-up MP3 payloads of the
#                     handmade streams and drops most of them)
# Run it again whenever these streams of the catalogue change; the sweep
# checks that each listing still describes its stream.
#
#   tests/data/sweep/make_sweep_refs.sh [BUILD_DIR]   (default build/default)
#
# Needs (Debian): flvmeta, gstreamer1.0-tools with gstreamer1.0-plugins-good,
# python3; and the build's flv_write_handmade.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
build=${1:-$root/build/default}
writer=$build/tests/flv_write_handmade
listing=$root/corpus/listing.py
for tool in flvmeta gst-launch-1.0 python3; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done
[ -x "$writer" ] || { echo "build flv_write_handmade first: $writer" >&2; exit 1; }

streams=(aac_avc_indexed aac_avc_indexed_nal2 mp3_h263_plain vp6_video_only pcm_audio_only
         large_samples offset_and_midstream_script avc_empty_nal_units)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$writer" "$tmp" "${streams[@]}"

for name in "${streams[@]}"; do
  file=$tmp/$name.flv
  flvmeta --full-dump --json "$file" | python3 "$listing" tags > "$here/$name.tags.csv"
  # One sink per kind of tag the stream holds: a sink for a kind that never
  # comes would wait for it for ever.
  sinks=()
  for kind in audio video; do
    if cut -d, -f2 "$here/$name.tags.csv" | grep -qx "$kind"; then
      sinks+=("d.$kind" ! fakesink "name=$kind" silent=false sync=false async=false)
    fi
  done
  timeout 60 gst-launch-1.0 -v filesrc "location=$file" ! flvdemux name=d "${sinks[@]}" 2>&1 |
    python3 "$listing" buffers > "$here/$name.buffers.csv"
done
