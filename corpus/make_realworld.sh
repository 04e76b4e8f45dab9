#!/bin/bash
# Regenerates the real-world corpus: files as they come from other writers
# and from recordings of live streams. ffmpeg and GStreamer write them,
# corpus/realworld.py joins and patches them at tag level (two recordings
# joined, an encoder restart, a stale onMetaData, an index without file
# positions), and ffmpeg/ffprobe list and decode them for the references.
# Deterministic: lavfi test sources, one encoder thread, bit-exact flags,
# fixed names. The fixtures and references are committed, so the tests need
# none of these tools.
#
# Needs (Debian): ffmpeg (libx264, libmp3lame), python3, gst-launch-1.0
# (gstreamer1.0-tools, -plugins-good for flvmux, -plugins-ugly for x264enc,
# -libav for avenc_aac), yamdi, nginx with libnginx-mod-rtmp (its recorder;
# it streams in real time, so that fixture differs from run to run).
#
#   realworld/manifest.csv             name,file,situation
#   realworld/NAME.flv                 the fixtures
#   realworld/refs/NAME.streams.csv    ffprobe -show_streams -show_data (listing.py)
#   realworld/refs/NAME.packets.csv    ffprobe -show_packets -show_data_hash MD5
#                                      (listing.py): every packet, its dts/pts
#                                      in ms as the tags carry them, size, MD5
#   realworld/refs/NAME.video.framemd5 ffmpeg's decode of the file's video,
#                                      without rescaling (-autoscale 0): after a
#                                      size change the frames have the new size
#   realworld/refs/NAME.audio.framemd5 ffmpeg's decode of the file's audio (the
#                                      command line converts every frame to the
#                                      first part's rate and layout)
#   realworld/refs/NAME.recordingK.{video,audio}.framemd5
#                                      ffmpeg's decode of the K-th recording a
#                                      joined file was made of (1, 2), each in
#                                      its own rate, layout and size
#   realworld/refs/NAME.seeks.csv      target_ms,stream,pts_ms,dts_ms,flags: the
#                                      first packet of the stream (v, a) ffprobe
#                                      reads after seeking to the target
#                                      (-read_intervals TARGET%+#1)
#   realworld/refs/NAME.duration.csv   ffprobe's format duration (the writer's
#                                      claim where the file has one) and the
#                                      largest dts, both in ms
#   realworld/refs/NAME.index.csv      the onMetaData keyframe index: time,
#                                      file position, the tag type found there,
#                                      whether it is a video keyframe
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
cd "$here"

for tool in ffmpeg ffprobe python3 gst-launch-1.0 yamdi; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done

rm -rf realworld
mkdir -p realworld/refs
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

ff=(ffmpeg -hide_banner -loglevel error -nostdin -y -threads 1)
bitexact=(-fflags +bitexact -flags +bitexact -map_metadata -1)
rw=(python3 "$here/realworld.py")

video() {  # source size seconds
  echo "-f lavfi -i $1=size=$2:rate=25:duration=$3"
}
tone() {  # frequency sample_rate seconds
  echo "-f lavfi -i sine=frequency=$1:beep_factor=4:sample_rate=$2:duration=$3"
}
x264() {  # crf
  echo "-c:v libx264 -preset veryfast -profile:v main -pix_fmt yuv420p -crf $1" \
    "-x264-params keyint=25:min-keyint=25:scenecut=0"
}

echo "name,file,situation" >realworld/manifest.csv

decode() {  # input kind(video|audio) output
  if [ "$2" = video ]; then
    "${ff[@]}" -i "$1" -map 0:v:0 -fps_mode passthrough -autoscale 0 -fflags +bitexact \
      -flags +bitexact -f framemd5 "$3"
  else
    "${ff[@]}" -i "$1" -map 0:a:0 -fflags +bitexact -flags +bitexact -f framemd5 "$3"
  fi
}

has_stream() {  # file kind
  [ -n "$(ffprobe -v error -select_streams "${2:0:1}" -show_entries stream=index -of csv=p=0 "$1")" ]
}

# register NAME SITUATION [SOURCE]: references of realworld/NAME.flv; with
# SOURCE (a file ffmpeg can read where it cannot read the FLV), the streams,
# packets and decode are those of the source.
register() {
  local name=$1 path="realworld/$1.flv" ref="${3:-realworld/$1.flv}"
  echo "$name,$name.flv,$2" >>realworld/manifest.csv
  ffprobe -v error -show_streams -show_data -of json "$ref" |
    python3 listing.py streams >"realworld/refs/$name.streams.csv"
  ffprobe -v error -show_packets -show_data_hash MD5 -of json "$ref" |
    python3 listing.py packets >"realworld/refs/$name.packets.csv"
  for kind in video audio; do
    if has_stream "$ref" $kind; then decode "$ref" $kind "realworld/refs/$name.$kind.framemd5"; fi
  done
}

# parts NAME A B: the decodes of the recordings a joined file was made of.
parts() {
  local k=1 part kind
  for part in "$2" "$3"; do
    for kind in video audio; do
      if has_stream "$part" $kind; then
        decode "$part" $kind "realworld/refs/$1.recording$k.$kind.framemd5"
      fi
    done
    k=$((k + 1))
  done
}

# seeks NAME TARGET_MS...: where ffprobe lands, per stream.
seeks() {
  local name=$1 path="realworld/$1.flv" t
  shift
  echo "target_ms,stream,pts_ms,dts_ms,flags" >"realworld/refs/$name.seeks.csv"
  for t in "$@"; do
    for kind in v a; do
      has_stream "$path" $kind || continue
      ffprobe -v error -select_streams $kind:0 -read_intervals "$(python3 -c "print($t/1000)")%+#1" \
        -show_entries packet=dts,pts,flags -of csv=p=0 "$path" 2>/dev/null |
        head -1 | sed "s/^/$t,$kind,/" >>"realworld/refs/$name.seeks.csv"
    done
  done
}

# gst_times NAME: the decode times of the buffers GStreamer's flvdemux puts
# out, per stream (kind,dts_ms), in the order it puts them out.
gst_times() {
  local name=$1 kind
  echo "kind,dts_ms" >"realworld/refs/$name.gst_times.csv"
  for kind in video audio; do
    gst-launch-1.0 -v filesrc location="realworld/$name.flv" ! flvdemux name=d \
      d.$kind ! fakesink silent=false sync=false 2>/dev/null |
      sed -n 's/.*chain .* dts: \([0-9]*\):\([0-9]*\):\([0-9]*\)\.\([0-9]*\),.*/\1 \2 \3 \4/p' |
      awk -v k=$kind '{ printf "%s,%d\n", k, ($1 * 3600 + $2 * 60 + $3) * 1000 + int($4 / 1000000) }' \
        >>"realworld/refs/$name.gst_times.csv"
  done
}

index() {  # NAME
  "${rw[@]}" index "realworld/$1.flv" >"realworld/refs/$1.index.csv"
}

# ---- Recordings the joins are made of ----
"${ff[@]}" $(video testsrc 160x120 2) $(tone 440 44100 2) $(x264 36) -c:a aac -b:a 32k -ac 2 \
  "${bitexact[@]}" -f flv "$tmp/small.flv"
"${ff[@]}" $(video testsrc2 240x176 2) $(tone 660 44100 2) $(x264 40) -c:a aac -b:a 32k -ac 2 \
  "${bitexact[@]}" -f flv "$tmp/large.flv"
"${ff[@]}" $(tone 440 44100 2) -c:a aac -b:a 48k -ac 2 "${bitexact[@]}" -f flv "$tmp/aac44.flv"
"${ff[@]}" $(tone 660 48000 2) -c:a aac -b:a 32k -ac 1 "${bitexact[@]}" -f flv "$tmp/aac48.flv"

# ---- Configuration changes mid-stream ----
# Two recordings of different picture sizes joined: the second part's AVC
# sequence header (new SPS/PPS) comes mid-stream; the onMetaData is the
# first part's (160x120, 2 s of a 4 s file).
"${rw[@]}" join "$tmp/small.flv" "$tmp/large.flv" realworld/joined_avc_sizes.flv
register joined_avc_sizes "two H.264 recordings joined: 160x120 then 240x176; first part's onMetaData"
parts joined_avc_sizes "$tmp/small.flv" "$tmp/large.flv"
seeks joined_avc_sizes 1000 2500 3500

# AAC 44.1 kHz stereo, then 48 kHz mono.
"${rw[@]}" join "$tmp/aac44.flv" "$tmp/aac48.flv" realworld/joined_aac_rates.flv
register joined_aac_rates "two AAC recordings joined: 44100 Hz stereo then 48000 Hz mono"
parts joined_aac_rates "$tmp/aac44.flv" "$tmp/aac48.flv"

# ---- Audio parameters the tag header cannot say ----
"${ff[@]}" $(tone 440 48000 1) -c:a libmp3lame -b:a 64k -ac 2 "${bitexact[@]}" -f flv \
  realworld/mp3_48000_stereo.flv
register mp3_48000_stereo "MP3 48000 Hz stereo (the tag's rate bits say 44 kHz)"
# ffmpeg's FLV muxer refuses MP3 at 8 kHz: the frames of an .mp3 are put into
# tags as Flash writes them, with SoundFormat 14 (MP3 8 kHz), and with
# SoundFormat 2 and the 5.5 kHz rate bits, as other writers do. ffmpeg reads
# no SoundFormat 14: that fixture's references are those of the .mp3.
"${ff[@]}" $(tone 440 8000 1) -c:a libmp3lame -b:a 16k -ac 1 -write_xing 0 -id3v2_version 0 \
  "${bitexact[@]}" -f mp3 "$tmp/mp3_8000.mp3"
ffprobe -v error -show_packets -of json "$tmp/mp3_8000.mp3" >"$tmp/mp3_8000.json"
"${rw[@]}" mux-mp3 "$tmp/mp3_8000.json" realworld/mp3_8000_format14.flv E2
cp "$tmp/mp3_8000.mp3" realworld/refs/mp3_8000_source.mp3
register mp3_8000_format14 "MP3 8000 Hz mono, SoundFormat 14" realworld/refs/mp3_8000_source.mp3
"${rw[@]}" mux-mp3 "$tmp/mp3_8000.json" realworld/mp3_8000_format2.flv 22
register mp3_8000_format2 "MP3 8000 Hz mono, SoundFormat 2 with the 5.5 kHz rate bits"

# ---- Times ----
# An encoder restart: 600 s to 602 s, then 0 again.
"${rw[@]}" join "$tmp/small.flv" "$tmp/small.flv" realworld/ts_restart.flv --shift-a 600000 \
  --shift-b 0
register ts_restart "an encoder restart: timestamps 600 s to 602 s, then 0 to 2 s"
gst_times ts_restart
# A forward jump of an hour: 0 to 2 s, then 3600 s to 3602 s.
"${rw[@]}" join "$tmp/small.flv" "$tmp/small.flv" realworld/ts_jump_forward.flv --shift-b 3600000
register ts_jump_forward "a forward timestamp jump: 0 to 2 s, then 3600 s to 3602 s"
seeks ts_jump_forward 1000 3600500 3601500
# An encoder that starts near 2^32 ms: the 32-bit timestamps wrap 1 s in.
# ffprobe unwraps them (its dts go on through the wrap).
"${rw[@]}" join "$tmp/small.flv" "$tmp/small.flv" realworld/ts_wrap.flv --shift-a 4294966296
register ts_wrap "timestamps that wrap past 2^32 ms: 4294966296 ms to 4294967295 ms, then 0 to 2.9 s"
# A publisher that reconnects: 4 s, then its times start at 0 again (a jump
# back of 4.07 s, as rtmpdump records a reconnect). GStreamer's flvdemux
# continues each track's timeline from its last time: its buffer times are
# the reference (refs/NAME.gst_times.csv).
"${ff[@]}" $(video testsrc 160x120 4) $(tone 440 44100 4) $(x264 36) -c:a aac -b:a 32k -ac 2 \
  "${bitexact[@]}" -f flv "$tmp/four.flv"
"${rw[@]}" join "$tmp/four.flv" "$tmp/small.flv" realworld/ts_reconnect.flv --shift-b 0
register ts_reconnect "a publisher's reconnect: 0 to 4.07 s, then 0 to 2 s again"
gst_times ts_reconnect

# ---- Durations ----
# A 10 s file whose onMetaData says 5 s; no keyframe index.
"${ff[@]}" $(video testsrc 160x120 10) $(tone 440 22050 10) $(x264 40) -c:a aac -b:a 24k -ac 1 \
  "${bitexact[@]}" -f flv realworld/stale_duration.flv
"${rw[@]}" set-duration realworld/stale_duration.flv 5
register stale_duration "10 s of H.264 and AAC whose onMetaData duration says 5 s; no index"
seeks stale_duration 1000 4000 6000 8000 9500

# durations NAME: what ffprobe says of the file's duration: its format
# duration, and the largest dts of the packets whose tags the file holds
# whole (ffprobe also lists the part of a tag that a cut left).
durations() {
  local path="realworld/$1.flv"
  {
    echo "format_ms,last_dts_ms"
    echo "$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$path" |
      awk '{ printf "%d", $1 * 1000 + 0.5 }'),$(ffprobe -v error -show_entries packet=dts_time,pos \
      -of csv=p=0 "$path" | python3 -c '
import sys
data = open(sys.argv[1], "rb").read()
# A packet with side data (a new configuration) has more fields, and a line
# of its own for them.
rows = [l.strip().split(",") for l in sys.stdin]
whole = [float(f[0]) for f in rows if len(f) >= 2 and f[0] and f[1]
         if int(f[1]) + 11 + int.from_bytes(data[int(f[1]) + 1:int(f[1]) + 4], "big") <= len(data)]
print(round(max(whole) * 1000))' "$path")"
  } >"realworld/refs/$1.duration.csv"
}

# 6 s of H.264 and AAC from ffmpeg with its keyframe index (onMetaData's
# duration and filesize describe the file), and yamdi's index of the same
# stream written without one.
"${ff[@]}" $(video testsrc 160x120 6) $(tone 440 22050 6) $(x264 40) -c:a aac -b:a 24k -ac 1 \
  "${bitexact[@]}" -flvflags add_keyframe_index -f flv realworld/duration_ffmpeg_indexed.flv
register duration_ffmpeg_indexed "ffmpeg with its keyframe index: a duration and filesize to trust"
durations duration_ffmpeg_indexed
"${ff[@]}" $(video testsrc 160x120 6) $(tone 440 22050 6) $(x264 40) -c:a aac -b:a 24k -ac 1 \
  "${bitexact[@]}" -f flv "$tmp/six.flv"
yamdi -i "$tmp/six.flv" -o realworld/duration_yamdi.flv
register duration_yamdi "yamdi's onMetaData and keyframe index over an ffmpeg recording"
durations duration_yamdi
# Both indexed files with onMetaData's duration zeroed: an index without a
# duration, whose last keyframe falls short of the stream.
index_no_duration() {  # SOURCE NAME SITUATION
  cp "realworld/$1.flv" "realworld/$2.flv"
  "${rw[@]}" set-duration "realworld/$2.flv" 0
  register "$2" "$3"
  durations "$2"
}
index_no_duration duration_ffmpeg_indexed index_no_duration_ffmpeg \
  "ffmpeg's keyframe index; onMetaData's duration zeroed"
index_no_duration duration_yamdi index_no_duration_yamdi \
  "yamdi's keyframe index over an ffmpeg recording; onMetaData's duration zeroed"
# The same recording cut inside a tag (a download that stopped): 6.08 s
# announced, 4.72 s present.
head -c 29950 "$tmp/six.flv" >realworld/duration_truncated.flv
register duration_truncated "an ffmpeg recording cut inside a tag: 6.08 s announced, 4.72 s present"
durations duration_truncated
# A dump that stopped at a tag boundary, as rtmpdump writes one: the whole
# recording's onMetaData, 4 s of its tags.
"${rw[@]}" end-at "$tmp/six.flv" realworld/duration_dump_ended.flv 4000
register duration_dump_ended "a dump that stopped at 4 s of a 6 s recording, its onMetaData unchanged"
durations duration_dump_ended

# ---- A recording across a publisher's reconnect ----
# nginx-rtmp's recorder with record_append on: a publisher streams 3 s,
# leaves and publishes again, and the recorder appends the second session
# to the same file, its times going on from the first's; the tracks step
# back against each other by their interleaving, and each session ends
# with an AVC end of sequence behind its last frames. No onMetaData.
rtmp_append() {  # NAME
  local conf="$tmp/nginx.conf" port pid n
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  mkdir -p "$tmp/rec"
  cat >"$conf" <<CONF
load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;
daemon off;
master_process off;
pid $tmp/nginx.pid;
error_log $tmp/nginx.log;
events { worker_connections 64; }
rtmp {
  server {
    listen 127.0.0.1:$port;
    application live { live on; record all; record_path $tmp/rec; record_append on; }
  }
}
CONF
  /usr/sbin/nginx -c "$conf" -p "$tmp" -e "$tmp/nginx.log" &
  pid=$!
  sleep 1
  for n in 1 2; do
    "${ff[@]}" -re $(video testsrc 160x120 3) $(tone 440 44100 3) $(x264 36) -c:a aac -b:a 32k \
      -ac 2 -f flv "rtmp://127.0.0.1:$port/live/$1"
    sleep 1
  done
  kill "$pid"
  wait "$pid" || true
  cp "$tmp/rec/$1.flv" "realworld/$1.flv"
}
rtmp_append rtmp_append
register rtmp_append "nginx-rtmp record_append across a publisher's reconnect: 3 s, then 3 s more"
gst_times rtmp_append
seeks rtmp_append 500 1500 2500 3000 3500 4500 5500
durations rtmp_append

# ---- Indexes from other writers ----
# GStreamer's flvmux: a keyframe index whose entries mostly name audio tags.
gst-launch-1.0 -q videotestsrc num-buffers=50 pattern=smpte ! \
  video/x-raw,width=160,height=120,framerate=25/1 ! \
  x264enc key-int-max=25 bframes=0 threads=1 speed-preset=veryfast bitrate=64 ! h264parse ! \
  queue ! flvmux name=mux metadatacreator=realworld encoder=realworld ! \
  filesink location=realworld/gst_flvmux.flv \
  audiotestsrc num-buffers=47 samplesperbuffer=1024 wave=sine ! audio/x-raw,rate=48000,channels=1 ! \
  avenc_aac bitrate=24000 ! aacparse ! queue ! mux.
"${rw[@]}" pin-creationdate realworld/gst_flvmux.flv
register gst_flvmux "GStreamer flvmux, H.264 and AAC: keyframe index entries naming audio tags"
index gst_flvmux
seeks gst_flvmux 500 1000 1500

# GStreamer's flvmux writing a file (streamable=false) whose keyframes come
# more often than once a second: its index names only some of them (those a
# second or more after the last one named), between entries for audio tags.
# Keyframes every 37 frames (1.48 s) and every 12 frames (0.48 s).
for keyint in 37 12; do
  gst-launch-1.0 -q videotestsrc num-buffers=150 pattern=smpte ! \
    video/x-raw,width=160,height=120,framerate=25/1 ! \
    x264enc key-int-max=$keyint bframes=0 threads=1 speed-preset=veryfast bitrate=64 ! h264parse ! \
    queue ! flvmux name=mux streamable=false metadatacreator=realworld encoder=realworld ! \
    filesink location=realworld/gst_partial_index_$keyint.flv \
    audiotestsrc num-buffers=282 samplesperbuffer=1024 wave=sine ! \
    audio/x-raw,rate=48000,channels=1 ! avenc_aac bitrate=24000 ! aacparse ! queue ! mux.
  "${rw[@]}" pin-creationdate realworld/gst_partial_index_$keyint.flv
  register gst_partial_index_$keyint \
    "GStreamer flvmux streamable=false with keyframes every $keyint frames: an index naming some of them"
  index gst_partial_index_$keyint
done

# ffmpeg's keyframe index with its "filepositions" array renamed away: times
# without positions.
"${ff[@]}" $(video testsrc 160x120 4) $(tone 440 22050 4) $(x264 40) -c:a aac -b:a 24k -ac 1 \
  "${bitexact[@]}" -flvflags add_keyframe_index -f flv realworld/index_times_only.flv
"${rw[@]}" drop-filepositions realworld/index_times_only.flv
register index_times_only "a keyframe index with times and no filepositions"
seeks index_times_only 1000 2000 3000
bash "$here/make_first_tags.sh"
