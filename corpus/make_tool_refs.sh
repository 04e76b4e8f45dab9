#!/bin/bash
# Writes the references the command-line tool's JSON and tag listing are
# compared with, for a few small files of the corpus: ffprobe's streams and
# packets, and flvmeta's dump of every tag, both as JSON (whitespace
# removed, values as the tools print them). They are committed, so the
# tests never need ffprobe or flvmeta.
#
# Needs (Debian): ffmpeg (ffprobe), flvmeta, python3.
#
#   corpus/refs/tool/NAME.ffprobe.json  ffprobe -show_streams -show_packets -of json
#   corpus/refs/tool/NAME.flvmeta.json  flvmeta --full-dump --json
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
cd "$here"

for tool in ffprobe flvmeta python3; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done

files=(
  fixtures/h264_index_yamdi.flv   # yamdi's onMetaData with the keyframe arrays
  fixtures/h264_1080.flv          # a cropped picture
  fixtures/h264_piped.flv         # no duration, no file size
  fixtures/flv1_custom8_mp3.flv   # Sorenson H.263 and MP3
  fixtures/aac_index_flvmeta.flv  # flvmeta's onMetaData and onLastSecond
  fixtures/pcm_s16le_22050.flv
  fixtures/speex_16000.flv
  fixtures/adpcm_mono_22050.flv
  realworld/gst_flvmux.flv        # GStreamer's metadata strings and index
)

compact() {
  python3 -c 'import json, sys; json.dump(json.load(sys.stdin), sys.stdout, separators=(",", ":")); print()'
}

mkdir -p refs/tool
for path in "${files[@]}"; do
  name=$(basename "$path" .flv)
  ffprobe -v error -show_streams -show_packets -of json "$path" | compact >"refs/tool/$name.ffprobe.json"
  flvmeta --full-dump --json "$path" | compact >"refs/tool/$name.flvmeta.json"
done
