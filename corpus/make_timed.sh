#!/bin/bash
# Regenerates the subtitle fixture and its references:
#   timed/subs.srt          handwritten SubRip input (three cues, UTF-8, one
#                           of them on two lines)
#   timed/ffmpeg_subs.flv   3 s of 64x48 testsrc (H.264, one keyframe a
#                           second) and sine (AAC) with the cues as
#                           onTextData script tags, written by ffmpeg's FLV
#                           muxer (-c:s text)
#   timed/ffmpeg_subs.packets.json  ffprobe -show_packets -show_data of the
#                           text stream: each cue's time and text
#   timed/ffmpeg_subs.out.srt       the SubRip file ffmpeg reads back from
#                           the FLV (-map 0:s)
#
# Needs (Debian): ffmpeg and ffprobe (ffmpeg), with libx264.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/timed"
command -v ffmpeg >/dev/null || { echo "missing tool: ffmpeg" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=10:duration=3 \
  -f lavfi -i sine=frequency=440:sample_rate=22050:duration=3 \
  -c:v libx264 -preset ultrafast -g 10 -bf 0 -pix_fmt yuv420p -c:a aac -b:a 32k \
  -fflags +bitexact -flags +bitexact -map_metadata -1 "$tmp/clip.mp4"
ffmpeg -v error -y -i "$tmp/clip.mp4" -i subs.srt -map 0 -map 1 -c:v copy -c:a copy -c:s text \
  -fflags +bitexact -flags +bitexact -map_metadata -1 -f flv ffmpeg_subs.flv
ffprobe -v error -select_streams s -show_packets -show_data -of json ffmpeg_subs.flv \
  >ffmpeg_subs.packets.json
ffmpeg -v error -y -i ffmpeg_subs.flv -map 0:s ffmpeg_subs.out.srt
