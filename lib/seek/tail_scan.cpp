// Duration by a scan of the stream's tail: the largest tag time found in the
// last window that holds a confirmable tag, windows moving back from the end.
#include "seek/tail_scan.h"

#include <string.h>

#include "container/resync_scan.h"
#include "container/tag_unit.h"
#include "container/track_table.h"
#include "flv_parser.h"
#include "io/block_cache.h"
#include "io/byte_source.h"
#include "io/host_memory.h"
#include "seek/time_seek.h"

namespace flv {
namespace {

// The time of the next tag from the current position, as scan_tag_time gives
// it. A tag whose unit starts right here is taken without the scan, which
// would pass over the stream's last tag.
int32_t next_tag_time(FLVParser* p, uint64_t limit, uint32_t* time_ms, uint32_t* found) {
  const uint64_t pos = stream_position(p);
  FLVTagHeader header{};
  bool at_unit = false;
  if (pos < limit) {
    if (int32_t r = confirmed_unit_at(p, pos, &header, &at_unit); r != FLV_OK) return r;
  }
  const bool beyond_duration =
      p->duration_ms != 0 && header.timestamp > uint64_t{p->start_time_ms} + p->duration_ms;
  if (int32_t r = seek_stream(&p->stream_ops, p, static_cast<int64_t>(pos), 0); r != FLV_OK) {
    return r;
  }
  if (!at_unit || beyond_duration) return scan_tag_time(p, time_ms, limit, found);
  *found = header.timestamp >= p->start_time_ms ? 1 : 0;
  *time_ms = *found != 0 ? header.timestamp - p->start_time_ms : 0;
  if (*found != 0) {
    set_clocks(p, *time_ms);
  }
  return FLV_OK;
}

// Walks the tags of the window that ends at window_end from the current
// position; returns the largest time above max_ms, or max_ms when none is.
// Every pass moves to a unit after the one just found, so the walk ends.
uint32_t walk_window(FLVParser* p, uint64_t window_end, uint32_t max_ms, bool* got) {
  *got = false;
  bool first = true;  // the window starts anywhere: only the scan can find a tag
  for (;;) {
    uint32_t time_ms = 0;
    uint32_t found = 0;
    const int32_t r = first ? scan_tag_time(p, &time_ms, window_end, &found)
                            : next_tag_time(p, window_end, &time_ms, &found);
    if (r != FLV_OK || found == 0) break;
    first = false;
    if (time_ms > max_ms) {
      max_ms = time_ms;
      *got = true;
    }
    const uint64_t unit_pos = stream_position(p);
    if (unit_pos + kTailMargin > window_end) break;
    // A failed read leaves the zeros: the walk then steps over the unit alone.
    uint8_t unit[kTagUnitSize] = {};
    (void)read_bytes(&p->stream_ops, p, unit, static_cast<int32_t>(kTagUnitSize));
    FLVTagHeader header{};
    decode_tag_unit(unit, &header);
    (void)seek_stream(&p->stream_ops, p,
                      static_cast<int64_t>(unit_pos + header.data_size + kTagUnitSize), 0);
    if (unit_pos >= window_end) break;
  }
  return max_ms;
}

// The tags last_tag_time examines: enough to pass a few script or empty tags.
constexpr uint32_t kLastTagsExamined = 16;
// The first read of the stream's end, and the most of it read into host
// memory: a walk whose tags lie further back reads the rest piece by piece.
constexpr uint32_t kTailFirstRead = 65536;
constexpr uint32_t kTailMostHeld = 1048576;

// The stream's last bytes in one host block, for the walk back through the
// size fields: the walk reads them in one piece (a single jump on a network
// source) and moves among them, where a read per size field and per tag
// header costs a jump each. The block grows towards the start, by one read
// of the bytes before it, when the walk's tags lie further back; beyond
// kTailMostHeld, the pieces come one by one through the block cache. A host without the memory
// fails the walk with FLV_ERR_NO_MEMORY in host_failure, as any allocation fails its call.
class TailBytes {
 public:
  explicit TailBytes(FLVParser* p) : p_(p), start_(p->file_size) {}
  TailBytes(const TailBytes&) = delete;
  TailBytes& operator=(const TailBytes&) = delete;
  ~TailBytes() { host_free(p_, bytes_); }

  // Copies the count bytes at pos (which end inside the stream) to dst, the
  // walk having passed tags_walked tags, back to walked_to. false when the host failed the seek,
  // the read (the byte source notes it in host_failure) or the memory.
  bool read(uint64_t pos, uint8_t* dst, uint32_t count, uint32_t tags_walked, uint64_t walked_to) {
    if (pos < start_ && !extend(pos, tags_walked, walked_to)) return false;
    if (pos >= start_) {
      memcpy(dst, bytes_ + (pos - start_), count);
      return true;
    }
    return seek_stream(&p_->stream_ops, p_, static_cast<int64_t>(pos), 0) == FLV_OK &&
           read_bytes(&p_->stream_ops, p_, dst, static_cast<int32_t>(count)) == FLV_OK;
  }

 private:
  // Holds the bytes from pos on, and as many before it as the tags still to
  // walk are likely to need, judged by those walked so far. Nothing changes
  // when that is beyond the bound; false when the host failed the memory,
  // the seek or the read.
  bool extend(uint64_t pos, uint32_t tags_walked, uint64_t walked_to) {
    const uint64_t size = p_->file_size;
    const uint64_t held = size - start_;
    const uint64_t walked = size - pos;
    // A short file's first read takes its second half only: the open has
    // read its first tags already.
    const uint64_t first = size / 2 < kTailFirstRead ? size / 2 : kTailFirstRead;
    uint64_t want = held == 0 ? first : 2 * held;
    if (tags_walked != 0) {
      const uint64_t per_tag = (size - walked_to) / tags_walked + 1;
      const uint64_t likely = walked + per_tag * (kLastTagsExamined - tags_walked);
      if (likely > want) want = likely;
    }
    if (want < walked) want = walked + held;
    if (want > kTailMostHeld) want = kTailMostHeld;
    if (want > size) want = size;
    if (want < walked || want <= held) return true;
    const auto length = static_cast<uint32_t>(want);
    const auto before = static_cast<uint32_t>(want - held);
    auto* grown = static_cast<uint8_t*>(host_malloc(p_, length));
    if (grown == nullptr) {
      // Reported as a failed host call is: the call that asked fails with
      // the code, and a later one walks again.
      if (p_->host_failure == 0) p_->host_failure = FLV_ERR_NO_MEMORY;
      return false;
    }
    if (held != 0) memcpy(grown + before, bytes_, static_cast<size_t>(held));
    host_free(p_, bytes_);
    bytes_ = grown;
    const uint64_t new_start = size - want;
    if (seek_stream(&p_->stream_ops, p_, static_cast<int64_t>(new_start), 0) != FLV_OK ||
        read_bytes(&p_->stream_ops, p_, bytes_, static_cast<int32_t>(before)) != FLV_OK) {
      memmove(bytes_, bytes_ + before, static_cast<size_t>(held));  // the held bytes stay
      return false;
    }
    start_ = new_start;
    return true;
  }

  FLVParser* p_;
  uint8_t* bytes_ = nullptr;  // the stream's bytes from start_ to its end
  uint64_t start_;
};

}  // namespace
}  // namespace flv

namespace flv {

bool last_tag_time(FLVParser* p, uint32_t* timestamp) {
  if (p->file_size == 0 || !stream_size_known(p)) return false;
  const BlockCache cache(p, BlockPlacement::kBackward);
  TailBytes tail(p);
  // The stream's final size field stands where a unit after the last tag
  // would start (a stream too short for it holds no tag).
  uint64_t pos = p->file_size > kSizeFieldSize ? p->file_size - kSizeFieldSize : 0;
  bool found = false;
  for (uint32_t n = 0; n < kLastTagsExamined && pos >= kTagUnitSize; ++n) {
    uint8_t field[kSizeFieldSize];
    if (!tail.read(pos, field, kSizeFieldSize, n, pos)) break;
    const uint32_t tag_size = decode_size_field(field);
    uint64_t unit_pos = 0;
    if (!previous_unit_pos(pos, tag_size, 0, &unit_pos)) break;
    uint8_t unit[kTagUnitSize];
    if (!tail.read(unit_pos, unit, kTagUnitSize, n, pos)) break;
    FLVTagHeader header{};
    if (!unit_has_tag_size(unit, tag_size, &header)) break;
    if (header.tag_type != kTagTypeScript && (!found || header.timestamp > *timestamp)) {
      *timestamp = header.timestamp;
      found = true;
    }
    pos = unit_pos;
  }
  return found;
}

bool last_whole_tag_time(FLVParser* p, uint32_t* timestamp) {
  if (p->file_size == 0 || !stream_size_known(p)) return false;
  const BlockCache cache(p, BlockPlacement::kForward);
  const uint64_t window_start = p->file_size > kTailFirstStep + p->first_tag_pos
                                    ? p->file_size - kTailFirstStep
                                    : p->first_tag_pos;
  if (seek_stream(&p->stream_ops, p, static_cast<int64_t>(window_start), 0) != FLV_OK) {
    return false;
  }
  // The scan rejects tags beyond a known duration: the extent is asked for
  // because that duration is in doubt.
  const uint32_t stated = p->duration_ms;
  p->duration_ms = 0;
  FLVTagHeader first{};
  uint32_t found = 0;
  const int32_t r = resync_scan(p, &first, p->file_size, &found);
  p->duration_ms = stated;
  if (r != FLV_OK || found == 0) return false;
  // From the confirmed tag on, each unit is taken while its header is valid,
  // its body lies within the stream and the size field after it (where the
  // stream still holds one) measures it. Each pass moves on by a whole unit.
  uint64_t unit_pos = stream_position(p);
  bool got = false;
  while (unit_pos + kTagUnitSize <= p->file_size) {
    uint8_t unit[kTagUnitSize];
    if (seek_stream(&p->stream_ops, p, static_cast<int64_t>(unit_pos), 0) != FLV_OK ||
        read_bytes(&p->stream_ops, p, unit, static_cast<int32_t>(kTagUnitSize)) != FLV_OK) {
      break;
    }
    FLVTagHeader header{};
    decode_tag_unit(unit, &header);
    const uint64_t next_unit = unit_pos + kTagUnitSize + header.data_size;
    if (!type_and_stream_id_valid(unit) || next_unit > p->file_size) break;
    if (next_unit + kSizeFieldSize <= p->file_size) {
      uint8_t field[kSizeFieldSize];
      if (seek_stream(&p->stream_ops, p, static_cast<int64_t>(next_unit), 0) != FLV_OK ||
          read_bytes(&p->stream_ops, p, field, static_cast<int32_t>(kSizeFieldSize)) != FLV_OK ||
          !size_field_matches(decode_size_field(field), header.data_size)) {
        break;
      }
    }
    if (header.tag_type != kTagTypeScript && (!got || header.timestamp > *timestamp)) {
      *timestamp = header.timestamp;
      got = true;
    }
    unit_pos = next_unit;
  }
  return got;
}

int32_t scan_tail_duration(FLVParser* p, uint32_t* duration_ms) {
  *duration_ms = 0;
  if (p->file_size == 0 || !flv::stream_size_known(p)) return FLV_OK;  // no tail
  BlockCache cache(p, BlockPlacement::kForward);
  uint64_t window_end = p->file_size;
  uint64_t step = kTailFirstStep;
  uint32_t max_ms = 0;
  for (uint32_t windows = 0; windows < kTailMaxWindows; ++windows) {
    while (window_end < step) step /= 2;  // kept for the following windows
    const uint64_t window_start = window_end - step;
    if (int32_t r = seek_stream(&p->stream_ops, p, static_cast<int64_t>(window_start), 0);
        r != FLV_OK) {
      return r;
    }
    if (window_start < kTailLeastStart) return FLV_OK;
    // The last window, where the scan nearly always ends, is read in one
    // piece: its tags are found and passed among the held bytes.
    if (windows == 0) {
      if (int32_t r = cache.hold(window_start, static_cast<uint32_t>(window_end - window_start));
          r != FLV_OK) {
        return r;
      }
    }
    bool got = false;
    max_ms = walk_window(p, window_end, max_ms, &got);
    if (got) {
      *duration_ms = max_ms;
      return FLV_OK;
    }
    window_end = window_start;
  }
  return FLV_OK;
}

}  // namespace flv
