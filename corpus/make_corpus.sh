#!/bin/bash
# Regenerates the real-file corpus: FLV fixtures written by ffmpeg (some of
# them indexed by yamdi and flvmeta) and, beside each, the reference listings
# of those independent tools. Everything is deterministic: lavfi test
# sources, bit-exact muxing, one encoder thread, fixed names. The fixtures
# and listings are committed, so the tests never need these tools.
#
# Needs (Debian): ffmpeg (with libx264, libmp3lame, libspeex), yamdi,
# flvmeta, python3.
#
#   corpus/manifest.csv         one row per fixture (columns below)
#   corpus/fixtures/NAME.flv    the fixtures
#   corpus/sample.flv           the command-line tool's bundled sample
#   corpus/refs/NAME.streams.csv  ffprobe -show_streams -show_data
#   corpus/refs/NAME.packets.csv  ffprobe -show_packets -show_data_hash MD5
#   corpus/refs/NAME.tags.csv     flvmeta --full-dump (every tag)
#   corpus/refs/NAME.meta.csv     flvmeta --dump (the onMetaData values)
#   corpus/refs/NAME.framemd5     ffmpeg -f framemd5 (H.264 fixtures only)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
cd "$here"

for tool in ffmpeg ffprobe yamdi flvmeta python3; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done

rm -rf fixtures refs
mkdir -p fixtures refs
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

ff=(ffmpeg -hide_banner -loglevel error -nostdin -y -threads 1)
bitexact=(-fflags +bitexact -flags +bitexact -map_metadata -1)

# Sources: a 25 fps test picture and a 440 Hz tone.
video() {  # size rate seconds
  echo "-f lavfi -i testsrc=size=$1:rate=$2:duration=$3"
}
tone() {  # sample_rate seconds
  echo "-f lavfi -i sine=frequency=440:beep_factor=4:sample_rate=$1:duration=$2"
}
x264() {  # profile [extra x264 params]
  local params="keyint=25:min-keyint=25:scenecut=0"
  [ -n "${2:-}" ] && params="$params:$2"
  echo "-c:v libx264 -preset veryfast -profile:v $1 -pix_fmt yuv420p -x264-params $params"
}

# Manifest columns:
#   name            fixture name (refs/NAME.*)
#   file            path relative to corpus/
#   audio_format    FLV SoundFormat of the audio tags, -1 without audio
#   video_codec     FLV CodecID of the video tags, -1 without video
#   width,height    picture size the encoder was given (display size)
#   interlaced      1 when the H.264 SPS has frame_mbs_only_flag 0
#   indexer         none | ffmpeg | yamdi | flvmeta: who wrote the keyframe index
#   piped           1 when ffmpeg wrote the file to a pipe (no duration, no filesize)
#   ts_offset_ms    the timestamp offset given to ffmpeg
echo "name,file,audio_format,video_codec,width,height,interlaced,indexer,piped,ts_offset_ms" \
  >manifest.csv

# Writes the reference listings of one file.
references() {  # name path is_h264
  local name=$1 path=$2
  ffprobe -v error -show_streams -show_data -of json "$path" |
    python3 listing.py streams >"refs/$name.streams.csv"
  ffprobe -v error -show_packets -show_data_hash MD5 -of json "$path" |
    python3 listing.py packets >"refs/$name.packets.csv"
  flvmeta --full-dump --json "$path" | python3 listing.py tags >"refs/$name.tags.csv"
  flvmeta --dump --json "$path" | python3 listing.py meta >"refs/$name.meta.csv"
  if [ "$3" = 1 ]; then
    "${ff[@]}" -i "$path" -map 0:v:0 -fps_mode passthrough -fflags +bitexact -flags +bitexact \
      -f framemd5 "refs/$name.framemd5"
  fi
}

# fixture NAME AUDIO_FORMAT VIDEO_CODEC W H INTERLACED INDEXER PIPED TS_OFFSET -- ffmpeg args
# The ffmpeg arguments come without the output; the fixture is written to
# fixtures/NAME.flv (or, piped, through stdout).
fixture() {
  local name=$1 afmt=$2 vcodec=$3 w=$4 h=$5 inter=$6 indexer=$7 piped=$8 offset=$9
  shift 10
  local out="fixtures/$name.flv"
  if [ "$piped" = 1 ]; then
    "${ff[@]}" "$@" "${bitexact[@]}" -f flv - >"$out"
  else
    "${ff[@]}" "$@" "${bitexact[@]}" -f flv "$out"
  fi
  register "$name" "$out" "$afmt" "$vcodec" "$w" "$h" "$inter" "$indexer" "$piped" "$offset"
}

register() {  # name path afmt vcodec w h interlaced indexer piped offset
  echo "$1,${2},$3,$4,$5,$6,$7,$8,$9,${10}" >>manifest.csv
  references "$1" "$2" "$([ "$4" = 7 ] && echo 1 || echo 0)"
}

# flvmeta stamps the update time into "metadatadate" (an AMF0 Date); pin it
# to 2000-01-01T00:00:00Z so that regenerating gives the same bytes.
pin_flvmeta_date() {
  python3 - "$1" <<'EOF'
import struct, sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
key = b"\x00\x0cmetadatadate\x0b"
at = data.find(key)
if at < 0:
    sys.exit("no metadatadate in " + path)
at += len(key)
data[at:at + 10] = struct.pack(">dh", 946684800000.0, 0)
open(path, "wb").write(bytes(data))
EOF
}

QVGA=160x120

# ---- H.264 (with AAC unless said otherwise) ----
fixture h264_baseline_aac_stereo44 10 7 160 120 0 none 0 0 -- \
  $(video $QVGA 25 2) $(tone 44100 2) $(x264 baseline) -c:a aac -b:a 48k -ac 2
fixture h264_main_aac_mono22 10 7 160 120 0 none 0 0 -- \
  $(video $QVGA 25 2) $(tone 22050 2) $(x264 main) -c:a aac -b:a 32k -ac 1
fixture h264_high_aac_stereo48 10 7 160 120 0 none 0 0 -- \
  $(video $QVGA 25 2) $(tone 48000 2) $(x264 high) -c:a aac -b:a 48k -ac 2
fixture h264_high_cqm 10 7 160 120 0 none 0 0 -- \
  $(video $QVGA 25 2) $(tone 44100 2) $(x264 high cqm=jvt) -c:a aac -b:a 32k -ac 1
fixture h264_high444_cqm -1 7 160 120 0 none 0 0 -- \
  $(video $QVGA 25 1) -c:v libx264 -preset veryfast -profile:v high444 -pix_fmt yuv444p \
  -x264-params keyint=25:min-keyint=25:scenecut=0:cqm=jvt
fixture h264_interlaced -1 7 160 120 1 none 0 0 -- \
  $(video $QVGA 25 1) $(x264 high interlaced=1) -flags +ildct+ilme
fixture h264_1080 -1 7 1920 1080 0 none 0 0 -- \
  $(video 1920x1080 25 0.2) $(x264 main) -crf 45
fixture h264_piped 10 7 160 120 0 none 1 0 -- \
  $(video $QVGA 25 2) $(tone 44100 2) $(x264 main) -c:a aac -b:a 32k -ac 2
# ffmpeg writes the AVC and AAC sequence headers at time 0 whatever the
# offset; only the frames start near 10 s.
fixture h264_ts_offset 10 7 160 120 0 none 0 10000 -- \
  $(video $QVGA 25 2) $(tone 44100 2) $(x264 main) -c:a aac -b:a 32k -ac 2 -output_ts_offset 10

# The same four-second clip without an index and indexed by each tool.
fixture h264_index_none 10 7 160 120 0 none 0 0 -- \
  $(video $QVGA 25 4) $(tone 44100 4) $(x264 high) -c:a aac -b:a 32k -ac 2
base=fixtures/h264_index_none.flv
"${ff[@]}" -i "$base" -c copy -map 0 "${bitexact[@]}" -flvflags add_keyframe_index \
  fixtures/h264_index_ffmpeg.flv
register h264_index_ffmpeg fixtures/h264_index_ffmpeg.flv 10 7 160 120 0 ffmpeg 0 0
yamdi -i "$base" -o fixtures/h264_index_yamdi.flv
register h264_index_yamdi fixtures/h264_index_yamdi.flv 10 7 160 120 0 yamdi 0 0
flvmeta --update "$base" fixtures/h264_index_flvmeta.flv
pin_flvmeta_date fixtures/h264_index_flvmeta.flv
register h264_index_flvmeta fixtures/h264_index_flvmeta.flv 10 7 160 120 0 flvmeta 0 0

# ---- Sorenson H.263, screen video 1 and 2 ----
fixture flv1_cif -1 2 352 288 0 none 0 0 -- \
  $(video 352x288 10 1) -c:v flv1 -q:v 12 -g 5
fixture flv1_custom8_mp3 2 2 240 180 0 none 0 0 -- \
  $(video 240x180 10 1) $(tone 22050 1) -c:v flv1 -q:v 12 -g 5 -c:a libmp3lame -b:a 32k -ac 1
fixture flv1_custom16 -1 2 320 256 0 none 0 0 -- \
  $(video 320x256 10 1) -c:v flv1 -q:v 12 -g 5
# Codecs without sequence headers: every tag starts at 10 s or later.
fixture flv1_mp3_ts_offset 2 2 176 144 0 none 0 10000 -- \
  $(video 176x144 10 1) $(tone 44100 1) -c:v flv1 -q:v 12 -g 5 -c:a libmp3lame -b:a 32k -ac 1 \
  -output_ts_offset 10
fixture flashsv -1 3 160 120 0 none 0 0 -- \
  $(video $QVGA 10 1) -c:v flashsv -g 5
fixture flashsv2 -1 6 160 120 0 none 0 0 -- \
  $(video $QVGA 10 1) -c:v flashsv2 -g 5

# ---- Audio only ----
for rate in 22050 44100 48000; do
  fixture aac_mono_$rate 10 -1 0 0 0 none 0 0 -- $(tone $rate 1) -c:a aac -b:a 24k -ac 1
  fixture aac_stereo_$rate 10 -1 0 0 0 none 0 0 -- $(tone $rate 1) -c:a aac -b:a 32k -ac 2
done
flvmeta --update fixtures/aac_stereo_44100.flv fixtures/aac_index_flvmeta.flv
pin_flvmeta_date fixtures/aac_index_flvmeta.flv
register aac_index_flvmeta fixtures/aac_index_flvmeta.flv 10 -1 0 0 0 flvmeta 0 0

fixture mp3_stereo_44100 2 -1 0 0 0 none 0 0 -- $(tone 44100 1) -c:a libmp3lame -b:a 64k -ac 2
# ffmpeg marks 48 kHz MP3 with the 44 kHz rate code (FLV has no 48 kHz code).
fixture mp3_mono_48000 2 -1 0 0 0 none 0 0 -- $(tone 48000 1) -c:a libmp3lame -b:a 32k -ac 1

for rate in 5512 11025 22050 44100; do
  fixture pcm_s16le_$rate 3 -1 0 0 0 none 0 0 -- $(tone $rate 0.5) -c:a pcm_s16le -ac 1
done
fixture pcm_s16le_stereo_44100 3 -1 0 0 0 none 0 0 -- $(tone 44100 0.25) -c:a pcm_s16le -ac 2
fixture pcm_u8_11025 0 -1 0 0 0 none 0 0 -- $(tone 11025 0.5) -c:a pcm_u8 -ac 1
fixture pcm_s16be_22050 0 -1 0 0 0 none 0 0 -- $(tone 22050 0.5) -c:a pcm_s16be -ac 1

fixture adpcm_mono_22050 1 -1 0 0 0 none 0 0 -- $(tone 22050 1) -c:a adpcm_swf -ac 1
fixture adpcm_stereo_44100 1 -1 0 0 0 none 0 0 -- $(tone 44100 1) -c:a adpcm_swf -ac 2

fixture nellymoser_8000 5 -1 0 0 0 none 0 0 -- $(tone 8000 1) -c:a nellymoser -ac 1
fixture nellymoser_16000 4 -1 0 0 0 none 0 0 -- $(tone 16000 1) -c:a nellymoser -ac 1
fixture nellymoser_22050 6 -1 0 0 0 none 0 0 -- $(tone 22050 1) -c:a nellymoser -ac 1

fixture g711_alaw 7 -1 0 0 0 none 0 0 -- $(tone 8000 0.5) -c:a pcm_alaw -ac 1
fixture g711_mulaw 8 -1 0 0 0 none 0 0 -- $(tone 8000 0.5) -c:a pcm_mulaw -ac 1

fixture speex_16000 11 -1 0 0 0 none 0 0 -- $(tone 16000 1) -c:a libspeex -ac 1

# ---- The command-line tool's bundled sample ----
"${ff[@]}" $(video 320x240 25 3) $(tone 44100 3) $(x264 high) -b:v 900k -maxrate 1000k \
  -bufsize 1000k -c:a aac -b:a 64k -ac 2 "${bitexact[@]}" -f flv sample.flv
register sample sample.flv 10 7 320 240 0 none 0 0

du -sh "$here"
