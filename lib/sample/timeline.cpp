// A damaged timestamp must cost no more than its own tag: a single tag far
// ahead of its neighbours is not taken as the new latest time, and a single
// tag far behind them does not move the timeline for good — when the tags
// after it come back to where the stream was, the step is undone.
#include "sample/timeline.h"

namespace flv {
namespace {

constexpr uint32_t kUndoWindowTags = 8;  // tags after a step that may still undo it

uint64_t distance(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

}  // namespace

uint64_t timeline_ms_judged(FLVParser* p, uint32_t timestamp) {
  if (p->timeline_known == 0) {
    p->timeline_known = 1;
    p->timeline_offset_ms = 0;
    p->timeline_latest_ms = timestamp;
    // The first tag may itself be far ahead of the stream: the start time is
    // where the stream was before it.
    p->timeline_before_latest_ms = timestamp < p->start_time_ms ? timestamp : p->start_time_ms;
    p->timeline_undo_tags = 0;
  }
  if (p->timeline_undo_tags != 0) {
    --p->timeline_undo_tags;
    // Back where the stream was before the step: the step was one damaged tag.
    if (distance(timestamp, p->timeline_undo_raw_ms) <= kBackwardJumpMs) {
      p->timeline_offset_ms = p->timeline_undo_offset_ms;
      p->timeline_undo_tags = 0;
    }
  }
  uint64_t t = timestamp + p->timeline_offset_ms;
  if (t + kBackwardJumpMs < p->timeline_latest_ms) {
    if (distance(t, p->timeline_before_latest_ms) <= kBackwardJumpMs) {
      // The latest time was one tag far ahead of the stream: forget it.
      p->timeline_latest_ms = p->timeline_before_latest_ms;
    } else {
      // A restart: the timeline goes on from the latest time.
      p->timeline_undo_raw_ms = p->timeline_latest_ms - p->timeline_offset_ms;
      p->timeline_undo_offset_ms = p->timeline_offset_ms;
      p->timeline_undo_tags = kUndoWindowTags;
      p->timeline_offset_ms += p->timeline_latest_ms - t;
      t = p->timeline_latest_ms;
    }
  }
  return timeline_advance(p, t);
}

}  // namespace flv
