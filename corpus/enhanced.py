#!/usr/bin/env python3
"""Makes one Enhanced FLV fixture from ffmpeg-encoded sources and writes its
references, all taken from the sources:

  enhanced.py --name NAME --dir corpus/enhanced --mux eflv_mux [--nano]
              [--video-layout L] [--audio-layout L] [--spread] [--index]
              [--color-info] [--sequence-end] [--no-frames-x]
              TRACK...      (KIND:CODEC:TRACK_ID:SOURCE, as eflv_mux takes)

SOURCE may join sources of one codec, A+B: B's packets follow A's (moved
to start where A ends), and B's configuration goes out as a new
SequenceStart before B's first packet, as an encoder that changes its
configuration mid-stream writes it.

For each source ffprobe lists the stream and every packet (-show_packets
-show_data -show_data_hash MD5); the packets become the muxer's packet list
and the expected samples. Times: the source's dts and pts in its time base,
moved so that the fixture's earliest dts is 0 (FLV times cannot be negative;
ffmpeg's muxers shift the same way), then in ms rounded half up. With --nano
the ms are truncated and the rest (0..999999 ns) goes into a ModEx
TimestampOffsetNano block. Composition time: rounded pts minus rounded dts.

The written file is then read back by a tag walker of its own (below, not
the library) and every coded frame checked against the source's packet.

Outputs, in DIR:
  NAME.flv                   the fixture
  refs/NAME.tracks.csv       one row a track: what the source's stream says
  refs/NAME.samples.csv      one row a source packet, in each track's order
  refs/NAME.video.ID.framemd5 ffmpeg's decode of an HEVC or H.264 source
  refs/NAME.configs.csv      for a fixture with joined sources: one row a
                             configuration a track takes (kind, track_id,
                             first_index: the first packet it applies to,
                             config, dsi, width, height, sample_rate,
                             channels of that source)
and one row appended to DIR/manifest.csv (the columns: see make_enhanced.sh).
"""
import argparse
import hashlib
import json
import os
import struct
import subprocess
import sys
import tempfile
from fractions import Fraction

# H.273 numbers of ffprobe's colour names (the ones the encoders here write).
PRIMARIES = {"bt709": 1, "bt470bg": 5, "smpte170m": 6, "bt2020": 9}
TRANSFER = {"bt709": 1, "smpte170m": 6, "bt2020-10": 14, "smpte2084": 16, "arib-std-b67": 18}
MATRIX = {"gbr": 0, "bt709": 1, "bt470bg": 5, "smpte170m": 6, "bt2020nc": 9}
UNSPECIFIED = 2

LEGACY_VIDEO = {"7": "h264", "12": "hevc", "13": "av1"}
LEGACY_AUDIO = {"10": "aac"}
FOURCC_CODEC = {"avc1": "h264", "hvc1": "hevc", "av01": "av1", "vp09": "vp9", "vp08": "vp8",
                "mp4a": "aac", "Opus": "opus", "fLaC": "flac", "ac-3": "ac3", "ec-3": "eac3",
                ".mp3": "mp3"}
COMPOSITION_TIME = {"avc1", "hvc1", "vvc1"}


def die(msg):
    sys.exit("enhanced.py: " + msg)


def hexdump_to_bytes(dump):
    # ffprobe prints data as "00000000: 0164 001e ...  ascii" lines.
    out = bytearray()
    for line in (dump or "").splitlines():
        if len(line) < 10 or line[8] != ":":
            continue
        hexpart = line[10:10 + 40]
        out += bytes.fromhex(hexpart.replace(" ", ""))
    return bytes(out)


def probe(source, kind):
    sel = "v:0" if kind == "video" else "a:0"
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", sel, "-show_streams",
                          "-show_packets", "-show_data", "-show_data_hash", "MD5", "-of", "json",
                          source], check=True, capture_output=True, text=True).stdout
    doc = json.loads(out)
    if not doc.get("streams"):
        die(f"no {kind} stream in {source}")
    return doc["streams"][0], doc.get("packets", [])


def ms_half_up(x):
    # x: a Fraction of milliseconds, >= 0.
    return int((x * 2 + 1) // 2)


def vp_level(width, height, rate):
    # VP9 levels by picture size and luma sample rate (the smallest that fits).
    table = [(10, 36864, 829440), (11, 73728, 2764800), (20, 122880, 4608000),
             (21, 245760, 9216000), (30, 552960, 20736000), (31, 983040, 36864000),
             (40, 2228224, 83558400), (41, 2228224, 160432128), (50, 8912896, 311951360),
             (51, 8912896, 588251136), (52, 8912896, 1176502272), (60, 35651584, 1176502272),
             (61, 35651584, 2353004544), (62, 35651584, 4706009088)]
    size = width * height
    for level, max_size, max_rate in table:
        if size <= max_size and size * rate <= max_rate:
            return level
    return 62


def vpcc(stream, codec):
    """VPCodecConfigurationRecord in its 'vpcC' full box layout (version 1,
    flags 0), built from the stream's fields: ffmpeg lists no extradata for
    VP8/VP9 sources."""
    pix = stream.get("pix_fmt", "yuv420p")
    depth = 10 if "10" in pix else 12 if "12" in pix else 8
    if "444" in pix:
        subsampling = 3
    elif "422" in pix:
        subsampling = 2
    else:  # 4:2:0: 0 chroma beside the luma sample (left), 1 on it (topleft)
        subsampling = 1 if stream.get("chroma_location") == "topleft" else 0
    profile = int(str(stream.get("profile", "0")).split()[-1]) if codec == "vp9" else 0
    rate = float(Fraction(stream.get("avg_frame_rate", "25/1")))
    level = vp_level(int(stream["width"]), int(stream["height"]), rate) if codec == "vp9" else 0
    full_range = 1 if stream.get("color_range") == "pc" else 0
    return bytes([1, 0, 0, 0, profile, level, depth << 4 | subsampling << 1 | full_range,
                  PRIMARIES.get(stream.get("color_primaries"), UNSPECIFIED),
                  TRANSFER.get(stream.get("color_transfer"), UNSPECIFIED),
                  MATRIX.get(stream.get("color_space"), UNSPECIFIED), 0, 0])


def configuration(codec, stream, extradata):
    """(what the SequenceStart carries, the decoder-specific information the
    library is to hand out) for a source stream."""
    if codec in ("hevc", "av1", "opus", "aac"):
        # hvcC, av1C, the Opus ID header, the AudioSpecificConfig: as stored.
        return extradata, extradata
    if codec == "h264":
        # avcC as stored, the High-profile fields after the last PPS included.
        return extradata, extradata
    if codec in ("vp8", "vp9"):
        record = vpcc(stream, codec)
        return record, record
    if codec == "flac":
        # "fLaC", then the STREAMINFO block with its header (last block, type
        # 0, 34 bytes): the FLAC stream header the text asks for.
        if len(extradata) != 34:
            die("FLAC extradata is not a STREAMINFO block")
        header = b"fLaC" + bytes([0x80, 0, 0, 34]) + extradata
        return header, header
    return b"", b""  # AC-3, E-AC-3, MP3: no configuration


def walk_flv(data):
    """Every coded frame the file holds, by (kind, track id): a reader of the
    E-RTMP layouts written for this check alone."""
    frames = {}
    configs = {}
    pos = struct.unpack(">I", data[5:9])[0] + 4
    while pos + 11 <= len(data):
        tag_type = data[pos]
        size = int.from_bytes(data[pos + 1:pos + 4], "big")
        ts = int.from_bytes(data[pos + 4:pos + 7], "big") | data[pos + 7] << 24
        body = data[pos + 11:pos + 11 + size]
        body_pos = pos + 11
        pos += 11 + size + 4
        if tag_type not in (8, 9) or not body:
            continue
        kind = "video" if tag_type == 9 else "audio"
        b0 = body[0]
        if kind == "video" and not b0 & 0x80:
            key = (b0 >> 4) == 1
            if body[1] == 0:
                configs.setdefault((kind, 0), []).append(body[5:])
            else:
                cts = int.from_bytes(body[2:5], "big", signed=True)
                frames.setdefault((kind, 0), []).append((ts, 0, cts, key, body[5:], body_pos + 5))
            continue
        if kind == "audio" and b0 >> 4 != 9:
            if b0 >> 4 == 10 and body[1] == 0:
                configs.setdefault((kind, 0), []).append(body[2:])
            else:
                skip = 2 if b0 >> 4 == 10 else 1
                frames.setdefault((kind, 0), []).append((ts, 0, 0, False, body[skip:],
                                                         body_pos + skip))
            continue
        key = kind == "video" and (b0 >> 4 & 7) == 1
        ptype = b0 & 15
        i = 1
        nano = 0
        while ptype == 7:  # ModEx
            n = body[i] + 1
            i += 1
            if n == 256:
                n = int.from_bytes(body[i:i + 2], "big") + 1
                i += 2
            mod_data = body[i:i + n]
            i += n
            mod_type, ptype = body[i] >> 4, body[i] & 15
            i += 1
            if mod_type == 0:
                nano = int.from_bytes(mod_data[:3], "big")
        multitrack = (kind == "video" and ptype == 6) or (kind == "audio" and ptype == 5)
        mt_type = None
        fourcc = None
        if multitrack:
            mt_type, ptype = body[i] >> 4, body[i] & 15
            i += 1
        if not multitrack or mt_type != 2:
            fourcc = body[i:i + 4].decode("latin-1")
            i += 4
        while i < len(body):
            track_id = 0
            end = len(body)
            if multitrack:
                if mt_type == 2:
                    fourcc = body[i:i + 4].decode("latin-1")
                    i += 4
                track_id = body[i]
                i += 1
                if mt_type != 0:
                    end = i + 3 + int.from_bytes(body[i:i + 3], "big")
                    i += 3
            part = body[i:end]
            at = body_pos + i
            i = end
            if ptype == 0:
                configs.setdefault((kind, track_id), []).append(part)
            elif ptype in (1, 3):
                cts = 0
                if kind == "video" and ptype == 1 and fourcc in COMPOSITION_TIME:
                    cts = int.from_bytes(part[:3], "big", signed=True)
                    part = part[3:]
                    at += 3
                frames.setdefault((kind, track_id), []).append((ts, nano, cts, key, part, at))
            if not multitrack:
                break
    return frames, configs


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--name", required=True)
    ap.add_argument("--dir", required=True)
    ap.add_argument("--mux", required=True)
    ap.add_argument("--nano", action="store_true")
    ap.add_argument("--video-layout", default="single")
    ap.add_argument("--audio-layout", default="single")
    for flag in ("--spread", "--index", "--color-info", "--sequence-end", "--no-frames-x"):
        ap.add_argument(flag, action="store_true")
    ap.add_argument("tracks", nargs="+")
    args = ap.parse_args()

    tracks = []
    for track_arg in args.tracks:
        kind, codec_tag, track_id, joined = track_arg.split(":")
        codec = FOURCC_CODEC.get(codec_tag) or (LEGACY_VIDEO if kind == "video"
                                                else LEGACY_AUDIO).get(codec_tag)
        parts = []
        packets = []
        part_start = Fraction(0)  # where the part starts, in seconds of the track
        for source in joined.split("+"):
            stream, source_packets = probe(source, kind)
            if codec != stream["codec_name"]:
                die(f"{source}: {stream['codec_name']} is no {codec_tag}")
            tb = Fraction(stream["time_base"])
            extradata = hexdump_to_bytes(stream.get("extradata", ""))
            config, dsi = configuration(codec, stream, extradata)
            first = Fraction(int(source_packets[0]["dts"])) * tb
            offset = part_start - first if parts else Fraction(0)
            parts.append(dict(source=source, stream=stream, extradata=extradata, config=config,
                              dsi=dsi, first_index=len(packets)))
            for sp in source_packets:
                packets.append(dict(sp, dts_s=Fraction(int(sp["dts"])) * tb + offset,
                                    pts_s=Fraction(int(sp["pts"])) * tb + offset,
                                    dur_s=Fraction(int(sp.get("duration", 0))) * tb))
            part_start = max(p["pts_s"] + p["dur_s"] for p in packets)
        head = parts[0]
        tracks.append(dict(kind=kind, tag=codec_tag, id=int(track_id), source=head["source"],
                           stream=head["stream"], packets=packets, codec=codec,
                           extradata=head["extradata"], config=head["config"], dsi=head["dsi"],
                           parts=parts))

    # One shift for the whole fixture keeps the tracks in step.
    earliest = min(p["dts_s"] for t in tracks for p in t["packets"])
    shift = -earliest if earliest < 0 else Fraction(0)

    tmp = tempfile.mkdtemp()
    mux_track_args = []
    for n, t in enumerate(tracks):
        s = t["stream"]
        rows = []
        for p in t["packets"]:
            data = hexdump_to_bytes(p.get("data", ""))
            md5 = hashlib.md5(data).hexdigest()
            if len(data) != int(p["size"]) or "MD5:" + md5 != p["data_hash"]:
                die(f"{t['source']}: packet data and ffprobe's hash disagree")
            dts = (p["dts_s"] + shift) * 1000
            pts = (p["pts_s"] + shift) * 1000
            if args.nano:
                ts_ms = int(dts)
                nano = int((dts - ts_ms) * 1000000)
            else:
                ts_ms, nano = ms_half_up(dts), 0
            cts = ms_half_up(pts) - ms_half_up(dts)
            rows.append(dict(ts=ts_ms, nano=nano, cts=cts, key="K" in p["flags"], data=data,
                             md5=md5))
        t["rows"] = rows
        end_ms = max(p["pts_s"] + p["dur_s"] + shift for p in t["packets"]) * 1000
        header = dict(kind=t["kind"], codec_name=t["codec"], config=t["config"].hex() or "-",
                      width=s.get("width", 0), height=s.get("height", 0),
                      frame_rate=float(Fraction(s.get("avg_frame_rate", "0/1") or "0/1")
                                       if s.get("avg_frame_rate", "0/0") != "0/0" else 0),
                      sample_rate=s.get("sample_rate", 0), channels=s.get("channels", 0),
                      duration_ms=float(end_ms), bit_depth=10 if "10" in s.get("pix_fmt", "") else 8,
                      primaries=PRIMARIES.get(s.get("color_primaries"), UNSPECIFIED),
                      transfer=TRANSFER.get(s.get("color_transfer"), UNSPECIFIED),
                      matrix=MATRIX.get(s.get("color_space"), UNSPECIFIED))
        path = os.path.join(tmp, f"{n}.list")
        with open(path, "w") as f:
            for k, v in header.items():
                f.write(f"{k} {v}\n")
            changes = {part["first_index"]: part["config"] for part in t["parts"][1:]}
            for k, r in enumerate(rows):
                if k in changes:
                    f.write(f"c {changes[k].hex()}\n")
                f.write(f"p {r['ts']} {r['nano']} {r['cts']} {int(r['key'])} {r['data'].hex() or '-'}\n")
        mux_track_args.append(f"{t['kind']}:{t['tag']}:{t['id']}:{path}")

    out = os.path.join(args.dir, args.name + ".flv")
    positions = os.path.join(tmp, "positions")
    cmd = [args.mux, out, "--positions", positions, "--video-layout", args.video_layout,
           "--audio-layout", args.audio_layout]
    for flag in ("spread", "index", "color_info", "sequence_end", "no_frames_x"):
        if getattr(args, flag):
            cmd.append("--" + flag.replace("_", "-"))
    subprocess.run(cmd + mux_track_args, check=True)
    for line in open(positions):
        n, k, tag_pos, payload_pos = map(int, line.split())
        tracks[n]["rows"][k].update(tag_pos=tag_pos, payload_pos=payload_pos)

    # The file read back by the walker above: every frame of every track is
    # its source packet, in order, with its times, and each configuration the
    # SequenceStart the source gives.
    data = open(out, "rb").read()
    frames, configs = walk_flv(data)
    for t in tracks:
        key = (t["kind"], t["id"] if t["tag"] not in ("7", "10", "12", "13") else 0)
        got = frames.get(key, [])
        want = [(r["ts"], r["nano"], r["cts"] if t["tag"] in COMPOSITION_TIME | {"7", "12"} else 0,
                 r["key"] if t["kind"] == "video" else False, r["data"], r["payload_pos"])
                for r in t["rows"]]
        if got != want:
            die(f"{args.name}: {key} reads back differently ({len(got)}/{len(want)} frames)")
        if configs.get(key, []) != [part["config"] for part in t["parts"] if part["config"]]:
            die(f"{args.name}: {key} configurations read back differently")

    refs = os.path.join(args.dir, "refs")
    os.makedirs(refs, exist_ok=True)
    defaults = {}
    for t in tracks:
        if t["kind"] not in defaults or t["id"] < defaults[t["kind"]]["id"]:
            defaults[t["kind"]] = t
    with open(os.path.join(refs, args.name + ".tracks.csv"), "w") as f:
        f.write("kind,track_id,default,codec,codec_name,source,width,height,sample_rate,channels,"
                "extradata,config,dsi,samples\n")
        for t in tracks:
            s = t["stream"]
            f.write(",".join(str(x) for x in (
                t["kind"], t["id"], int(defaults[t["kind"]] is t), t["tag"], t["codec"],
                os.path.basename(t["source"]), s.get("width", 0), s.get("height", 0),
                s.get("sample_rate", 0), s.get("channels", 0), t["extradata"].hex(),
                t["config"].hex(), t["dsi"].hex(), len(t["rows"]))) + "\n")
    with open(os.path.join(refs, args.name + ".samples.csv"), "w") as f:
        f.write("kind,track_id,index,ts_ms,nano_ns,cts_ms,keyframe,size,md5,tag_pos,payload_pos\n")
        for t in tracks:
            for i, r in enumerate(t["rows"]):
                f.write(",".join(str(x) for x in (
                    t["kind"], t["id"], i, r["ts"], r["nano"], r["cts"], int(r["key"]),
                    len(r["data"]), r["md5"], r["tag_pos"], r["payload_pos"])) + "\n")
    if any(len(t["parts"]) > 1 for t in tracks):
        with open(os.path.join(refs, args.name + ".configs.csv"), "w") as f:
            f.write("kind,track_id,first_index,config,dsi,width,height,sample_rate,channels\n")
            for t in tracks:
                for part in t["parts"]:
                    s = part["stream"]
                    f.write(",".join(str(x) for x in (
                        t["kind"], t["id"], part["first_index"], part["config"].hex(),
                        part["dsi"].hex(), s.get("width", 0), s.get("height", 0),
                        s.get("sample_rate", 0), s.get("channels", 0))) + "\n")
    for t in tracks:
        if t["codec"] in ("hevc", "h264") and t["kind"] == "video":
            # A track of joined sources decodes to the frames of each in turn.
            lines = []
            for n, part in enumerate(t["parts"]):
                decode = subprocess.run(
                    ["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-threads", "1",
                     "-i", part["source"], "-map", "0:v:0", "-fps_mode", "passthrough", "-fflags",
                     "+bitexact", "-flags", "+bitexact", "-f", "framemd5", "-"],
                    check=True, capture_output=True, text=True).stdout.splitlines(keepends=True)
                lines += [l for l in decode if n == 0 or not l.startswith("#")]
            with open(os.path.join(refs, f"{args.name}.video.{t['id']}.framemd5"), "w") as f:
                f.writelines(lines)

    # The manifest row: the default tracks and how the file is laid out.
    v, a = defaults.get("video"), defaults.get("audio")
    # The first audio or video tag: the configurations are written at 0, a
    # track without one starts with its first frame.
    first_tag_ms = min(0 if t["config"] else t["rows"][0]["ts"] for t in tracks)
    row = [args.name, os.path.basename(out),
           v["tag"] if v else "-", a["tag"] if a else "-",
           args.video_layout if v else "-", args.audio_layout if a else "-",
           sum(t["kind"] == "video" for t in tracks), sum(t["kind"] == "audio" for t in tracks),
           int(args.spread), int(args.nano), int(args.index),
           v["stream"]["width"] if v else 0, v["stream"]["height"] if v else 0, first_tag_ms]
    with open(os.path.join(args.dir, "manifest.csv"), "a") as f:
        f.write(",".join(str(x) for x in row) + "\n")


if __name__ == "__main__":
    main()
