// The seek of a stream without a usable index: the sync point the seek mode
// asks for near a time, found from the tags themselves. A sync point is a
// keyframe picture of the default video track, or, in a stream without
// video, any audio tag.
//
// The search narrows the stream by the times of the tags it probes (an
// interpolation between the stretch's ends, kept off them so that every
// probe shrinks the stretch, and a bisection after one that did not halve
// it; a probe takes only a tag whose next tag follows it, never bytes in a
// payload that look like one), then walks the last stretch tag by tag
// through a forward window (seek/forward_window.h); when the keyframe at or
// before the target lies before the stretch it looks back in spans that
// double in size. A restart (sample/timeline.h: a step
// back of more than 2 s in the tracked media) ends a walk: what follows is
// another stretch of the stream's times.
#pragma once

#include <stdint.h>

#include "parser_record.h"
#include "seek/forward_window.h"

namespace flv {

enum class SyncLanding : uint8_t {
  kFound,   // unit_pos and timestamp name the sync point
  kEnd,     // none at or after the target where the mode asks for one
  kStart,   // none at or before the target where the mode asks for one
  kFailed,  // result holds the code of a failing host seek
};

struct SyncPoint {
  SyncLanding landing;
  int32_t result;
  uint64_t unit_pos;
  uint32_t timestamp;    // absolute, as the tag carries it
  uint32_t size_before;  // the size field in front of the tag, as the search read it
};

// Where the narrowing starts: first_pos a unit at or before the target in
// time (or the first tag), end_pos a position whose first tag lies after the
// target (or the stream's end); times absolute. A keyframe index gives a
// closer stretch than the whole stream; the walk from the stretch still goes
// on past its end, and looks back before it, as far as the mode needs.
// floor_pos and walk_end bound every walk and look back: the whole stream,
// or one segment of a timeline whose times restart, whose tag times are not
// to be compared with another segment's.
struct SearchStretch {
  uint64_t first_pos;
  uint64_t first_time_ms;
  uint64_t end_pos;
  uint64_t end_time_ms;
  // first_pos is a tag checked to lie at or before the target (an index
  // entry's), and end_pos what the next entry claims.
  bool checked;
  uint64_t floor_pos;
  uint64_t walk_end;
};

// A checked stretch up to this long is walked from its start, read through
// in large reads, rather than narrowed first: that costs less than the
// probes that would narrow it, each a request of its own on a network host.
inline constexpr uint64_t kCheckedStretchWalkBytes = 4 * 1024 * 1024;

SearchStretch whole_stream(const FLVParser* p);

// target_ms is absolute. The modes as with an index: at or before (the
// first sync point when none is), nearest (a tie keeps the earlier),
// backward (kStart when none is at or before), forward (kEnd when none is at
// or after). The stream is left anywhere.
SyncPoint find_sync_point(FLVParser* p, uint32_t target_ms, uint32_t mode);
// The walks read the stream through the window (one without memory reads
// the stream itself).
SyncPoint find_sync_point(FLVParser* p, uint32_t target_ms, uint32_t mode,
                          const SearchStretch& stretch, ForwardWindow* window);

}  // namespace flv
