#!/bin/bash
# Regenerates codec_samples.h: configuration records and the leading bytes of
# first frames, taken from tiny streams that Debian's ffmpeg encodes, with the
# values ffprobe reports for each stream. The codec reader tests compare the
# readers' results with these values; nothing here uses the library.
#
# Needs (Debian): ffmpeg and ffprobe (with libx265, libaom, libsvtav1, libvpx,
# libopus, libmp3lame), python3.
#
# Where the bytes come from:
#   HEVC  the hvcC record of an MP4 (ffprobe's extradata) and the parameter
#         sets hevc_mp4toannexb puts in front of the first frame;
#   AV1   the av1C record of an MP4 and the first temporal unit of the same
#         stream in the low-overhead OBU format (cut to its first bytes);
#   VP8   the first frame (cut); VP9 the first frame (cut) and the vpcC box
#         that the MP4 muxer writes;
#   Opus  the identification header (extradata of an Ogg stream);
#   FLAC  the file's first bytes ("fLaC" and the STREAMINFO block) and the
#         bare STREAMINFO ffprobe gives as extradata;
#   AC-3, E-AC-3, MP3, MP2  the first frame (cut to its header bytes).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
for tool in ffmpeg ffprobe python3; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"

ff=(ffmpeg -hide_banner -loglevel error -nostdin -y -threads 1)
bitexact=(-fflags +bitexact -flags +bitexact -map_metadata -1)
video() {  # size seconds
  echo "-f lavfi -i testsrc=size=$1:rate=25:duration=$2"
}
tone() {  # sample_rate seconds
  echo "-f lavfi -i sine=frequency=440:sample_rate=$1:duration=$2"
}
surround='pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0'

# HEVC: an odd display size with B-frames, Main 10, 4:2:2 10-bit with an odd
# height, HDR messages and temporal sub-layers, 4:4:4 and monochrome.
x265="info=0:log-level=error:keyint=25"
hdr="master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1)"
hdr="$hdr:max-cll=1000,400:temporal-layers=1"
hevc() {  # name size pix_fmt [x265 params]
  "${ff[@]}" $(video "$2" 0.2) -c:v libx265 -preset ultrafast -pix_fmt "$3" \
    -x265-params "$x265${4:+:$4}" "${bitexact[@]}" "$1.mp4"
  "${ff[@]}" -i "$1.mp4" -c copy -bsf:v hevc_mp4toannexb -f hevc "$1.h265"
}
hevc hevc_main_1918x1078 1918x1078 yuv420p bframes=3
hevc hevc_main10_1280x720 1280x720 yuv420p10le
hevc hevc_rext422_hdr_642x361 642x361 yuv422p10le "$hdr"
hevc hevc_rext444_321x241 321x241 yuv444p
hevc hevc_gray_321x241 321x241 gray

# AV1: the three profiles, 10 and 12 bits, monochrome; libaom and SVT-AV1.
aom() {  # name size pix_fmt
  "${ff[@]}" $(video "$2" 0.12) -c:v libaom-av1 -cpu-used 8 -usage realtime -pix_fmt "$3" \
    "${bitexact[@]}" "$1.mp4"
  "${ff[@]}" -i "$1.mp4" -c copy -f obu "$1.obu"
}
aom av1_main_1918x1078 1918x1078 yuv420p
aom av1_high_444_322x242 322x242 yuv444p
aom av1_professional_422_12bit_322x242 322x242 yuv422p12le
aom av1_main_gray_322x242 322x242 gray
"${ff[@]}" $(video 1280x720 0.12) -c:v libsvtav1 -preset 12 -pix_fmt yuv420p10le \
  "${bitexact[@]}" av1_main_10bit_1280x720.mp4 2>/dev/null
"${ff[@]}" -i av1_main_10bit_1280x720.mp4 -c copy -f obu av1_main_10bit_1280x720.obu

# VP8 and VP9 (all four VP9 profiles).
"${ff[@]}" $(video 1918x1078 0.12) -c:v libvpx -deadline realtime -cpu-used 8 vp8_1918x1078.ivf
"${ff[@]}" $(video 176x144 0.12) -c:v libvpx -deadline realtime -cpu-used 8 vp8_176x144.ivf
vp9() {  # name size pix_fmt
  "${ff[@]}" $(video "$2" 0.12) -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -pix_fmt "$3" \
    "${bitexact[@]}" "$1.mp4"
}
vp9 vp9_profile0_1918x1078 1918x1078 yuv420p
vp9 vp9_profile1_444_322x242 322x242 yuv444p
vp9 vp9_profile2_10bit_322x242 322x242 yuv420p10le
vp9 vp9_profile3_444_12bit_322x242 322x242 yuv444p12le

# Opus: mono, stereo from a 16 kHz source, 5.1 (mapping family 1).
"${ff[@]}" $(tone 48000 0.2) -ac 1 -c:a libopus "${bitexact[@]}" opus_mono.ogg
"${ff[@]}" $(tone 16000 0.2) -ac 2 -c:a libopus "${bitexact[@]}" opus_stereo_from_16000.ogg
"${ff[@]}" $(tone 48000 0.2) -af "$surround" -c:a libopus "${bitexact[@]}" opus_51.ogg

# FLAC: 16 and 24 bits, one to six channels.
"${ff[@]}" $(tone 44100 0.2) -ac 2 -c:a flac "${bitexact[@]}" flac_44100_stereo_16.flac
"${ff[@]}" $(tone 96000 0.2) -ac 1 -c:a flac -sample_fmt s32 -bits_per_raw_sample 24 \
  "${bitexact[@]}" flac_96000_mono_24.flac
"${ff[@]}" $(tone 8000 0.2) -af "$surround" -c:a flac "${bitexact[@]}" flac_8000_51_16.flac

# AC-3 and E-AC-3 at the three rates, mono to 5.1.
"${ff[@]}" $(tone 48000 0.2) -ac 2 -c:a ac3 -b:a 192k "${bitexact[@]}" ac3_48000_stereo.ac3
"${ff[@]}" $(tone 44100 0.2) -af "$surround" -c:a ac3 -b:a 448k "${bitexact[@]}" ac3_44100_51.ac3
"${ff[@]}" $(tone 32000 0.2) -ac 1 -c:a ac3 -b:a 96k "${bitexact[@]}" ac3_32000_mono.ac3
"${ff[@]}" $(tone 48000 0.2) -ac 2 -c:a eac3 -b:a 192k "${bitexact[@]}" eac3_48000_stereo.eac3
"${ff[@]}" $(tone 44100 0.2) -af "$surround" -c:a eac3 "${bitexact[@]}" eac3_44100_51.eac3
"${ff[@]}" $(tone 32000 0.2) -ac 1 -c:a eac3 -b:a 64k "${bitexact[@]}" eac3_32000_mono.eac3

# MPEG audio: layer III in all three versions, layer II in two.
mp3() {  # name sample_rate channels bit_rate
  "${ff[@]}" $(tone "$2" 0.2) -ac "$3" -c:a libmp3lame -b:a "$4" -write_xing 0 \
    -id3v2_version 0 "${bitexact[@]}" "$1.mp3"
}
mp3 mp3_48000_stereo 48000 2 128k
mp3 mp3_44100_mono 44100 1 64k
mp3 mp3_32000_stereo 32000 2 96k
mp3 mp3_22050_stereo 22050 2 64k
mp3 mp3_11025_mono 11025 1 32k
mp3 mp3_8000_mono 8000 1 16k
"${ff[@]}" $(tone 48000 0.2) -ac 2 -c:a mp2 -b:a 192k "${bitexact[@]}" -f mp2 mp2_48000_stereo.mp2
"${ff[@]}" $(tone 24000 0.2) -ac 1 -c:a mp2 -b:a 64k "${bitexact[@]}" -f mp2 mp2_24000_mono.mp2

python3 - "$here/codec_samples.h" <<'PYTHON'
import glob
import json
import os
import subprocess
import sys

FRAME_HEAD = 32  # bytes of a first frame kept: every header fits
OBU_HEAD = 64    # bytes of a first temporal unit kept: delimiter, sequence header, more


def probe(path, *args):
    out = subprocess.run(["ffprobe", "-v", "error", "-of", "json", *args, path],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def hexdump_bytes(dump):
    # "00000000: 0101 6000 ...  ascii": the hex groups fill columns 10 to 49.
    out = bytearray()
    for line in dump.splitlines():
        out += bytes.fromhex(line[10:49].replace(" ", ""))
    return bytes(out)


def stream(path):
    s = probe(path, "-show_streams", "-show_data")["streams"][0]
    extradata = hexdump_bytes(s.get("extradata", ""))
    assert len(extradata) == int(s.get("extradata_size", 0)), path
    return s, extradata


def first_packet(path):
    p = probe(path, "-show_packets", "-show_data", "-read_intervals", "%+#1")["packets"][0]
    data = hexdump_bytes(p["data"])
    assert len(data) == int(p["size"]), path
    return p, data


def mp4_box(path, fourcc):
    # The payload of the first box of that type (small files: a plain search).
    d = open(path, "rb").read()
    i = d.index(fourcc.encode())
    size = int.from_bytes(d[i - 4:i], "big")
    return d[i + 4:i - 4 + size]


def count_length_units(packet):
    # NAL units behind four-byte length fields, as the MP4 stores them.
    count, pos = 0, 0
    while pos < len(packet):
        pos += 4 + int.from_bytes(packet[pos:pos + 4], "big")
        count += 1
    assert pos == len(packet)
    return count


def unit_starts(stream):
    # Where each start code (00 00 01, or 00 00 00 01) of an Annex B stream begins.
    starts, pos = [], stream.find(b"\0\0\1")
    while pos >= 0:
        starts.append(pos - 1 if pos > 0 and stream[pos - 1] == 0 else pos)
        pos = stream.find(b"\0\0\1", pos + 3)
    return starts


def samples_per_frame(packet, stream_info):
    return round(float(packet["duration_time"]) * int(stream_info["sample_rate"]))


out = []
arrays = []


def array(name, data):
    ident = "k" + "".join(part.capitalize() for part in name.split("_"))
    lines = []
    for i in range(0, len(data), 16):
        lines.append("    " + ", ".join("0x%02x" % b for b in data[i:i + 16]) + ",")
    arrays.append("inline constexpr uint8_t %s[] = {\n%s\n};" % (ident, "\n".join(lines)))
    return "%s, sizeof(%s)" % (ident, ident)


def cstr(s):
    return '"%s"' % s


def names(pattern):
    return sorted(os.path.splitext(p)[0] for p in glob.glob(pattern))


hevc = []
for n in names("hevc_*.mp4"):
    s, record = stream(n + ".mp4")
    _, mp4_first = first_packet(n + ".mp4")
    _, annexb_first = first_packet(n + ".h265")
    # The filter puts the record's units in front of the first frame's own
    # units: what comes before the last as many units as the MP4 packet has.
    annexb = annexb_first[:unit_starts(annexb_first)[-count_length_units(mp4_first)]]
    hevc.append("    {%s, %s, %s, %s, %s, %s, %s, %s}," % (
        cstr(n), array(n + "_record", record), array(n + "_annex_b", annexb), s["width"],
        s["height"], cstr(s["profile"]), s["level"], cstr(s["pix_fmt"])))

av1 = []
for n in names("av1_*.mp4"):
    s, record = stream(n + ".mp4")
    obus = open(n + ".obu", "rb").read()[:OBU_HEAD]
    av1.append("    {%s, %s, %s, %s, %s, %s, %s, %s}," % (
        cstr(n), array(n + "_record", record), array(n + "_temporal_unit", obus), s["width"],
        s["height"], cstr(s["profile"]), s["level"], cstr(s["pix_fmt"])))

vp8 = []
for n in names("vp8_*.ivf"):
    s, _ = stream(n + ".ivf")
    _, frame = first_packet(n + ".ivf")
    vp8.append("    {%s, %s, %s, %s, %s}," % (
        cstr(n), array(n + "_frame", frame[:FRAME_HEAD]), s["width"], s["height"],
        cstr(s["profile"])))

vp9 = []
for n in names("vp9_*.mp4"):
    s, _ = stream(n + ".mp4")
    _, frame = first_packet(n + ".mp4")
    vp9.append("    {%s, %s, %s, %s, %s, %s, %s, %s}," % (
        cstr(n), array(n + "_frame", frame[:FRAME_HEAD]), array(n + "_vpcc", mp4_box(n + ".mp4", "vpcC")),
        s["width"], s["height"], cstr(s["profile"]), cstr(s["pix_fmt"]), cstr(s["color_range"])))

opus = []
for n in names("opus_*.ogg"):
    s, header = stream(n + ".ogg")
    opus.append("    {%s, %s, %s, %s}," % (
        cstr(n), array(n + "_header", header), s["sample_rate"], s["channels"]))

flac = []
for n in names("flac_*.flac"):
    s, streaminfo = stream(n + ".flac")
    head = open(n + ".flac", "rb").read()[:4 + 4 + 34]  # "fLaC", block header, STREAMINFO
    flac.append("    {%s, %s, %s, %s, %s, %s, %s}," % (
        cstr(n), array(n + "_file_head", head), array(n + "_streaminfo", streaminfo),
        s["sample_rate"], s["channels"], s["bits_per_raw_sample"], s["duration_ts"]))

ac3 = []
for n in names("*ac3_*.*ac3"):
    path = glob.glob(n + ".*")[0]
    s, _ = stream(path)
    p, frame = first_packet(path)
    ac3.append("    {%s, %s, %s, %s, %s, %s, %s, %s}," % (
        cstr(n), array(n + "_frame", frame[:FRAME_HEAD]), cstr(s["codec_name"]), s["sample_rate"],
        s["channels"], s["bit_rate"], p["size"], samples_per_frame(p, s)))

mpa = []
for n in names("mp[23]_*.mp[23]"):
    path = glob.glob(n + ".*")[0]
    s, _ = stream(path)
    p, frame = first_packet(path)
    mpa.append("    {%s, %s, %s, %s, %s, %s, %s, %s}," % (
        cstr(n), array(n + "_frame", frame[:FRAME_HEAD]), cstr(s["codec_name"]), s["sample_rate"],
        s["channels"], s["bit_rate"], p["size"], samples_per_frame(p, s)))

version = subprocess.run(["ffmpeg", "-version"], capture_output=True, text=True).stdout.split("\n")[0]
header = """// Generated by make_codec_samples.sh from streams that ffmpeg encoded
// (%s); do not edit. Every expected value
// is what ffprobe reports for the stream; the bytes are the stream's own.
#pragma once

#include <stdint.h>

namespace codec_samples {

%s

// hvcC record, the parameter sets hevc_mp4toannexb puts in front of the first
// frame, and ffprobe's width, height, profile, level and pixel format.
struct HevcSample {
  const char* name;
  const uint8_t* record;
  uint32_t record_size;
  const uint8_t* annex_b;
  uint32_t annex_b_size;
  uint32_t width, height;
  const char* profile;
  int level;
  const char* pix_fmt;
};
inline constexpr HevcSample kHevcSamples[] = {
%s
};

// av1C record, the first temporal unit's leading bytes, and ffprobe's width,
// height, profile, level and pixel format.
struct Av1Sample {
  const char* name;
  const uint8_t* record;
  uint32_t record_size;
  const uint8_t* temporal_unit;
  uint32_t temporal_unit_size;
  uint32_t width, height;
  const char* profile;
  int level;
  const char* pix_fmt;
};
inline constexpr Av1Sample kAv1Samples[] = {
%s
};

// The first frame's leading bytes and ffprobe's width, height and profile.
struct Vp8Sample {
  const char* name;
  const uint8_t* frame;
  uint32_t frame_size;
  uint32_t width, height;
  const char* profile;
};
inline constexpr Vp8Sample kVp8Samples[] = {
%s
};

// The first frame's leading bytes, the vpcC record, and ffprobe's width,
// height, profile, pixel format and colour range.
struct Vp9Sample {
  const char* name;
  const uint8_t* frame;
  uint32_t frame_size;
  const uint8_t* vpcc;
  uint32_t vpcc_size;
  uint32_t width, height;
  const char* profile;
  const char* pix_fmt;
  const char* color_range;
};
inline constexpr Vp9Sample kVp9Samples[] = {
%s
};

// The identification header and ffprobe's sample rate and channels.
struct OpusSample {
  const char* name;
  const uint8_t* header;
  uint32_t header_size;
  uint32_t sample_rate;
  uint32_t channels;
};
inline constexpr OpusSample kOpusSamples[] = {
%s
};

// The file's first bytes ("fLaC", block header, STREAMINFO), the bare
// STREAMINFO (extradata), and ffprobe's sample rate, channels, bits per raw
// sample and duration in samples.
struct FlacSample {
  const char* name;
  const uint8_t* file_head;
  uint32_t file_head_size;
  const uint8_t* streaminfo;
  uint32_t streaminfo_size;
  uint32_t sample_rate;
  uint32_t channels;
  uint32_t bits_per_raw_sample;
  uint64_t duration_ts;
};
inline constexpr FlacSample kFlacSamples[] = {
%s
};

// The first frame's leading bytes, and ffprobe's codec, sample rate,
// channels, bit rate, first packet size and first packet duration in samples.
struct AudioFrameSample {
  const char* name;
  const uint8_t* frame;
  uint32_t frame_size;
  const char* codec_name;
  uint32_t sample_rate;
  uint32_t channels;
  uint32_t bit_rate;
  uint32_t packet_size;
  uint32_t samples_per_frame;
};
inline constexpr AudioFrameSample kAc3Samples[] = {
%s
};
inline constexpr AudioFrameSample kMpegAudioSamples[] = {
%s
};

}  // namespace codec_samples
""" % (version[:60], "\n\n".join(arrays), "\n".join(hevc), "\n".join(av1), "\n".join(vp8),
       "\n".join(vp9), "\n".join(opus), "\n".join(flac), "\n".join(ac3), "\n".join(mpa))
open(sys.argv[1], "w").write(header)
PYTHON
echo "wrote $here/codec_samples.h"
