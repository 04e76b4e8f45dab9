#include "container/timed_data.h"

#include "container/tag_unit.h"
#include "container/track_table.h"
#include "io/byte_source.h"

namespace flv {
namespace {

constexpr int64_t kHeaderOffsetField = 5;  // DataOffset, 32 bits, in the FLV header

// The kind's rank among the kinds the stream holds.
uint32_t rank_of(const FLVParser* p, uint32_t index) {
  uint32_t rank = 0;
  for (uint32_t k = 0; k < index; ++k) rank += p->timed.present[k] != 0 ? 1 : 0;
  return rank;
}

// Reads the leading name of the body the stream stands at and notes its
// kind; the stream moves on by what was read. The read's code: the body
// lies within the stream, so a failure is the host's.
int32_t note_name(FLVParser* p, uint32_t data_size) {
  uint8_t name[kTimedNameBytes];
  const uint32_t n = data_size < kTimedNameBytes ? data_size : kTimedNameBytes;
  if (int32_t r = read_bytes(&p->stream_ops, p, name, static_cast<int32_t>(n)); r != FLV_OK) {
    return r;
  }
  const TimedKind kind = timed_kind_of_name(name, n);
  if (kind != TimedKind::kNone) p->timed.present[timed_index(kind)] = 1;
  return FLV_OK;
}

// Where the first tag unit starts: the header's DataOffset, so that script
// tags before the first audio or video tag are looked at too.
int32_t first_unit_pos(FLVParser* p, uint64_t* pos) {
  uint8_t field[4];
  if (int32_t r = seek_stream(&p->stream_ops, p, kHeaderOffsetField, 0); r != FLV_OK) return r;
  if (int32_t r = read_bytes(&p->stream_ops, p, field, sizeof field); r != FLV_OK) return r;
  const uint64_t offset = load_be32(field);
  *pos = offset < p->first_tag_pos ? offset : p->first_tag_pos;
  return FLV_OK;
}

// Every unit looked at lies within the file: a read or seek that fails is
// the host's, and fails the open rather than leaving a track unreported.
int32_t scan_tags(FLVParser* p) {
  uint64_t pos = 0;
  if (int32_t r = first_unit_pos(p, &pos); r != FLV_OK) return r;
  for (uint32_t tags = 0; tags < FLV_TIMED_SCAN_TAGS && pos + kTagUnitSize <= p->file_size;
       ++tags) {
    if (int32_t r = seek_stream(&p->stream_ops, p, static_cast<int64_t>(pos), 0); r != FLV_OK) {
      return r;
    }
    uint8_t unit[kTagUnitSize];
    if (int32_t r = read_bytes(&p->stream_ops, p, unit, static_cast<int32_t>(kTagUnitSize));
        r != FLV_OK) {
      return r;
    }
    FLVTagHeader tag{};
    if (parse_tag_unit(unit, &tag) == 0) return FLV_OK;  // damage ends the look
    const uint64_t body_end = pos + kTagUnitSize + tag.data_size;
    if (body_end > p->file_size) return FLV_OK;
    if (tag.tag_type == kTagTypeScript) {
      if (int32_t r = note_name(p, tag.data_size); r != FLV_OK) return r;
    }
    pos = body_end;
  }
  return FLV_OK;
}

}  // namespace

uint32_t timed_track_count(const FLVParser* p) { return rank_of(p, kTimedKinds); }

TimedKind timed_kind_of_track(const FLVParser* p, uint32_t track) {
  const uint32_t first = track_count(p);
  if (track < first) return TimedKind::kNone;
  for (uint32_t k = 0; k < kTimedKinds; ++k) {
    if (p->timed.present[k] != 0 && rank_of(p, k) == track - first) {
      return static_cast<TimedKind>(k);
    }
  }
  return TimedKind::kNone;
}

uint32_t host_track_of_timed(const FLVParser* p, TimedKind kind) {
  return track_count(p) + rank_of(p, timed_index(kind));
}

int32_t find_timed_tracks(FLVParser* p) {
  if (!timed_data_asked(p) || p->timed.scanned != 0) return FLV_OK;
  if (p->is_live != 0 || !stream_size_known(p)) {
    p->timed.scanned = 1;
    return FLV_OK;
  }
  const uint64_t resume = stream_position(p);
  if (int32_t r = scan_tags(p); r != FLV_OK) return r;  // a later open looks again
  p->timed.scanned = 1;
  return seek_stream(&p->stream_ops, p, static_cast<int64_t>(resume), 0);
}

int32_t note_timed_tag(FLVParser* p, uint32_t data_size) {
  if (!timed_data_asked(p)) return FLV_OK;
  const uint64_t body = stream_position(p);
  if (int32_t r = note_name(p, data_size); r != FLV_OK) return r;
  return seek_stream(&p->stream_ops, p, static_cast<int64_t>(body), 0);
}

}  // namespace flv
