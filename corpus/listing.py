#!/usr/bin/env python3
"""Turns the JSON that ffprobe and flvmeta print into the compact CSV
listings committed beside each fixture. Values are copied as the tools
report them; nothing here interprets the FLV file itself.

  listing.py streams  < ffprobe -show_streams -show_data -of json
  listing.py packets  < ffprobe -show_packets -show_data_hash MD5 -of json
  listing.py tags     < flvmeta --full-dump --json
  listing.py meta     < flvmeta --dump --json
  listing.py buffers  < gst-launch-1.0 -v ... flvdemux name=d d.audio ! fakesink name=audio
                        silent=false ... (the sinks named audio and video)
"""
import json
import re
import sys


def hexdump_to_hex(dump):
    # ffprobe prints data as "00000000: 0164 001e ...  ascii" lines.
    out = []
    for line in dump.splitlines():
        m = re.match(r"^[0-9a-f]{8}: ((?:[0-9a-f]{2,4} ?)+)", line)
        if m:
            out.append(m.group(1).replace(" ", ""))
    return "".join(out)


def field(d, key):
    v = d.get(key, "")
    return "" if v is None else str(v)


def streams(doc):
    print("index,codec_type,codec_name,profile,width,height,coded_width,coded_height,"
          "field_order,sample_rate,channels,bits_per_sample,extradata")
    for s in doc.get("streams", []):
        row = [field(s, k) for k in ("index", "codec_type", "codec_name", "profile", "width",
                                     "height", "coded_width", "coded_height", "field_order",
                                     "sample_rate", "channels", "bits_per_sample")]
        row.append(hexdump_to_hex(s.get("extradata", "")))
        print(",".join(r.replace(",", ";") for r in row))


def packets(doc):
    print("stream_index,codec_type,dts,pts,size,pos,flags,md5")
    for p in doc.get("packets", []):
        md5 = field(p, "data_hash")
        if md5.startswith("MD5:"):
            md5 = md5[4:]
        print(",".join([field(p, "stream_index"), field(p, "codec_type"), field(p, "dts"),
                        field(p, "pts"), field(p, "size"), field(p, "pos"), field(p, "flags"),
                        md5]))


def tags(doc):
    # offset is the tag header's position, as flvmeta reports it.
    print("offset,type,timestamp,data_size,codec,frame_type,packet_type,composition_time,"
          "rate,sample_size,channels")
    for t in doc.get("tags", []):
        v = t.get("videoData") or {}
        a = t.get("audioData") or {}
        avc = v.get("AVCData") or {}
        aac = a.get("AACData") or {}
        row = [field(t, "offset"), field(t, "type"), field(t, "timestamp"), field(t, "dataSize"),
               field(v, "codecID") or field(a, "format"), field(v, "frameType"),
               field(avc, "packetType") or field(aac, "packetType"),
               field(avc, "compositionTimeOffset"), field(a, "rate"), field(a, "size"),
               field(a, "type")]
        print(",".join(r.replace(",", ";") for r in row))


def scalar(v):
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, float):
        return repr(v)
    return str(v).replace("\n", " ")


def meta(doc, prefix=""):
    if not prefix:
        print("key,value")
    for k, v in doc.items():
        name = prefix + k
        if isinstance(v, dict):
            meta(v, name + ".")
        elif isinstance(v, list):
            print(name + "," + " ".join(scalar(x) for x in v))
        else:
            print(name + "," + scalar(v))


def gst_time_ms(text):
    # GStreamer prints times as H:MM:SS.NNNNNNNNN, or "none".
    m = re.match(r"^(\d+):(\d\d):(\d\d)\.(\d{9})$", text)
    if not m:
        return ""
    h, mi, s, ns = (int(g) for g in m.groups())
    return str(((h * 60 + mi) * 60 + s) * 1000 + ns // 1000000)


def buffers(text):
    # One row per buffer a fakesink received, in the order they arrived.
    print("codec_type,size,dts,pts")
    for m in re.finditer(r"chain +\*+ \((audio|video):sink\) \((\d+) bytes, dts: (\S+), "
                         r"pts: (\S+),", text):
        print(",".join([m.group(1), m.group(2), gst_time_ms(m.group(3)),
                        gst_time_ms(m.group(4))]))


def main():
    kind = sys.argv[1]
    text = sys.stdin.read()
    if kind == "buffers":
        buffers(text)
        return
    doc = json.loads(text) if text.strip() else {}
    {"streams": streams, "packets": packets, "tags": tags, "meta": meta}[kind](doc)


if __name__ == "__main__":
    main()
