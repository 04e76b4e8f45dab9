#!/bin/bash
# References for the extended stream information (what the parser says
# beyond the classic queries), from ffprobe and never from the library:
#
#   stream_info/refs/NAME.streams.csv      ffprobe -show_streams of every classic
#                                          fixture (fixtures/NAME.flv)
#   stream_info/enhanced/NAME.streams.csv  ffprobe -show_streams of the sources of
#                                          every Enhanced FLV fixture (ffmpeg 5.1 reads
#                                          no Enhanced FLV), one row per track
#   stream_info/fixtures/NAME.flv          fixtures of their own, written by ffmpeg:
#                                          a colour-tagged H.264 with a sample aspect
#                                          ratio and a picture height that is no
#                                          multiple of 16; 29.97 fps without onMetaData
#                                          (rates are measured); with their listings in
#                                          stream_info/refs (streams and packets)
#   stream_info/hdr/                       an Enhanced FLV fixture of a 10-bit HEVC
#                                          source in BT.2020 with PQ (colour in the
#                                          SPS VUI and a colorInfo packet), written by
#                                          corpus/enhanced.py and eflv_mux
#
# The sources of the Enhanced FLV fixtures are encoded again with the commands
# make_enhanced.sh uses (deterministic), and each one's extradata is checked
# against the fixture's refs/NAME.tracks.csv, so the listing is the one of the
# source the fixture was made from.
#
# Columns of NAME.streams.csv: kind, track_id (enhanced; else the stream index),
# codec_name, profile, level, width, height, coded_width, coded_height, pix_fmt,
# field_order, r_frame_rate, avg_frame_rate, bit_rate, color_range, color_space,
# color_transfer, color_primaries, sample_aspect_ratio, sample_rate, channels
# (ffprobe's values; empty where it prints none).
#
# Needs (Debian): ffmpeg (libx264, libx265, libaom, libvpx, libopus, libmp3lame),
# python3, a C++20 compiler. The outputs are committed: the tests need none of this.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
cd "$here"
for tool in ffmpeg ffprobe python3 "${CXX:-g++}"; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done

out=stream_info
rm -rf "$out"
mkdir -p "$out/refs" "$out/enhanced" "$out/fixtures" "$out/hdr/refs"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

ff=(ffmpeg -hide_banner -loglevel error -nostdin -y -threads 1)
bitexact=(-fflags +bitexact -flags +bitexact -map_metadata -1)

listing() {  # [track_id] < ffprobe json
  python3 -c '
import csv, json, sys
cols = ["kind", "track_id", "codec_name", "profile", "level", "width", "height", "coded_width",
        "coded_height", "pix_fmt", "field_order", "r_frame_rate", "avg_frame_rate", "bit_rate",
        "color_range", "color_space", "color_transfer", "color_primaries", "sample_aspect_ratio",
        "sample_rate", "channels"]
track_id = sys.argv[1] if len(sys.argv) > 1 else None
w = csv.writer(sys.stdout, lineterminator="\n")
w.writerow(cols)
for s in json.load(sys.stdin)["streams"]:
    if s.get("codec_type") not in ("audio", "video"):
        continue
    row = dict(s)
    row["kind"] = s["codec_type"]
    row["track_id"] = track_id if track_id is not None else s["index"]
    w.writerow(["" if row.get(c) is None else row[c] for c in cols])
' "$@"
}

# ---- Classic fixtures: ffprobe reads the FLV itself ----
while IFS=, read -r name file _; do
  [ "$name" = name ] && continue
  ffprobe -v error -show_streams -of json "$file" | listing >"$out/refs/$name.streams.csv"
done <manifest.csv

# ---- Fixtures of their own ----
own() {  # name -- ffmpeg args (without output)
  local name=$1
  shift 2
  "${ff[@]}" "$@" "${bitexact[@]}" -f flv "$out/fixtures/$name.flv"
  ffprobe -v error -show_streams -of json "$out/fixtures/$name.flv" | listing \
    >"$out/refs/$name.streams.csv"
  ffprobe -v error -show_packets -show_data_hash MD5 -of json "$out/fixtures/$name.flv" |
    python3 listing.py packets >"$out/refs/$name.packets.csv"
}
# 320x180 is coded as 320x192 (whole macroblocks) with 12 rows cropped.
own h264_bt709_sar -- -f lavfi -i testsrc=size=320x180:rate=25:duration=2 \
  -f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 \
  -vf setsar=4/3 -c:v libx264 -preset veryfast -profile:v main -pix_fmt yuv420p \
  -x264-params keyint=25:min-keyint=25:scenecut=0 -color_primaries bt709 -color_trc bt709 \
  -colorspace bt709 -color_range tv -c:a aac -b:a 32k -ac 2
# No onMetaData: the frame rate and bit rates can only be measured.
own h264_2997_no_metadata -- -f lavfi -i testsrc=size=160x120:rate=30000/1001:duration=3 \
  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=3 \
  -c:v libx264 -preset veryfast -profile:v high -pix_fmt yuv420p \
  -x264-params keyint=30:min-keyint=30:scenecut=0:bframes=2 -c:a aac -b:a 48k -ac 1 \
  -flvflags no_metadata

# ---- Enhanced FLV fixtures: their sources, encoded again ----
src="$tmp/src"
mkdir -p "$src"
video() { echo "-f lavfi -i testsrc=size=$1:rate=$2:duration=$3"; }
tone() { echo "-f lavfi -i sine=frequency=${3:-440}:beep_factor=4:sample_rate=$1:duration=$2"; }
encode() {
  local name=$1
  shift 2
  "${ff[@]}" "$@" "${bitexact[@]}" "$src/$name"
}
x265() {
  echo "-pix_fmt yuv420p -c:v libx265 -preset ultrafast -tag:v hvc1 -x265-params \
log-level=error:info=0:pools=none:frame-threads=1:keyint=$1:min-keyint=$1:scenecut=0:bframes=3${2:+:$2}"
}
x264() {
  echo "-pix_fmt yuv420p -c:v libx264 -preset veryfast -profile:v high \
-x264-params keyint=$1:min-keyint=$1:scenecut=0:bframes=2"
}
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
# The HDR source: 10-bit HEVC, BT.2020 primaries and matrix, PQ transfer.
encode hevc_pq_10bit.mp4 -- $(video 160x120 25 1) -pix_fmt yuv420p10le -c:v libx265 \
  -preset ultrafast -tag:v hvc1 -color_primaries bt2020 -color_trc smpte2084 \
  -colorspace bt2020nc -color_range tv -x265-params \
  log-level=error:info=0:pools=none:frame-threads=1:keyint=25:min-keyint=25:scenecut=0:bframes=3:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc:range=limited -crf 36

# The source of each track: the fixture's track list names it; its extradata
# must be the one the fixture's references hold.
python3 - "$src" "$out/enhanced" <<'EOF'
import csv, json, subprocess, sys
src, dest = sys.argv[1], sys.argv[2]
cols = ["kind", "track_id", "codec_name", "profile", "level", "width", "height", "coded_width",
        "coded_height", "pix_fmt", "field_order", "r_frame_rate", "avg_frame_rate", "bit_rate",
        "color_range", "color_space", "color_transfer", "color_primaries", "sample_aspect_ratio",
        "sample_rate", "channels"]

def extradata(path):
    doc = json.loads(subprocess.check_output(
        ["ffprobe", "-v", "error", "-show_streams", "-show_data", "-of", "json", path]))
    s = doc["streams"][0]
    out = bytearray()
    for line in (s.get("extradata") or "").splitlines():
        if len(line) > 10 and line[8] == ":":
            for word in line[10:50].split():
                out += bytes.fromhex(word)
    return s, out.hex()

for row in csv.DictReader(open("enhanced/manifest.csv")):
    name = row["name"]
    tracks = list(csv.DictReader(open(f"enhanced/refs/{name}.tracks.csv")))
    with open(f"{dest}/{name}.streams.csv", "w") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(cols)
        for t in tracks:
            stream, data = extradata(f"{src}/{t['source']}")
            if data != t["extradata"]:
                sys.exit(f"{name}: the source {t['source']} differs from the fixture's")
            r = dict(stream)
            r["kind"] = t["kind"]
            r["track_id"] = t["track_id"]
            w.writerow(["" if r.get(c) is None else r[c] for c in cols])
EOF

# ---- The HDR fixture: HEVC in BT.2020/PQ with a colorInfo packet ----
"${CXX:-g++}" -std=c++20 -O1 -I "$here/../tests" tools/eflv_mux.cpp \
  ../tests/support/flv_writer.cpp -o "$tmp/eflv_mux"
echo "name,file,video,audio,video_layout,audio_layout,video_tracks,audio_tracks,spread,nano,\
index,width,height,start_ms" >"$out/hdr/manifest.csv"
python3 enhanced.py --name hevc_pq_aac --dir "$out/hdr" --mux "$tmp/eflv_mux" --color-info \
  "video:hvc1:0:$src/hevc_pq_10bit.mp4" "audio:mp4a:0:$src/aac_44100_stereo.mp4"
{
  ffprobe -v error -show_streams -of json "$src/hevc_pq_10bit.mp4" | listing 0
  ffprobe -v error -show_streams -of json "$src/aac_44100_stereo.mp4" | listing 0 | tail -n +2
} >"$out/hdr/refs/hevc_pq_aac.streams.csv"

du -sh "$out"
