#!/bin/bash
# Regenerates the codec-facts corpus: files whose codec fixes what the FLV
# tag header cannot say (Speex's 16 kHz, G.711's 8 kHz, Nellymoser's rates),
# AAC with each way of signalling HE-AAC, and H.264 whose configuration
# record carries the High-profile fields. ffmpeg and GStreamer write them;
# corpus/realworld.py edits two at tag level: LC frames given a handmade
# AudioSpecificConfig that signals SBR or PS (no HE-AAC encoder is packaged
# in Debian), and an x264 High 4:4:4 Intra stream whose profile_idc is set
# to 44 (CAVLC 4:4:4 Intra, which x264 never writes; the syntax is the same).
# ffprobe, reading each file, gives the expected values. Deterministic:
# lavfi and audiotestsrc sources, one encoder thread, bit-exact flags, fixed
# names. The fixtures and references are committed, so the tests need none
# of these tools.
#
# Needs (Debian): ffmpeg (libx264, libspeex), mediainfo, python3, gst-launch-1.0
# (gstreamer1.0-tools, -plugins-base for audiotestsrc, -plugins-good for
# flvmux, alawenc, mulawenc and speexenc).
#
#   codec_facts/manifest.csv           name,file,maker,situation
#   codec_facts/NAME.flv               the fixtures
#   codec_facts/refs/NAME.streams.csv  ffprobe -show_streams -show_data (listing.py)
#   codec_facts/refs/NAME.facts.csv    ffprobe's codec_type, codec_name,
#                                      sample_rate, channels, extradata_size
#   codec_facts/refs/NAME.mediainfo.csv  AAC only: mediainfo's additional
#                                      features, SBR and PS signalling ("Yes
#                                      (NBC)": hierarchical, "Yes (Explicit)":
#                                      the backward-compatible extension),
#                                      sampling rate, channels
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
cd "$here"

for tool in ffmpeg ffprobe mediainfo python3 gst-launch-1.0; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done

rm -rf codec_facts
mkdir -p codec_facts/refs
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

ff=(ffmpeg -hide_banner -loglevel error -nostdin -y -threads 1)
bitexact=(-fflags +bitexact -flags +bitexact -map_metadata -1)
rw=(python3 "$here/realworld.py")

tone() {  # sample_rate seconds
  echo "-f lavfi -i sine=frequency=440:beep_factor=4:sample_rate=$1:duration=$2"
}
video() {  # seconds
  echo "-f lavfi -i testsrc=size=160x120:rate=25:duration=$1"
}

echo "name,file,maker,situation" >codec_facts/manifest.csv

register() {  # NAME MAKER SITUATION
  echo "$1,$1.flv,$2,$3" >>codec_facts/manifest.csv
  ffprobe -v error -show_streams -show_data -of json "codec_facts/$1.flv" |
    python3 listing.py streams >"codec_facts/refs/$1.streams.csv"
  ffprobe -v error -show_entries stream=codec_type,codec_name,sample_rate,channels,extradata_size \
    -of json "codec_facts/$1.flv" | python3 -c '
import json, sys
print("codec_type,codec_name,sample_rate,channels,extradata_size")
for s in json.load(sys.stdin)["streams"]:
    print(",".join(str(s.get(k, "")) for k in ("codec_type", "codec_name", "sample_rate", "channels"))
          + "," + str(s.get("extradata_size", 0)))
' >"codec_facts/refs/$1.facts.csv"
  if [ "$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "codec_facts/$1.flv")" = aac ]; then
    {
      echo "features,sbr,ps,sample_rate,channels"
      mediainfo --Inform='Audio;%Format_AdditionalFeatures%,%Format_Settings_SBR%,%Format_Settings_PS%,%SamplingRate%,%Channel(s)%' \
        "codec_facts/$1.flv"
    } >"codec_facts/refs/$1.mediainfo.csv"
  fi
}

gst() {  # NAME CAPS ENCODER
  gst-launch-1.0 -q audiotestsrc num-buffers=25 samplesperbuffer=320 ! "audio/x-raw,$2" ! \
    $3 ! flvmux ! filesink location="codec_facts/$1.flv" >/dev/null
  "${rw[@]}" pin-creationdate "codec_facts/$1.flv"
}

# ---- Rates the codec fixes ----
gst gst_speex rate=16000,channels=1 speexenc
register gst_speex gstreamer "GStreamer speexenc + flvmux: Speex, 16 kHz by definition"
gst gst_alaw rate=8000,channels=1 alawenc
register gst_alaw gstreamer "GStreamer alawenc + flvmux: G.711 A-law, 8 kHz"
gst gst_mulaw rate=8000,channels=1 mulawenc
register gst_mulaw gstreamer "GStreamer mulawenc + flvmux: G.711 mu-law, 8 kHz"
"${ff[@]}" $(tone 16000 1) -c:a libspeex -ac 1 "${bitexact[@]}" -f flv codec_facts/ff_speex.flv
register ff_speex ffmpeg "ffmpeg libspeex: Speex, 16 kHz by definition"
"${ff[@]}" $(tone 8000 0.5) -c:a pcm_alaw -ac 1 "${bitexact[@]}" -f flv codec_facts/ff_alaw.flv
register ff_alaw ffmpeg "ffmpeg pcm_alaw: G.711 A-law, SoundFormat 7"
"${ff[@]}" $(tone 8000 0.5) -c:a pcm_mulaw -ac 1 "${bitexact[@]}" -f flv codec_facts/ff_mulaw.flv
register ff_mulaw ffmpeg "ffmpeg pcm_mulaw: G.711 mu-law, SoundFormat 8"
for rate in 8000 16000 44100; do
  "${ff[@]}" $(tone $rate 1) -c:a nellymoser -ac 1 "${bitexact[@]}" -f flv \
    "codec_facts/nellymoser_$rate.flv"
done
register nellymoser_8000 ffmpeg "ffmpeg nellymoser at 8 kHz: SoundFormat 5"
register nellymoser_16000 ffmpeg "ffmpeg nellymoser at 16 kHz: SoundFormat 4"
register nellymoser_44100 ffmpeg "ffmpeg nellymoser at 44.1 kHz: SoundFormat 6, the rate bits say it"

# ---- HE-AAC signalling over LC frames of a 22050 Hz core ----
"${ff[@]}" $(tone 22050 1) -c:a aac -b:a 24k -ac 2 "${bitexact[@]}" -f flv "$tmp/lc_stereo.flv"
"${ff[@]}" $(tone 22050 1) -c:a aac -b:a 16k -ac 1 "${bitexact[@]}" -f flv "$tmp/lc_mono.flv"
he() {  # NAME SOURCE CONFIG SITUATION
  cp "$tmp/$2.flv" "codec_facts/$1.flv"
  "${rw[@]}" set-aac-config "codec_facts/$1.flv" "$3"
  register "$1" "ffmpeg+realworld.py" "$4"
}
# 5 (SBR), 22050 Hz, stereo; extension 44100 Hz; then LC and its GASpecificConfig.
he aac_sbr_explicit lc_stereo 2b920800 "HE-AAC, explicit hierarchical signalling (object type 5)"
# LC, 22050 Hz, stereo; then the sync extension 0x2b7: SBR, 44100 Hz.
he aac_sbr_sync lc_stereo 139056e5a0 "HE-AAC, backward-compatible signalling (LC + 0x2b7 SBR)"
# LC, 22050 Hz, mono; 0x2b7 SBR at 44100 Hz; then 0x548 with psPresentFlag 1.
he aac_ps_sync lc_mono 138856e5a54880 "HE-AAC v2, backward-compatible signalling (0x2b7 SBR + 0x548 PS)"
# 29 (PS), 22050 Hz, mono; extension 44100 Hz; then LC and its GASpecificConfig.
he aac_ps_explicit lc_mono eb8a0800 "HE-AAC v2, explicit hierarchical signalling (object type 29)"
cp "$tmp/lc_stereo.flv" codec_facts/aac_lc_22050.flv
register aac_lc_22050 ffmpeg "AAC LC at 22050 Hz, no SBR: the frames the HE files are made of"

# ---- H.264 configuration records with the High-profile fields ----
x264() {  # profile pix_fmt [extra x264 params]
  local params="keyint=25:min-keyint=25:scenecut=0"
  [ -n "${3:-}" ] && params="$params:$3"
  echo "-c:v libx264 -preset veryfast -profile:v $1 -pix_fmt $2 -x264-params $params"
}
"${ff[@]}" $(video 1) $(x264 high yuv420p) "${bitexact[@]}" -f flv codec_facts/h264_high.flv
register h264_high ffmpeg "x264 High: the record ends with chroma format, bit depths, no SPS extension"
"${ff[@]}" $(video 1) $(x264 high444 yuv444p) "${bitexact[@]}" -f flv codec_facts/h264_high444.flv
register h264_high444 ffmpeg "x264 High 4:4:4 Predictive (profile_idc 244)"
"${ff[@]}" $(video 0.4) $(x264 high444 yuv444p keyint=1:cabac=0) "${bitexact[@]}" -f flv \
  codec_facts/h264_cavlc444.flv
"${rw[@]}" set-avc-profile codec_facts/h264_cavlc444.flv 44
register h264_cavlc444 "ffmpeg+realworld.py" "H.264 profile_idc 44 (CAVLC 4:4:4 Intra): chroma fields below 100"

echo "codec_facts: $(($(wc -l <codec_facts/manifest.csv) - 1)) fixtures"
