// A small FLV writer for handmade test streams: each call appends the bytes
// that matter, so a test shows exactly what the parser sees.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace flvtest {

using Bytes = std::vector<uint8_t>;

// ---- AMF0 values (for script tags) ----
Bytes amf_number(double value);                            // marker 0 + 8-byte double
Bytes amf_bool(bool value);                                // marker 1 + 1 byte
Bytes amf_string(const std::string& value);                // marker 2 + u16 length + bytes
Bytes amf_name(const std::string& name);                   // u16 length + bytes (no marker)
Bytes amf_null();                                          // marker 5
Bytes amf_date(double ms, int16_t tz = 0);                 // marker 11 + 10 bytes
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

// ---- Enhanced FLV (E-RTMP v2) ----
// The numbers of the enhanced tag headers, named as the format names them.

// A FourCC as the UI32 the tags carry: "hvc1" is 0x68766331.
constexpr uint32_t fourcc(const char (&code)[5]) {
  return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 |
         uint32_t(uint8_t(code[2])) << 8 | uint32_t(uint8_t(code[3]));
}
inline constexpr uint32_t kFourCcAvc = fourcc("avc1");
inline constexpr uint32_t kFourCcHevc = fourcc("hvc1");
inline constexpr uint32_t kFourCcAv1 = fourcc("av01");
inline constexpr uint32_t kFourCcVp9 = fourcc("vp09");
inline constexpr uint32_t kFourCcVp8 = fourcc("vp08");
inline constexpr uint32_t kFourCcVvc = fourcc("vvc1");
inline constexpr uint32_t kFourCcAac = fourcc("mp4a");
inline constexpr uint32_t kFourCcOpus = fourcc("Opus");
inline constexpr uint32_t kFourCcFlac = fourcc("fLaC");
inline constexpr uint32_t kFourCcAc3 = fourcc("ac-3");
inline constexpr uint32_t kFourCcEac3 = fourcc("ec-3");
inline constexpr uint32_t kFourCcMp3 = fourcc(".mp3");

// VideoFrameType (the three bits after IsExVideoHeader).
inline constexpr uint8_t kFrameKey = 1;
inline constexpr uint8_t kFrameInter = 2;
inline constexpr uint8_t kFrameDisposable = 3;
inline constexpr uint8_t kFrameGeneratedKey = 4;
inline constexpr uint8_t kFrameCommand = 5;  // a command byte follows, no video data
// VideoCommand
inline constexpr uint8_t kCommandStartSeek = 0;
inline constexpr uint8_t kCommandEndSeek = 1;

enum class VideoPacket : uint8_t {
  SequenceStart = 0,
  CodedFrames = 1,  // SI24 composition time first for avc1, hvc1 and vvc1
  SequenceEnd = 2,
  CodedFramesX = 3,  // composition time 0, not written
  Metadata = 4,      // AMF: "colorInfo" and an object
  MPEG2TSSequenceStart = 5,
  Multitrack = 6,
  ModEx = 7,
};
enum class AudioPacket : uint8_t {
  SequenceStart = 0,
  CodedFrames = 1,
  SequenceEnd = 2,
  MultichannelConfig = 4,
  Multitrack = 5,
  ModEx = 7,
};
enum class Multitrack : uint8_t { OneTrack = 0, ManyTracks = 1, ManyTracksManyCodecs = 2 };
inline constexpr uint8_t kModExTimestampOffsetNano = 0;
inline constexpr uint8_t kSoundFormatExHeader = 9;
inline constexpr uint8_t kCodecIdHevc = 12;  // legacy convention: AVC tag layout
inline constexpr uint8_t kCodecIdAv1 = 13;

// Whether CodedFrames of this video FourCC start with an SI24 composition time.
bool fourcc_has_composition_time(uint32_t video_fourcc);
Bytes fourcc_bytes(uint32_t code);  // the four bytes, big-endian
Bytes si24(int32_t value);          // signed 24-bit, big-endian

// One ModEx block: its size field (UI8 of size-1; the escape 0xFF then UI16
// of size-1 when the data holds 256 bytes or more, or always when wide_size),
// the data, then the byte of the ModEx type (high nibble) and the next packet
// type (low nibble), which the body builders fill in. The data holds 1 to
// 65536 bytes.
struct ModEx {
  Bytes data;
  uint8_t type = kModExTimestampOffsetNano;
  bool wide_size = false;
};
// TimestampOffsetNano: the offset as UI24 data.
ModEx nano_offset(uint32_t nanoseconds, bool wide_size = false);
// The size field(s), the data and the type byte of a ModEx block.
Bytes modex_block(const ModEx& block, uint8_t next_packet_type);

// The leading bytes of an enhanced video body: 1 (IsExVideoHeader), the frame
// type and the packet type; with ModEx blocks the packet type is ModEx and
// each block names the next type, the last one `packet_type`.
Bytes ex_video_lead(uint8_t frame_type, VideoPacket packet_type, const std::vector<ModEx>& modex);
// A whole single-track enhanced video body: the lead, the FourCC, then
// `rest` (for CodedFrames of avc1/hvc1/vvc1 `rest` starts with the SI24: see
// ex_coded_frames).
Bytes ex_video_body(uint8_t frame_type, VideoPacket packet_type, uint32_t fourcc, const Bytes& rest,
                    const std::vector<ModEx>& modex = {});
// The part after the FourCC of a CodedFrames packet: SI24 then the frame for
// the codecs that carry a composition time, the frame alone for the others.
Bytes ex_coded_frames(uint32_t fourcc, int32_t composition_ms, const Bytes& frame);
// A command frame: the lead with frame type 5, then the command byte and no
// FourCC (a Metadata packet type with frame type 5 is no command: see
// ex_video_body).
Bytes ex_video_command(uint8_t command, VideoPacket packet_type = VideoPacket::CodedFrames,
                       const std::vector<ModEx>& modex = {});
// The AMF body of a Metadata packet: "colorInfo" then the object.
Bytes color_info(const std::vector<AmfProperty>& color_config,
                 const std::vector<AmfProperty>& hdr_cll = {},
                 const std::vector<AmfProperty>& hdr_mdcv = {});

// The leading bytes of an enhanced audio body: SoundFormat 9 and the packet
// type, with the ModEx blocks as for video.
Bytes ex_audio_lead(AudioPacket packet_type, const std::vector<ModEx>& modex);
Bytes ex_audio_body(AudioPacket packet_type, uint32_t fourcc, const Bytes& rest,
                    const std::vector<ModEx>& modex = {});
// MultichannelConfig body: order (0 unspecified, 1 native, 2 custom), the
// channel count, then the mapping (custom: one byte a channel) or the UI32
// flags (native).
Bytes multichannel_config(uint8_t order, uint8_t channels, const Bytes& mapping = {},
                          uint32_t native_flags = 0);

// One track of a multitrack body. `payload` is what follows the track's
// header (for CodedFrames of avc1/hvc1/vvc1 the SI24 first). size_override
// replaces the UI24 track size the Many kinds write (a size that lies).
struct TrackPart {
  uint8_t track_id = 0;
  uint32_t fourcc = 0;  // written per track only for ManyTracksManyCodecs
  Bytes payload;
  int64_t size_override = -1;
};
// A multitrack video body: the lead with packet type Multitrack, the byte of
// the multitrack type and the packet type shared by the tracks, the FourCC
// (not for ManyTracksManyCodecs, where `fourcc` is ignored), then per track
// [FourCC] trackId [UI24 size] payload. OneTrack writes the first track only.
Bytes ex_video_multitrack(uint8_t frame_type, Multitrack type, VideoPacket packet_type,
                          uint32_t fourcc, const std::vector<TrackPart>& tracks,
                          const std::vector<ModEx>& modex = {});
Bytes ex_audio_multitrack(Multitrack type, AudioPacket packet_type, uint32_t fourcc,
                          const std::vector<TrackPart>& tracks,
                          const std::vector<ModEx>& modex = {});

// ---- onMetaData of enhanced streams ----
// A FourCC codec id as onMetaData carries it: a number of the UI32 value.
Bytes amf_fourcc(uint32_t code);
// videoTrackIdInfoMap / audioTrackIdInfoMap: per trackId (the key, as a
// decimal name) an object of properties; an object (marker 3) or, with
// ecma true, an ECMA array.
struct TrackInfo {
  uint32_t track_id = 0;
  std::vector<AmfProperty> props;
};
Bytes track_id_info_map(const std::vector<TrackInfo>& tracks, bool ecma = false);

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
  // A tag in the AVC layout with any CodecID (12 HEVC, 13 AV1 by the legacy
  // convention): frame type and codec, packet type, SI24 composition time.
  uint64_t avc_layout_packet(uint32_t ts, uint8_t frame_type, uint8_t codec_id, uint8_t packet_type,
                             int32_t composition_ms, const Bytes& payload);

  // ---- Enhanced FLV tags (bodies from the builders above) ----
  uint64_t video_body(uint32_t ts, const Bytes& body) { return tag(9, ts, body); }
  uint64_t audio_body(uint32_t ts, const Bytes& body) { return tag(8, ts, body); }
  // Video SequenceStart (a keyframe) with the codec's configuration record.
  uint64_t ex_video_start(uint32_t ts, uint32_t fourcc, const Bytes& config);
  // CodedFrames: the SI24 composition time for avc1/hvc1/vvc1, none for the
  // others.
  uint64_t ex_video_frame(uint32_t ts, uint32_t fourcc, bool keyframe, int32_t composition_ms,
                          const Bytes& frame, const std::vector<ModEx>& modex = {});
  // CodedFramesX: no composition time on the wire (it is 0).
  uint64_t ex_video_frame_x(uint32_t ts, uint32_t fourcc, bool keyframe, const Bytes& frame,
                            const std::vector<ModEx>& modex = {});
  uint64_t ex_video_end(uint32_t ts, uint32_t fourcc);
  uint64_t ex_video_metadata(uint32_t ts, uint32_t fourcc, const Bytes& amf);
  uint64_t ex_audio_start(uint32_t ts, uint32_t fourcc, const Bytes& config);
  uint64_t ex_audio_frame(uint32_t ts, uint32_t fourcc, const Bytes& frame,
                          const std::vector<ModEx>& modex = {});
  uint64_t ex_audio_end(uint32_t ts, uint32_t fourcc);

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
