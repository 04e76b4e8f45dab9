// A small FLV writer for handmade test streams: each call appends the bytes
// that matter, so a test shows exactly what the parser sees.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace flvtest {

using Bytes = std::vector<uint8_t>;

// ---- AMF0 values (for script tags) ----
Bytes amf_number(double value);                 // marker 0 + 8-byte double
Bytes amf_bool(bool value);                     // marker 1 + 1 byte
Bytes amf_string(const std::string& value);     // marker 2 + u16 length + bytes
Bytes amf_name(const std::string& name);        // u16 length + bytes (no marker)
Bytes amf_null();                               // marker 5
Bytes amf_date(double ms, int16_t tz = 0);      // marker 11 + 10 bytes
Bytes amf_strict_array(const std::vector<Bytes>& values);  // marker 10 + u32 count
Bytes amf_strict_numbers(const std::vector<double>& values);
// Object (marker 3) or ECMA array (marker 8, with a u32 count): name/value
// pairs, then the end marker 00 00 09 unless end_marker is false.
struct AmfProperty {
  std::string name;
  Bytes value;
};
Bytes amf_object(const std::vector<AmfProperty>& props, bool end_marker = true);
Bytes amf_ecma_array(const std::vector<AmfProperty>& props, bool end_marker = true);

// The usual onMetaData body: string "onMetaData" then an ECMA array.
Bytes on_metadata(const std::vector<AmfProperty>& props);
// "keyframes" object with "filepositions" and "times" (seconds) arrays.
Bytes keyframes_object(const std::vector<double>& filepositions, const std::vector<double>& times);

// ---- Codec configuration records ----
Bytes aac_config(uint8_t object_type, uint8_t freq_index, uint8_t channels);  // 2 bytes
// AVCDecoderConfigurationRecord with the given parameter sets (each a whole
// NAL unit, header byte included) and NAL length size (1, 2 or 4).
Bytes avc_config(const std::vector<Bytes>& sps, const std::vector<Bytes>& pps,
                 uint8_t nal_length_size = 4);
// A Baseline SPS NAL unit (67 ...) for a 1280x720 picture.
Bytes sps_1280x720();
Bytes pps_small();  // a short PPS NAL unit (68 ...)
// NAL units each behind a big-endian length field of length_size bytes.
Bytes nal_payload(const std::vector<Bytes>& units, uint8_t length_size = 4);

// ---- The stream ----
class FlvWriter {
 public:
  // flags: 0x01 video, 0x04 audio. data_offset: the header's DataOffset (9
  // unless a test wants padding; the padding bytes are zero).
  explicit FlvWriter(uint8_t flags = 0x05, uint32_t data_offset = 9);

  // Appends a whole tag unit: PreviousTagSize (of the previous tag), the tag
  // header and the body. Returns the unit position of the new tag.
  uint64_t tag(uint8_t type, uint32_t timestamp_ms, const Bytes& body, uint32_t stream_id = 0);

  uint64_t script(const Bytes& body, uint32_t ts = 0) { return tag(18, ts, body); }
  // Audio tag: sound header byte then the payload.
  uint64_t audio(uint32_t ts, uint8_t sound_header, const Bytes& payload);
  uint64_t aac_header(uint32_t ts, const Bytes& config, uint8_t sound_header = 0xAF);
  uint64_t aac_frame(uint32_t ts, const Bytes& frame, uint8_t sound_header = 0xAF);
  // Video tag: frame type (1 key, 2 inter) and codec id, then the payload.
  uint64_t video(uint32_t ts, uint8_t frame_type, uint8_t codec_id, const Bytes& payload);
  uint64_t avc_header(uint32_t ts, const Bytes& config);
  // AVC NAL units packet (packet type 1) with a composition time of 0.
  uint64_t avc_frame(uint32_t ts, bool keyframe, const Bytes& nal_units);
  uint64_t avc_packet(uint32_t ts, uint8_t frame_type, uint8_t packet_type, const Bytes& payload);

  // Raw bytes appended as they are (garbage, a damaged unit).
  void raw(const Bytes& bytes);
  void garbage(size_t count, uint32_t seed = 1);  // deterministic pseudo-random bytes
  // Overwrites the PreviousTagSize the next tag() would write.
  void set_prev_tag_size(uint32_t value) { prev_tag_size_ = value; }

  // The stream so far plus the final PreviousTagSize field.
  Bytes finish() const;
  // The stream so far without the final field.
  const Bytes& bytes() const { return out_; }
  uint32_t prev_tag_size() const { return prev_tag_size_; }

 private:
  Bytes out_;
  uint32_t prev_tag_size_ = 0;
};

// Big-endian helpers.
void put_u8(Bytes& b, uint32_t v);
void put_u16(Bytes& b, uint32_t v);
void put_u24(Bytes& b, uint32_t v);
void put_u32(Bytes& b, uint32_t v);
Bytes concat(const std::vector<Bytes>& parts);

}  // namespace flvtest
