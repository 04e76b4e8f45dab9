#!/usr/bin/env python3
"""Tag-level edits that make the real-world fixtures of make_realworld.sh out
of files other tools wrote: the situations arise this way in practice (two
recordings joined, an encoder restarted, a stale onMetaData, another writer's
index). Every edit works on whole FLV tags and leaves the payloads as the
encoders wrote them.

  realworld.py join A.flv B.flv OUT.flv [--shift-a MS] [--shift-b MS|follow]
      A's header, script tags and tags, then B's audio and video tags (its
      sequence headers included, so the configuration changes there; its
      script tags dropped, so A's onMetaData describes the whole file).
      --shift-a adds MS to every audio and video timestamp of A; --shift-b adds MS to B's, or
      with "follow" (the default) continues A's timeline one frame after it.
  realworld.py set-duration FILE SECONDS
      Overwrites the onMetaData "duration" number in place.
  realworld.py end-at IN OUT MS
      Keeps the audio and video tags before MS and every script tag: a dump
      that stopped early, whose onMetaData announces the whole recording.
  realworld.py drop-filepositions FILE
      Renames the "filepositions" array of the keyframes object, so that the
      index has times but no file positions (same length: nothing moves).
  realworld.py pin-creationdate FILE
      Sets the "creationdate" string GStreamer's flvmux stamps to a fixed
      date, so that regenerating gives the same bytes.
  realworld.py mux-mp3 FRAMES.json OUT.flv SOUND_HEADER
      Writes an audio-only FLV of MP3 frames: FRAMES.json is ffprobe's
      -show_packets of an .mp3 file next to it (pts_time, pos, size);
      SOUND_HEADER is the FLV audio tag's first byte (hex).
  realworld.py set-aac-config FILE HEX
      Replaces the AudioSpecificConfig of every AAC sequence header with the
      bytes HEX (the frames stay as the encoder wrote them), so that a file of
      LC frames announces the HE-AAC signalling of HEX.
  realworld.py set-avc-profile FILE PROFILE
      Writes PROFILE into the AVCProfileIndication of every AVC sequence
      header and into the profile_idc of each of its sequence parameter sets
      (one byte each: nothing moves).
  realworld.py index FILE
      Prints the onMetaData keyframe index (time, file position and the kind
      of tag found there) as CSV, for the references.
"""
import json
import struct
import sys


def read_tags(data):
    """(header bytes, [tag]) with tag = dict(type, ts, body)."""
    offset = struct.unpack(">I", data[5:9])[0]
    header = data[:offset]
    pos = offset + 4  # the first PreviousTagSize
    tags = []
    while pos + 11 <= len(data):
        ttype = data[pos]
        size = int.from_bytes(data[pos + 1:pos + 4], "big")
        ts = int.from_bytes(data[pos + 4:pos + 7], "big") | (data[pos + 7] << 24)
        body = data[pos + 11:pos + 11 + size]
        if len(body) < size:
            break
        tags.append({"type": ttype, "ts": ts, "body": body, "pos": pos})
        pos += 11 + size + 4
    return header, tags


def write_flv(header, tags):
    out = bytearray(header)
    out += struct.pack(">I", 0)
    for t in tags:
        ts = t["ts"] & 0xFFFFFFFF
        body = t["body"]
        out += bytes([t["type"]]) + len(body).to_bytes(3, "big")
        out += (ts & 0xFFFFFF).to_bytes(3, "big") + bytes([ts >> 24]) + b"\0\0\0"
        out += body
        out += struct.pack(">I", 11 + len(body))
    return bytes(out)


def frame_step(tags, ttype):
    times = [t["ts"] for t in tags if t["type"] == ttype]
    steps = [b - a for a, b in zip(times, times[1:]) if b > a]
    return min(steps) if steps else 40


def join(args):
    a_path, b_path, out_path = args[:3]
    shift_a, shift_b = 0, "follow"
    rest = args[3:]
    while rest:
        if rest[0] == "--shift-a":
            shift_a = int(rest[1])
        elif rest[0] == "--shift-b":
            shift_b = rest[1]
        else:
            sys.exit("unknown option " + rest[0])
        rest = rest[2:]
    header, a = read_tags(open(a_path, "rb").read())
    _, b = read_tags(open(b_path, "rb").read())
    # Script data keeps its time: an encoder writes its onMetaData at 0.
    a = [dict(t, ts=t["ts"] + shift_a) if t["type"] in (8, 9) else t for t in a]
    if shift_b == "follow":
        last = max(t["ts"] for t in a if t["type"] in (8, 9))
        shift = last + min(frame_step(a, 9), frame_step(a, 8)) - min(
            t["ts"] for t in b if t["type"] in (8, 9))
    else:
        shift = int(shift_b)
    b = [dict(t, ts=t["ts"] + shift) for t in b if t["type"] in (8, 9)]
    open(out_path, "wb").write(write_flv(header, a + b))


def amf_key(data, name):
    key = struct.pack(">H", len(name)) + name.encode()
    at = data.find(key)
    if at < 0:
        sys.exit("no %s in the file" % name)
    return at + len(key)


def set_duration(args):
    path, seconds = args[0], float(args[1])
    data = bytearray(open(path, "rb").read())
    at = amf_key(data, "duration")
    if data[at] != 0:
        sys.exit("duration is not a number")
    data[at + 1:at + 9] = struct.pack(">d", seconds)
    open(path, "wb").write(bytes(data))


def end_at(args):
    """A recording that ends early at a tag boundary, as a dump of a stream
    that stopped does: the tags before the time, the onMetaData unchanged."""
    in_path, out_path, end_ms = args[0], args[1], int(args[2])
    header, tags = read_tags(open(in_path, "rb").read())
    kept = [t for t in tags if t["type"] == 18 or t["ts"] < end_ms]
    open(out_path, "wb").write(write_flv(header, kept))


def drop_filepositions(args):
    path = args[0]
    data = bytearray(open(path, "rb").read())
    key = struct.pack(">H", 13) + b"filepositions"
    at = data.find(key)
    if at < 0:
        sys.exit("no filepositions in " + path)
    data[at + 2:at + 15] = b"fileplacesXYZ"
    open(path, "wb").write(bytes(data))


def pin_creationdate(args):
    path = args[0]
    data = bytearray(open(path, "rb").read())
    at = amf_key(data, "creationdate")
    if data[at] != 2:
        sys.exit("creationdate is not a string")
    length = struct.unpack(">H", data[at + 1:at + 3])[0]
    # GStreamer writes a day below 10 with one space or two.
    pinned = b"Sat Jan  1 00:00:00 2000"
    if length == len(pinned) - 1:
        pinned = b"Sat Jan 1 00:00:00 2000"
    if length != len(pinned):
        sys.exit("unexpected creationdate length %d" % length)
    data[at + 3:at + 3 + length] = pinned
    open(path, "wb").write(bytes(data))


def mux_mp3(args):
    frames_json, out_path, sound_header = args[0], args[1], int(args[2], 16)
    mp3 = open(frames_json[:-len(".json")] + ".mp3", "rb").read()
    packets = json.load(open(frames_json))["packets"]
    tags = []
    for p in packets:
        pos, size = int(p["pos"]), int(p["size"])
        ts = int(round(float(p["pts_time"]) * 1000))
        tags.append({"type": 8, "ts": ts, "body": bytes([sound_header]) + mp3[pos:pos + size]})
    header = b"FLV\x01\x04" + struct.pack(">I", 9)
    open(out_path, "wb").write(write_flv(header, tags))


def amf_numbers_after(data, name):
    """The numbers of the strict array that follows the key `name`."""
    at = amf_key(data, name)
    if data[at] != 10:
        return []
    count = struct.unpack(">I", data[at + 1:at + 5])[0]
    out, p = [], at + 5
    for _ in range(count):
        if data[p] != 0:
            break
        out.append(struct.unpack(">d", data[p + 1:p + 9])[0])
        p += 9
    return out


def index(args):
    data = open(args[0], "rb").read()
    times = amf_numbers_after(data, "times")
    positions = amf_numbers_after(data, "filepositions")
    _, tags = read_tags(data)
    by_pos = {t["pos"]: t for t in tags}
    print("time_ms,file_pos,tag_type,keyframe")
    for t, p in zip(times, positions):
        # A position names the tag header, or the PreviousTagSize in front of it.
        tag = by_pos.get(int(p)) or by_pos.get(int(p) + 4)
        kind = tag["type"] if tag else -1
        key = 1 if tag and tag["type"] == 9 and (tag["body"][0] >> 4) == 1 else 0
        print("%d,%d,%d,%d" % (round(t * 1000), int(p), kind, key))


def set_aac_config(args):
    path, config = args[0], bytes.fromhex(args[1])
    header, tags = read_tags(open(path, "rb").read())
    for t in tags:
        b = t["body"]
        if t["type"] == 8 and len(b) >= 2 and b[0] >> 4 == 10 and b[1] == 0:
            t["body"] = b[:2] + config
    open(path, "wb").write(write_flv(header, tags))


def set_avc_profile(args):
    path, profile = args[0], int(args[1])
    data = bytearray(open(path, "rb").read())
    _, tags = read_tags(bytes(data))
    for t in tags:
        b = t["body"]
        if t["type"] != 9 or len(b) < 11 or b[0] & 15 != 7 or b[1] != 0:
            continue
        record = t["pos"] + 11 + 5  # after the frame/codec byte, packet type, composition time
        data[record + 1] = profile
        pos = record + 6
        for _ in range(data[record + 5] & 31):
            size = int.from_bytes(data[pos:pos + 2], "big")
            data[pos + 3] = profile  # after the 16-bit length and the NAL header
            pos += 2 + size
    open(path, "wb").write(bytes(data))


def main():
    commands = {"set-aac-config": set_aac_config, "set-avc-profile": set_avc_profile, "join": join, "set-duration": set_duration,
                "end-at": end_at,
                "drop-filepositions": drop_filepositions, "mux-mp3": mux_mp3, "index": index,
                "pin-creationdate": pin_creationdate}
    if len(sys.argv) < 2 or sys.argv[1] not in commands:
        sys.exit(__doc__)
    commands[sys.argv[1]](sys.argv[2:])


if __name__ == "__main__":
    main()
