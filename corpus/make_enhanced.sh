#!/bin/bash
# Regenerates the Enhanced FLV corpus. No tool on the build machines writes
# Enhanced FLV (nor HEVC/AV1 as CodecID 12/13), so ffmpeg encodes small
# sources (mp4/webm), corpus/enhanced.py lists their packets with ffprobe and
# tools/eflv_mux writes them into FLV with the tests' own writer. Every
# reference comes from the sources, never from the library. Deterministic:
# lavfi test sources, one encoder thread, bit-exact flags, fixed names.
# The fixtures and references are committed, so the tests need none of this.
#
# Needs (Debian): ffmpeg (libx265, libx264, libaom, libvpx, libopus,
# libmp3lame), python3, a C++20 compiler (g++; $CXX to choose another).
#
#   enhanced/manifest.csv              one row per fixture (columns below)
#   enhanced/NAME.flv                  the fixtures
#   enhanced/refs/NAME.tracks.csv      per track: kind, track_id, default (1 for
#                                      the track the library delivers: trackId
#                                      0, else the lowest), codec (FourCC or
#                                      legacy number), codec_name, source,
#                                      width, height, sample_rate, channels
#                                      (ffprobe of the source), extradata (the
#                                      source's), config (what SequenceStart
#                                      carries), dsi (the decoder-specific
#                                      information to hand out), samples
#   enhanced/refs/NAME.samples.csv     per source packet, by track in decode
#                                      order: kind, track_id, index, ts_ms
#                                      (the tag timestamp), nano_ns (ModEx
#                                      TimestampOffsetNano, 0 without), cts_ms,
#                                      keyframe (ffprobe's K), size, md5 (of
#                                      the packet as the FLV stores it),
#                                      tag_pos and payload_pos (where the
#                                      muxer put it: tag header, first byte)
#   enhanced/refs/NAME.video.ID.framemd5  ffmpeg's decode of each HEVC and
#                                      H.264 source (framemd5)
#   enhanced/changes/                  fixtures whose tracks change their
#                                      configuration, laid out as above;
#                                      refs/NAME.configs.csv: each
#                                      configuration a track takes (a track
#                                      of joined sources, A+B) and its first
#                                      packet
#
# They live apart from fixtures/ and refs/, which make_corpus.sh rebuilds
# from scratch.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
cd "$here"

for tool in ffmpeg ffprobe python3 "${CXX:-g++}"; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mux="$tmp/eflv_mux"
"${CXX:-g++}" -std=c++20 -O1 -I "$here/../tests" tools/eflv_mux.cpp ../tests/support/flv_writer.cpp \
  -o "$mux"

rm -rf enhanced
mkdir -p enhanced/refs

ff=(ffmpeg -hide_banner -loglevel error -nostdin -y -threads 1)
bitexact=(-fflags +bitexact -flags +bitexact -map_metadata -1)
src="$tmp/src"
mkdir -p "$src"

video() {  # size rate seconds
  echo "-f lavfi -i testsrc=size=$1:rate=$2:duration=$3"
}
tone() {  # sample_rate seconds frequency
  echo "-f lavfi -i sine=frequency=${3:-440}:beep_factor=4:sample_rate=$1:duration=$2"
}
encode() {  # name -- ffmpeg args (output in the sources folder)
  local name=$1
  shift 2
  "${ff[@]}" "$@" "${bitexact[@]}" "$src/$name"
}
x265() {  # keyint [extra]
  echo "-pix_fmt yuv420p -c:v libx265 -preset ultrafast -tag:v hvc1 -x265-params \
log-level=error:info=0:pools=none:frame-threads=1:keyint=$1:min-keyint=$1:scenecut=0:bframes=3${2:+:$2}"
}
x264() {  # keyint
  echo "-pix_fmt yuv420p -c:v libx264 -preset veryfast -profile:v high \
-x264-params keyint=$1:min-keyint=$1:scenecut=0:bframes=2"
}

# ---- Sources: 1 s, small pictures ----
# 318x238 is coded as 320x240 with a conformance window.
encode hevc_318x238.mp4 -- $(video 318x238 25 1) $(x265 25) -crf 36
encode hevc_160x120.mp4 -- $(video 160x120 25 1) $(x265 25) -crf 36
encode hevc_2997.mp4 -- $(video 160x120 30000/1001 1) $(x265 15) -crf 36
encode hevc_keyint10.mp4 -- $(video 160x120 25 2) $(x265 10) -crf 40
encode h264_160x120.mp4 -- $(video 160x120 25 1) $(x264 25) -crf 36
encode av1_160x120.mp4 -- $(video 160x120 25 1) -pix_fmt yuv420p -c:v libaom-av1 -cpu-used 8 \
  -crf 50 -g 25 -row-mt 0 -tiles 1x1
encode vp9_160x120.mp4 -- $(video 160x120 25 1) -pix_fmt yuv420p -c:v libvpx-vp9 \
  -deadline realtime -cpu-used 8 -crf 45 -b:v 0 -g 25
encode vp8_160x120.webm -- $(video 160x120 25 1) -pix_fmt yuv420p -c:v libvpx -deadline realtime \
  -cpu-used 8 -crf 40 -b:v 100k -g 25
encode aac_44100_stereo.mp4 -- $(tone 44100 1) -c:a aac -b:a 32k -ac 2
encode aac_44100_mono.mp4 -- $(tone 44100 1 880) -c:a aac -b:a 24k -ac 1
encode opus_48000.mp4 -- $(tone 48000 1) -c:a libopus -b:a 24k -ac 2
encode flac_44100.mp4 -- $(tone 44100 1) -c:a flac -ac 1 -strict -2
encode ac3_48000.mp4 -- $(tone 48000 1) -c:a ac3 -b:a 96k -ac 2
encode eac3_48000.mp4 -- $(tone 48000 1) -c:a eac3 -b:a 96k -ac 2
encode mp3_44100.mp4 -- $(tone 44100 1) -c:a libmp3lame -b:a 32k -ac 2

# Manifest columns:
#   name          fixture name (refs/NAME.*)
#   file          path relative to enhanced/
#   video, audio  codec of the default track: a FourCC (hvc1, mp4a, ...) or
#                 the legacy CodecID / SoundFormat number (7, 12, 13 / 10);
#                 - without the kind
#   video_layout, audio_layout
#                 single (no multitrack prefix), onetrack, many, manycodecs,
#                 mixed (trackId 0 without prefix, the others OneTrack)
#   video_tracks, audio_tracks  tracks of each kind
#   spread        1: every multitrack tag carries one track
#   nano          1: sub-millisecond times in ModEx TimestampOffsetNano
#   index         1: onMetaData has a keyframes object (default video track)
#   width,height  the default video track's display size (ffprobe)
#   start_ms      the first audio or video tag's timestamp
echo "name,file,video,audio,video_layout,audio_layout,video_tracks,audio_tracks,spread,nano,\
index,width,height,start_ms" >enhanced/manifest.csv

fixture() {  # name [enhanced.py options] -- tracks (KIND:CODEC:ID:SOURCE)
  local name=$1
  shift
  local opts=()
  while [ "$1" != -- ]; do
    opts+=("$1")
    shift
  done
  shift
  local tracks=()
  local sources
  for t in "$@"; do
    sources=${t##*:}  # one source, or sources joined by +
    tracks+=("${t%:*}:$src/${sources//+/+$src/}")
  done
  python3 enhanced.py --name "$name" --dir "${fixture_dir:-enhanced}" --mux "$mux" "${opts[@]}" \
    "${tracks[@]}"
}

# ---- One track of each kind ----
# HEVC with B-frames (CodedFrames and, where the composition time is 0,
# CodedFramesX), a colorInfo Metadata packet and SequenceEnd; classic AAC.
fixture hevc_aac --color-info --sequence-end -- \
  video:hvc1:0:hevc_318x238.mp4 audio:10:0:aac_44100_stereo.mp4
fixture hevc12_aac -- video:12:0:hevc_318x238.mp4 audio:10:0:aac_44100_stereo.mp4
fixture av1_opus --sequence-end -- video:av01:0:av1_160x120.mp4 audio:Opus:0:opus_48000.mp4
fixture av1_13_aac -- video:13:0:av1_160x120.mp4 audio:10:0:aac_44100_stereo.mp4
fixture vp9_opus -- video:vp09:0:vp9_160x120.mp4 audio:Opus:0:opus_48000.mp4
fixture vp8_opus -- video:vp08:0:vp8_160x120.webm audio:Opus:0:opus_48000.mp4
fixture avc1_mp4a -- video:avc1:0:h264_160x120.mp4 audio:mp4a:0:aac_44100_stereo.mp4
fixture h264_flac -- video:7:0:h264_160x120.mp4 audio:fLaC:0:flac_44100.mp4
fixture hevc_ac3 -- video:hvc1:0:hevc_160x120.mp4 audio:ac-3:0:ac3_48000.mp4
fixture hevc_eac3 -- video:hvc1:0:hevc_160x120.mp4 audio:ec-3:0:eac3_48000.mp4
fixture h264_mp3 -- video:7:0:h264_160x120.mp4 audio:.mp3:0:mp3_44100.mp4
# 29.97 fps and 44.1 kHz: most times fall between milliseconds.
fixture hevc_nano --nano -- video:hvc1:0:hevc_2997.mp4 audio:mp4a:0:aac_44100_stereo.mp4
fixture hevc_index --index -- video:hvc1:0:hevc_keyint10.mp4 audio:10:0:aac_44100_stereo.mp4

# ---- Multitrack ----
fixture mt_onetrack --video-layout onetrack --audio-layout onetrack -- \
  video:hvc1:0:hevc_160x120.mp4 audio:mp4a:0:aac_44100_stereo.mp4
# Two AAC tracks at one rate share each tag.
fixture mt_many_aac --audio-layout many -- \
  video:avc1:0:h264_160x120.mp4 audio:mp4a:0:aac_44100_stereo.mp4 audio:mp4a:1:aac_44100_mono.mp4
# Two renditions (HEVC and AVC) and two audio tracks (AAC and Opus); tracks
# with the same time, frame type and packet type share a tag.
fixture mt_many_codecs --video-layout manycodecs --audio-layout manycodecs -- \
  video:hvc1:0:hevc_318x238.mp4 video:avc1:1:h264_160x120.mp4 \
  audio:mp4a:0:aac_44100_stereo.mp4 audio:Opus:1:opus_48000.mp4
# Spread over tags as OBS writes them: trackId 0 without a multitrack prefix,
# the other rendition and audio track in OneTrack tags.
fixture mt_spread_mixed --video-layout mixed --audio-layout mixed -- \
  video:hvc1:0:hevc_318x238.mp4 video:hvc1:1:hevc_160x120.mp4 \
  audio:mp4a:0:aac_44100_stereo.mp4 audio:mp4a:1:aac_44100_mono.mp4
# One track per Many tag and no trackId 0: the lowest id is the default.
fixture mt_spread_lowest --video-layout many --audio-layout manycodecs --spread -- \
  video:hvc1:2:hevc_318x238.mp4 video:hvc1:1:hevc_160x120.mp4 \
  audio:mp4a:2:aac_44100_stereo.mp4 audio:Opus:1:opus_48000.mp4
# ---- Configurations that change mid-stream (enhanced/changes/) ----
# Apart from the fixtures above, whose tests take every track to keep one
# configuration. Same manifest columns; refs/NAME.configs.csv lists each
# configuration a track takes.
mkdir -p enhanced/changes/refs
head -1 enhanced/manifest.csv >enhanced/changes/manifest.csv
# A further track of each kind changes its configuration: the second
# rendition and the second audio track go on from another source halfway,
# behind a new SequenceStart, while the default tracks run on.
fixture_dir=enhanced/changes fixture mt_config_change --video-layout mixed --audio-layout mixed -- \
  video:hvc1:0:hevc_keyint10.mp4 video:hvc1:1:hevc_160x120.mp4+hevc_318x238.mp4 \
  audio:mp4a:0:aac_44100_stereo.mp4 audio:mp4a:1:aac_44100_mono.mp4+aac_44100_stereo.mp4

du -sh "$here/enhanced"
