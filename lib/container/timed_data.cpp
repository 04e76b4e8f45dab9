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
// kind; the stream moves on by what was read.
void note_name(FLVParser* p, uint32_t data_size) {
  uint8_t name[kTimedNameBytes];
  const uint32_t n = data_size < kTimedNameBytes ? data_size : kTimedNameBytes;
  if (read_bytes(&p->stream_ops, p, name, static_cast<int32_t>(n)) != FLV_OK) return;
  const TimedKind kind = timed_kind_of_name(name, n);
  if (kind != TimedKind::kNone) p->timed.present[timed_index(kind)] = 1;
}

// Where the first tag unit starts: the header's DataOffset, so that script
// tags before the first audio or video tag are looked at too.
uint64_t first_unit_pos(FLVParser* p) {
  uint8_t field[4];
  if (seek_stream(&p->stream_ops, p, kHeaderOffsetField, 0) != FLV_OK ||
      read_bytes(&p->stream_ops, p, field, sizeof field) != FLV_OK) {
    return p->first_tag_pos;
  }
  const uint64_t offset = load_be32(field);
  return offset < p->first_tag_pos ? offset : p->first_tag_pos;
}

void scan_tags(FLVParser* p) {
  uint64_t pos = first_unit_pos(p);
  for (uint32_t tags = 0; tags < FLV_TIMED_SCAN_TAGS && pos + kTagUnitSize <= p->file_size;
       ++tags) {
    if (seek_stream(&p->stream_ops, p, static_cast<int64_t>(pos), 0) != FLV_OK) return;
    uint8_t unit[kTagUnitSize];
    if (read_bytes(&p->stream_ops, p, unit, static_cast<int32_t>(kTagUnitSize)) != FLV_OK) return;
    FLVTagHeader tag{};
    if (parse_tag_unit(unit, &tag) == 0) return;  // damage ends the look
    const uint64_t body_end = pos + kTagUnitSize + tag.data_size;
    if (body_end > p->file_size) return;
    if (tag.tag_type == kTagTypeScript) note_name(p, tag.data_size);
    pos = body_end;
  }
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
  p->timed.scanned = 1;
  if (p->is_live != 0 || p->file_size == kUnknownFileSize) return FLV_OK;
  const uint64_t resume = stream_position(p);
  scan_tags(p);
  return seek_stream(&p->stream_ops, p, static_cast<int64_t>(resume), 0);
}

int32_t note_timed_tag(FLVParser* p, uint32_t data_size) {
  if (!timed_data_asked(p)) return FLV_OK;
  const uint64_t body = stream_position(p);
  note_name(p, data_size);
  return seek_stream(&p->stream_ops, p, static_cast<int64_t>(body), 0);
}

}  // namespace flv
