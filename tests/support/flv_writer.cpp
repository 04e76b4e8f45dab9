/*
 * Builds the byte strings that FLV test streams are made of, from big-endian integers up to whole
 * tags. Free functions return a Bytes value for one AMF value, codec configuration or Enhanced FLV
 * body, and larger ones are made by joining smaller ones. FlvWriter appends finished bodies to one
 * growing buffer, and its audio and video methods pass through tag(), which frames the body and
 * remembers its size for the field that precedes the next tag. Arguments are mostly written as
 * given, with fields cut to their width, so callers can also make streams that contradict
 * themselves. Call finish() last to get the bytes with the closing size field.
 */
#include "support/flv_writer.h"

#include <cstring>
#include <string>

namespace flvtest {

// Keeps the low 8 bits only. The wider writers rely on this: they pass shifted values unmasked, so
// put_u24 of 0x123456 pushes 0x12, then hands the whole value to put_u16, which adds 0x34 and
// 0x56.
void put_u8(Bytes& b, uint32_t v) { b.push_back(static_cast<uint8_t>(v)); }
void put_u16(Bytes& b, uint32_t v) {
  put_u8(b, v >> 8);
  put_u8(b, v);
}
void put_u24(Bytes& b, uint32_t v) {
  put_u8(b, v >> 16);
  put_u16(b, v);
}
void put_u32(Bytes& b, uint32_t v) {
  put_u8(b, v >> 24);
  put_u24(b, v);
}

Bytes concat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

static void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// Type marker 0, then the IEEE 754 bits with the high byte first, so 1.0 becomes 00 3F F0 and six
// zero bytes.
Bytes amf_number(double value) {
  Bytes b{0};
  uint64_t bits;
  std::memcpy(&bits, &value, 8);
  put_u32(b, static_cast<uint32_t>(bits >> 32));
  put_u32(b, static_cast<uint32_t>(bits));
  return b;
}

Bytes amf_bool(bool value) { return Bytes{1, static_cast<uint8_t>(value ? 1 : 0)}; }

// A bare name has a 16-bit length and no type marker, as property keys need; amf_string puts
// marker 2 in front for use as a value. The length wraps at 65536 while the text is still copied
// in full.
Bytes amf_name(const std::string& name) {
  Bytes b(2 + name.size());
  b[0] = static_cast<uint8_t>(name.size() >> 8);
  b[1] = static_cast<uint8_t>(name.size());
  std::memcpy(b.data() + 2, name.data(), name.size());
  return b;
}

Bytes amf_string(const std::string& value) {
  Bytes b{2};
  append(b, amf_name(value));
  return b;
}

Bytes amf_null() { return Bytes{5}; }

// A date has the layout of a number with another marker, so the number's first byte is overwritten
// and the time zone added as two's complement.
Bytes amf_date(double ms, int16_t tz) {
  Bytes b = amf_number(ms);
  b[0] = 11;
  put_u16(b, static_cast<uint16_t>(tz));
  return b;
}

// Each element must already carry its own type marker, since only the count is written before
// them.
Bytes amf_strict_array(const std::vector<Bytes>& values) {
  Bytes b{10};
  put_u32(b, static_cast<uint32_t>(values.size()));
  for (const Bytes& v : values) append(b, v);
  return b;
}

Bytes amf_strict_numbers(const std::vector<double>& values) {
  std::vector<Bytes> v;
  v.reserve(values.size());
  for (double x : values) v.push_back(amf_number(x));
  return amf_strict_array(v);
}

// Body shared by objects and ECMA arrays: bare names, each followed by an encoded value.
static Bytes properties(const std::vector<AmfProperty>& props, bool end_marker) {
  Bytes b;
  for (const AmfProperty& p : props) {
    append(b, amf_name(p.name));
    append(b, p.value);
  }
  // An empty name followed by 9 closes the list. Without it the reader finds no end to the
  // properties, which lets a caller build an unterminated object.
  if (end_marker) append(b, Bytes{0, 0, 9});
  return b;
}

Bytes amf_object(const std::vector<AmfProperty>& props, bool end_marker) {
  Bytes b{3};
  append(b, properties(props, end_marker));
  return b;
}

// Unlike an object, it states a property count ahead of the list, and can still have the end
// marker after it.
Bytes amf_ecma_array(const std::vector<AmfProperty>& props, bool end_marker) {
  Bytes b{8};
  put_u32(b, static_cast<uint32_t>(props.size()));
  append(b, properties(props, end_marker));
  return b;
}

Bytes on_metadata(const std::vector<AmfProperty>& props) {
  return concat({amf_string("onMetaData"), amf_ecma_array(props)});
}

Bytes keyframes_object(const std::vector<double>& filepositions, const std::vector<double>& times) {
  return amf_object(
      {{"filepositions", amf_strict_numbers(filepositions)}, {"times", amf_strict_numbers(times)}});
}

// Packs 5 bits of object type, 4 of frequency index and 4 of channels, leaving the low 3 bits
// zero. For 2, 4, 2 this is 0x1000 | 0x200 | 0x10 = 0x1210, written as 12 10. A frequency index or
// channel count above 15 would spill into the field to its left.
Bytes aac_config(uint8_t object_type, uint8_t freq_index, uint8_t channels) {
  uint32_t bits =
      (uint32_t{object_type} << 11) | (uint32_t{freq_index} << 7) | (uint32_t{channels} << 3);
  return Bytes{static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
}

Bytes avc_config(const std::vector<Bytes>& sps, const std::vector<Bytes>& pps,
                 uint8_t nal_length_size) {
  Bytes b{1};
  // Profile and level are copied from bytes 1 and 3 of the first SPS, after its NAL header byte,
  // so the record agrees with it. A missing or too short SPS falls back to 66 and 31, which keeps
  // the record buildable without parameter sets.
  uint8_t profile = sps.empty() || sps[0].size() < 2 ? 66 : sps[0][1];
  b.push_back(profile);
  b.push_back(0xC0);
  b.push_back(sps.empty() || sps[0].size() < 4 ? 31 : sps[0][3]);
  // The low two bits hold the length size minus one under six set bits: 4 gives 0xFF, 2 gives
  // 0xFD. It must match the length_size given to nal_payload for the frames.
  b.push_back(static_cast<uint8_t>(0xFC | ((nal_length_size - 1) & 3)));
  // Only five bits hold the SPS count, below three set bits, so one SPS gives 0xE1. The PPS count
  // further down has a whole byte.
  b.push_back(static_cast<uint8_t>(0xE0 | (sps.size() & 31)));
  for (const Bytes& s : sps) {
    put_u16(b, static_cast<uint32_t>(s.size()));
    append(b, s);
  }
  b.push_back(static_cast<uint8_t>(pps.size()));
  for (const Bytes& s : pps) {
    put_u16(b, static_cast<uint32_t>(s.size()));
    append(b, s);
  }
  return b;
}

// Baseline, pic_order_cnt_type 2, 80 x 45 macroblocks, frame_mbs_only.
Bytes sps_1280x720() { return Bytes{0x67, 0x42, 0xC0, 0x1F, 0xDA, 0x01, 0x40, 0x16, 0xE4}; }

Bytes pps_small() { return Bytes{0x68, 0xCE, 0x3C, 0x80}; }

Bytes nal_payload(const std::vector<Bytes>& units, uint8_t length_size) {
  Bytes b;
  for (const Bytes& u : units) {
    uint32_t n = static_cast<uint32_t>(u.size());
    // Writes the length high byte first in length_size bytes: 300 in two bytes is 01 2C. A unit
    // too long for the field loses its high bits.
    for (int i = length_size - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(n >> (8 * i)));
    append(b, u);
  }
  return b;
}

// ---- Enhanced FLV ----

bool fourcc_has_composition_time(uint32_t video_fourcc) {
  return video_fourcc == kFourCcAvc || video_fourcc == kFourCcHevc || video_fourcc == kFourCcVvc;
}

Bytes fourcc_bytes(uint32_t code) {
  Bytes b;
  put_u32(b, code);
  return b;
}

// Masking the two's complement form keeps negative offsets right in 24 bits: -40 becomes FF FF D8.
Bytes si24(int32_t value) {
  Bytes b;
  put_u24(b, static_cast<uint32_t>(value) & 0xFFFFFF);
  return b;
}

// The data is always three bytes, so wide_size changes only how modex_block writes their size: 02
// normally, FF 00 02 when wide.
ModEx nano_offset(uint32_t nanoseconds, bool wide_size) {
  ModEx block;
  put_u24(block.data, nanoseconds);
  block.type = kModExTimestampOffsetNano;
  block.wide_size = wide_size;
  return block;
}

Bytes modex_block(const ModEx& block, uint8_t next_packet_type) {
  Bytes b;
  // The size field holds size - 1; 0xFF escapes to a UI16 of size - 1.
  const size_t size = block.data.size();
  // Empty data (not a valid block) writes a size of 1, so the type byte
  // becomes the data: a block that lies.
  if (size == 0) {
    put_u8(b, 0);
  } else if (size <= 255 && !block.wide_size) {
    put_u8(b, static_cast<uint32_t>(size - 1));
  } else {
    // A size of 256 cannot use the short form, because its 255 would read as the escape; it is
    // written FF 00 FF. The largest short size is 255, stored as 254.
    put_u8(b, 0xFF);
    put_u16(b, static_cast<uint32_t>(size - 1));
  }
  append(b, block.data);
  put_u8(b, static_cast<uint32_t>((block.type << 4) | (next_packet_type & 15)));
  return b;
}

// The first byte's low nibble is ModEx when blocks follow; each block's last
// byte names the packet type after it.
static Bytes lead_with_modex(uint8_t high_nibble, uint8_t packet_type,
                             const std::vector<ModEx>& modex) {
  constexpr uint8_t kModEx = 7;
  Bytes b{static_cast<uint8_t>((high_nibble << 4) | (modex.empty() ? packet_type : kModEx))};
  for (size_t i = 0; i < modex.size(); ++i) {
    // Every block but the last announces another ModEx, and the last one gives the real packet
    // type. With high nibble 9, packet type 1 and two blocks, the lead byte is 0x97, the first
    // block ends in 7 and the second in 1.
    append(b, modex_block(modex[i], i + 1 == modex.size() ? packet_type : kModEx));
  }
  return b;
}

Bytes ex_video_lead(uint8_t frame_type, VideoPacket packet_type, const std::vector<ModEx>& modex) {
  // The top bit marks an extended header, leaving three bits for the frame type: frame type 1 with
  // packet type 1 and no blocks gives 0x91.
  return lead_with_modex(static_cast<uint8_t>(0x8 | (frame_type & 7)),
                         static_cast<uint8_t>(packet_type), modex);
}

Bytes ex_video_body(uint8_t frame_type, VideoPacket packet_type, uint32_t fourcc, const Bytes& rest,
                    const std::vector<ModEx>& modex) {
  return concat({ex_video_lead(frame_type, packet_type, modex), fourcc_bytes(fourcc), rest});
}

Bytes ex_coded_frames(uint32_t fourcc, int32_t composition_ms, const Bytes& frame) {
  // For other codecs the field does not exist, so composition_ms is dropped and the frame follows
  // the FourCC directly.
  if (!fourcc_has_composition_time(fourcc)) return frame;
  return concat({si24(composition_ms), frame});
}

// The command byte comes straight after the lead and any ModEx blocks, with no FourCC.
Bytes ex_video_command(uint8_t command, VideoPacket packet_type, const std::vector<ModEx>& modex) {
  Bytes b = ex_video_lead(kFrameCommand, packet_type, modex);
  b.push_back(command);
  return b;
}

Bytes color_info(const std::vector<AmfProperty>& color_config,
                 const std::vector<AmfProperty>& hdr_cll,
                 const std::vector<AmfProperty>& hdr_mdcv) {
  // colorConfig is written even when empty; the two HDR objects appear only when they have
  // properties.
  std::vector<AmfProperty> props{{"colorConfig", amf_object(color_config)}};
  if (!hdr_cll.empty()) props.push_back({"hdrCll", amf_object(hdr_cll)});
  if (!hdr_mdcv.empty()) props.push_back({"hdrMdcv", amf_object(hdr_mdcv)});
  return concat({amf_string("colorInfo"), amf_object(props)});
}

Bytes ex_audio_lead(AudioPacket packet_type, const std::vector<ModEx>& modex) {
  return lead_with_modex(kSoundFormatExHeader, static_cast<uint8_t>(packet_type), modex);
}

Bytes ex_audio_body(AudioPacket packet_type, uint32_t fourcc, const Bytes& rest,
                    const std::vector<ModEx>& modex) {
  return concat({ex_audio_lead(packet_type, modex), fourcc_bytes(fourcc), rest});
}

// Order 2 is followed by the mapping and order 1 by the 32-bit flags; any other order ends after
// two bytes. The mapping is not checked against channels, so the two can disagree.
Bytes multichannel_config(uint8_t order, uint8_t channels, const Bytes& mapping,
                          uint32_t native_flags) {
  Bytes b{order, channels};
  if (order == 2) append(b, mapping);
  if (order == 1) put_u32(b, native_flags);
  return b;
}

// The part of a multitrack body after its lead byte.
static Bytes multitrack_rest(Multitrack type, uint8_t packet_type, uint32_t fourcc,
                             const std::vector<TrackPart>& tracks) {
  // The lead byte already says Multitrack, so the packet type that applies to the tracks moves to
  // the low nibble here.
  Bytes b{static_cast<uint8_t>((static_cast<uint8_t>(type) << 4) | (packet_type & 15))};
  // One FourCC serves all tracks unless each may have its own codec; then the fourcc argument is
  // ignored and each track writes its own before its id.
  if (type != Multitrack::ManyTracksManyCodecs) append(b, fourcc_bytes(fourcc));
  for (const TrackPart& t : tracks) {
    if (type == Multitrack::ManyTracksManyCodecs) append(b, fourcc_bytes(t.fourcc));
    put_u8(b, t.track_id);
    if (type != Multitrack::OneTrack) {
      // A negative override means the true payload size. Zero or more is written as given while
      // the payload stays whole, which makes a track whose size lies.
      put_u24(b, t.size_override >= 0 ? static_cast<uint32_t>(t.size_override)
                                      : static_cast<uint32_t>(t.payload.size()));
    }
    append(b, t.payload);
    if (type == Multitrack::OneTrack) break;  // one track, no size: nothing can follow
  }
  return b;
}

// ModEx blocks belong to the outer lead, so they come before the byte that holds the multitrack
// type and inner packet type.
Bytes ex_video_multitrack(uint8_t frame_type, Multitrack type, VideoPacket packet_type,
                          uint32_t fourcc, const std::vector<TrackPart>& tracks,
                          const std::vector<ModEx>& modex) {
  return concat({ex_video_lead(frame_type, VideoPacket::Multitrack, modex),
                 multitrack_rest(type, static_cast<uint8_t>(packet_type), fourcc, tracks)});
}

Bytes ex_audio_multitrack(Multitrack type, AudioPacket packet_type, uint32_t fourcc,
                          const std::vector<TrackPart>& tracks, const std::vector<ModEx>& modex) {
  return concat({ex_audio_lead(AudioPacket::Multitrack, modex),
                 multitrack_rest(type, static_cast<uint8_t>(packet_type), fourcc, tracks)});
}

// A double holds every 32-bit integer exactly, so the code survives the conversion.
Bytes amf_fourcc(uint32_t code) { return amf_number(static_cast<double>(code)); }

Bytes track_id_info_map(const std::vector<TrackInfo>& tracks, bool ecma) {
  std::vector<AmfProperty> entries;
  for (const TrackInfo& t : tracks)
    entries.push_back({std::to_string(t.track_id), amf_object(t.props)});
  return ecma ? amf_ecma_array(entries) : amf_object(entries);
}

// The fixed part is 9 bytes, and zeros fill the header up to a larger data_offset. A smaller one
// is stored as given but removes nothing.
FlvWriter::FlvWriter(uint8_t flags, uint32_t data_offset) {
  out_ = {'F', 'L', 'V', 1, flags};
  put_u32(out_, data_offset);
  while (out_.size() < data_offset) out_.push_back(0);
}

// Returns the offset of the previous-tag size field, so the tag's type byte is at the result plus
// 4.
uint64_t FlvWriter::tag(uint8_t type, uint32_t timestamp_ms, const Bytes& body,
                        uint32_t stream_id) {
  uint64_t pos = out_.size();
  put_u32(out_, prev_tag_size_);
  put_u8(out_, type);
  put_u24(out_, static_cast<uint32_t>(body.size()));
  // The low 24 bits of the timestamp come first and the top byte after them: 0x01234567 is written
  // 23 45 67 01.
  put_u24(out_, timestamp_ms & 0xFFFFFF);
  put_u8(out_, timestamp_ms >> 24);
  put_u24(out_, stream_id);
  append(out_, body);
  // The 11 bytes are the tag header from type to stream id; the 4-byte size field in front is not
  // counted.
  prev_tag_size_ = static_cast<uint32_t>(body.size() + 11);
  return pos;
}

uint64_t FlvWriter::audio(uint32_t ts, uint8_t sound_header, const Bytes& payload) {
  Bytes body{sound_header};
  append(body, payload);
  return tag(8, ts, body);
}

uint64_t FlvWriter::aac_header(uint32_t ts, const Bytes& config, uint8_t sound_header) {
  Bytes body{sound_header, 0};
  append(body, config);
  return tag(8, ts, body);
}

uint64_t FlvWriter::aac_frame(uint32_t ts, const Bytes& frame, uint8_t sound_header) {
  Bytes body{sound_header, 1};
  append(body, frame);
  return tag(8, ts, body);
}

uint64_t FlvWriter::video(uint32_t ts, uint8_t frame_type, uint8_t codec_id, const Bytes& payload) {
  Bytes body{static_cast<uint8_t>((frame_type << 4) | (codec_id & 15))};
  append(body, payload);
  return tag(9, ts, body);
}

uint64_t FlvWriter::avc_packet(uint32_t ts, uint8_t frame_type, uint8_t packet_type,
                               const Bytes& payload) {
  // Codec id 7 with a composition time of zero; avc_layout_packet writes the same layout with a
  // chosen codec id and time.
  Bytes body{static_cast<uint8_t>((frame_type << 4) | 7), packet_type, 0, 0, 0};
  append(body, payload);
  return tag(9, ts, body);
}

uint64_t FlvWriter::avc_header(uint32_t ts, const Bytes& config) {
  return avc_packet(ts, 1, 0, config);
}

uint64_t FlvWriter::avc_frame(uint32_t ts, bool keyframe, const Bytes& nal_units) {
  return avc_packet(ts, keyframe ? 1 : 2, 1, nal_units);
}

uint64_t FlvWriter::avc_layout_packet(uint32_t ts, uint8_t frame_type, uint8_t codec_id,
                                      uint8_t packet_type, int32_t composition_ms,
                                      const Bytes& payload) {
  Bytes body{static_cast<uint8_t>((frame_type << 4) | (codec_id & 15)), packet_type};
  append(body, si24(composition_ms));
  append(body, payload);
  return tag(9, ts, body);
}

uint64_t FlvWriter::ex_video_start(uint32_t ts, uint32_t fourcc, const Bytes& config) {
  return video_body(ts, ex_video_body(kFrameKey, VideoPacket::SequenceStart, fourcc, config));
}

uint64_t FlvWriter::ex_video_frame(uint32_t ts, uint32_t fourcc, bool keyframe,
                                   int32_t composition_ms, const Bytes& frame,
                                   const std::vector<ModEx>& modex) {
  return video_body(
      ts, ex_video_body(keyframe ? kFrameKey : kFrameInter, VideoPacket::CodedFrames, fourcc,
                        ex_coded_frames(fourcc, composition_ms, frame), modex));
}

// CodedFramesX has no composition time field even for codecs that otherwise carry one, so the
// frame bypasses ex_coded_frames.
uint64_t FlvWriter::ex_video_frame_x(uint32_t ts, uint32_t fourcc, bool keyframe,
                                     const Bytes& frame, const std::vector<ModEx>& modex) {
  return video_body(ts, ex_video_body(keyframe ? kFrameKey : kFrameInter, VideoPacket::CodedFramesX,
                                      fourcc, frame, modex));
}

uint64_t FlvWriter::ex_video_end(uint32_t ts, uint32_t fourcc) {
  return video_body(ts, ex_video_body(kFrameKey, VideoPacket::SequenceEnd, fourcc, {}));
}

uint64_t FlvWriter::ex_video_metadata(uint32_t ts, uint32_t fourcc, const Bytes& amf) {
  return video_body(ts, ex_video_body(kFrameKey, VideoPacket::Metadata, fourcc, amf));
}

uint64_t FlvWriter::ex_audio_start(uint32_t ts, uint32_t fourcc, const Bytes& config) {
  return audio_body(ts, ex_audio_body(AudioPacket::SequenceStart, fourcc, config));
}

uint64_t FlvWriter::ex_audio_frame(uint32_t ts, uint32_t fourcc, const Bytes& frame,
                                   const std::vector<ModEx>& modex) {
  return audio_body(ts, ex_audio_body(AudioPacket::CodedFrames, fourcc, frame, modex));
}

uint64_t FlvWriter::ex_audio_end(uint32_t ts, uint32_t fourcc) {
  return audio_body(ts, ex_audio_body(AudioPacket::SequenceEnd, fourcc, {}));
}

// Leaves prev_tag_size_ alone, as garbage() does, so the next size field still describes the last
// tag written by tag().
void FlvWriter::raw(const Bytes& bytes) { append(out_, bytes); }

void FlvWriter::garbage(size_t count, uint32_t seed) {
  // The same seed and count give the same bytes on every platform, since unsigned arithmetic wraps
  // modulo 2^32.
  uint32_t x = seed * 2654435761u + 12345u;
  for (size_t i = 0; i < count; ++i) {
    x = x * 1664525u + 1013904223u;
    // Takes the top byte because the low bits of such a generator repeat after short periods.
    out_.push_back(static_cast<uint8_t>(x >> 24));
  }
}

// Works on a copy, so the writer is unchanged and more tags can be added after a call.
Bytes FlvWriter::finish() const {
  Bytes b = out_;
  put_u32(b, prev_tag_size_);
  return b;
}

}  // namespace flvtest
