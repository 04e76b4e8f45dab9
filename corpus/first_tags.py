#!/usr/bin/env python3
"""Tag-level edits for the fixtures of make_first_tags.sh, on whole FLV tags
of files other tools wrote (the payloads stay as the encoders wrote them).

  first_tags.py late-config FILE
      Moves each track's sequence header (AAC AudioSpecificConfig, AVC
      configuration record) to just before that track's first frame, with
      the frame's time: what a live publisher sends when it adds a track
      late, and what a recording of it holds (ffmpeg and GStreamer write
      every sequence header at time 0, before the first tag of any track).
  first_tags.py set-number FILE NAME VALUE
      Overwrites the onMetaData number NAME in place (nothing moves).
"""
import struct
import sys

from realworld import amf_key, read_tags, write_flv


def is_config(tag):
    body = tag["body"]
    if tag["type"] == 8:
        return len(body) >= 2 and body[0] >> 4 == 10 and body[1] == 0
    if tag["type"] == 9:
        return len(body) >= 2 and body[0] & 15 == 7 and body[1] == 0
    return False


def late_config(args):
    path = args[0]
    header, tags = read_tags(open(path, "rb").read())
    configs = {t["type"]: t for t in tags if is_config(t)}
    out = []
    for t in tags:
        if is_config(t):
            continue
        config = configs.pop(t["type"], None)
        if config is not None:
            out.append(dict(config, ts=t["ts"]))
        out.append(t)
    open(path, "wb").write(write_flv(header, out))


def set_number(args):
    path, name, value = args[0], args[1], float(args[2])
    data = bytearray(open(path, "rb").read())
    at = amf_key(data, name)
    if data[at] != 0:
        sys.exit(f"{name} is not a number")
    data[at + 1:at + 9] = struct.pack(">d", value)
    open(path, "wb").write(bytes(data))


def main():
    commands = {"late-config": late_config, "set-number": set_number}
    if len(sys.argv) < 2 or sys.argv[1] not in commands:
        sys.exit(__doc__)
    commands[sys.argv[1]](sys.argv[2:])


if __name__ == "__main__":
    main()
