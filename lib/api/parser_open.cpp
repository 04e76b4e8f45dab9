// The open, from one place above the layers it runs: the stream and file
// header (container), the probe (container), the duration (metadata, index,
// or the tail scan of seek) and the zero seek (seek). A create that fails
// after the record exists still hands the record back.
#include "api/parser_open.h"

#include <string.h>

#include "container/open_close.h"
#include "container/probe.h"
#include "container/timed_data.h"
#include "container/track_table.h"
#include "flv_parser.h"
#include "io/byte_source.h"
#include "io/stream_aside.h"
#include "parser_record.h"
#include "seek/tail_scan.h"
#include "seek/time_seek.h"
#include "seek/timeline_seek.h"

namespace flv {
namespace {

// A metadata duration that differs from the stream's last tag time by more
// than this is stale: the stream's own extent replaces it. Within it the
// stated duration stays (writers commonly state the end of the last frame,
// a frame after the last tag's time).
constexpr uint32_t kStaleDurationMarginMs = 1000;

// Whether onMetaData describes the very file the host holds, so that its
// duration can be taken without reading the end: its file size is the
// host's (a joined, extended or truncated file has another), and its
// keyframe index lies within the file and ends no later than the stated
// duration. Without an index a matching size alone is not enough: a writer
// that patches or estimates the duration leaves the size as it was.
bool metadata_describes_file(const FLVParser* p, uint64_t stated_end_ms) {
  if (p->meta_file_size == 0 || p->meta_file_size != p->file_size) return false;
  if (p->has_index == 0 || p->index_count == 0 || p->index == nullptr) return false;
  const FLVIndexEntry& last = p->index[p->index_count - 1];
  return last.file_pos < p->file_size && last.time_ms <= stated_end_ms;
}

// Whether the check of the stated duration can wait for its first use: the
// metadata names the host's file size, so that the file is neither joined nor
// cut, and only a duration its writer patched or estimated may be off. The
// open to the first sample then reads nothing near the end.
bool check_can_wait(const FLVParser* p) {
  return p->meta_file_size != 0 && p->meta_file_size == p->file_size;
}

// The time of the stream's last audio or video tag (absolute): backwards
// through the size fields, else forwards from a tag the scan confirms.
bool find_last_tag_time(FLVParser* p, uint32_t* last_ms) {
  return last_tag_time(p, last_ms) || last_whole_tag_time(p, last_ms);
}

// Whether the stream's extent disagrees with the stated duration by more
// than the margin either way (a joined file with its first part's
// onMetaData, a file extended after its metadata was written, a forward
// timestamp jump; a truncated recording, a dump that ended early): *end_ms
// is then the stream's last tag time (absolute). The last tags are found
// backwards from the end; a tail that does not chain (cut inside a tag) is
// walked forwards from a tag the scan confirms, and where the last window
// holds none the window scan runs, without the stated duration, which
// would reject every tag beyond it. *last_known tells whether the stream's
// last tags were found, their time then in *last_tag_ms.
bool extent_disagrees(FLVParser* p, uint64_t stated_end_ms, uint32_t* end_ms, uint32_t* last_tag_ms,
                      bool* last_known) {
  const uint32_t stated = p->duration_ms;
  uint32_t last_ms = 0;
  *last_known = find_last_tag_time(p, &last_ms);
  *last_tag_ms = last_ms;
  if (!*last_known) {
    uint32_t tail_ms = 0;
    p->duration_ms = 0;
    const int32_t r = scan_tail_duration(p, &tail_ms);
    p->duration_ms = stated;
    if (r != FLV_OK || tail_ms == 0) return false;
    const uint64_t tail_end_ms = static_cast<uint64_t>(p->start_time_ms) + tail_ms;
    if (tail_end_ms > UINT32_MAX) return false;
    last_ms = static_cast<uint32_t>(tail_end_ms);
  }
  const bool outlasts = last_ms > stated_end_ms + kStaleDurationMarginMs;
  const bool falls_short = uint64_t{last_ms} + kStaleDurationMarginMs < stated_end_ms;
  if (!outlasts && !falls_short) return false;
  *end_ms = last_ms;
  return true;
}

// A file whose times may restart (its last tag lies before its start, or
// its extent disagrees with a duration not trusted) is walked for the
// timeline delivery gives; where they do restart, the duration is that
// timeline's extent (*tail_ms, relative). last_ms: the stream's last tag
// time.
int32_t settle_timeline(FLVParser* p, bool may_restart, uint32_t last_ms, uint32_t* tail_ms,
                        bool* from_tail_scan) {
  if (may_restart) {
    if (int32_t r = map_timeline(p); r != FLV_OK) return r;
  }
  if (p->timeline_map == nullptr) return FLV_OK;
  const uint64_t end_ms = mapped_extent_ms(p, last_ms);
  const uint64_t rel_ms = end_ms > p->start_time_ms ? end_ms - p->start_time_ms : 0;
  *tail_ms = rel_ms > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(rel_ms);
  *from_tail_scan = true;
  return FLV_OK;
}

}  // namespace

int32_t finish_open(FLVParser* p) {
  // The scans go on past a short read or a failed seek, as at the stream's
  // end: a read or seek the host failed inside the file fails the open
  // instead, with its code, before the duration is settled, so that a later
  // call can run these steps again.
  p->host_failure = 0;
  // The zero seek settles the start time first (the first frames' times, not
  // those of configuration tags written at 0 before them): every duration
  // below is judged against the start the host's times count from. It judges
  // the stream without the tail scan's duration, which only a file has: the
  // same bytes open alike as a file and live.
  if (int32_t r = seek_to_time(p, 0, FLV_SEEK_AT_OR_BEFORE); r != FLV_OK) return r;
  const TrackClocks clocks = save_clocks(p);

  // Metadata and index durations are absolute; a tail-scan duration is
  // relative to the start time.
  bool from_tail_scan = false;
  uint32_t tail_ms = 0;
  // The metadata's duration is a claim about the whole stream, judged below.
  const bool stated_by_metadata = p->duration_ms != 0;
  uint32_t last_ms = 0;  // the stream's last tag time, once found
  bool last_known = false;
  if (p->duration_ms == 0) {
    // An index that cannot be used (has_index 0) gives no duration either.
    // The last keyframe an index names falls short of the stream by up to a
    // group of pictures: a file's duration is the stream's extent, its last
    // whole tag's time, as where a stated duration is not trusted; the
    // index's last time stands where the tail tells none (or live).
    if (p->has_index != 0 && p->index_count != 0) {
      if (p->is_live == 0) last_known = find_last_tag_time(p, &last_ms);
      if (last_known) {
        tail_ms = last_ms > p->start_time_ms ? last_ms - p->start_time_ms : 0;
        from_tail_scan = true;
      } else {
        p->duration_ms = p->index_last_time_ms;
      }
    } else if (p->is_live == 0) {
      // Nor a file without either: it lasts to its last whole tag's time,
      // the window scan of its tail standing in where that is not found (or
      // lies before the start).
      last_known = find_last_tag_time(p, &last_ms);
      if (last_known && last_ms >= p->start_time_ms) {
        tail_ms = last_ms - p->start_time_ms;
      } else if (int32_t r = scan_tail_duration(p, &tail_ms); r != FLV_OK) {
        return r;
      }
      from_tail_scan = true;
    }
  }
  // A file's own extent where the metadata may not describe it: seeks
  // beyond a stale duration must still land, and a recording that ends
  // before its announced duration ends where its tags do.
  const uint64_t stated_end_ms = p->duration_ms > p->start_time_ms
                                     ? p->duration_ms
                                     : uint64_t{p->start_time_ms} + p->duration_ms;
  const bool check =
      stated_by_metadata && p->is_live == 0 && !metadata_describes_file(p, stated_end_ms);
  p->duration_check = FLVDurationCheck{};
  bool disagrees = false;
  if (check && check_can_wait(p)) {
    p->duration_check.pending = 1;
    p->duration_check.stated_end_ms = stated_end_ms;
  } else if (check) {
    uint32_t end_ms = 0;
    disagrees = extent_disagrees(p, stated_end_ms, &end_ms, &last_ms, &last_known);
    if (disagrees) {
      tail_ms = end_ms > p->start_time_ms ? end_ms - p->start_time_ms : 0;
      from_tail_scan = true;
    }
  }
  // Where the open has read the file's last tags in any case (a stated
  // duration it checks now, or none), it looks for a restart too; a check
  // that waits looks when it runs.
  if (p->is_live == 0 && p->duration_check.pending == 0 && (!stated_by_metadata || check)) {
    const bool may_restart = disagrees || (last_known && last_ms < p->start_time_ms);
    if (int32_t r = settle_timeline(p, may_restart, last_ms, &tail_ms, &from_tail_scan);
        r != FLV_OK) {
      return r;
    }
  }
  if (p->host_failure != 0) return p->host_failure;
  if (from_tail_scan) {
    p->duration_ms = tail_ms;
  } else if (p->duration_ms > p->start_time_ms) {
    p->duration_ms -= p->start_time_ms;
  }
  // The scans moved the stream and the clocks: both go back to where the
  // zero seek left them, at the first unit.
  restore_clocks(p, clocks);
  p->keyframe_pos = p->first_tag_pos;
  if (int32_t r = seek_stream(&p->stream_ops, p, static_cast<int64_t>(p->first_tag_pos), 0);
      r != FLV_OK) {
    return r;
  }
  // The reader starts at the first tag: it has examined nothing yet.
  p->config_frontier = p->first_tag_pos;
  p->open_done = 1;
  return FLV_OK;
}

int32_t settle_duration(FLVParser* p) {
  FLVDurationCheck& check = p->duration_check;
  if (check.pending == 0) return FLV_OK;
  // The scans move the clocks and the stream: the reader finds both as it
  // left them. A host failure is reported instead of an answer.
  const TrackClocks clocks = save_clocks(p);
  const uint64_t keyframe_pos = p->keyframe_pos;
  const int32_t failure_before = p->host_failure;
  const StreamMark mark = set_stream_aside(p);
  p->host_failure = 0;
  // Judged as the open judges it: against the stated end, absolute.
  const uint32_t stated_ms = p->duration_ms;
  uint32_t end_ms = 0;
  uint32_t last_ms = 0;
  bool last_known = false;
  const bool disagrees = extent_disagrees(p, check.stated_end_ms, &end_ms, &last_ms, &last_known);
  // A disagreement may be a restart: the timeline delivery gives then has
  // the duration (the map is the same whenever it is made).
  uint32_t timeline_ms = 0;
  bool mapped = false;
  int32_t walked = FLV_OK;
  if (disagrees && p->host_failure == 0) {
    walked = settle_timeline(p, true, last_ms, &timeline_ms, &mapped);
  }
  const int32_t failure = p->host_failure != 0 ? p->host_failure : walked;
  p->host_failure = failure_before;
  restore_clocks(p, clocks);
  p->keyframe_pos = keyframe_pos;
  const int32_t back = put_stream_back(p, mark);
  if (failure != 0) return failure;
  if (back != FLV_OK) return back;
  uint32_t duration_ms = stated_ms;
  if (disagrees) duration_ms = end_ms > p->start_time_ms ? end_ms - p->start_time_ms : 0;
  if (mapped) duration_ms = timeline_ms;
  if (check.seen_ms > duration_ms) duration_ms = check.seen_ms;
  p->duration_ms = duration_ms;
  check = FLVDurationCheck{};
  return FLV_OK;
}

}  // namespace flv

namespace flv {

int32_t create_parser(FLVParserHandle* handle_out, uint32_t flags, const FLVStreamOps* stream_ops,
                      const FLVMemoryOps* mem_ops, const FLVBufferOps* buffer_ops,
                      void* app_context) {
  *handle_out = nullptr;
  void* block = mem_ops->malloc != nullptr ? mem_ops->malloc(sizeof(FLVParser)) : nullptr;
  if (block == nullptr) return FLV_ERR_NO_MEMORY;
  auto* p = static_cast<FLVParser*>(block);
  memset(p, 0, sizeof *p);
  p->open_flags = flags;
  p->is_live = (flags & FLV_OPEN_LIVE_BITS) == FLV_OPEN_LIVE_BITS ? 1u : 0u;
  *handle_out = p;  // handed back on every later failure; delete releases it
  if (int32_t r = open_stream(p, stream_ops, mem_ops, buffer_ops, app_context); r != FLV_OK) {
    return r;
  }
  return run_open(p);
}

int32_t run_open(FLVParser* p) {
  if (p->open_probe_done == 0) {
    if (int32_t r = flv_parser_probe(p); r != FLV_OK) return r;
    p->open_probe_done = 1;
  }
  if (int32_t r = find_timed_tracks(p); r != FLV_OK) return r;
  // The size a live host reports once it has met the end, taken as the
  // probe takes it when it runs: the zero seek judges the last tags by it,
  // as on a file, instead of waiting for bytes that never come.
  learn_stream_size(p);
  return finish_open(p);
}

}  // namespace flv
