#include "sample/header_recovery.h"

#include <string.h>

#include "container/stream_health.h"
#include "flv_parser.h"
#include "io/byte_source.h"
#include "io/ring_buffer.h"

namespace flv {
namespace {

constexpr uint32_t kFinalFieldSize = kSizeFieldSize;  // the stream ends with one size field

uint32_t ring_free(const FLVParser* p) {
  return static_cast<uint32_t>(p->ring_size - p->ring_fill);
}

uint32_t ring_held(const FLVParser* p) { return static_cast<uint32_t>(p->ring_fill); }

// Loads up to count bytes (at most the free space) from the host into the
// ring. ring_load keeps what a short host read brought, so the held bytes
// stay the ones that follow the logical position. Returns the bytes added.
uint32_t ring_load_kept(FLVParser* p, uint32_t count) {
  if (count > ring_free(p)) count = ring_free(p);
  if (count == 0) return 0;
  const int32_t before = p->ring_fill;
  ring_load(p, static_cast<int32_t>(count));
  return static_cast<uint32_t>(p->ring_fill - before);
}

// Of the next count stream bytes after the host position, how many can be
// loaded now: none beyond file_size, none the host has not delivered yet.
uint32_t loadable_bytes(FLVParser* p, uint32_t count) {
  learn_stream_size(p);
  const uint64_t host = host_position(p);
  const uint64_t left = p->file_size > host ? p->file_size - host : 0;
  if (count > left) count = static_cast<uint32_t>(left);
  if (count != 0 && p->stream_ops.check_available != nullptr) {
    const int64_t ready = host_readable(p, count);
    if (ready < static_cast<int64_t>(count)) count = ready > 0 ? static_cast<uint32_t>(ready) : 0;
  }
  return count;
}

enum class Confirmation { kRejected, kConfirmed, kWaiting, kNoMemory };

// Makes room in the ring for `needed` held bytes (at most kRingMaxSize).
// Growth doubles the storage, so that a candidate whose bytes arrive in
// pieces costs few copies, but never beyond what the stream can still hold.
int32_t make_room(FLVParser* p, uint64_t needed) {
  if (needed <= static_cast<uint64_t>(p->ring_size)) return FLV_OK;
  uint64_t size = 2 * static_cast<uint64_t>(p->ring_size);
  if (size > kRingMaxSize) size = kRingMaxSize;
  const uint64_t host = host_position(p);
  if (p->file_size > host && size - ring_held(p) > p->file_size - host) {
    size = ring_held(p) + (p->file_size - host);
  }
  if (size < needed) size = needed;
  return ring_reserve(p, static_cast<int32_t>(size));
}

// A candidate at the ring head is confirmed by the unit after its body, whose
// PreviousTagSize must be its data size plus 11; the stream's last tag is
// followed only by the final size field, which confirms it the same way.
Confirmation confirm_candidate(FLVParser* p, const FLVTagHeader& candidate) {
  const uint64_t data_size = candidate.data_size;
  const uint64_t host = host_position(p);
  const uint64_t unit_pos = host - ring_held(p);
  const uint64_t body_end = unit_pos + kTagUnitSize + data_size;
  const bool last = stream_size_known(p) && body_end + kFinalFieldSize == p->file_size;
  // At most kRingMaxSize: a tag larger than the initial ring is confirmed
  // like any other, the ring growing for it.
  const uint64_t span = kTagUnitSize + data_size + (last ? kFinalFieldSize : kTagUnitSize);

  if (span > ring_held(p)) {
    const uint32_t missing = static_cast<uint32_t>(span - ring_held(p));
    // Bytes past the end of the stream never come.
    if (p->file_size < host || p->file_size - host < missing) return Confirmation::kRejected;
    const uint32_t ready = loadable_bytes(p, missing);
    // Room for the bytes that can be loaded now; the rest wait for a later call.
    if (make_room(p, uint64_t{ring_held(p)} + ready) != FLV_OK) return Confirmation::kNoMemory;
    if (ready < missing) {
      ring_load_kept(p, ready);
      return Confirmation::kWaiting;  // the host has not delivered them yet
    }
    if (ring_load_kept(p, missing) < missing) return Confirmation::kRejected;
  }

  const uint32_t follow = static_cast<uint32_t>(kTagUnitSize + data_size);
  uint8_t next[kTagUnitSize];
  if (last) {
    ring_peek(p, follow, next, kFinalFieldSize);
    if (!size_field_matches(decode_size_field(next), candidate.data_size)) {
      return Confirmation::kRejected;
    }
    note_resync(p, unit_pos);
    return Confirmation::kConfirmed;
  }
  ring_peek(p, follow, next, kTagUnitSize);
  FLVTagHeader following;
  if (parse_tag_unit(next, &following) != 0 &&
      size_field_matches(following.prev_tag_size, candidate.data_size)) {
    note_resync(p, unit_pos);
    return Confirmation::kConfirmed;
  }
  return Confirmation::kRejected;
}

// Drops head bytes while the unit at the head fails parse_tag_unit on its tag
// type or stream id alone, judged in place: most positions in damaged data
// fail there, and need neither the 15-byte copy nor the full parse. Stops at
// a unit worth examining whole, or with fewer than 15 bytes held.
void drop_implausible_heads(FLVParser* p) {
  const uint8_t* ring = ring_storage(p);
  const uint32_t size = static_cast<uint32_t>(p->ring_size);
  uint32_t head = static_cast<uint32_t>(p->ring_read);
  uint32_t held = ring_held(p);
  // offset < 15 <= held <= size, so one wrap at most.
  auto byte_at = [&](uint32_t offset) {
    const uint32_t i = head + offset;
    return ring[i < size ? i : i - size];
  };
  while (held >= kTagUnitSize) {
    if (type_and_stream_id_valid_at(byte_at)) break;
    head = head + 1 < size ? head + 1 : 0;  // as ring_take of one byte
    --held;
  }
  note_bytes_dropped(p, ring_held(p) - held);
  p->ring_read = static_cast<int32_t>(head);
  p->ring_fill = static_cast<int32_t>(held);
}

// Walks the held bytes one position at a time until a confirmed unit stands at
// the ring head, then consumes it.
int32_t scan_ring(FLVParser* p, FLVTagHeader* header) {
  uint8_t unit[kTagUnitSize];
  while (ring_held(p) >= kTagUnitSize) {
    drop_implausible_heads(p);
    if (ring_held(p) < kTagUnitSize) break;
    ring_peek(p, 0, unit, kTagUnitSize);
    if (parse_tag_unit(unit, header) != 0) {
      const Confirmation c = confirm_candidate(p, *header);
      if (c == Confirmation::kConfirmed) {
        p->head_unit = HeadUnit::kSettled;
        return ring_take(p, unit, kTagUnitSize);
      }
      if (c == Confirmation::kWaiting) {
        p->head_unit = HeadUnit::kUnconfirmed;
        return FLV_NEED_MORE_DATA;
      }
      if (c == Confirmation::kRejected) note_unit_rejected(p);
      if (c == Confirmation::kNoMemory) {
        // The candidate stays at the ring head: a later call tries again.
        p->head_unit = HeadUnit::kUnconfirmed;
        return FLV_ERR_NO_MEMORY;
      }
    }
    uint8_t dropped;
    ring_take(p, &dropped, 1);
    note_bytes_dropped(p, 1);
  }
  // The bytes still held are kept: a later unit read starts from them and,
  // since they were never confirmed, hands them back to the scan.
  p->head_unit = HeadUnit::kUnconfirmed;
  const uint64_t host = host_position(p);
  if (host < p->file_size && loadable_bytes(p, 1) == 0) return FLV_NEED_MORE_DATA;
  return FLV_ERR_SYNC_LOST;
}

}  // namespace

bool host_has_bytes(FLVParser* p, uint32_t count) {
  learn_stream_size(p);
  if (p->stream_ops.check_available == nullptr) return true;
  return host_readable(p, count) >= static_cast<int64_t>(count);
}

void encode_tag_unit(const FLVTagHeader* header, uint8_t unit[kTagUnitSize]) {
  const uint32_t ts = header->timestamp;
  const uint8_t bytes[kTagUnitSize] = {static_cast<uint8_t>(header->prev_tag_size >> 24),
                                       static_cast<uint8_t>(header->prev_tag_size >> 16),
                                       static_cast<uint8_t>(header->prev_tag_size >> 8),
                                       static_cast<uint8_t>(header->prev_tag_size),
                                       static_cast<uint8_t>(header->tag_type),
                                       static_cast<uint8_t>(header->data_size >> 16),
                                       static_cast<uint8_t>(header->data_size >> 8),
                                       static_cast<uint8_t>(header->data_size),
                                       static_cast<uint8_t>(ts >> 16),
                                       static_cast<uint8_t>(ts >> 8),
                                       static_cast<uint8_t>(ts),
                                       static_cast<uint8_t>(ts >> 24),
                                       0,
                                       0,
                                       0};
  memcpy(unit, bytes, kTagUnitSize);
}

int32_t ring_unread(FLVParser* p, const uint8_t* bytes, uint32_t count) {
  if (count == 0) return FLV_OK;
  if (p->ring_size == 0 && ring_reserve(p, kRingInitialSize) != FLV_OK) return FLV_ERR_NO_MEMORY;
  if (count > ring_free(p)) return FLV_ERR_UNDEFINED;
  const uint32_t size = static_cast<uint32_t>(p->ring_size);
  const uint32_t start = (static_cast<uint32_t>(p->ring_read) + size - count) % size;
  const uint32_t first = size - start;
  uint8_t* ring = ring_storage(p);
  if (first >= count) {
    memcpy(ring + start, bytes, count);
  } else {
    memcpy(ring + start, bytes, first);
    memcpy(ring, bytes + first, count - first);
  }
  // ring_write stays (ring_read + ring_fill) modulo ring_size.
  p->ring_read = static_cast<int32_t>(start);
  p->ring_fill += static_cast<int32_t>(count);
  return FLV_OK;
}

int32_t ring_mode_unit_read(FLVParser* p, FLVTagHeader* header) {
  if (p->head_unit == HeadUnit::kUnconfirmed) return recover_header(p, nullptr, header);
  uint8_t unit[kTagUnitSize];
  ring_peek(p, 0, unit, kTagUnitSize);
  if (parse_tag_unit(unit, header) == 0) return recover_header(p, nullptr, header);

  const uint64_t span = kTagUnitSize + static_cast<uint64_t>(header->data_size);
  // A body running past the end of the stream marks a damaged unit.
  const uint64_t unit_pos = host_position(p) - ring_held(p);
  if (unit_pos + span > p->file_size) return recover_header(p, nullptr, header);

  if (span > ring_held(p)) {
    const uint32_t missing = static_cast<uint32_t>(span - ring_held(p));
    if (!host_has_bytes(p, missing)) return FLV_NEED_MORE_DATA;
    if (missing > ring_free(p)) {
      if (int32_t r = ring_reserve(p, static_cast<int32_t>(span)); r != FLV_OK) return r;
    }
    if (ring_load_kept(p, missing) < missing) return FLV_ERR_READ_FAILED;
  }
  return ring_take(p, unit, kTagUnitSize);
}

int32_t recover_header(FLVParser* p, const uint8_t* unit, FLVTagHeader* header) {
  // The held bytes are the scan's from here on, in the large ring.
  p->ring_mode = RingMode::kRecovery;
  if (p->ring_size != 0 && p->ring_size < kRingInitialSize &&
      ring_reserve(p, kRingInitialSize) != FLV_OK) {
    return FLV_ERR_NO_MEMORY;
  }
  if (unit != nullptr) {
    if (int32_t r = ring_unread(p, unit, kTagUnitSize); r != FLV_OK) return r;
  }
  // One load of up to the initial ring's worth, so most scans need no further
  // reads; a ring grown for a large tag is not filled further ahead.
  const uint32_t held = ring_held(p);
  const uint32_t window = held < kRingInitialSize ? kRingInitialSize - held : 0;
  ring_load_kept(p, loadable_bytes(p, window < ring_free(p) ? window : ring_free(p)));
  return scan_ring(p, header);
}

}  // namespace flv
