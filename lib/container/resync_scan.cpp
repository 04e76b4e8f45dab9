#include "container/resync_scan.h"

#include <string.h>

#include "container/track_table.h"
#include "flv_parser.h"
#include "io/byte_source.h"
#include "io/input_block.h"
#include "wrapping_math.h"

namespace flv {

namespace {

// The scan walks its candidates as if through a window of 26 bytes: a
// candidate type byte and the ten header bytes after it (data size,
// timestamp, stream id) for candidates at index 0 to 9, plus enough bytes
// that a whole window is one read. The window is a range of stream
// positions over the input block: where it ends decides which candidates a
// stream that ends (or a host that fails) leaves unexamined, and where the
// stream stands when none is found.
constexpr uint32_t kWindowSize = 26;
// From this index on a candidate's header runs past the window: slide first.
constexpr uint32_t kSlideIndex = 10;

// The header fields after the candidate at window[i] that can be judged
// without touching the stream. first_window_end is the position measured
// after the scan's first window.
bool header_is_plausible(const FLVParser* p, const uint8_t* candidate, uint64_t first_window_end) {
  FLVTagHeader h{};
  decode_tag_header(candidate, &h);
  if (first_window_end + h.data_size > p->file_size) return false;
  // The sum wraps like every other 32-bit time in the parser.
  const uint32_t last_time_ms = wrapping_add_ms(p->start_time_ms, p->duration_ms);
  if (p->duration_ms != 0 && h.timestamp > last_time_ms) return false;
  return stream_id_zero(candidate);
}

// Whether the size test of header_is_plausible can be trusted for a
// candidate that claims to reach end. A live stream whose end is not known
// yet passes it trivially; it is decided once the bytes up to end have
// arrived (the stream reaches that far) or the host reports the end, which
// bytes_available takes as file_size.
bool claimed_end_judged(FLVParser* p, uint64_t end) {
  if (p->is_live == 0 || stream_size_known(p)) return true;
  const uint64_t here = stream_position(p);
  if (end <= here) return true;
  return bytes_available(p, static_cast<uint32_t>(end - here)) || stream_size_known(p);
}

// The size field at pos after a candidate whose window starts at
// window_start: from the block when it holds it or it lies within the next
// read ahead (a small tag's field usually does), else by a seek there, a
// read of its four bytes and a seek back to where the block ends.
int32_t read_size_field(InputBlock* in, uint64_t window_start, uint64_t pos, uint32_t* field) {
  const uint64_t end = pos + kSizeFieldSize;
  uint8_t bytes[kSizeFieldSize];
  if (end <= block_end(in) ||
      (end - window_start <= kInputBlockSize && end - block_end(in) <= in->next_read)) {
    if (!block_hold(in, window_start, end)) return FLV_ERR_READ_FAILED;
    memcpy(bytes, block_bytes(in, pos), kSizeFieldSize);
  } else {
    FLVParser* p = in->p;
    if (int32_t r = seek_stream(&p->stream_ops, p, static_cast<int64_t>(pos), 0); r != 0) return r;
    if (int32_t r = read_bytes(&p->stream_ops, p, bytes, kSizeFieldSize); r != FLV_OK) return r;
    const int64_t back = static_cast<int64_t>(block_end(in));
    if (int32_t r = seek_stream(&p->stream_ops, p, back, 0); r != 0) return r;
  }
  *field = decode_size_field(bytes);
  return FLV_OK;
}

// The end of the window that ends the scan at the limit when no candidate
// moves the windows (they follow one another from start), within the
// stream.
uint64_t reads_ahead_end(const FLVParser* p, uint64_t start, uint64_t limit) {
  if (limit >= p->file_size || start >= p->file_size) return p->file_size;
  const uint64_t span = limit > start ? limit - start : 0;
  const uint64_t windows = span / kWindowSize + (span % kWindowSize != 0 ? 1 : 0);
  const uint64_t end = start + (windows > 1 ? windows : 1) * kWindowSize;
  return end < p->file_size ? end : p->file_size;
}

// Leaves the stream at pos, where the scan's window ended: a seek only when
// the block read ahead past it.
int32_t stand_at(InputBlock* in, uint64_t pos, int32_t result) {
  if (pos == block_end(in)) return result;
  FLVParser* p = in->p;
  const int32_t r = seek_stream(&p->stream_ops, p, static_cast<int64_t>(pos), 0);
  return r != 0 ? r : result;
}

}  // namespace

int32_t resync_scan(FLVParser* p, FLVTagHeader* header, uint64_t limit, uint32_t* found) {
  *found = 0;
  // Reads ahead stop where the last window before the limit ends, so that a
  // scan that finds nothing leaves the stream where the block ends. A run of
  // candidates can carry the scan past that (the limit is tested only where
  // a window is used up): from there reads ahead go to the stream's end.
  const uint64_t start = stream_position(p);
  InputBlock in;
  block_open(&in, p, start, reads_ahead_end(p, start, limit));
  uint64_t window_start = start;
  uint64_t window_end = start + kWindowSize;
  if (!block_hold(&in, window_start, window_end)) return FLV_ERR_READ_FAILED;
  // Measured once: the size test of every candidate uses this position.
  const uint64_t first_window_end = window_end;
  if (first_window_end > limit) return stand_at(&in, window_end, FLV_OK);

  // Every pass moves the candidate on by one byte or ends the scan.
  uint64_t pos = window_start;  // the candidate type byte
  for (;;) {
    if (pos == window_end) {
      if (window_end >= limit) return stand_at(&in, window_end, FLV_ERR_SYNC_LOST);
      window_start = window_end;
      window_end += kWindowSize;
      if (window_end > in.ahead_end) in.ahead_end = p->file_size;
      if (!block_hold(&in, window_start, window_end)) return FLV_ERR_READ_FAILED;
      continue;
    }
    if (!is_tag_type(*block_bytes(&in, pos))) {
      ++pos;
      continue;
    }
    if (pos - window_start >= kSlideIndex) {
      window_start = pos;
      window_end = pos + kWindowSize;
      if (window_end > in.ahead_end) in.ahead_end = p->file_size;
      if (!block_hold(&in, window_start, window_end)) return FLV_ERR_READ_FAILED;
    }
    const uint8_t* candidate = block_bytes(&in, pos);
    if (!header_is_plausible(p, candidate, first_window_end)) {
      ++pos;
      continue;
    }

    FLVTagHeader taken{};
    decode_tag_header(candidate, &taken);
    const uint32_t data_size = taken.data_size;
    // Bytes that have not arrived are no verdict (a short read, as below).
    if (!claimed_end_judged(p, first_window_end + data_size)) return FLV_ERR_READ_FAILED;
    if (!header_is_plausible(p, candidate, first_window_end)) {  // the end may be known now
      ++pos;
      continue;
    }
    // The candidate's body ends 11 + D bytes after it and the confirming
    // field takes 4 more. A field beyond the end of the stream cannot be
    // read: pass over the candidate instead of failing the whole scan on it.
    const uint64_t field_pos = pos + kTagHeaderSize + data_size;
    if (field_pos + kSizeFieldSize > p->file_size) {
      ++pos;
      continue;
    }
    // The block may move its bytes now: the candidate's fields are taken.
    uint32_t following_size = 0;
    if (int32_t r = read_size_field(&in, window_start, field_pos, &following_size); r != FLV_OK) {
      return r;
    }
    header->prev_tag_size = following_size;
    if (!size_field_covers(following_size, data_size)) {
      ++pos;
      continue;
    }

    // Back to the size field in front of the candidate.
    const int64_t unit_pos = static_cast<int64_t>(pos) - kSizeFieldSize;
    if (int32_t r = seek_stream(&p->stream_ops, p, unit_pos, 0); r != 0) return r;
    *found = 1;
    header->tag_type = taken.tag_type;
    header->data_size = taken.data_size;
    header->timestamp = taken.timestamp;
    return FLV_OK;
  }
}

int32_t scan_tag_time(FLVParser* p, uint32_t* time_ms, uint64_t limit, uint32_t* found) {
  FLVTagHeader header{};
  if (int32_t r = resync_scan(p, &header, limit, found); r != FLV_OK) return r;
  if (*found == 0) {
    *time_ms = 0;
    return FLV_OK;
  }
  if (header.timestamp < p->start_time_ms) {
    // A tag before the time origin is not taken.
    *time_ms = 0;
    *found = 0;
    return FLV_OK;
  }
  const uint32_t relative_ms = header.timestamp - p->start_time_ms;
  *time_ms = relative_ms;
  set_clocks(p, relative_ms);
  return FLV_OK;
}

}  // namespace flv
