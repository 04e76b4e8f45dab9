// The tag-body header reader (classic, ModEx, multitrack, FourCC) over
// arbitrary bodies held in memory. Input: a control byte, then the body.
//   control bit 0: video (else audio)
//   bit 1: each track's payload is read through the source (else skipped)
//   bits 2-7: the k-th source call (1-based) fails with FLV_ERR_READ_FAILED
//             (0: none fails)
// Checks: the reader never asks the source for bytes beyond the body (a
// damaged header must leave the tag after it findable); every track it
// hands out has a codec, its payload where the source stands and inside the
// body, a track id only in multitrack tags, and lies after the one before;
// a failure is reported only for the injected failing call, with its code;
// the walk ends; the first track is what read_body_header_in_memory
// reads from the same bytes; and the in-place reader of classic audio
// bodies reads the same header, or declines only an enhanced body or one
// too short for its header.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "container/tag_body.h"
#include "flv_parser.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "tag body check failed: %s\n", what);
    abort();
  }
}

struct Source {
  const uint8_t* body;
  uint32_t size;
  uint32_t pos;
  uint32_t calls;
  uint32_t fail_call;  // 1-based, 0: never
  bool failed;
};

int32_t call(Source* s, uint32_t count) {
  ++s->calls;
  if (s->calls == s->fail_call) {
    s->failed = true;
    return FLV_ERR_READ_FAILED;
  }
  check(count <= s->size - s->pos, "the reader asked for bytes beyond the body");
  return FLV_OK;
}

int32_t source_read(void* context, uint8_t* dst, uint32_t count) {
  auto* s = static_cast<Source*>(context);
  if (int32_t r = call(s, count); r != FLV_OK) return r;
  memcpy(dst, s->body + s->pos, count);
  s->pos += count;
  return FLV_OK;
}

int32_t source_skip(void* context, uint32_t count) {
  auto* s = static_cast<Source*>(context);
  if (int32_t r = call(s, count); r != FLV_OK) return r;
  s->pos += count;
  return FLV_OK;
}

bool same_header(const flv::TagBodyHeader& a, const flv::TagBodyHeader& b) {
  return a.media == b.media && a.enhanced == b.enhanced && a.codec_id == b.codec_id &&
         a.codec == b.codec && a.packet == b.packet && a.packet_type == b.packet_type &&
         a.frame_type == b.frame_type && a.keyframe == b.keyframe &&
         a.composition_ms == b.composition_ms && a.nano_offset == b.nano_offset &&
         a.sound_header == b.sound_header && a.multitrack == b.multitrack &&
         a.track_id == b.track_id && a.payload_offset == b.payload_offset &&
         a.payload_size == b.payload_size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const uint8_t control = data[0];
  const flv::MediaKind media = (control & 1) != 0 ? flv::MediaKind::kVideo : flv::MediaKind::kAudio;
  const bool read_payload = (control & 2) != 0;
  // The body in a block of its own size: AddressSanitizer sees any read past it.
  const uint32_t body_size = static_cast<uint32_t>(size - 1);
  uint8_t* body = static_cast<uint8_t*>(malloc(body_size == 0 ? 1 : body_size));
  memcpy(body, data + 1, body_size);

  if (media == flv::MediaKind::kAudio) {
    flv::TagBodyHeader in_place, walked;
    memset(&in_place, 0x3C, sizeof in_place);
    memset(&walked, 0xC3, sizeof walked);
    const bool taken = flv::classic_audio_in_place(body, body_size, &in_place);
    const flv::BodyStep step = flv::read_body_header_in_memory(media, body, body_size, &walked);
    if (taken) {
      check(step == flv::BodyStep::kTrack && same_header(in_place, walked),
            "the in-place audio reader disagrees with the walk");
    } else {
      check(body_size == 0 || (body[0] >> 4) == flv::kSoundFormatExHeader ||
                walked.packet == flv::PacketKind::kTruncated,
            "the in-place audio reader declined a classic body the walk reads whole");
    }
  }

  Source s{body, body_size, 0, 0, static_cast<uint32_t>(control >> 2), false};
  const flv::BodySource source{&s, source_read, source_skip};
  flv::TagBodyCursor cursor = flv::start_tag_body(media, body_size);
  uint8_t* scratch = static_cast<uint8_t*>(malloc(body_size == 0 ? 1 : body_size));

  uint32_t tracks = 0;
  uint64_t previous_end = 0;
  for (uint32_t round = 0;; ++round) {
    check(round <= body_size + 1, "the walk does not end");
    flv::TagBodyHeader h;
    memset(&h, 0xA5, sizeof h);
    int32_t result = 12345;
    const bool failed_before = s.failed;
    const flv::BodyStep step = flv::next_body_track(&cursor, source, &h, &result);
    if (step == flv::BodyStep::kFailed) {
      check(s.failed && !failed_before && result == FLV_ERR_READ_FAILED,
            "a failure without a failing source call, or with another code");
      break;
    }
    check(result == FLV_OK, "a result code without a failure");
    check(!s.failed || failed_before, "a failing source call not reported");
    if (step != flv::BodyStep::kTrack) break;

    check(h.codec != nullptr, "a track without a codec");
    check(h.media == media, "a track of the other media");
    check(h.payload_offset == s.pos, "the payload is not where the source stands");
    check(uint64_t{h.payload_offset} + h.payload_size <= body_size, "the payload leaves the body");
    check(h.multitrack || h.track_id == 0, "a track id outside a multitrack tag");
    check(tracks == 0 || h.payload_offset > previous_end, "a track does not move on");
    check(uint32_t(h.packet) <= uint32_t(flv::PacketKind::kTruncated), "packet kind");
    if (tracks == 0) {
      flv::TagBodyHeader first;
      memset(&first, 0x5A, sizeof first);
      check(flv::read_body_header_in_memory(media, body, body_size, &first) ==
                    flv::BodyStep::kTrack &&
                same_header(first, h),
            "read_body_header_in_memory disagrees on the first track");
    }
    ++tracks;
    previous_end = uint64_t{h.payload_offset} + h.payload_size;

    // Consume exactly this track's payload, as the callers do.
    const int32_t r =
        read_payload ? source_read(&s, scratch, h.payload_size) : source_skip(&s, h.payload_size);
    if (r != FLV_OK) break;
    flv::payload_consumed(&cursor, h);
    check(flv::body_left(cursor) == body_size - s.pos, "the cursor and the source disagree");
  }
  free(scratch);
  free(body);
  return 0;
}
