// The host's own reader of an FLV file's tag chain, for the listings that
// show the file as it is written (byte positions, tag header fields) rather
// than as the plug-in delivers it. It reads sequentially, so standard input
// and a live URL work as well as a file; every field is read through a checked view of the
// bytes actually read, and the walk stops at the first tag it cannot trust.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace flvdemux {

constexpr uint8_t kTagAudio = 8;
constexpr uint8_t kTagVideo = 9;
constexpr uint8_t kTagScript = 18;

struct FlvFileHeader {
  uint8_t version = 0;
  uint8_t flags = 0;  // the type flags byte: 0x04 audio, 0x01 video
  uint32_t data_offset = 0;
  bool has_audio() const { return (flags & 0x04) != 0; }
  bool has_video() const { return (flags & 0x01) != 0; }
};

// Values a field takes when the tag does not carry it.
constexpr int64_t kAbsent = -1;

// One track's part of an audio or video tag: the whole body of a
// single-track tag, or one entry of a multitrack tag.
struct TrackPart {
  uint32_t track_id = 0;
  uint32_t fourcc = 0;  // Enhanced FLV codec; 0 for a classic tag
  int64_t composition_time_ms = kAbsent;
  uint64_t data_pos = 0;       // stream position of the codec data
  uint32_t data_size = 0;      // bytes of codec data
  bool carries_frame = false;  // a coded frame, not a configuration or an end
};

struct TagInfo {
  uint64_t pos = 0;       // the tag header's position (flvmeta's offset, ffprobe's pos)
  uint8_t type = 0;       // 8 audio, 9 video, 18 script
  bool filtered = false;  // the header's Filter bit (encrypted body)
  uint32_t data_size = 0;
  uint32_t timestamp_ms = 0;  // with the extension byte
  uint32_t stream_id = 0;
  // The PreviousTagSize field after the body; absent when the file ends
  // before it.
  int64_t size_field = kAbsent;

  // Audio and video: the header fields, kAbsent where the tag has none.
  bool enhanced = false;         // an Enhanced FLV header (ExHeader)
  int64_t codec = kAbsent;       // classic SoundFormat or CodecID
  int64_t frame_type = kAbsent;  // video
  int64_t sound_rate = kAbsent, sound_size = kAbsent, sound_type = kAbsent;  // audio
  int64_t packet_type = kAbsent;  // AAC/AVC packet type, or the enhanced one
  int64_t video_command = kAbsent;
  int64_t nano_offset = kAbsent;      // ModEx timestamp offset, nanoseconds
  int64_t multitrack_type = kAbsent;  // 0 one track, 1 many tracks, 2 many codecs
  std::vector<TrackPart> parts;
  // A header field that did not fit in the body, or a multitrack entry that
  // reached beyond it: the fields read so far stand.
  std::string problem;

  std::vector<uint8_t> script_body;  // script tags: the whole body
};

class TagReader {
 public:
  // Reads the input from its start through read, which returns fewer bytes
  // than asked only at the input's end.
  using ReadFn = std::function<size_t(uint8_t* out, size_t size)>;
  explicit TagReader(ReadFn read) : read_fn_(std::move(read)) {}

  // The nine-byte header and the bytes up to the data offset. False with a
  // reason when the file is no FLV file.
  bool read_header(FlvFileHeader* header, std::string* why);

  enum class Next { kTag, kEnd, kStop };
  // The next tag. kEnd at a clean end of the file; kStop, with the reason in
  // *why, at a tag that cannot be read (the file ends inside it, or its
  // header is not an FLV tag's).
  Next next(TagInfo* tag, std::string* why);

  uint64_t position() const { return pos_; }

 private:
  size_t read(uint8_t* out, size_t size);

  ReadFn read_fn_;
  uint64_t pos_ = 0;
  bool size_field_read_ = false;  // the PreviousTagSize before the next tag
  std::vector<uint8_t> body_;
};

// "AAC", "MP3", "H.264", "hvc1" ... for the listing.
std::string tag_codec_name(const TagInfo& tag, const TrackPart* part);
// The packet type as the format documents name it ("sequence header",
// "coded frames").
std::string tag_packet_type_name(const TagInfo& tag);
std::string frame_type_name(int64_t frame_type);

}  // namespace flvdemux
