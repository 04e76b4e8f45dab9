#include "seek/sync_point_search.h"

#include "container/resync_scan.h"
#include "container/tag_body.h"
#include "container/tag_unit.h"
#include "flv_parser.h"
#include "io/byte_source.h"
#include "sample/timeline.h"
#include "seek/forward_window.h"
#include "seek/time_seek.h"

namespace flv {
namespace {

// Two for each halving of 2^64 bytes down to the walked span.
constexpr uint32_t kNarrowingProbes = 96;
constexpr uint64_t kWalkSpanBytes = 65536;         // a stretch this short is walked
constexpr uint64_t kFirstLookBackBytes = 65536;    // the first window before the stretch
constexpr uint64_t kLargestLookBack = 1ull << 62;  // the windows stop doubling here

int32_t seek_to(FLVParser* p, uint64_t pos) {
  return seek_stream(&p->stream_ops, p, static_cast<int64_t>(pos), 0);
}

// Errors of a scan that ran out of stream: no tag there.
bool ran_out(int32_t r) { return r == FLV_ERR_SYNC_LOST || r == FLV_ERR_READ_FAILED; }

struct Unit {
  uint64_t pos;
  FLVTagHeader header;
  bool held;  // seen holds the unit as the window read it
  WindowUnit seen;
};

enum class Step : uint8_t { kUnit, kNone, kFailed };

// The first unit at or after pos that starts before limit: pos itself when a
// unit confirmed by the size field after it starts there (the usual case
// while walking), else the next one the resynchronising scan confirms.
// The window answers first from the same bytes; the stream is read where it
// cannot.
Step unit_at_or_after(FLVParser* p, ForwardWindow* window, uint64_t pos, uint64_t limit, Unit* out,
                      int32_t* failure) {
  if (pos >= limit) return Step::kNone;
  out->held = false;
  const WindowVerdict verdict = window_unit_at(p, window, pos, &out->seen);
  if (verdict == WindowVerdict::kFailed) {
    *failure = window->seek_failure();
    return Step::kFailed;
  }
  bool at_unit = verdict == WindowVerdict::kYes;
  if (at_unit) {
    out->header = out->seen.header;
    out->held = true;
  }
  if (verdict == WindowVerdict::kAskStream) {
    if (int32_t r = confirmed_unit_at(p, pos, &out->header, &at_unit); r != FLV_OK) {
      *failure = r;
      return Step::kFailed;
    }
  }
  if (at_unit) {
    out->pos = pos;
    return Step::kUnit;
  }
  if (int32_t r = seek_to(p, pos); r != FLV_OK) {
    *failure = r;
    return Step::kFailed;
  }
  uint32_t found = 0;
  const int32_t r = resync_scan(p, &out->header, limit, &found);
  if (ran_out(r)) return Step::kNone;
  if (r != FLV_OK) {
    *failure = r;
    return Step::kFailed;
  }
  if (found == 0) return Step::kNone;
  out->pos = logical_position(p);
  return out->pos < limit ? Step::kUnit : Step::kNone;
}

// The tag type the sync points are taken from: video keyframes when the
// stream has video, else audio tags; 0 (either) for a stream with neither.
uint32_t tracked_type(const FLVParser* p) {
  if (video_track(p).present != 0) return kTagTypeVideo;
  if (audio_track(p).present != 0) return kTagTypeAudio;
  return 0;
}

bool is_tracked(const FLVTagHeader& h, uint32_t type) {
  if (type != 0) return h.tag_type == type;
  return h.tag_type == kTagTypeAudio || h.tag_type == kTagTypeVideo;
}

// A video tag is a sync point when the default track's packet in it is a
// keyframe picture (not a sequence header or end); every audio tag is one.
bool is_sync_point(FLVParser* p, const Unit& u) {
  if (u.header.tag_type != kTagTypeVideo) return true;
  TagBodyHeader h{};
  const WindowVerdict verdict =
      u.held ? held_track_header(p, MediaKind::kVideo, u.seen, &h) : WindowVerdict::kAskStream;
  if (verdict == WindowVerdict::kNo) return false;
  if (verdict == WindowVerdict::kAskStream) {
    if (seek_to(p, u.pos + kTagUnitSize) != FLV_OK) return false;
    if (!read_video_header(p, u.header, &h)) return false;
  }
  return h.keyframe && h.packet == PacketKind::kCodedFrame;
}

struct Candidate {
  bool known;
  uint64_t pos;
  uint32_t time;
  uint32_t size_before;
};

struct Walk {
  Candidate before;  // the last sync point at or before the target
  Candidate after;   // the first sync point at or after it
};

enum class AfterWanted : uint8_t { kNo, kYes, kWhenNoneBefore };

// Walks the units from pos on, those that start before limit, taking the
// sync points at or before the target, and the first one at or after it
// when wanted. Ends at the first tracked tag beyond the target once nothing
// more is wanted (times grow along the stream, so no later sync point is at
// or before the target), at a restart, or at limit. Every
// pass moves past the unit it looked at, so the walk ends.
int32_t walk(FLVParser* p, ForwardWindow* window, uint64_t pos, uint64_t limit, uint32_t target,
             uint32_t type, AfterWanted after_wanted, Walk* w) {
  bool have_last = false;
  uint64_t last_ms = 0;
  for (;;) {
    Unit u{};
    int32_t failure = FLV_OK;
    const Step step = unit_at_or_after(p, window, pos, limit, &u, &failure);
    if (step == Step::kFailed) return failure;
    if (step == Step::kNone) return FLV_OK;
    pos = u.pos + kTagUnitSize + u.header.data_size;
    if (!is_tracked(u.header, type)) continue;
    const uint64_t ts = u.header.timestamp;
    // A restart ends the walk, as it ends a stretch of delivery's timeline.
    if (have_last && restarts_before(ts, last_ms)) return FLV_OK;
    have_last = true;
    if (ts > last_ms) last_ms = ts;
    const bool wants_after = after_wanted == AfterWanted::kYes ||
                             (after_wanted == AfterWanted::kWhenNoneBefore && !w->before.known);
    if (ts > target && (!wants_after || w->after.known)) return FLV_OK;
    if (!is_sync_point(p, u)) continue;
    const Candidate c{true, u.pos, u.header.timestamp, u.header.prev_tag_size};
    if (ts <= target) w->before = c;
    if (ts >= target && !w->after.known) w->after = c;
  }
}

// The last sync point at or before the target in the stretch from first to
// end, in windows that end where the last began and double in size.
int32_t look_back(FLVParser* p, ForwardWindow* reader, uint64_t first, uint64_t end,
                  uint32_t target, uint32_t type, Candidate* before) {
  uint64_t span = kFirstLookBackBytes;
  int32_t result = FLV_OK;
  while (end > first) {
    const uint64_t start = end - first > span ? end - span : first;
    // The walk ends at the span's end: nothing after it is read ahead.
    reader->set_reach(end);
    Walk w{};
    result = walk(p, reader, start, end, target, type, AfterWanted::kNo, &w);
    if (result != FLV_OK) break;
    if (w.before.known) {
      *before = w.before;
      break;
    }
    end = start;
    if (span < kLargestLookBack) span *= 2;
  }
  reader->set_reach(UINT64_MAX);
  return result;
}

// floor(size * part / whole) for part < whole, without a 64-bit overflow.
uint64_t proportion(uint64_t size, uint64_t part, uint64_t whole) {
  return size / whole * part + size % whole * part / whole;
}

struct Bound {
  uint64_t pos;
  uint64_t time_ms;
};

// The first unit from pos on, before limit, that the resynchronising scan
// confirms and whose following unit is confirmed too (or that ends the
// stream). A probe lands anywhere, also in a payload, and a payload can hold
// bytes that look like a tag with its size field: its time, taken for the
// stream's, would steer the narrowing far from the target. Every candidate
// turned down moves the scan past its type byte, so this ends.
Step chained_unit_after(FLVParser* p, uint64_t pos, uint64_t limit, FLVTagHeader* header,
                        uint64_t* unit, int32_t* failure) {
  while (pos < limit) {
    if (int32_t r = seek_to(p, pos); r != FLV_OK) {
      *failure = r;
      return Step::kFailed;
    }
    uint32_t found = 0;
    const int32_t r = resync_scan(p, header, limit, &found);
    if (ran_out(r)) return Step::kNone;
    if (r != FLV_OK) {
      *failure = r;
      return Step::kFailed;
    }
    if (found == 0) return Step::kNone;
    *unit = logical_position(p);
    if (*unit >= limit) return Step::kNone;
    const uint64_t next = *unit + kTagUnitSize + header->data_size;
    if (next + kTagUnitSize > p->file_size) return Step::kUnit;  // the stream's last tag
    FLVTagHeader following{};
    bool chained = false;
    if (int32_t c = confirmed_unit_at(p, next, &following, &chained); c != FLV_OK) {
      *failure = c;
      return Step::kFailed;
    }
    if (chained) return Step::kUnit;
    pos = *unit + kSizeFieldSize + 1;  // past the candidate's type byte
  }
  return Step::kNone;
}

// Narrows [lo, hi) by probing tags: lo stays a unit (or the first tag) at or
// before the target in time, hi a position whose first tag lies after it or
// the end. A probe between two interpolations that did not halve the stretch
// bisects it, so the stretch at least halves every two probes whatever the
// times, and the probes suffice for any stream size. The interpolation is
// kept off the ends by an eighth of the stretch, at most a quarter of the
// walked span: once one end is near the target, the next probe lands just on
// its other side instead of creeping towards it by eighths.
int32_t narrow(FLVParser* p, uint32_t target, uint64_t walk_span, Bound* lo, Bound* hi) {
  bool bisect = false;
  for (uint32_t n = 0; n < kNarrowingProbes && hi->pos > lo->pos && hi->pos - lo->pos > walk_span;
       ++n) {
    const uint64_t span = hi->pos - lo->pos;
    uint64_t offset = span / 2;
    if (!bisect && hi->time_ms > lo->time_ms && target > lo->time_ms) {
      const uint64_t part = target - lo->time_ms;
      const uint64_t whole = hi->time_ms - lo->time_ms;
      offset = part >= whole ? span : proportion(span, part, whole);
      uint64_t margin = span / 8;
      if (margin > kWalkSpanBytes / 4) margin = kWalkSpanBytes / 4;
      if (offset < margin) offset = margin;
      if (offset > span - margin) offset = span - margin;
    }
    const uint64_t probe = lo->pos + offset;
    FLVTagHeader header{};
    uint64_t unit = 0;
    int32_t failure = FLV_OK;
    const Step step = chained_unit_after(p, probe, hi->pos, &header, &unit, &failure);
    if (step == Step::kFailed) return failure;
    if (step == Step::kNone) {
      hi->pos = probe;  // nothing usable from the probe on
    } else if (header.timestamp <= target) {
      *lo = Bound{unit, header.timestamp};
    } else {
      *hi = Bound{unit, header.timestamp};
    }
    bisect = !bisect && hi->pos - lo->pos > span / 2;
  }
  return FLV_OK;
}

SyncPoint landing(SyncLanding l) { return SyncPoint{l, FLV_OK, 0, 0, 0}; }

SyncPoint found(const Candidate& c) {
  return SyncPoint{SyncLanding::kFound, FLV_OK, c.pos, c.time, c.size_before};
}

SyncPoint failed(int32_t r) { return SyncPoint{SyncLanding::kFailed, r, 0, 0, 0}; }

}  // namespace

SearchStretch whole_stream(const FLVParser* p) {
  return SearchStretch{p->first_tag_pos,
                       p->start_time_ms,
                       p->file_size,
                       static_cast<uint64_t>(p->start_time_ms) + p->duration_ms,
                       false,
                       p->first_tag_pos,
                       p->file_size};
}

SyncPoint find_sync_point(FLVParser* p, uint32_t target, uint32_t mode) {
  ForwardWindow window(p);
  return find_sync_point(p, target, mode, whole_stream(p), &window);
}

SyncPoint find_sync_point(FLVParser* p, uint32_t target, uint32_t mode,
                          const SearchStretch& stretch, ForwardWindow* window) {
  const uint32_t type = tracked_type(p);
  const uint64_t first = stretch.floor_pos;
  Bound lo{stretch.first_pos, stretch.first_time_ms};
  Bound hi{stretch.end_pos, stretch.end_time_ms};
  const uint64_t walk_span = stretch.checked ? kCheckedStretchWalkBytes : kWalkSpanBytes;
  if (int32_t r = narrow(p, target, walk_span, &lo, &hi); r != FLV_OK) return failed(r);

  const AfterWanted after_wanted = mode == FLV_SEEK_FORWARD || mode == FLV_SEEK_NEAREST
                                       ? AfterWanted::kYes
                                   : mode == FLV_SEEK_BACKWARD ? AfterWanted::kNo
                                                               : AfterWanted::kWhenNoneBefore;
  // The walks read the many small pieces they look at through the window.
  // The first tag after the target lies before the stretch's end: the walk
  // reads ahead no further unless it goes on past it.
  Walk w{};
  window->set_reach(hi.pos);
  const int32_t walked = walk(p, window, lo.pos, stretch.walk_end, target, type, after_wanted, &w);
  window->set_reach(UINT64_MAX);
  if (walked != FLV_OK) return failed(walked);
  if (!w.before.known && mode != FLV_SEEK_FORWARD && lo.pos > first) {
    if (int32_t r = look_back(p, window, first, lo.pos, target, type, &w.before); r != FLV_OK) {
      return failed(r);
    }
  }

  switch (mode) {
    case FLV_SEEK_FORWARD:
      return w.after.known ? found(w.after) : landing(SyncLanding::kEnd);
    case FLV_SEEK_BACKWARD:
      return w.before.known ? found(w.before) : landing(SyncLanding::kStart);
    case FLV_SEEK_NEAREST:
      if (w.before.known && w.after.known) {
        return target - w.before.time > w.after.time - target ? found(w.after) : found(w.before);
      }
      break;
    default:
      break;
  }
  if (w.before.known) return found(w.before);
  if (w.after.known) return found(w.after);
  return landing(SyncLanding::kEnd);
}

}  // namespace flv
