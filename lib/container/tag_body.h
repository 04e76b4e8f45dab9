// The one reader of the leading bytes of audio and video tag bodies, classic
// or enhanced (ModEx blocks, multitrack prefixes, FourCC, composition time).
// It turns them into a descriptor of the packet and says where its payload
// lies; no other code looks at the first bytes of a body.
//
// A body can hold several tracks (enhanced multitrack): the cursor hands out
// one track at a time, and the caller consumes or skips exactly that track's
// payload before asking for the next.
#pragma once

#include <stdint.h>

#include "codec/codec_table.h"
#include "flv_parser.h"
#include "parser_record.h"

namespace flv {

enum class MediaKind : uint8_t { kAudio, kVideo };

enum class PacketKind : uint8_t {
  kCodedFrame,
  kConfiguration,  // the codec's configuration record (sequence start)
  kEndOfSequence,
  kMetadata,            // enhanced video metadata (AMF, colorInfo)
  kCommand,             // a video command frame: no picture
  kMultichannelConfig,  // enhanced audio channel layout
  kOther,               // a packet of the format that carries no sample
  kInvalid,             // a packet type the layout does not define
  kTruncated,           // the body ends inside the header
};

struct TagBodyHeader {
  MediaKind media;
  bool enhanced;
  uint32_t codec_id;  // classic SoundFormat / CodecID, or the FourCC
  const CodecInfo* codec;
  PacketKind packet;
  uint32_t packet_type;  // as the header carries it
  uint32_t frame_type;   // video: 1 key, 2 inter, 3 disposable, 4 generated key, 5 command
  bool keyframe;
  int32_t composition_ms;
  uint32_t nano_offset;   // ModEx TimestampOffsetNano, 0 without
  uint32_t sound_header;  // classic audio: the whole first byte
  bool multitrack;
  uint32_t track_id;  // 0 outside multitrack tags
  // Where a further track of a multitrack body starts, from the body's first
  // byte: its own fields come there. 0 for the body's first track.
  uint32_t track_offset;
  uint32_t payload_offset;  // from the body's first byte
  uint32_t payload_size;
};

struct BodyBytes;

// Where the body bytes come from: the stream, or bytes already in memory.
// read and skip return FLV_OK or the failing read's code. A source over
// bytes in memory names them in memory too, so that the header reader takes
// its fields from them in place instead of through read and skip.
struct BodySource {
  void* context;
  int32_t (*read)(void* context, uint8_t* dst, uint32_t count);
  int32_t (*skip)(void* context, uint32_t count);
  BodyBytes* memory = nullptr;
};

using TagBodyCursor = FLVBodyCursor;

enum class BodyStep : uint8_t {
  kTrack,    // *header describes the next track; the source stands at its payload
  kEnd,      // no more tracks
  kDamaged,  // a field runs past the body or its track: the rest is not usable
  kFailed,   // the source failed; *result holds its code
};

// Field by field in place: a cursor built aside and copied in is stored
// and loaded again in pieces of other widths, which stalls the copy.
inline void start_tag_body(TagBodyCursor* c, MediaKind media, uint32_t body_size) {
  c->media = media == MediaKind::kVideo ? 1u : 0u;
  c->body_size = body_size;
  c->consumed = 0;
  c->started = 0;
  c->finished = 0;
  c->packet_type = 0;
  c->frame_type = 0;
  c->nano_offset = 0;
  c->multitrack_type = MultitrackLayout::kNone;
  c->shared_fourcc = 0;
  c->track_end = body_size;
}

inline TagBodyCursor start_tag_body(MediaKind media, uint32_t body_size) {
  TagBodyCursor c;
  start_tag_body(&c, media, body_size);
  return c;
}

// The next track of the body. The caller then consumes or skips exactly
// header->payload_size bytes (payload_consumed) before the next call.
BodyStep next_body_track(TagBodyCursor* cursor, const BodySource& source, TagBodyHeader* header,
                         int32_t* result);

// A classic audio header's first byte: the sound format and its codec.
inline void classic_audio_format(uint32_t first, TagBodyHeader* h) {
  h->codec_id = first >> 4;
  h->codec = classic_audio_codec(h->codec_id);
  h->sound_header = first;
  h->packet = PacketKind::kCodedFrame;
}

// An AAC packet's type byte.
inline void aac_packet_type(uint32_t type, TagBodyHeader* h) {
  constexpr uint32_t kAacSequenceHeader = 0;
  constexpr uint32_t kAacRaw = 1;
  h->packet_type = type;
  h->packet = type == kAacRaw              ? PacketKind::kCodedFrame
              : type == kAacSequenceHeader ? PacketKind::kConfiguration
                                           : PacketKind::kInvalid;
}

// The header of a classic audio body held whole in memory, read in place
// as next_body_track reads it, without a cursor: the body is one track.
// False for an enhanced body, or one too short for its header (the cursor's
// reader then judges it).
inline bool classic_audio_in_place(const uint8_t* body, uint32_t size, TagBodyHeader* h) {
  if (size == 0 || (body[0] >> 4) == kSoundFormatExHeader) return false;
  *h = TagBodyHeader{};
  h->media = MediaKind::kAudio;
  classic_audio_format(body[0], h);
  uint32_t header_size = 1;
  if (h->codec->layout == ClassicLayout::kAacPacket) {
    if (size < 2) return false;
    aac_packet_type(body[1], h);
    header_size = 2;
  }
  h->payload_offset = header_size;
  h->payload_size = size - header_size;
  return true;
}

// Tells the cursor that the payload of the current track has been consumed.
inline void payload_consumed(TagBodyCursor* cursor, const TagBodyHeader& header) {
  cursor->consumed = header.payload_offset + header.payload_size;
}

// The bytes the header of the body's next track takes in an intact body, as
// far as the cursor tells before it is read (a per-track FourCC leaves the
// composition time out); 0 when no further track follows or the header would
// run past the body. A reader may fetch them in one piece before
// next_body_track takes them field by field.
uint32_t next_track_header_size(const TagBodyCursor& cursor);

// Bytes of the body the cursor has not consumed.
inline uint32_t body_left(const TagBodyCursor& cursor) {
  return cursor.body_size - cursor.consumed;
}

// A source over the parser's byte source: the stream, or the ring while it
// holds bytes. A short read fails with FLV_ERR_READ_FAILED.
BodySource stream_body_source(FLVParser* p);

// Body bytes already in memory; pos counts the bytes read or skipped.
struct BodyBytes {
  const uint8_t* data;
  uint32_t size;
  uint32_t pos;
};

// The reads and skips of a source over bytes in memory (context a BodyBytes).
inline int32_t memory_body_read(void* context, uint8_t* dst, uint32_t count) {
  auto* m = static_cast<BodyBytes*>(context);
  if (count > m->size - m->pos) return FLV_ERR_READ_FAILED;
  // Header fields of a few bytes: copied in place rather than by a call.
  const uint8_t* from = m->data + m->pos;
  for (uint32_t i = 0; i < count; ++i) dst[i] = from[i];
  m->pos += count;
  return FLV_OK;
}
int32_t memory_body_skip(void* context, uint32_t count);

// A source over bytes in memory: a read or skip past size fails with
// FLV_ERR_READ_FAILED and takes nothing.
inline BodySource memory_body_source(BodyBytes* bytes) {
  return BodySource{bytes, memory_body_read, memory_body_skip, bytes};
}

// Reads the header of the body that starts at the logical position: the
// first track only. FLV_OK with *step kTrack, kDamaged or kEnd; the code of a
// failing read. The stream stands at the payload (kTrack) or wherever the
// header reader stopped.
int32_t read_body_header(FLVParser* p, MediaKind media, uint32_t body_size, TagBodyCursor* cursor,
                         TagBodyHeader* header, BodyStep* step);

// The first track of a body held whole in memory (the probe's copy of a tag).
BodyStep read_body_header_in_memory(MediaKind media, const uint8_t* body, uint32_t body_size,
                                    TagBodyHeader* header);

}  // namespace flv
