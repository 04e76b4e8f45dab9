#include "container/amf0_reader.h"

#include <string.h>

#include "flv_parser.h"
#include "io/byte_source.h"

namespace flv {

namespace {

// AMF0 type markers.
enum AmfMarker : uint32_t {
  kAmfNumber = 0,
  kAmfBoolean = 1,
  kAmfString = 2,
  kAmfObject = 3,
  kAmfMovieClip = 4,
  kAmfNull = 5,
  kAmfUndefined = 6,
  kAmfReference = 7,
  kAmfEcmaArray = 8,
  kAmfObjectEnd = 9,
  kAmfStrictArray = 10,
  kAmfDate = 11,
  kAmfLongString = 12,
  kAmfUnsupported = 13,
};

constexpr uint32_t kNumberSize = 8;  // IEEE 754 double, big-endian
constexpr uint32_t kBooleanSize = 1;
constexpr int64_t kEcmaCountSize = 4;  // passed over, not used
constexpr int64_t kDateSize = 10;      // time (8) and time zone (2)
constexpr double kTwoTo32 = 4294967296.0;
constexpr double kTwoTo31 = 2147483648.0;

// The name the current value is matched under. The record holds the bytes
// (NUL-terminated); the length travels here so that a name with an embedded
// NUL does not match a key by its prefix.
struct AmfCursor {
  FLVParser* p;
  uint64_t body_end;
  uint32_t name_length;
};

uint64_t position(FLVParser* p) { return logical_position(p); }

// pos >= E - 1, written so that it cannot wrap.
bool at_body_end(FLVParser* p, uint64_t body_end) { return position(p) + 1 >= body_end; }

// The stream moved exactly count bytes on from start: the bytes came.
bool consumed(FLVParser* p, uint64_t start, uint64_t count) { return position(p) - start == count; }

uint32_t next_byte(FLVParser* p) { return read_byte(&p->stream_ops, p); }

uint32_t read_u16(FLVParser* p) {
  const uint32_t high = next_byte(p);
  return high * 256 + next_byte(p);
}

// Reads length name bytes into amf_name and terminates them. False when the
// bytes cannot be read whole.
bool read_name_bytes(AmfCursor* c, uint32_t length) {
  FLVParser* p = c->p;
  if (length > 0 &&
      read_bytes(&p->stream_ops, p, p->amf_name, static_cast<int32_t>(length)) != FLV_OK) {
    return false;
  }
  p->amf_name[length] = 0;
  c->name_length = length;
  return true;
}

int32_t read_name(AmfCursor* c) {
  const uint32_t length = read_u16(c->p);
  if (length > kAmfNameMax) return -1;  // the name bytes stay unread
  if (!read_name_bytes(c, length)) return -1;
  return static_cast<int32_t>(length);
}

bool name_is(const AmfCursor* c, const char* key) {
  const size_t key_length = strlen(key);
  return c->name_length == key_length && memcmp(c->p->amf_name, key, key_length) == 0;
}

// x truncated toward zero; NaN and negatives give 0, 2^32 and more the maximum.
uint32_t to_u32(double x) {
  if (!(x > 0.0)) return 0;  // also NaN
  if (x >= kTwoTo32) return 4294967295u;
  return static_cast<uint32_t>(x);
}

// x truncated toward zero; NaN gives 0, values beyond the range the nearer end.
int32_t to_i32(double x) {
  if (x != x) return 0;
  if (x >= kTwoTo31) return 2147483647;
  if (x <= -kTwoTo31) return -2147483647 - 1;
  return static_cast<int32_t>(x);
}

uint32_t map_sample_rate(double x) {
  // Metadata writers round the FLV rates; the header's rates are exact.
  switch (to_i32(x)) {
    case 5000:
      return 5512;
    case 11000:
      return 11025;
    case 22000:
      return 22050;
    case 44000:
      return 44100;
    default:
      return to_u32(x);
  }
}

bool index_open(const FLVParser* p) {
  return p->index_locked == 0 && p->index != nullptr && p->index_count < p->index_capacity;
}

void apply_number_keys(const AmfCursor* c, double x) {
  FLVParser* p = c->p;
  if (name_is(c, "duration")) {
    // The first duration stays: a later metadata tag does not replace it.
    if (p->duration_ms == 0) p->duration_ms = to_u32(x * 1000.0);
  } else if (name_is(c, "width")) {
    if (x > 0.0 && p->header_has_video) flv::video_track(p).width = to_u32(x);
  } else if (name_is(c, "height")) {
    if (x > 0.0 && p->header_has_video) flv::video_track(p).height = to_u32(x);
  } else if (name_is(c, "audiocodecid")) {
    if (p->header_has_audio) {
      flv::audio_track(p).codec_id = static_cast<uint32_t>(to_i32(x));
      if (flv::audio_track(p).codec_id == 5)
        flv::audio_track(p).sample_rate = 8000;  // Nellymoser 8 kHz
    }
  } else if (name_is(c, "videocodecid")) {
    if (p->header_has_video) flv::video_track(p).codec_id = static_cast<uint32_t>(to_i32(x));
  } else if (name_is(c, "audiosamplesize")) {
    if (p->header_has_audio) flv::audio_track(p).bits_per_sample = to_u32(x);
  } else if (name_is(c, "audiosamplerate")) {
    if (p->header_has_audio) flv::audio_track(p).sample_rate = map_sample_rate(x);
  } else if (name_is(c, "filesize")) {
    p->meta_file_size = to_u32(x);
  } else if (name_is(c, "filepositions")) {
    if (index_open(p)) {
      // The metadata points at the tag header; the index holds unit
      // positions, 4 bytes earlier at the PreviousTagSize field.
      p->index[p->index_count].file_pos = to_u32(x - 4.0);
      p->has_index = 1;
      ++p->index_count;
    }
  } else if (name_is(c, "times")) {
    if (index_open(p)) {
      const uint32_t time_ms = to_u32(x * 1000.0);
      p->index[p->index_count].time_ms = time_ms;
      p->index_last_time_ms = time_ms;
      ++p->index_count;
    }
  }
}

void apply_boolean_keys(const AmfCursor* c, uint32_t value) {
  FLVParser* p = c->p;
  if (name_is(c, "stereo") && p->header_has_audio)
    flv::audio_track(p).channels = value != 0 ? 2 : 1;
}

int32_t read_value(AmfCursor* c, uint32_t depth);
int32_t read_value_at(AmfCursor* c, uint32_t depth, uint64_t start);

int32_t read_object(AmfCursor* c, uint32_t depth) {
  FLVParser* p = c->p;
  for (;;) {
    if (at_body_end(p, c->body_end)) return next_byte(p) == kAmfObjectEnd ? 0 : -1;
    const uint32_t length = read_u16(p);
    if (length == 0) return next_byte(p) == kAmfObjectEnd ? 0 : -1;
    if (length > kAmfNameMax) return -1;
    if (!read_name_bytes(c, length)) return -1;
    if (read_value(c, depth + 1) != 0) return -1;
  }
}

int32_t read_ecma_array(AmfCursor* c, uint32_t depth) {
  FLVParser* p = c->p;
  seek_stream(&p->stream_ops, p, kEcmaCountSize, 1);
  for (;;) {
    if (at_body_end(p, c->body_end)) break;
    // An empty name is the start of the end marker 00 00 09.
    if (read_name(c) < 1) break;
    if (read_value(c, depth + 1) != 0) return -1;
  }
  // An array that ends exactly at the body end needs no end marker.
  if (position(p) >= c->body_end) return 0;
  return next_byte(p) == kAmfObjectEnd ? 0 : -1;
}

int32_t read_strict_array(AmfCursor* c, uint32_t depth) {
  FLVParser* p = c->p;
  const uint32_t count = read_u32_be(&p->stream_ops, p);
  if ((name_is(c, "filepositions") || name_is(c, "times")) && p->index_locked == 0) {
    p->index_count = 0;  // each such array fills the index again from entry 0
  }
  // The elements are read under the name held now (normally the array's own),
  // so that the numbers of "filepositions" and "times" reach the index. Every
  // element consumes at least its marker, and a marker that does not come
  // fails, so the loop ends at the body end or the stream end whatever the
  // count claims.
  for (uint32_t k = 0; k < count; ++k) {
    const uint64_t pos = position(p);
    if (pos + 1 >= c->body_end) return 0;
    if (read_value_at(c, depth + 1, pos) != 0) return -1;
  }
  return 0;
}

// Reads one value with its marker; start is the position of the marker. A
// value whose bytes do not come (the stream ends inside it) fails and stores
// nothing: single-byte reads give 0 at the end of the stream, and those zeros
// must not pass for metadata, nor let a loop run on without consuming bytes.
int32_t read_value_at(AmfCursor* c, uint32_t depth, uint64_t start) {
  FLVParser* p = c->p;
  // Beyond this depth the value fails like any malformed data: the nesting
  // is one call level per container and must stay bounded.
  if (depth > kAmfMaxDepth) return -1;
  const uint32_t marker = next_byte(p);

  switch (marker) {
    case kAmfNumber: {
      const uint32_t high = read_u32_be(&p->stream_ops, p);
      const uint32_t low = read_u32_be(&p->stream_ops, p);
      if (!consumed(p, start, 1 + kNumberSize)) return -1;
      const uint64_t bits = (static_cast<uint64_t>(high) << 32) | low;
      double x;
      memcpy(&x, &bits, sizeof x);
      apply_number_keys(c, x);
      return 0;
    }
    case kAmfBoolean: {
      const uint32_t value = next_byte(p);
      if (!consumed(p, start, 1 + kBooleanSize)) return -1;
      apply_boolean_keys(c, value);
      return 0;
    }
    default:
      break;
  }
  if (!consumed(p, start, 1)) return -1;  // no marker came
  switch (marker) {
    case kAmfString:
      // A string value replaces the name for what follows it.
      return read_name(c) < 0 ? -1 : 0;
    case kAmfObject:
      return read_object(c, depth);
    case kAmfEcmaArray:
      return read_ecma_array(c, depth);
    case kAmfStrictArray:
      return read_strict_array(c, depth);
    case kAmfDate:
      seek_stream(&p->stream_ops, p, kDateSize, 1);
      return 0;
    case kAmfNull:
    case kAmfUndefined:
    case kAmfUnsupported:
      return 0;
    case kAmfMovieClip:
    case kAmfReference:
    case kAmfObjectEnd:
    case kAmfLongString:
    default:
      return -1;
  }
}

int32_t read_value(AmfCursor* c, uint32_t depth) { return read_value_at(c, depth, position(c->p)); }

}  // namespace

int32_t read_amf_name(FLVParser* p) {
  AmfCursor c{p, 0, 0};
  return read_name(&c);
}

int32_t read_amf_value(FLVParser* p, uint64_t body_end, uint32_t depth) {
  p->amf_name[kAmfNameMax] = 0;
  AmfCursor c{p, body_end, static_cast<uint32_t>(strlen(reinterpret_cast<char*>(p->amf_name)))};
  return read_value(&c, depth);
}

int32_t parse_script_tag(FLVParser* p, uint64_t body_end) {
  if (next_byte(p) != kAmfString) return FLV_ERR_CORRUPT_STREAM;
  AmfCursor c{p, body_end, 0};
  if (read_name(&c) < 0) return FLV_ERR_CORRUPT_STREAM;
  // Every script tag's value is read the same way, whatever its name.
  if (read_value(&c, 0) != 0) {
    // What was stored before the fault stays; the rest of the body is dropped.
    seek_stream(&p->stream_ops, p, static_cast<int64_t>(body_end), 0);
  }
  return FLV_OK;
}

}  // namespace flv
