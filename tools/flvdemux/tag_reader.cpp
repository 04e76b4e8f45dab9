/*
 * Turns a forward-only stream of FLV bytes into one TagInfo per tag. read_header must run first
 * and leaves the stream at the data offset; each call of next then takes a tag header, its body
 * and the size field behind it. Bytes come in through read, which keeps pos_ in step, so positions
 * stored in tags and parts are absolute. The body is parsed in memory by read_audio or read_video,
 * which share the ModEx, multitrack and track entry helpers for enhanced tags. Damage found inside
 * a body goes into the tag's problem and the walk continues, while a broken tag header or a cut
 * body ends it.
 */
#include "tag_reader.h"

#include "format.h"

namespace flvdemux {
namespace {

constexpr size_t kFileHeaderSize = 9;
constexpr size_t kTagHeaderSize = 11;
constexpr size_t kSizeFieldSize = 4;  // PreviousTagSize
constexpr uint8_t kSoundFormatAac = 10;
constexpr uint8_t kSoundFormatExHeader = 9;
constexpr uint8_t kCodecAvc = 7;
// The classic ids writers use for HEVC and AV1, in the AVC packet layout.
constexpr uint8_t kCodecHevc = 12;
constexpr uint8_t kCodecAv1 = 13;
constexpr uint8_t kFrameTypeCommand = 5;
constexpr uint8_t kPacketTypeModEx = 7;
// The multitrack packet type differs between video and audio, so read_track_layout takes it as an
// argument; ModEx is 7 in both.
constexpr uint8_t kVideoPacketMultitrack = 6;
constexpr uint8_t kAudioPacketMultitrack = 5;
constexpr uint8_t kVideoPacketMetadata = 4;
constexpr uint8_t kModExTimestampOffsetNano = 0;
constexpr int64_t kManyTracksManyCodecs = 2;
constexpr int64_t kOneTrack = 0;
// A ModEx loop consumes at least two bytes a round; this bounds it further.
constexpr int kModExLimit = 16;

// A checked view of bytes in memory: every read returns false past the end.
class View {
 public:
  View(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t pos() const { return pos_; }
  size_t left() const { return size_ - pos_; }
  bool u8(uint32_t* v) {
    if (left() < 1) return false;
    *v = data_[pos_++];
    return true;
  }
  // Big-endian read of up to four bytes, the width of x: 00 01 02 gives 258. A failed read leaves
  // the position and *v as they were.
  bool be(size_t bytes, uint32_t* v) {
    if (left() < bytes) return false;
    uint32_t x = 0;
    for (size_t i = 0; i < bytes; ++i) x = (x << 8) | data_[pos_ + i];
    pos_ += bytes;
    *v = x;
    return true;
  }
  bool skip(size_t bytes) {
    if (left() < bytes) return false;
    pos_ += bytes;
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Packs the characters in the order be(4) reads them, so a FourCC from the stream compares equal
// to its text: "avc1" becomes 0x61766331.
uint32_t fourcc_of(const char* s) {
  return (static_cast<uint32_t>(s[0]) << 24) | (static_cast<uint32_t>(s[1]) << 16) |
         (static_cast<uint32_t>(s[2]) << 8) | static_cast<uint32_t>(s[3]);
}

// Sign-extends a 24-bit value: 0xFFFFFE becomes -2, 0x000050 stays 80.
int64_t si24(uint32_t v) { return (v & 0x800000) != 0 ? int64_t(v) - 0x1000000 : int64_t(v); }

// The ModEx modifiers that may stand before the real packet type.
bool read_modex(View& v, TagInfo* tag, uint32_t* packet_type) {
  // Each round eats one modifier: its size, its data, then a byte with the modifier's type in the
  // high half and the next packet type in the low half. Another 7 there starts a new round; a
  // seventeenth modifier fails.
  for (int round = 0; *packet_type == kPacketTypeModEx; ++round) {
    if (round == kModExLimit) return false;
    uint32_t size = 0, extended = 0, b = 0;
    if (!v.u8(&size)) return false;
    // Sizes are stored minus one, so byte 2 means three bytes. Byte 255 gives 256, which marks a
    // 16-bit size that follows, also stored minus one: 0x012B means 300 bytes.
    size += 1;
    if (size == 256) {
      if (!v.be(2, &extended)) return false;
      size = extended + 1;
    }
    if (v.left() < size) return false;
    uint32_t first3 = 0;
    if (size >= 3) {
      // Reads through a copy so that v stays at the start of the data and the skip below passes
      // over the whole modifier.
      View data = v;
      data.be(3, &first3);
    }
    v.skip(size);
    if (!v.u8(&b)) return false;
    // The modifier's type comes after its data, which is why first3 was kept. With several offsets
    // in one tag the last one stands.
    if ((b >> 4) == kModExTimestampOffsetNano && size >= 3) tag->nano_offset = first3;
    *packet_type = b & 0x0F;
  }
  return true;
}

// Packet type 3 also holds coded frames but has no composition time field, so its parts keep
// kAbsent.
bool has_composition_time(uint32_t fourcc, uint32_t packet_type) {
  return packet_type == 1 && (fourcc == fourcc_of("avc1") || fourcc == fourcc_of("hvc1") ||
                              fourcc == fourcc_of("vvc1"));
}

// The track entries of an enhanced tag after its packet type and, when
// shared, its FourCC.
void read_enhanced_parts(View& v, uint64_t body_pos, bool video, uint32_t packet_type,
                         uint32_t shared_fourcc, TagInfo* tag) {
  // Relies on read_track_layout having set multitrack_type. Where that is kAbsent, the loop makes
  // one round and the rest of the body becomes a single part.
  const bool multitrack = tag->multitrack_type != kAbsent;
  const bool frames = video ? (packet_type == 1 || packet_type == 3) : packet_type == 1;
  // Each round consumes at least the track id byte, or ends.
  while (true) {
    TrackPart part;
    part.fourcc = shared_fourcc;
    uint32_t size = 0;
    if (multitrack) {
      if (v.left() == 0) break;
      // An entry is its own FourCC (multitrack type 2), the track id and a 24-bit size. Type 0 has
      // no size field, because its one entry fills the rest of the body.
      if (tag->multitrack_type == kManyTracksManyCodecs && !v.be(4, &part.fourcc)) {
        tag->problem = "a multitrack entry is cut short";
        return;
      }
      if (!v.u8(&part.track_id)) {
        tag->problem = "a multitrack entry is cut short";
        return;
      }
      if (tag->multitrack_type != kOneTrack) {
        if (!v.be(3, &size)) {
          tag->problem = "a multitrack entry is cut short";
          return;
        }
        if (size > v.left()) {
          // The size is cut so that the part stays inside the body: an entry claiming 100 bytes
          // with 40 left becomes a 40-byte part, and the next round finds nothing left and ends.
          tag->problem = "a multitrack entry reaches beyond the tag";
          size = static_cast<uint32_t>(v.left());
        }
      } else {
        size = static_cast<uint32_t>(v.left());
      }
    } else {
      size = static_cast<uint32_t>(v.left());
    }
    const size_t start = v.pos();
    uint32_t skipped = 0;
    if (video && has_composition_time(part.fourcc, packet_type)) {
      uint32_t cts = 0;
      // The copy keeps v at the entry's start, from where the skip below counts. Testing size as
      // well keeps the read from reaching into the next entry.
      View inner = v;
      if (size >= 3 && inner.be(3, &cts)) {
        part.composition_time_ms = si24(cts);
        skipped = 3;
      } else {
        tag->problem = "the composition time is cut short";
      }
    }
    // A 50-byte avc1 entry of type 1 gives a part that starts three bytes in and holds 47. An
    // entry of just those three bytes has no data left and is no frame.
    part.data_pos = body_pos + start + skipped;
    part.data_size = size - skipped;
    part.carries_frame = frames && part.data_size > 0;
    tag->parts.push_back(part);
    v.skip(size);
    if (!multitrack || tag->multitrack_type == kOneTrack) break;
  }
}

// The multitrack type (where the packet type says multitrack) and the FourCC
// that an enhanced audio or video body carries before its payloads; false,
// with the problem noted, where either is cut short.
bool read_track_layout(View& v, uint32_t multitrack_packet_type, TagInfo* tag,
                       uint32_t* packet_type, uint32_t* fourcc) {
  // The extra byte holds the multitrack type above and the real packet type below: 0x21 means many
  // codecs and packet type 1. The caller gets the real type back through *packet_type.
  if (*packet_type == multitrack_packet_type) {
    uint32_t m = 0;
    if (!v.u8(&m)) {
      tag->problem = "the multitrack type is missing";
      return false;
    }
    tag->multitrack_type = m >> 4;
    *packet_type = m & 0x0F;
  }
  tag->packet_type = *packet_type;
  // With many codecs each entry brings its own FourCC, so none is read here and *fourcc stays at
  // the caller's 0.
  if (tag->multitrack_type != kManyTracksManyCodecs && !v.be(4, fourcc)) {
    tag->problem = "the FourCC is cut short";
    return false;
  }
  return true;
}

void read_audio(View v, uint64_t body_pos, TagInfo* tag) {
  uint32_t b = 0;
  if (!v.u8(&b)) {
    tag->problem = "an empty audio tag";
    return;
  }
  const uint32_t format = b >> 4;
  // Stored before the branch, so an enhanced tag has codec 9 too; tag_codec_name goes by its
  // FourCC instead.
  tag->codec = format;
  if (format != kSoundFormatExHeader) {
    // A first byte of 0xAF splits into format 10, rate index 3, sample size flag 1 and channel
    // flag 1.
    tag->sound_rate = (b >> 2) & 3;
    tag->sound_size = (b >> 1) & 1;
    tag->sound_type = b & 1;
    TrackPart part;
    if (format == kSoundFormatAac) {
      uint32_t packet_type = 0;
      if (!v.u8(&packet_type)) {
        tag->problem = "the AAC packet type is missing";
        return;
      }
      tag->packet_type = packet_type;
      part.carries_frame = packet_type == 1 && v.left() > 0;
    } else {
      part.carries_frame = v.left() > 0;
    }
    part.data_pos = body_pos + v.pos();
    part.data_size = static_cast<uint32_t>(v.left());
    tag->parts.push_back(part);
    return;
  }
  tag->enhanced = true;
  uint32_t packet_type = b & 0x0F, fourcc = 0;
  if (!read_modex(v, tag, &packet_type)) {
    tag->problem = "a ModEx modifier is cut short";
    return;
  }
  if (!read_track_layout(v, kAudioPacketMultitrack, tag, &packet_type, &fourcc)) return;
  read_enhanced_parts(v, body_pos, false, packet_type, fourcc, tag);
}

void read_video(View v, uint64_t body_pos, TagInfo* tag) {
  uint32_t b = 0;
  if (!v.u8(&b)) {
    tag->problem = "an empty video tag";
    return;
  }
  if ((b & 0x80) == 0) {
    tag->frame_type = b >> 4;
    tag->codec = b & 0x0F;
    TrackPart part;
    // A command frame has a command byte in place of a codec header; the part pushed below covers
    // what follows it and carries no frame.
    if (tag->frame_type == kFrameTypeCommand) {
      uint32_t command = 0;
      if (v.u8(&command)) tag->video_command = command;
    } else if (tag->codec == kCodecAvc || tag->codec == kCodecHevc || tag->codec == kCodecAv1) {
      uint32_t packet_type = 0, cts = 0;
      if (!v.u8(&packet_type) || !v.be(3, &cts)) {
        tag->problem = "the AVC packet header is cut short";
        return;
      }
      tag->packet_type = packet_type;
      // Set for each packet type in this layout, sequence headers included; in enhanced tags it
      // depends on codec and packet type.
      part.composition_time_ms = si24(cts);
      part.carries_frame = packet_type == 1 && v.left() > 0;
    } else {
      part.carries_frame = v.left() > 0;
    }
    part.data_pos = body_pos + v.pos();
    part.data_size = static_cast<uint32_t>(v.left());
    tag->parts.push_back(part);
    return;
  }
  tag->enhanced = true;
  // Bit 7 marked the enhanced header, which leaves three bits of frame type: 0x91 is frame type 1
  // with packet type 1.
  tag->frame_type = (b >> 4) & 7;
  uint32_t packet_type = b & 0x0F, fourcc = 0;
  if (!read_modex(v, tag, &packet_type)) {
    tag->problem = "a ModEx modifier is cut short";
    return;
  }
  // Must follow read_modex, which finds the real packet type. An enhanced command has no FourCC or
  // track entries, so the tag ends here without parts; a metadata packet goes on even with frame
  // type 5.
  if (packet_type != kVideoPacketMetadata && tag->frame_type == kFrameTypeCommand) {
    tag->packet_type = packet_type;
    uint32_t command = 0;
    if (v.u8(&command)) tag->video_command = command;
    return;
  }
  if (!read_track_layout(v, kVideoPacketMultitrack, tag, &packet_type, &fourcc)) return;
  read_enhanced_parts(v, body_pos, true, packet_type, fourcc, tag);
}

}  // namespace

size_t TagReader::read(uint8_t* out, size_t size) {
  // A zero size skips the callback, so an empty body never hands it a possibly null pointer.
  const size_t got = size == 0 ? 0 : read_fn_(out, size);
  pos_ += got;
  return got;
}

bool TagReader::read_header(FlvFileHeader* header, std::string* why) {
  uint8_t h[kFileHeaderSize];
  const size_t got = read(h, sizeof h);
  if (got < 3 || h[0] != 'F' || h[1] != 'L' || h[2] != 'V') {
    *why = "not an FLV file (no \"FLV\" signature)";
    return false;
  }
  if (got < sizeof h) {
    *why = "the file ends inside the FLV header";
    return false;
  }
  header->version = h[3];
  header->flags = h[4];
  header->data_offset =
      (uint32_t{h[5]} << 24) | (uint32_t{h[6]} << 16) | (uint32_t{h[7]} << 8) | uint32_t{h[8]};
  // A data offset below the header's own size points inside it: the tags
  // are then taken to start right after it, as readers do.
  uint8_t skip[256];
  for (uint64_t left = header->data_offset > kFileHeaderSize ? header->data_offset - kFileHeaderSize
                                                             : 0;
       left > 0;) {
    // Skips by reading, since the input may not be seekable: an offset of 600 leaves 591 bytes,
    // taken as 256, 256 and 79.
    const size_t n = read(skip, left < sizeof skip ? static_cast<size_t>(left) : sizeof skip);
    if (n == 0) {
      *why = "the file ends before the data offset of the FLV header";
      return false;
    }
    left -= n;
  }
  return true;
}

TagReader::Next TagReader::next(TagInfo* tag, std::string* why) {
  // Needed before the first tag alone: later size fields are read together with the tag they
  // follow.
  if (!size_field_read_) {
    uint8_t field[kSizeFieldSize];
    const size_t got = read(field, sizeof field);
    if (got == 0) return Next::kEnd;
    if (got < sizeof field) {
      *why = "the file ends inside the first PreviousTagSize field";
      return Next::kStop;
    }
    size_field_read_ = true;
  }
  *tag = TagInfo{};
  // The caller may reuse one TagInfo; the reset above keeps the last tag's parts and problem out
  // of this one.
  tag->pos = pos_;
  uint8_t h[kTagHeaderSize];
  const size_t got = read(h, sizeof h);
  if (got == 0) return Next::kEnd;
  if (got < sizeof h) {
    *why = "the file ends inside the tag header at byte " + std::to_string(tag->pos);
    return Next::kStop;
  }
  tag->type = h[0] & 0x1F;
  tag->filtered = (h[0] & 0x20) != 0;
  tag->data_size = (uint32_t{h[1]} << 16) | (uint32_t{h[2]} << 8) | uint32_t{h[3]};
  // The fourth timestamp byte is the highest: 00 00 10 01 gives 0x01000010, or 16777232 ms.
  tag->timestamp_ms =
      (uint32_t{h[7]} << 24) | (uint32_t{h[4]} << 16) | (uint32_t{h[5]} << 8) | uint32_t{h[6]};
  tag->stream_id = (uint32_t{h[8]} << 16) | (uint32_t{h[9]} << 8) | uint32_t{h[10]};
  if ((h[0] & 0xC0) != 0 ||
      (tag->type != kTagAudio && tag->type != kTagVideo && tag->type != kTagScript)) {
    *why = "the bytes at " + std::to_string(tag->pos) + " are no FLV tag header (type byte " +
           std::to_string(h[0]) + "); the listing stops there";
    return Next::kStop;
  }
  // The 24-bit size bounds the body to 16 MiB; it is read as far as the
  // file holds it.
  body_.resize(tag->data_size);
  // Taken before the read below moves pos_; part positions count from here.
  const uint64_t body_pos = pos_;
  const size_t body_got = read(body_.data(), body_.size());
  if (body_got < body_.size()) {
    *why = "the file ends inside the tag at byte " + std::to_string(tag->pos) + " (" +
           std::to_string(body_got) + " of its " + std::to_string(tag->data_size) +
           " data bytes are there)";
    return Next::kStop;
  }
  const View body(body_.data(), body_.size());
  if (tag->filtered) {
    tag->problem = "the body is filtered (encrypted): its fields are not read";
  } else if (tag->type == kTagAudio) {
    read_audio(body, body_pos, tag);
  } else if (tag->type == kTagVideo) {
    read_video(body, body_pos, tag);
  } else {
    // A copy, because the next call overwrites body_.
    tag->script_body = body_;
  }
  uint8_t field[kSizeFieldSize];
  // A missing or short field still delivers the tag, with size_field at kAbsent. The value is not
  // checked here; the listing compares it with data_size + 11.
  if (read(field, sizeof field) == sizeof field) {
    tag->size_field = (int64_t{field[0]} << 24) | (int64_t{field[1]} << 16) |
                      (int64_t{field[2]} << 8) | int64_t{field[3]};
  }
  return Next::kTag;
}

// part may be null. An enhanced tag then gets an empty name, since its codecs belong to the
// tracks.
std::string tag_codec_name(const TagInfo& tag, const TrackPart* part) {
  const uint32_t fourcc = part != nullptr ? part->fourcc : 0;
  if (tag.enhanced) return fourcc != 0 ? fourcc_text(fourcc) : "";
  if (tag.codec == kAbsent) return "";
  const uint32_t number = static_cast<uint32_t>(tag.codec);
  return tag.type == kTagAudio ? flv_audio_format_name(number) : flv_video_codec_name(number);
}

std::string tag_packet_type_name(const TagInfo& tag) {
  if (tag.packet_type == kAbsent) return "";
  const int64_t t = tag.packet_type;
  if (!tag.enhanced) {
    if (tag.type == kTagAudio) {
      return t == 0 ? "sequence header" : t == 1 ? "raw" : "type " + std::to_string(t);
    }
    return t == 0   ? "sequence header"
           : t == 1 ? "NALU"
           : t == 2 ? "end of sequence"
                    : "type " + std::to_string(t);
  }
  static const char* const kVideo[] = {"sequence start", "coded frames", "sequence end",
                                       "coded frames X", "metadata",     "MPEG-2 TS sequence start",
                                       "multitrack",     "ModEx"};
  static const char* const kAudio[] = {
      "sequence start",      "coded frames", "sequence end", "type 3",
      "multichannel config", "multitrack",   "type 6",       "ModEx"};
  // Enhanced packet types come from four bits, so t is 0 to 15 here and the values from 8 up are
  // shown by number.
  if (t < 8) return tag.type == kTagVideo ? kVideo[t] : kAudio[t];
  return "type " + std::to_string(t);
}

std::string frame_type_name(int64_t frame_type) {
  static const char* const kNames[] = {
      "type 0",        "keyframe", "inter frame", "disposable inter frame", "generated keyframe",
      "command frame", "type 6",   "type 7"};
  if (frame_type < 0 || frame_type > 15) return "";
  return frame_type < 8 ? kNames[frame_type] : "type " + std::to_string(frame_type);
}

}  // namespace flvdemux
