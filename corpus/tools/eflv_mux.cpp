// eflv_mux: writes an Enhanced FLV file (or one in the legacy CodecID 12/13
// convention) from the packet lists of encoded sources, with the tests' own
// FLV writer. No tool on the build machines writes these streams, so the
// corpus script encodes sources with ffmpeg, lists their packets with
// ffprobe (corpus/enhanced.py) and muxes them here.
//
//   eflv_mux OUT.flv [options] TRACK...
//   TRACK             KIND:CODEC:TRACK_ID:LIST
//                     KIND video or audio; CODEC a FourCC (hvc1, avc1, av01,
//                     vp09, vp08, vvc1, mp4a, Opus, fLaC, ac-3, ec-3, .mp3) or
//                     a legacy number (video 7, 12, 13; audio 10)
//   --video-layout L  single | onetrack | many | manycodecs | mixed
//   --audio-layout L  (single: no multitrack prefix; mixed: track 0 without
//                     one and the others in OneTrack tags, as OBS writes)
//   --spread          one track per tag in the many layouts
//   --index           a keyframe index in onMetaData (default video track)
//   --color-info      a Metadata packet (colorInfo) before each video
//                     SequenceStart
//   --sequence-end    SequenceEnd after the last packet of each FourCC track
//   --no-frames-x     CodedFrames even when the composition time is 0
//   --positions FILE  where each packet's payload went (for the references)
//
// A packet list (written by corpus/enhanced.py) is text: header lines
// "KEY VALUE" (kind, codec_name, config HEX, width, height, frame_rate,
// sample_rate, channels, duration_ms, bit_depth, primaries, transfer,
// matrix), then one line per packet in decode order:
//   p DTS_MS NANO_NS CTS_MS KEY(0|1) HEX
// and, before a packet, a line that changes the configuration there: a
// SequenceStart with these bytes goes out in a tag of its own at that
// packet's time, before it:
//   c HEX
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/flv_writer.h"

using flvtest::AmfProperty;
using flvtest::Bytes;
using flvtest::FlvWriter;
using flvtest::ModEx;
using flvtest::Multitrack;
using flvtest::TrackPart;

namespace {

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "eflv_mux: %s\n", message.c_str());
  std::exit(1);
}

Bytes from_hex(const std::string& hex) {
  if (hex == "-") return {};
  if (hex.size() % 2) fail("odd hex length");
  Bytes out(hex.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = uint8_t(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  }
  return out;
}

struct Packet {
  uint32_t dts_ms = 0;
  uint32_t nano_ns = 0;
  int32_t cts_ms = 0;
  bool key = false;
  Bytes data;
  Bytes new_config;  // a SequenceStart before this packet (none when empty)
};

struct Track {
  bool video = false;
  std::string codec;  // FourCC text or legacy number
  uint32_t fourcc = 0;
  int legacy_id = -1;
  uint8_t track_id = 0;
  std::map<std::string, std::string> header;
  Bytes config;
  std::vector<Packet> packets;

  bool enhanced() const { return legacy_id < 0; }
  double number(const std::string& key) const {
    auto it = header.find(key);
    return it == header.end() ? 0 : std::strtod(it->second.c_str(), nullptr);
  }
  // onMetaData's codec id: the FourCC value, or the legacy number.
  double codec_id() const { return enhanced() ? double(fourcc) : double(legacy_id); }
};

Track read_track(const std::string& track_arg) {
  Track t;
  std::vector<std::string> parts;
  std::stringstream ss(track_arg);
  std::string part;
  while (std::getline(ss, part, ':')) parts.push_back(part);
  if (parts.size() != 4) fail("track argument KIND:CODEC:TRACK_ID:LIST expected: " + track_arg);
  t.video = parts[0] == "video";
  if (!t.video && parts[0] != "audio") fail("unknown kind " + parts[0]);
  t.codec = parts[1];
  if (t.codec.size() == 4 && !std::isdigit(uint8_t(t.codec[0]))) {
    t.fourcc = uint32_t(uint8_t(t.codec[0])) << 24 | uint32_t(uint8_t(t.codec[1])) << 16 |
               uint32_t(uint8_t(t.codec[2])) << 8 | uint32_t(uint8_t(t.codec[3]));
  } else {
    t.legacy_id = std::stoi(t.codec);
  }
  t.track_id = uint8_t(std::stoi(parts[2]));

  std::ifstream in(parts[3]);
  if (!in) fail("cannot read " + parts[3]);
  std::string line;
  Bytes pending_config;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    std::string key;
    ls >> key;
    if (key == "c") {
      std::string hex;
      ls >> hex;
      pending_config = from_hex(hex);
      if (pending_config.empty()) fail("empty configuration change in " + parts[3]);
    } else if (key == "p") {
      Packet p;
      int key_flag = 0;
      std::string hex;
      ls >> p.dts_ms >> p.nano_ns >> p.cts_ms >> key_flag >> hex;
      if (!ls) fail("bad packet line in " + parts[3]);
      p.key = key_flag != 0;
      p.data = from_hex(hex);
      p.new_config = std::move(pending_config);
      pending_config.clear();
      t.packets.push_back(std::move(p));
    } else {
      std::string value;
      ls >> value;
      t.header[key] = value;
    }
  }
  t.config = from_hex(t.header.count("config") ? t.header["config"] : "-");
  return t;
}

enum class Layout { Single, OneTrack, Many, ManyCodecs, Mixed };

Layout parse_layout(const std::string& s) {
  if (s == "single") return Layout::Single;
  if (s == "onetrack") return Layout::OneTrack;
  if (s == "many") return Layout::Many;
  if (s == "manycodecs") return Layout::ManyCodecs;
  if (s == "mixed") return Layout::Mixed;
  fail("unknown layout " + s);
}

struct Options {
  std::string out;
  Layout video_layout = Layout::Single;
  Layout audio_layout = Layout::Single;
  bool spread = false;
  bool index = false;
  bool color_info = false;
  bool sequence_end = false;
  bool frames_x = true;
  std::string positions;
};

// Packet types shared by the tracks of one tag.
enum class Kind { SequenceStart, Frames, FramesX, SequenceEnd };

// One part of a tag: a packet of a track (or its configuration, or its end).
struct Item {
  size_t track = 0;
  long packet = -1;  // -1: not a coded frame
  Kind kind = Kind::Frames;
  long changed_by = -1;  // a SequenceStart: the packet whose new configuration it carries
};

// Where a packet's payload went in the file.
struct Position {
  size_t track;
  size_t packet;
  uint64_t tag_pos;
  uint64_t payload_pos;
};

class Muxer {
 public:
  Muxer(std::vector<Track> tracks, Options options)
      : tracks_(std::move(tracks)), o_(std::move(options)) {
    for (size_t i = 0; i < tracks_.size(); ++i) {
      const Track& t = tracks_[i];
      if (t.video ? video_default_ < 0 || t.track_id < tracks_[size_t(video_default_)].track_id
                  : audio_default_ < 0 || t.track_id < tracks_[size_t(audio_default_)].track_id) {
        (t.video ? video_default_ : audio_default_) = long(i);
      }
      if (!t.enhanced() && layout(t) != Layout::Single) fail("legacy codecs have no multitrack");
    }
  }

  // Writes the stream twice: the first pass finds the positions the index
  // and the file size name; onMetaData has the same size in both.
  Bytes write() {
    Bytes first = write_pass();
    keyframe_pos_ = pass_keyframe_pos_;
    file_size_ = first.size();
    Bytes second = write_pass();
    if (second.size() != first.size()) fail("the two passes differ in size");
    return second;
  }

  const std::vector<Position>& positions() const { return positions_; }

 private:
  Layout layout(const Track& t) const { return t.video ? o_.video_layout : o_.audio_layout; }

  Bytes metadata() const {
    std::vector<AmfProperty> props;
    double duration_ms = 0;
    for (const Track& t : tracks_) duration_ms = std::max(duration_ms, t.number("duration_ms"));
    props.push_back({"duration", flvtest::amf_number(duration_ms / 1000)});
    if (video_default_ >= 0) {
      const Track& v = tracks_[size_t(video_default_)];
      props.push_back({"width", flvtest::amf_number(v.number("width"))});
      props.push_back({"height", flvtest::amf_number(v.number("height"))});
      props.push_back({"framerate", flvtest::amf_number(v.number("frame_rate"))});
      props.push_back({"videocodecid", flvtest::amf_number(v.codec_id())});
    }
    if (audio_default_ >= 0) {
      const Track& a = tracks_[size_t(audio_default_)];
      props.push_back({"audiosamplerate", flvtest::amf_number(a.number("sample_rate"))});
      props.push_back({"audiosamplesize", flvtest::amf_number(16)});
      props.push_back({"stereo", flvtest::amf_bool(a.number("channels") == 2)});
      props.push_back({"audiocodecid", flvtest::amf_number(a.codec_id())});
    }
    std::vector<flvtest::TrackInfo> video_map, audio_map;
    for (size_t i = 0; i < tracks_.size(); ++i) {
      const Track& t = tracks_[i];
      if (long(i) == video_default_ || long(i) == audio_default_) continue;
      if (t.video) {
        video_map.push_back({t.track_id,
                             {{"width", flvtest::amf_number(t.number("width"))},
                              {"height", flvtest::amf_number(t.number("height"))},
                              {"videocodecid", flvtest::amf_number(t.codec_id())}}});
      } else {
        audio_map.push_back({t.track_id,
                             {{"channels", flvtest::amf_number(t.number("channels"))},
                              {"samplerate", flvtest::amf_number(t.number("sample_rate"))},
                              {"audiocodecid", flvtest::amf_number(t.codec_id())}}});
      }
    }
    if (!video_map.empty()) {
      props.push_back({"videoTrackIdInfoMap", flvtest::track_id_info_map(video_map)});
    }
    if (!audio_map.empty()) {
      props.push_back({"audioTrackIdInfoMap", flvtest::track_id_info_map(audio_map)});
    }
    props.push_back({"filesize", flvtest::amf_number(double(file_size_))});
    if (o_.index && video_default_ >= 0) {
      // As ffmpeg writes it: the tag header position of each keyframe of
      // the default video track and its time in seconds.
      std::vector<double> positions, times;
      const Track& v = tracks_[size_t(video_default_)];
      size_t k = 0;
      for (const Packet& p : v.packets) {
        if (!p.key) continue;
        positions.push_back(k < keyframe_pos_.size() ? double(keyframe_pos_[k]) : 0);
        times.push_back(p.dts_ms / 1000.0);
        ++k;
      }
      props.push_back({"keyframes", flvtest::keyframes_object(positions, times)});
    }
    return flvtest::on_metadata(props);
  }

  // The bytes of one track's part: the SI24 and frame, or the record.
  Bytes payload(const Item& item) const {
    const Track& t = tracks_[item.track];
    switch (item.kind) {
      case Kind::SequenceStart:
        return item.changed_by >= 0 ? t.packets[size_t(item.changed_by)].new_config : t.config;
      case Kind::SequenceEnd:
        return {};
      case Kind::FramesX:
        return t.packets[size_t(item.packet)].data;
      case Kind::Frames: {
        const Packet& p = t.packets[size_t(item.packet)];
        return t.video ? flvtest::ex_coded_frames(t.fourcc, p.cts_ms, p.data) : p.data;
      }
    }
    return {};
  }

  // Offset of the packet data inside the part `payload` returns.
  size_t data_offset(const Item& item) const {
    const Track& t = tracks_[item.track];
    return item.kind == Kind::Frames && t.video && flvtest::fourcc_has_composition_time(t.fourcc)
               ? 3
               : 0;
  }

  static uint8_t video_packet_type(Kind k) {
    using flvtest::VideoPacket;
    switch (k) {
      case Kind::SequenceStart:
        return uint8_t(VideoPacket::SequenceStart);
      case Kind::Frames:
        return uint8_t(VideoPacket::CodedFrames);
      case Kind::FramesX:
        return uint8_t(VideoPacket::CodedFramesX);
      case Kind::SequenceEnd:
        return uint8_t(VideoPacket::SequenceEnd);
    }
    return 0;
  }
  static uint8_t audio_packet_type(Kind k) {
    using flvtest::AudioPacket;
    switch (k) {
      case Kind::SequenceStart:
        return uint8_t(AudioPacket::SequenceStart);
      case Kind::SequenceEnd:
        return uint8_t(AudioPacket::SequenceEnd);
      default:
        return uint8_t(AudioPacket::CodedFrames);
    }
  }

  // Writes one tag holding `items` (all of one kind, one timestamp, one
  // frame type and one packet type); records where each packet went.
  void write_tag(FlvWriter& w, uint32_t ts, const std::vector<Item>& items, uint32_t nano_ns) {
    const Track& first = tracks_[items[0].track];
    const bool key = items[0].packet < 0 || first.packets[size_t(items[0].packet)].key;
    std::vector<ModEx> modex;
    if (nano_ns != 0) modex.push_back(flvtest::nano_offset(nano_ns));

    Bytes body;
    std::vector<size_t> data_at;  // offset in body of each item's packet data
    if (!first.enhanced()) {
      const Bytes data = payload(items[0]);
      if (first.video) {
        const Packet* p = items[0].packet >= 0 ? &first.packets[size_t(items[0].packet)] : nullptr;
        body = {uint8_t((key ? 0x10 : 0x20) | first.legacy_id),
                uint8_t(items[0].kind == Kind::SequenceStart ? 0 : 1)};
        body = flvtest::concat({body, flvtest::si24(p ? p->cts_ms : 0), data});
        data_at.push_back(5);
      } else {
        // AAC as ffmpeg marks it: 44 kHz, 16 bits, stereo (the AAC
        // configuration has the real values).
        body = flvtest::concat(
            {Bytes{0xAF, uint8_t(items[0].kind == Kind::SequenceStart ? 0 : 1)}, data});
        data_at.push_back(2);
      }
    } else {
      const Layout l = layout(first);
      const bool multitrack = l == Layout::OneTrack || l == Layout::Many ||
                              l == Layout::ManyCodecs ||
                              (l == Layout::Mixed && first.track_id != 0);
      const uint8_t frame_type = key ? flvtest::kFrameKey : flvtest::kFrameInter;
      if (!multitrack) {
        const Bytes lead =
            first.video
                ? flvtest::ex_video_lead(
                      frame_type, flvtest::VideoPacket(video_packet_type(items[0].kind)), modex)
                : flvtest::ex_audio_lead(flvtest::AudioPacket(audio_packet_type(items[0].kind)),
                                         modex);
        body = flvtest::concat({lead, flvtest::fourcc_bytes(first.fourcc)});
        data_at.push_back(body.size() + data_offset(items[0]));
        body = flvtest::concat({body, payload(items[0])});
      } else {
        const Multitrack type = l == Layout::Many         ? Multitrack::ManyTracks
                                : l == Layout::ManyCodecs ? Multitrack::ManyTracksManyCodecs
                                                          : Multitrack::OneTrack;
        std::vector<TrackPart> parts;
        for (const Item& item : items) {
          const Track& t = tracks_[item.track];
          parts.push_back({t.track_id, t.fourcc, payload(item)});
        }
        body = first.video
                   ? flvtest::ex_video_multitrack(
                         frame_type, type, flvtest::VideoPacket(video_packet_type(items[0].kind)),
                         first.fourcc, parts, modex)
                   : flvtest::ex_audio_multitrack(
                         type, flvtest::AudioPacket(audio_packet_type(items[0].kind)), first.fourcc,
                         parts, modex);
        // Walk the layout back: each part ends where the next begins.
        size_t end = body.size();
        std::vector<size_t> starts(items.size());
        for (size_t i = items.size(); i-- > 0;) {
          end -= parts[i].payload.size();
          starts[i] = end;
          end -= 1 + (type == Multitrack::OneTrack ? 0 : 3) +
                 (type == Multitrack::ManyTracksManyCodecs ? 4 : 0);
        }
        for (size_t i = 0; i < items.size(); ++i)
          data_at.push_back(starts[i] + data_offset(items[i]));
      }
    }
    const uint64_t tag_unit = first.video ? w.video_body(ts, body) : w.audio_body(ts, body);
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i].packet < 0) continue;
      const uint64_t tag_pos = tag_unit + 4;  // after PreviousTagSize
      positions_.push_back(
          {items[i].track, size_t(items[i].packet), tag_pos, tag_pos + 11 + data_at[i]});
      if (long(items[i].track) == video_default_ &&
          tracks_[items[i].track].packets[size_t(items[i].packet)].key) {
        pass_keyframe_pos_.push_back(tag_pos);
      }
    }
  }

  // Whether `b` may share a tag with the items of `group`.
  bool joins(const std::vector<Item>& group, const Item& b) const {
    const Track& ta = tracks_[group[0].track];
    const Track& tb = tracks_[b.track];
    const Layout l = layout(ta);
    if (o_.spread || ta.video != tb.video || (l != Layout::Many && l != Layout::ManyCodecs)) {
      return false;
    }
    if (group[0].kind != b.kind) return false;
    for (const Item& g : group) {
      if (g.track == b.track) return false;
    }
    if (b.packet < 0) return true;
    const Packet& pa = ta.packets[size_t(group[0].packet)];
    const Packet& pb = tb.packets[size_t(b.packet)];
    return pa.dts_ms == pb.dts_ms && pa.nano_ns == pb.nano_ns && pa.key == pb.key;
  }

  Kind frame_kind(const Track& t, const Packet& p) const {
    if (t.video && o_.frames_x && flvtest::fourcc_has_composition_time(t.fourcc) && p.cts_ms == 0) {
      return Kind::FramesX;
    }
    return Kind::Frames;
  }

  Bytes write_pass() {
    positions_.clear();
    pass_keyframe_pos_.clear();
    uint8_t flags = 0;
    for (const Track& t : tracks_) flags |= t.video ? 0x01 : 0x04;
    FlvWriter w(flags);
    w.script(metadata());

    // Configurations first, at time 0: video then audio, as the tracks come.
    for (bool video : {true, false}) {
      std::vector<Item> group;
      auto flush = [&] {
        if (!group.empty()) write_tag(w, 0, group, 0);
        group.clear();
      };
      for (size_t i = 0; i < tracks_.size(); ++i) {
        const Track& t = tracks_[i];
        if (t.video != video || t.config.empty()) continue;
        if (video && o_.color_info && t.enhanced()) {
          flush();
          write_color_info(w, t);
        }
        Item item{i, -1, Kind::SequenceStart};
        if (!group.empty() && !joins(group, item)) flush();
        group.push_back(item);
      }
      flush();
    }

    // Then every packet by decode time; equal times keep the track order.
    struct Event {
      uint32_t dts_ms;
      uint32_t nano_ns;
      size_t track;
      size_t packet;
    };
    std::vector<Event> events;
    for (size_t i = 0; i < tracks_.size(); ++i) {
      for (size_t k = 0; k < tracks_[i].packets.size(); ++k) {
        const Packet& p = tracks_[i].packets[k];
        events.push_back({p.dts_ms, p.nano_ns, i, k});
      }
    }
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
      return a.dts_ms != b.dts_ms ? a.dts_ms < b.dts_ms : a.nano_ns < b.nano_ns;
    });
    std::vector<Item> group;
    uint32_t group_ts = 0, group_nano = 0;
    for (const Event& e : events) {
      const Track& t = tracks_[e.track];
      if (!t.packets[e.packet].new_config.empty()) {
        // The new configuration in a tag of its own, before the packet.
        if (!group.empty()) write_tag(w, group_ts, group, group_nano);
        group.clear();
        const Packet& p = t.packets[e.packet];
        write_tag(w, p.dts_ms, {Item{e.track, -1, Kind::SequenceStart, long(e.packet)}}, p.nano_ns);
      }
      Item item{e.track, long(e.packet), frame_kind(t, t.packets[e.packet])};
      if (!group.empty() && !joins(group, item)) {
        write_tag(w, group_ts, group, group_nano);
        group.clear();
      }
      if (group.empty()) {
        group_ts = e.dts_ms;
        group_nano = e.nano_ns;
      }
      group.push_back(item);
    }
    if (!group.empty()) write_tag(w, group_ts, group, group_nano);

    if (o_.sequence_end) {
      uint32_t last = events.empty() ? 0 : events.back().dts_ms;
      for (size_t i = 0; i < tracks_.size(); ++i) {
        if (tracks_[i].enhanced()) write_tag(w, last, {Item{i, -1, Kind::SequenceEnd}}, 0);
      }
    }
    return w.finish();
  }

  // colorInfo from the source's colour description (H.273 numbers).
  void write_color_info(FlvWriter& w, const Track& t) {
    Bytes amf =
        flvtest::color_info({{"bitDepth", flvtest::amf_number(t.number("bit_depth"))},
                             {"colorPrimaries", flvtest::amf_number(t.number("primaries"))},
                             {"transferCharacteristics", flvtest::amf_number(t.number("transfer"))},
                             {"matrixCoefficients", flvtest::amf_number(t.number("matrix"))}});
    if (layout(t) == Layout::Single || (layout(t) == Layout::Mixed && t.track_id == 0)) {
      w.ex_video_metadata(0, t.fourcc, amf);
    } else {
      const Multitrack type = layout(t) == Layout::ManyCodecs ? Multitrack::ManyTracksManyCodecs
                              : layout(t) == Layout::Many     ? Multitrack::ManyTracks
                                                              : Multitrack::OneTrack;
      w.video_body(
          0, flvtest::ex_video_multitrack(flvtest::kFrameKey, type, flvtest::VideoPacket::Metadata,
                                          t.fourcc, {{t.track_id, t.fourcc, amf}}));
    }
  }

  std::vector<Track> tracks_;
  Options o_;
  long video_default_ = -1, audio_default_ = -1;  // trackId 0, else the lowest
  std::vector<uint64_t> keyframe_pos_, pass_keyframe_pos_;
  uint64_t file_size_ = 0;
  std::vector<Position> positions_;
};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::vector<Track> tracks;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) fail(a + " needs a value");
      return argv[++i];
    };
    if (a == "--video-layout") {
      o.video_layout = parse_layout(value());
    } else if (a == "--audio-layout") {
      o.audio_layout = parse_layout(value());
    } else if (a == "--spread") {
      o.spread = true;
    } else if (a == "--index") {
      o.index = true;
    } else if (a == "--color-info") {
      o.color_info = true;
    } else if (a == "--sequence-end") {
      o.sequence_end = true;
    } else if (a == "--no-frames-x") {
      o.frames_x = false;
    } else if (a == "--positions") {
      o.positions = value();
    } else if (a.rfind("--", 0) == 0) {
      fail("unknown option " + a);
    } else if (o.out.empty()) {
      o.out = a;
    } else {
      tracks.push_back(read_track(a));
    }
  }
  if (o.out.empty() || tracks.empty()) fail("usage: eflv_mux OUT.flv [options] TRACK...");

  const std::string out_path = o.out, positions_path = o.positions;
  Muxer muxer(std::move(tracks), std::move(o));
  const Bytes file = muxer.write();
  std::ofstream out(out_path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  if (!out) fail("cannot write " + out_path);
  if (!positions_path.empty()) {
    // One line a packet: the track's place on the command line, the
    // packet's index in its list, the tag header's and the payload's offset.
    std::ofstream pos(positions_path);
    for (const Position& p : muxer.positions()) {
      pos << p.track << ' ' << p.packet << ' ' << p.tag_pos << ' ' << p.payload_pos << '\n';
    }
    if (!pos) fail("cannot write " + positions_path);
  }
  return 0;
}
