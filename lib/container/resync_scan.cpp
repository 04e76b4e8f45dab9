#include "container/resync_scan.h"

#include <string.h>

#include "flv_parser.h"
#include "io/byte_source.h"
#include "wrapping_math.h"

namespace flv {

namespace {

// The window holds a candidate type byte and the ten header bytes after it
// (data size, timestamp, stream id) for candidates at index 0 to 9, plus
// enough bytes that a whole window is one block read.
constexpr uint32_t kWindowSize = 26;
// From this index on a candidate's header runs past the window: slide first.
constexpr uint32_t kSlideIndex = 10;

uint32_t be24(const uint8_t* b) {
  return (static_cast<uint32_t>(b[0]) << 16) | (static_cast<uint32_t>(b[1]) << 8) | b[2];
}

int32_t read_block(FLVParser* p, uint8_t* dst, uint32_t count) {
  return read_bytes(&p->stream_ops, p, dst, static_cast<int32_t>(count));
}

// The header fields after the candidate at window[i] that can be judged
// without touching the stream. first_window_end is the position measured
// after the scan's first window.
bool header_is_plausible(const FLVParser* p, const uint8_t* candidate, uint64_t first_window_end) {
  const uint32_t data_size = be24(candidate + 1);
  if (first_window_end + data_size > p->file_size) return false;
  const uint32_t timestamp = (static_cast<uint32_t>(candidate[7]) << 24) | be24(candidate + 4);
  // The sum wraps like every other 32-bit time in the parser.
  const uint32_t last_time_ms = wrapping_add_ms(p->start_time_ms, p->duration_ms);
  if (p->duration_ms != 0 && timestamp > last_time_ms) return false;
  return candidate[8] == 0 && candidate[9] == 0 && candidate[10] == 0;
}

// Whether the size test of header_is_plausible can be trusted for a
// candidate that claims to reach end. A live stream whose end is not known
// yet passes it trivially; it is decided once the bytes up to end have
// arrived (the stream reaches that far) or the host reports the end, which
// bytes_available takes as file_size.
bool claimed_end_judged(FLVParser* p, uint64_t end) {
  if (p->is_live == 0 || p->file_size != kUnknownFileSize) return true;
  const uint64_t here = stream_position(p);
  if (end <= here) return true;
  return bytes_available(p, static_cast<uint32_t>(end - here)) || p->file_size != kUnknownFileSize;
}

}  // namespace

int32_t resync_scan(FLVParser* p, FLVTagHeader* header, uint64_t limit, uint32_t* found) {
  const FLVStreamOps* ops = &p->stream_ops;
  uint8_t window[kWindowSize];
  *found = 0;
  if (int32_t r = read_block(p, window, kWindowSize); r != FLV_OK) return r;
  // Measured once: the size test of every candidate uses this position.
  const uint64_t first_window_end = stream_position(p);
  if (first_window_end > limit) return FLV_OK;

  uint32_t i = 0;
  for (;;) {
    if (i == kWindowSize) {
      if (stream_position(p) >= limit) return FLV_ERR_SYNC_LOST;
      if (int32_t r = read_block(p, window, kWindowSize); r != FLV_OK) return r;
      i = 0;
      continue;
    }
    if (!is_tag_type(window[i])) {
      ++i;
      continue;
    }
    if (i >= kSlideIndex) {
      memmove(window, window + i, kWindowSize - i);
      if (int32_t r = read_block(p, window + kWindowSize - i, i); r != FLV_OK) return r;
      i = 0;
    }
    if (!header_is_plausible(p, window + i, first_window_end)) {
      ++i;
      continue;
    }

    const uint32_t data_size = be24(window + i + 1);
    // Bytes that have not arrived are no verdict (a short read, as below).
    if (!claimed_end_judged(p, first_window_end + data_size)) return FLV_ERR_READ_FAILED;
    if (!header_is_plausible(p, window + i, first_window_end)) {  // the end may be known now
      ++i;
      continue;
    }
    const uint64_t window_end = stream_position(p);
    // The candidate starts at window_end - 26 + i; its body ends 11 + D bytes
    // later and the confirming field takes 4 more. A field beyond the end of
    // the stream cannot be read: pass over the candidate instead of failing
    // the whole scan on it.
    const uint64_t field_end = window_end + i + kTagHeaderSize + data_size + kSizeFieldSize;
    if (field_end > p->file_size && field_end - p->file_size > kWindowSize) {
      ++i;
      continue;
    }

    // From the window end to the field after the candidate's body.
    const int64_t to_field = static_cast<int64_t>(data_size) + i + kTagHeaderSize - kWindowSize;
    if (int32_t r = seek_stream(ops, p, to_field, 1); r != 0) return r;
    uint8_t field[kSizeFieldSize];
    if (int32_t r = read_block(p, field, kSizeFieldSize); r != FLV_OK) return r;
    const uint32_t following_size = decode_size_field(field);
    header->prev_tag_size = following_size;
    // Without the way back the window no longer matches the stream, and a
    // tag found from it would be reported at a wrong position.
    if (int32_t r = seek_stream(ops, p, static_cast<int64_t>(window_end), 0); r != 0) return r;
    if (!size_field_covers(following_size, data_size)) {
      ++i;
      continue;
    }

    // Back from the window end to the size field in front of the candidate.
    const int64_t to_unit = static_cast<int64_t>(i) - kWindowSize - kSizeFieldSize;
    if (int32_t r = seek_stream(ops, p, to_unit, 1); r != 0) return r;
    *found = 1;
    header->tag_type = window[i];
    header->data_size = data_size;
    header->timestamp = (static_cast<uint32_t>(window[i + 7]) << 24) | be24(window + i + 4);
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
  flv::video_track(p).time_ms = relative_ms;
  flv::audio_track(p).time_ms = relative_ms;
  return FLV_OK;
}

}  // namespace flv
