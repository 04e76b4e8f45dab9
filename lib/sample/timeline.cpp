// A damaged timestamp must cost no more than its own tag: a single tag far
// ahead of its neighbours is not taken as the new latest time, and a single
// tag far behind them does not move the timeline for good — when the tags
// after it come back to where the stream was, the step is undone.
#include "sample/timeline.h"

namespace flv {
namespace {

constexpr uint32_t kUndoWindowTags = 8;  // tags after a step that may still undo it
// A step back of more than half the 32-bit range is the timestamp wrapping,
// as ffmpeg judges it.
constexpr uint64_t kWrapStepMs = uint64_t{1} << 31;
constexpr uint64_t kWrapMs = uint64_t{1} << 32;

uint64_t distance(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

// FLVTimeline::known of a timeline the map placed, not the rules.
constexpr uint32_t kPlacedByMap = 2;

}  // namespace

uint64_t timeline_ms_judged(FLVParser* p, FLVTimeline* tl, uint32_t timestamp) {
  if (tl->known == 0) {
    tl->known = 1;
    tl->offset_ms = 0;
    tl->latest_ms = timestamp;
    // The first tag may itself be far ahead of the stream: the start time is
    // where the stream was before it.
    tl->before_latest_ms = timestamp < p->start_time_ms ? timestamp : p->start_time_ms;
    tl->undo_tags = 0;
  }
  if (tl->undo_tags != 0) {
    --tl->undo_tags;
    // Back where the stream was before the step: the step was one damaged tag.
    if (distance(timestamp, tl->undo_raw_ms) <= kBackwardJumpMs) {
      tl->offset_ms = tl->undo_offset_ms;
      tl->undo_tags = 0;
    }
  }
  uint64_t t = timestamp + tl->offset_ms;
  if (restarts_before(t, tl->latest_ms)) {
    if (distance(t, tl->before_latest_ms) <= kBackwardJumpMs) {
      // The latest time was one tag far ahead of the stream: forget it.
      tl->latest_ms = tl->before_latest_ms;
    } else {
      tl->undo_raw_ms = tl->latest_ms - tl->offset_ms;
      tl->undo_offset_ms = tl->offset_ms;
      tl->undo_tags = kUndoWindowTags;
      if (tl->latest_ms - t > kWrapStepMs) {
        // The timestamp wrapped: the times go on where 2^32 ms puts them.
        tl->offset_ms += kWrapMs;
        t += kWrapMs;
      } else {
        // A restart: the timeline goes on from the latest time.
        tl->offset_ms += tl->latest_ms - t;
        t = tl->latest_ms;
      }
    }
  }
  return timeline_advance(p, tl, t);
}

uint32_t timeline_segment_at(FLVTimelineMap* map, uint32_t media, uint64_t pos) {
  const uint32_t count = map->count[media];
  const FLVTimelineSegment* segments = map->segments[media];
  uint32_t c = map->cursor[media];
  // The reader moves forward; after a seek back the look starts over.
  if (c >= count || segments[c].pos > pos) c = 0;
  while (c + 1 < count && segments[c + 1].pos <= pos) ++c;
  map->cursor[media] = c;
  return c < count && segments[c].pos <= pos ? c : count;
}

uint64_t timeline_ms_mapped(FLVParser* p, MediaKind media, uint32_t timestamp, uint64_t unit_pos) {
  FLVTimelineMap* map = p->timeline_map;
  const uint32_t m = media == MediaKind::kVideo ? 1 : 0;
  FLVTimeline* tl = &p->reader.timelines[m];
  if (unit_pos >= map->frontier_pos) {
    // Past the walked part: the rules go on from where the walk left them.
    // A seek that lands there has no step of the walk's to undo: the tags
    // between the step and the landing were passed over.
    if (tl->known == kPlacedByMap) {
      *tl = map->at_frontier[m];
    } else if (tl->known == 0) {
      *tl = map->at_frontier[m];
      tl->undo_tags = 0;
    }
    return timeline_ms_judged(p, tl, timestamp);
  }
  const uint32_t k = timeline_segment_at(map, m, unit_pos);
  const uint64_t offset = k < map->count[m] ? map->segments[m][k].offset_ms : 0;
  tl->known = kPlacedByMap;
  tl->undo_tags = 0;
  tl->offset_ms = offset;
  return timeline_advance(p, tl, timestamp + offset);
}

}  // namespace flv
