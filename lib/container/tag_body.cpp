// Every field is checked against the bytes left in the body (and in the
// current track) before it is read, so a damaged header never makes the
// source read past the body: the tag after it is still found.
#include "container/tag_body.h"

#include <string.h>

#include "flv_parser.h"
#include "io/byte_source.h"

namespace flv {
namespace {

// Enhanced video: the first byte's top bit switches the low nibble from a
// CodecID to a packet type.
constexpr uint32_t kExVideoHeaderBit = 0x80;
constexpr uint32_t kFrameTypeKey = 1;
constexpr uint32_t kFrameTypeGeneratedKey = 4;
constexpr uint32_t kFrameTypeCommand = 5;

// Enhanced packet types. Audio and video share the numbers of the first three.
constexpr uint32_t kPacketSequenceStart = 0;
constexpr uint32_t kPacketCodedFrames = 1;
constexpr uint32_t kPacketSequenceEnd = 2;
constexpr uint32_t kVideoPacketCodedFramesX = 3;
constexpr uint32_t kVideoPacketMetadata = 4;
constexpr uint32_t kVideoPacketMpeg2TsSequenceStart = 5;
constexpr uint32_t kVideoPacketMultitrack = 6;
constexpr uint32_t kAudioPacketMultichannelConfig = 4;
constexpr uint32_t kAudioPacketMultitrack = 5;
constexpr uint32_t kPacketModEx = 7;

constexpr uint32_t kModExTimestampOffsetNano = 0;
constexpr uint32_t kModExEscapeSize = 256;  // the 8-bit size says: a 16-bit size follows
constexpr uint32_t kNanoOffsetSize = 3;

// Classic AVC-layout packet types.
constexpr uint32_t kAvcSequenceHeader = 0;
constexpr uint32_t kAvcNalUnits = 1;
constexpr uint32_t kAvcEndOfSequence = 2;

// Takes a 24-bit big-endian two's complement value. Flipping bit 23 and subtracting 0x800000
// extends the sign without shifting a negative number: FF FF FE becomes 0x7FFFFE, then -2, while
// 00 00 28 becomes 0x800028, then 40.
int32_t be24_signed(const uint8_t* b) {
  const uint32_t u =
      (static_cast<uint32_t>(b[0]) << 16) | (static_cast<uint32_t>(b[1]) << 8) | b[2];
  // Sign-extend the 24-bit value.
  return static_cast<int32_t>(u ^ 0x800000u) - 0x800000;
}

// Count may be 4 at most, or the first bytes are shifted out of the 32-bit result.
uint32_t be_bytes(const uint8_t* b, uint32_t count) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < count; ++i) v = (v << 8) | b[i];
  return v;
}

// Reads from the body through the cursor, never beyond limit (a body offset).
struct Reader {
  TagBodyCursor* cursor;
  const BodySource& source;
  int32_t* result;

  // kPast means the bytes do not fit below limit: neither source nor cursor has moved, so the
  // caller may still treat what is left as payload. kFail means the source itself failed and
  // *result holds its code.
  enum Outcome { kOk, kPast, kFail };

  Outcome read(uint8_t* dst, uint32_t count, uint32_t limit) {
    // The first test keeps the unsigned subtraction from wrapping, and comparing with the
    // difference avoids a sum that could overflow. With consumed 5 and limit 6, a count of 3
    // exceeds the 1 byte left and gives kPast.
    if (limit < cursor->consumed || count > limit - cursor->consumed) return kPast;
    if (count == 0) return kOk;
    // Bytes in memory are taken in place, without the call through read.
    const int32_t r = source.memory != nullptr ? memory_body_read(source.memory, dst, count)
                                               : source.read(source.context, dst, count);
    if (r != FLV_OK) {
      *result = r;
      return kFail;
    }
    // Moved only after the source succeeded, so consumed stays equal to the source's distance from
    // the start of the body. Payload offsets and track ends are derived from it.
    cursor->consumed += count;
    return kOk;
  }

  Outcome skip(uint32_t count, uint32_t limit) {
    if (limit < cursor->consumed || count > limit - cursor->consumed) return kPast;
    // A ModEx block of three data bytes or fewer asks for a skip of 0, which need not reach the
    // source.
    if (count == 0) return kOk;
    const int32_t r = source.skip(source.context, count);
    if (r != FLV_OK) {
      *result = r;
      return kFail;
    }
    cursor->consumed += count;
    return kOk;
  }
};

// Only for outcomes other than kOk, which would come out as kDamaged here.
BodyStep step_of(Reader::Outcome o) {
  return o == Reader::kFail ? BodyStep::kFailed : BodyStep::kDamaged;
}

MediaKind media_of(const TagBodyCursor& c) {
  return c.media != 0 ? MediaKind::kVideo : MediaKind::kAudio;
}

void begin_header(const TagBodyCursor& c, TagBodyHeader* h) {
  *h = TagBodyHeader{};
  h->media = media_of(c);
}

// The payload is the rest of the current track.
BodyStep finish_track(TagBodyCursor* c, TagBodyHeader* h) {
  // Relies on consumed not being past track_end, which the limits given to Reader ensure;
  // otherwise the size would wrap. An AVC body of 10 bytes has used 5 for its header, giving
  // offset 5 and size 5.
  h->payload_offset = c->consumed;
  h->payload_size = c->track_end - c->consumed;
  return BodyStep::kTrack;
}

BodyStep classic_audio(TagBodyCursor* c, Reader* in, uint32_t first, TagBodyHeader* h) {
  classic_audio_format(first, h);
  if (h->codec->layout == ClassicLayout::kAacPacket) {
    uint8_t type = 0;
    // An AAC body of one byte ends here as kTruncated with an empty payload. It is still a track,
    // not damage, because its end is known.
    if (const Reader::Outcome o = in->read(&type, 1, c->track_end); o != Reader::kOk) {
      if (o == Reader::kFail) return BodyStep::kFailed;
      h->packet = PacketKind::kTruncated;
      return finish_track(c, h);
    }
    aac_packet_type(type, h);
  }
  return finish_track(c, h);
}

BodyStep classic_video(TagBodyCursor* c, Reader* in, uint32_t first, TagBodyHeader* h) {
  // The low nibble is the codec and the high nibble the frame type: 0x17 gives codec 7 and frame
  // type 1, a keyframe.
  h->codec_id = first & 15;
  // The entry is dereferenced below without a null test, so the lookup must return one for any id.
  h->codec = find_video_codec(h->codec_id);
  h->frame_type = first >> 4;
  // Only frame type 1 counts here; enhanced_track also accepts the generated key, type 4.
  h->keyframe = h->frame_type == kFrameTypeKey;
  h->packet = PacketKind::kCodedFrame;
  switch (h->codec->layout) {
    case ClassicLayout::kVp6Adjust: {
      uint8_t adjust = 0;
      // The byte is read only to move the payload start past it; its value is not kept.
      if (const Reader::Outcome o = in->read(&adjust, 1, c->track_end); o != Reader::kOk) {
        if (o == Reader::kFail) return BodyStep::kFailed;
        h->packet = PacketKind::kTruncated;
      }
      break;
    }
    case ClassicLayout::kAvcPacket: {
      uint8_t b[4];
      // All four bytes are taken or none. In a 3-byte body consumed stays 1, packet_type and
      // composition_ms keep their zeros, and the 2 bytes left become the payload.
      if (const Reader::Outcome o = in->read(b, 4, c->track_end); o != Reader::kOk) {
        if (o == Reader::kFail) return BodyStep::kFailed;
        h->packet = PacketKind::kTruncated;
        break;
      }
      h->packet_type = b[0];
      h->composition_ms = be24_signed(b + 1);
      h->packet = b[0] == kAvcNalUnits         ? PacketKind::kCodedFrame
                  : b[0] == kAvcSequenceHeader ? PacketKind::kConfiguration
                  : b[0] == kAvcEndOfSequence  ? PacketKind::kEndOfSequence
                                               : PacketKind::kInvalid;
      break;
    }
    case ClassicLayout::kPlain:
    case ClassicLayout::kAacPacket:
      break;
  }
  return finish_track(c, h);
}

// The first three types mean the same for both media, but 4 is metadata for video and a channel
// layout for audio, so media must be tested after the switch. Multitrack types never arrive here,
// as enhanced_start has replaced or rejected them.
PacketKind enhanced_packet_kind(MediaKind media, uint32_t type) {
  switch (type) {
    case kPacketSequenceStart:
      return PacketKind::kConfiguration;
    case kPacketCodedFrames:
      return PacketKind::kCodedFrame;
    case kPacketSequenceEnd:
      return PacketKind::kEndOfSequence;
    default:
      break;
  }
  if (media == MediaKind::kVideo) {
    if (type == kVideoPacketCodedFramesX) return PacketKind::kCodedFrame;
    if (type == kVideoPacketMetadata) return PacketKind::kMetadata;
    if (type == kVideoPacketMpeg2TsSequenceStart) return PacketKind::kOther;
  } else if (type == kAudioPacketMultichannelConfig) {
    return PacketKind::kMultichannelConfig;
  }
  return PacketKind::kInvalid;
}

const CodecInfo* enhanced_codec(MediaKind media, uint32_t id) {
  return media == MediaKind::kVideo ? find_video_codec(id) : find_audio_codec(id);
}

// One track of an enhanced body, from the multitrack fields on.
BodyStep enhanced_track(TagBodyCursor* c, Reader* in, TagBodyHeader* h) {
  // The packet type, frame type and nano offset are read once per body and kept in the cursor,
  // because begin_header clears the header for each further track.
  h->enhanced = true;
  h->packet_type = c->packet_type;
  h->frame_type = c->frame_type;
  h->nano_offset = c->nano_offset;
  h->codec_id = c->shared_fourcc;
  // Must be reset for each track: the cursor still holds the end of the previous one, and a track
  // without a size field runs to the end of the body.
  c->track_end = c->body_size;
  if (c->multitrack_type != MultitrackLayout::kNone) {
    h->multitrack = true;
    uint8_t b[4];
    if (c->multitrack_type == MultitrackLayout::kManyTracksManyCodecs) {
      // The limit is the body, since the track's own end is unknown until its size field has been
      // read.
      if (Reader::Outcome o = in->read(b, 4, c->body_size); o != Reader::kOk) return step_of(o);
      h->codec_id = be_bytes(b, 4);
    }
    if (Reader::Outcome o = in->read(b, 1, c->body_size); o != Reader::kOk) return step_of(o);
    h->track_id = b[0];
    if (c->multitrack_type != MultitrackLayout::kOneTrack) {
      if (Reader::Outcome o = in->read(b, 3, c->body_size); o != Reader::kOk) return step_of(o);
      const uint32_t track_size = be_bytes(b, 3);
      // Keeps track_end inside the body. With body_size 100 and consumed 10, a size of 40 puts the
      // end at 50, where the next track's fields start; a size of 91 is damage.
      if (track_size > body_left(*c)) return BodyStep::kDamaged;
      c->track_end = c->consumed + track_size;
    }
  }
  h->codec = enhanced_codec(media_of(*c), h->codec_id);
  h->packet = enhanced_packet_kind(media_of(*c), c->packet_type);
  if (media_of(*c) == MediaKind::kVideo) {
    const bool key = c->frame_type == kFrameTypeKey || c->frame_type == kFrameTypeGeneratedKey;
    // A metadata packet can carry a key frame type but holds no picture, so it is not reported as
    // a keyframe.
    h->keyframe = key && h->packet != PacketKind::kMetadata;
    // kVideoPacketCodedFramesX has no such field, and its composition_ms stays 0. The three bytes
    // count towards the track size, hence the limit track_end.
    if (c->packet_type == kPacketCodedFrames && h->codec->composition_time) {
      uint8_t b[3];
      if (const Reader::Outcome o = in->read(b, 3, c->track_end); o != Reader::kOk) {
        if (o == Reader::kFail) return BodyStep::kFailed;
        h->packet = PacketKind::kTruncated;
        return finish_track(c, h);
      }
      h->composition_ms = be24_signed(b);
    }
  }
  return finish_track(c, h);
}

// The shared part of an enhanced header after its first byte: ModEx blocks,
// a command, the multitrack prefix or the FourCC.
BodyStep enhanced_start(TagBodyCursor* c, Reader* in, uint32_t first, TagBodyHeader* h) {
  c->packet_type = first & 15;
  // The top bit is the enhanced flag, so the frame type has only three bits: 0x90 gives frame type
  // 1 and packet type 0. In audio these bits belong to the sound format.
  c->frame_type = media_of(*c) == MediaKind::kVideo ? (first >> 4) & 7 : 0;
  uint8_t b[4];
  // Each block takes at least two bytes, so the walk ends with the body.
  while (c->packet_type == kPacketModEx) {
    if (Reader::Outcome o = in->read(b, 1, c->body_size); o != Reader::kOk) return step_of(o);
    // Sizes are stored less one: a byte of 2 means 3 data bytes. A byte of 255 gives 256, the
    // escape, and the 16-bit size after it reaches 65536.
    uint32_t size = b[0] + 1u;
    if (size == kModExEscapeSize) {
      if (Reader::Outcome o = in->read(b, 2, c->body_size); o != Reader::kOk) return step_of(o);
      size = be_bytes(b, 2) + 1u;
    }
    // Only the bytes a nano offset needs are kept and the rest is skipped: a block of 5 keeps 3
    // and skips 2.
    const uint32_t kept = size < kNanoOffsetSize ? size : kNanoOffsetSize;
    uint8_t data[kNanoOffsetSize] = {};
    if (Reader::Outcome o = in->read(data, kept, c->body_size); o != Reader::kOk) {
      return step_of(o);
    }
    if (Reader::Outcome o = in->skip(size - kept, c->body_size); o != Reader::kOk) {
      return step_of(o);
    }
    if (Reader::Outcome o = in->read(b, 1, c->body_size); o != Reader::kOk) return step_of(o);
    const uint32_t modex_type = b[0] >> 4;
    // The low nibble is the packet type that follows the block; another 7 starts a further block.
    c->packet_type = b[0] & 15u;
    // Shorter data would be read with zeros in its low bytes, so it is ignored. If several blocks
    // carry an offset, the last one counts.
    if (modex_type == kModExTimestampOffsetNano && size >= kNanoOffsetSize) {
      c->nano_offset = be_bytes(data, kNanoOffsetSize);
    }
  }

  // Must come before the multitrack and FourCC reads, since a command frame has neither and its
  // command byte would be taken for one of them. Metadata with this frame type goes on to its
  // FourCC.
  if (media_of(*c) == MediaKind::kVideo && c->frame_type == kFrameTypeCommand &&
      c->packet_type != kVideoPacketMetadata) {
    // A command frame carries one command byte and no codec.
    c->finished = 1;
    begin_header(*c, h);
    h->enhanced = true;
    h->codec = find_video_codec(0);
    h->frame_type = c->frame_type;
    h->packet_type = c->packet_type;
    h->nano_offset = c->nano_offset;
    h->packet = PacketKind::kCommand;
    c->track_end = c->body_size;
    if (Reader::Outcome o = in->read(b, 1, c->body_size); o != Reader::kOk) return step_of(o);
    return finish_track(c, h);
  }

  const uint32_t multitrack_packet =
      media_of(*c) == MediaKind::kVideo ? kVideoPacketMultitrack : kAudioPacketMultitrack;
  c->multitrack_type = MultitrackLayout::kNone;
  if (c->packet_type == multitrack_packet) {
    if (Reader::Outcome o = in->read(b, 1, c->body_size); o != Reader::kOk) return step_of(o);
    c->multitrack_type = static_cast<MultitrackLayout>(b[0] >> 4);
    c->packet_type = b[0] & 15u;
    // A multitrack packet inside one, or a layout the format does not define.
    if (c->packet_type == multitrack_packet ||
        c->multitrack_type > MultitrackLayout::kManyTracksManyCodecs) {
      return BodyStep::kDamaged;
    }
  }
  // Read after the multitrack byte and shared by all tracks. With kManyTracksManyCodecs each track
  // brings its own FourCC, which enhanced_track reads.
  if (c->multitrack_type != MultitrackLayout::kManyTracksManyCodecs) {
    if (Reader::Outcome o = in->read(b, 4, c->body_size); o != Reader::kOk) return step_of(o);
    c->shared_fourcc = be_bytes(b, 4);
  }
  begin_header(*c, h);
  return enhanced_track(c, in, h);
}

}  // namespace

// The first call reads the body's first byte and takes the classic or enhanced path. Later calls
// find started set and resume at consumed, which is why the caller must have accounted for the
// previous payload.
BodyStep next_body_track(TagBodyCursor* c, const BodySource& source, TagBodyHeader* h,
                         int32_t* result) {
  *result = FLV_OK;
  Reader in{c, source, result};
  if (!c->started) {
    c->started = 1;
    begin_header(*c, h);
    uint8_t first = 0;
    if (Reader::Outcome o = in.read(&first, 1, c->body_size); o != Reader::kOk) {
      if (o == Reader::kFail) return BodyStep::kFailed;
      // An empty body is reported once as a truncated track with payload size 0, and the next call
      // gives kEnd.
      c->finished = 1;
      h->packet = PacketKind::kTruncated;
      h->codec = media_of(*c) == MediaKind::kVideo ? find_video_codec(0) : find_audio_codec(0);
      return finish_track(c, h);
    }
    const bool enhanced = media_of(*c) == MediaKind::kVideo ? (first & kExVideoHeaderBit) != 0
                                                            : (first >> 4) == kSoundFormatExHeader;
    if (!enhanced) {
      c->finished = 1;
      return media_of(*c) == MediaKind::kVideo ? classic_video(c, &in, first, h)
                                               : classic_audio(c, &in, first, h);
    }
    return enhanced_start(c, &in, first, h);
  }
  // A body without a multitrack prefix, or with kOneTrack, does not set finished on the first
  // call; its layout ends it here. The header is left as it was.
  if (c->finished || c->multitrack_type == MultitrackLayout::kNone ||
      c->multitrack_type == MultitrackLayout::kOneTrack || c->consumed >= c->body_size) {
    c->finished = 1;
    return BodyStep::kEnd;
  }
  begin_header(*c, h);
  // Taken before enhanced_track moves the cursor over the track's own fields.
  h->track_offset = c->consumed;
  return enhanced_track(c, &in, h);
}

int32_t memory_body_skip(void* context, uint32_t count) {
  auto* m = static_cast<BodyBytes*>(context);
  // pos never passes size, so the difference cannot wrap.
  if (count > m->size - m->pos) return FLV_ERR_READ_FAILED;
  m->pos += count;
  return FLV_OK;
}

namespace {

int32_t stream_read(void* context, uint8_t* dst, uint32_t count) {
  auto* p = static_cast<FLVParser*>(context);
  return read_bytes(&p->stream_ops, p, dst, static_cast<int32_t>(count));
}

int32_t stream_skip(void* context, uint32_t count) {
  auto* p = static_cast<FLVParser*>(context);
  return seek_stream(&p->stream_ops, p, static_cast<int64_t>(count), 1);
}

}  // namespace

// The first test mirrors the end condition of next_body_track and must change with it. The answer
// holds only after payload_consumed, when the cursor stands at the next track's fields.
uint32_t next_track_header_size(const TagBodyCursor& c) {
  if (!c.started || c.finished || c.multitrack_type == MultitrackLayout::kNone ||
      c.multitrack_type == MultitrackLayout::kOneTrack || c.consumed >= c.body_size) {
    return 0;
  }
  constexpr uint32_t kFourCcSize = 4;
  constexpr uint32_t kTrackIdSize = 1;
  constexpr uint32_t kTrackSizeSize = 3;
  constexpr uint32_t kCompositionSize = 3;
  // The track id and size take 4 bytes, a FourCC per track makes 8, and a shared codec with
  // composition time makes 7.
  uint32_t size = kTrackIdSize + kTrackSizeSize;
  if (c.multitrack_type == MultitrackLayout::kManyTracksManyCodecs) {
    size += kFourCcSize;
  } else if (media_of(c) == MediaKind::kVideo && c.packet_type == kPacketCodedFrames &&
             enhanced_codec(MediaKind::kVideo, c.shared_fourcc)->composition_time) {
    size += kCompositionSize;
  }
  return size <= body_left(c) ? size : 0;
}

BodySource stream_body_source(FLVParser* p) {
  return BodySource{p, stream_read, stream_skip, nullptr};
}

int32_t read_body_header(FLVParser* p, MediaKind media, uint32_t body_size, TagBodyCursor* cursor,
                         TagBodyHeader* header, BodyStep* step) {
  *cursor = start_tag_body(media, body_size);
  int32_t result = FLV_OK;
  *step = next_body_track(cursor, stream_body_source(p), header, &result);
  // A damaged header also returns FLV_OK, so the caller must look at *step before using the
  // header.
  return *step == BodyStep::kFailed ? result : FLV_OK;
}

BodyStep read_body_header_in_memory(MediaKind media, const uint8_t* body, uint32_t body_size,
                                    TagBodyHeader* header) {
  BodyBytes memory{body, body_size, 0};
  const BodySource source = memory_body_source(&memory);
  TagBodyCursor cursor = start_tag_body(media, body_size);
  // Can be dropped: the reader's limits equal the size of the memory, so a short body gives kPast
  // before the source could fail.
  int32_t result = FLV_OK;
  return next_body_track(&cursor, source, header, &result);
}

}  // namespace flv
