#!/bin/bash
# Regenerates the fixtures of `flvdemux check` that the other corpora lack:
#   check/gst_mp3_index.flv  GStreamer's flvmux, MP3 only: a keyframe index
#                            whose entries name audio tags, as they should in
#                            a stream without video
#   check/gst_mp3_index.index.csv  its index (realworld.py index): time, position,
#                            the tag type found there
#   check/header_only.flv    13 bytes: an FLV header (audio and video flags
#                            set) and the first PreviousTagSize, no tags
# Damaged and truncated files are cut from these and the other fixtures by
# the tests themselves.
#
# Needs (Debian): gst-launch-1.0 (gstreamer1.0-tools, -plugins-good for
# flvmux and lamemp3enc, -plugins-base for audiotestsrc), python3.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"
command -v gst-launch-1.0 >/dev/null || { echo "missing tool: gst-launch-1.0" >&2; exit 1; }
mkdir -p check

gst-launch-1.0 -q audiotestsrc num-buffers=40 samplesperbuffer=1152 wave=sine ! \
  audio/x-raw,rate=44100,channels=1 ! lamemp3enc bitrate=32 ! mpegaudioparse ! \
  flvmux metadatacreator=realworld encoder=realworld ! filesink location=check/gst_mp3_index.flv
python3 "$here/realworld.py" pin-creationdate check/gst_mp3_index.flv

printf 'FLV\x01\x05\x00\x00\x00\x09\x00\x00\x00\x00' >check/header_only.flv
python3 "$here/realworld.py" index check/gst_mp3_index.flv >check/gst_mp3_index.index.csv
