#include "support/flv_writer.h"

#include <cstring>

namespace flvtest {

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

Bytes amf_number(double value) {
  Bytes b{0};
  uint64_t bits;
  std::memcpy(&bits, &value, 8);
  put_u32(b, static_cast<uint32_t>(bits >> 32));
  put_u32(b, static_cast<uint32_t>(bits));
  return b;
}

Bytes amf_bool(bool value) { return Bytes{1, static_cast<uint8_t>(value ? 1 : 0)}; }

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

Bytes amf_date(double ms, int16_t tz) {
  Bytes b = amf_number(ms);
  b[0] = 11;
  put_u16(b, static_cast<uint16_t>(tz));
  return b;
}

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

static Bytes properties(const std::vector<AmfProperty>& props, bool end_marker) {
  Bytes b;
  for (const AmfProperty& p : props) {
    append(b, amf_name(p.name));
    append(b, p.value);
  }
  if (end_marker) append(b, Bytes{0, 0, 9});
  return b;
}

Bytes amf_object(const std::vector<AmfProperty>& props, bool end_marker) {
  Bytes b{3};
  append(b, properties(props, end_marker));
  return b;
}

Bytes amf_ecma_array(const std::vector<AmfProperty>& props, bool end_marker) {
  Bytes b{8};
  put_u32(b, static_cast<uint32_t>(props.size()));
  append(b, properties(props, end_marker));
  return b;
}

Bytes on_metadata(const std::vector<AmfProperty>& props) {
  return concat({amf_string("onMetaData"), amf_ecma_array(props)});
}

Bytes keyframes_object(const std::vector<double>& filepositions,
                       const std::vector<double>& times) {
  return amf_object({{"filepositions", amf_strict_numbers(filepositions)},
                     {"times", amf_strict_numbers(times)}});
}

Bytes aac_config(uint8_t object_type, uint8_t freq_index, uint8_t channels) {
  uint32_t bits = (uint32_t{object_type} << 11) | (uint32_t{freq_index} << 7) |
                  (uint32_t{channels} << 3);
  return Bytes{static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
}

Bytes avc_config(const std::vector<Bytes>& sps, const std::vector<Bytes>& pps,
                 uint8_t nal_length_size) {
  Bytes b{1};
  uint8_t profile = sps.empty() || sps[0].size() < 2 ? 66 : sps[0][1];
  b.push_back(profile);
  b.push_back(0xC0);
  b.push_back(sps.empty() || sps[0].size() < 4 ? 31 : sps[0][3]);
  b.push_back(static_cast<uint8_t>(0xFC | ((nal_length_size - 1) & 3)));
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
    for (int i = length_size - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(n >> (8 * i)));
    append(b, u);
  }
  return b;
}

FlvWriter::FlvWriter(uint8_t flags, uint32_t data_offset) {
  out_ = {'F', 'L', 'V', 1, flags};
  put_u32(out_, data_offset);
  while (out_.size() < data_offset) out_.push_back(0);
}

uint64_t FlvWriter::tag(uint8_t type, uint32_t timestamp_ms, const Bytes& body,
                        uint32_t stream_id) {
  uint64_t pos = out_.size();
  put_u32(out_, prev_tag_size_);
  put_u8(out_, type);
  put_u24(out_, static_cast<uint32_t>(body.size()));
  put_u24(out_, timestamp_ms & 0xFFFFFF);
  put_u8(out_, timestamp_ms >> 24);
  put_u24(out_, stream_id);
  append(out_, body);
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

uint64_t FlvWriter::video(uint32_t ts, uint8_t frame_type, uint8_t codec_id,
                          const Bytes& payload) {
  Bytes body{static_cast<uint8_t>((frame_type << 4) | (codec_id & 15))};
  append(body, payload);
  return tag(9, ts, body);
}

uint64_t FlvWriter::avc_packet(uint32_t ts, uint8_t frame_type, uint8_t packet_type,
                               const Bytes& payload) {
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

void FlvWriter::raw(const Bytes& bytes) { append(out_, bytes); }

void FlvWriter::garbage(size_t count, uint32_t seed) {
  uint32_t x = seed * 2654435761u + 12345u;
  for (size_t i = 0; i < count; ++i) {
    x = x * 1664525u + 1013904223u;
    out_.push_back(static_cast<uint8_t>(x >> 24));
  }
}

Bytes FlvWriter::finish() const {
  Bytes b = out_;
  put_u32(b, prev_tag_size_);
  return b;
}

}  // namespace flvtest
