#!/bin/bash
# Real-world fixtures where a stream's first tags and its writer's claims
# disagree with the stream itself: tracks that start late (a live publisher
# that adds its video or audio 5.5 s in), an audio-only file whose header
# says so, and frame rates a writer states or times that GStreamer clamps.
# Written into realworld/ beside make_realworld.sh's fixtures (which runs
# this script at its end), with the same references (streams, packets).
# Deterministic: lavfi and GStreamer test sources, one encoder thread,
# bit-exact flags, fixed names.
#
# Needs (Debian): ffmpeg (libx264), python3, gst-launch-1.0 (flvmux, x264enc,
# avenc_aac), yamdi, flvmeta.
#
#   realworld/late_*.flv, rate_*.flv, audio_only_flags4.flv  the fixtures
#   realworld/refs/NAME.streams.csv, NAME.packets.csv          ffprobe's view
#   realworld/refs/NAME.rates.csv      ffprobe's r_frame_rate, avg_frame_rate
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
cd "$here"

for tool in ffmpeg ffprobe python3 gst-launch-1.0 yamdi flvmeta; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done

mkdir -p realworld/refs
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

ff=(ffmpeg -hide_banner -loglevel error -nostdin -y -threads 1)
bitexact=(-fflags +bitexact -flags +bitexact -map_metadata -1)
edit=(python3 "$here/first_tags.py")
x264=(-c:v libx264 -preset veryfast -profile:v main -pix_fmt yuv420p -crf 40
  -x264-params keyint=25:min-keyint=25:scenecut=0)
aac=(-c:a aac -b:a 16k -ac 1)

video() {  # seconds
  echo "-f lavfi -i testsrc=size=160x120:rate=25:duration=$1"
}
tone() {  # seconds [sample_rate]
  echo "-f lavfi -i sine=frequency=440:beep_factor=4:sample_rate=${2:-22050}:duration=$1"
}

names=()
register() {  # NAME SITUATION
  local name=$1 path="realworld/$1.flv"
  names+=("$1,$1.flv,$2")
  ffprobe -v error -show_streams -show_data -of json "$path" |
    python3 listing.py streams >"realworld/refs/$name.streams.csv"
  ffprobe -v error -show_packets -show_data_hash MD5 -of json "$path" |
    python3 listing.py packets >"realworld/refs/$name.packets.csv"
  # ffprobe's rates of the video stream: r_frame_rate from the decode times,
  # avg_frame_rate onMetaData's framerate as the writer claims it.
  { echo "r_frame_rate,avg_frame_rate"
    ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate,avg_frame_rate \
      -of csv=p=0 "$path"; } >"realworld/refs/$name.rates.csv"
}

# ---- Tracks that start late ----
# ffmpeg writes each sequence header before the first tag of any track; a
# live publisher that adds a track later sends its sequence header with its
# first frame, and a recording of that stream holds it there (late-config).
# The header's flags and onMetaData announce both kinds. 44.1 kHz AAC comes
# in 43 tags a second (200 tags in 4.6 s), 25 fps video in 25 (200 in 8 s).
"${ff[@]}" $(tone 7 44100) -itsoffset 5.5 $(video 1.5) "${x264[@]}" "${aac[@]}" "${bitexact[@]}" \
  -f flv realworld/late_video_5500.flv
"${edit[@]}" late-config realworld/late_video_5500.flv
register late_video_5500 "AAC 44.1 kHz from 0 s, H.264 from 5.5 s (its sequence header with its first frame)"
"${ff[@]}" $(video 10) -itsoffset 8.5 $(tone 1.5) "${x264[@]}" "${aac[@]}" "${bitexact[@]}" \
  -f flv realworld/late_audio_8500.flv
"${edit[@]}" late-config realworld/late_audio_8500.flv
register late_audio_8500 "H.264 from 0 s, AAC from 8.5 s (its sequence header with its first frame)"
# Video from 12 s: beyond the window the create looks in (10 s).
"${ff[@]}" $(tone 13 44100) -itsoffset 12 $(video 1) "${x264[@]}" "${aac[@]}" "${bitexact[@]}" \
  -f flv realworld/late_video_12000.flv
"${edit[@]}" late-config realworld/late_video_12000.flv
register late_video_12000 "AAC 44.1 kHz from 0 s, H.264 from 12 s: later than the create looks"
# Audio only, 10 s (215 tags): ffmpeg's header flags say audio alone.
"${ff[@]}" $(tone 10) "${aac[@]}" "${bitexact[@]}" -f flv realworld/audio_only_flags4.flv
register audio_only_flags4 "AAC alone for 10 s; header flags 4, onMetaData without videocodecid"

# ---- Frame rates: what the stream's times say, what writers claim ----
# GStreamer's flvmux with B-frames writes the first three decode times as 0.
gst-launch-1.0 -q videotestsrc num-buffers=75 pattern=smpte ! \
  video/x-raw,width=160,height=120,framerate=25/1 ! \
  x264enc key-int-max=25 bframes=2 threads=1 speed-preset=veryfast bitrate=64 ! h264parse ! \
  queue ! flvmux name=mux metadatacreator=first_tags encoder=first_tags ! \
  filesink location=realworld/rate_gst_bframes.flv \
  audiotestsrc num-buffers=65 samplesperbuffer=1024 wave=sine ! \
  audio/x-raw,rate=22050,channels=1 ! avenc_aac bitrate=16000 ! aacparse ! queue ! mux.
python3 "$here/realworld.py" pin-creationdate realworld/rate_gst_bframes.flv
register rate_gst_bframes "GStreamer flvmux, 25 fps H.264 with B-frames: the first three decode times 0"
# 25 fps whose onMetaData framerate says 60.
"${ff[@]}" $(video 3) $(tone 3) "${x264[@]}" "${aac[@]}" "${bitexact[@]}" -f flv "$tmp/base25.flv"
cp "$tmp/base25.flv" realworld/rate_meta_60.flv
"${edit[@]}" set-number realworld/rate_meta_60.flv framerate 60
register rate_meta_60 "25 fps H.264 whose onMetaData framerate says 60"
# yamdi and flvmeta compute framerate as frames over duration.
yamdi -i "$tmp/base25.flv" -o realworld/rate_yamdi.flv
register rate_yamdi "25 fps H.264 after yamdi: onMetaData framerate 26.01 (frames over duration)"
flvmeta -U "$tmp/base25.flv" realworld/rate_flvmeta.flv
register rate_flvmeta "25 fps H.264 after flvmeta -U: onMetaData framerate 25.67 (frames over duration)"

# The manifest keeps make_realworld.sh's lines and these, once each.
manifest=realworld/manifest.csv
[ -f "$manifest" ] || echo "name,file,situation" >"$manifest"
for line in "${names[@]}"; do
  grep -v "^${line%%,*}," "$manifest" >"$tmp/manifest" || true
  cp "$tmp/manifest" "$manifest"
  echo "$line" >>"$manifest"
done
