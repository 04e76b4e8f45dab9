#include "seek/timeline_seek.h"

#include <string.h>

#include "container/stream_health.h"
#include "container/tag_body.h"
#include "container/tag_unit.h"
#include "flv_parser.h"
#include "io/block_cache.h"
#include "io/byte_source.h"
#include "io/host_memory.h"
#include "sample/timeline.h"
#include "seek/forward_window.h"
#include "seek/sync_point_search.h"

static_assert(sizeof(FLVTimelineMap) == 6272, "the size flv_parser.h states");

namespace flv {
namespace {

constexpr uint32_t kAudio = 0;
constexpr uint32_t kVideo = 1;

int32_t seek_to(FLVParser* p, uint64_t pos) {
  return seek_stream(&p->stream_ops, p, static_cast<int64_t>(pos), 0);
}

// The media whose sync points a seek lands on: video, else audio.
uint32_t tracked_media(const FLVParser* p) { return video_track(p).present != 0 ? kVideo : kAudio; }

uint64_t distance(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

uint32_t saturated_ms(uint64_t ms) {
  return ms > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ms);
}

// Segment j of media m as a stretch of the search, by its tags' own times:
// from its first unit to the next segment's, its times from its first
// frame's to where the next segment goes on (the stream's end for the last).
struct Segment {
  SearchStretch stretch;
  uint64_t offset_ms;
  uint64_t first_ms;  // on the timeline
};

Segment segment(const FLVParser* p, uint32_t m, uint32_t j) {
  const FLVTimelineMap& map = *p->timeline_map;
  const FLVTimelineSegment& s = map.segments[m][j];
  const bool last = j + 1 == map.count[m];
  const uint64_t end_pos = last ? p->file_size : map.segments[m][j + 1].pos;
  const uint64_t end_ms =
      last ? uint64_t{p->start_time_ms} + p->duration_ms : map.segments[m][j + 1].first_ms;
  const uint64_t first_raw = s.first_ms - s.offset_ms;
  uint64_t end_raw = end_ms > s.offset_ms ? end_ms - s.offset_ms : first_raw;
  if (end_raw < first_raw) end_raw = first_raw;
  return Segment{SearchStretch{s.pos, first_raw, end_pos, end_raw, false, s.pos, end_pos},
                 s.offset_ms, s.first_ms};
}

// The tag time in the segment that stands for the timeline's target_ms.
uint32_t time_in(const Segment& s, uint64_t target_ms) {
  if (target_ms <= s.first_ms) return saturated_ms(s.stretch.first_time_ms);
  return saturated_ms(target_ms - s.offset_ms);
}

// A sync point found in a segment, with the segment's offset.
struct TimedPoint {
  bool found;
  SyncPoint point;
  uint64_t offset_ms;
  uint64_t at_ms() const { return point.timestamp + offset_ms; }
};

// The last sync point at or before target_ms: in segment k, else the last
// of the segments before it, nearest first.
int32_t sync_point_back(FLVParser* p, uint32_t m, uint32_t k, uint64_t target_ms, TimedPoint* out) {
  for (uint32_t n = k + 1; n > 0; --n) {
    const uint32_t j = n - 1;
    const Segment s = segment(p, m, j);
    const uint32_t t = j == k ? time_in(s, target_ms) : UINT32_MAX;
    ForwardWindow window(p);
    const SyncPoint sp = find_sync_point(p, t, FLV_SEEK_BACKWARD, s.stretch, &window);
    if (sp.landing == SyncLanding::kFailed) return sp.result;
    if (sp.landing == SyncLanding::kFound) {
      *out = TimedPoint{true, sp, s.offset_ms};
      return FLV_OK;
    }
  }
  return FLV_OK;
}

// The first sync point at or after target_ms: in segment k, else the first
// of the segments after it.
int32_t sync_point_ahead(FLVParser* p, uint32_t m, uint32_t k, uint64_t target_ms,
                         TimedPoint* out) {
  for (uint32_t j = k; j < p->timeline_map->count[m]; ++j) {
    const Segment s = segment(p, m, j);
    const uint32_t t = j == k ? time_in(s, target_ms) : saturated_ms(s.stretch.first_time_ms);
    ForwardWindow window(p);
    const SyncPoint sp = find_sync_point(p, t, FLV_SEEK_FORWARD, s.stretch, &window);
    if (sp.landing == SyncLanding::kFailed) return sp.result;
    if (sp.landing == SyncLanding::kFound) {
      *out = TimedPoint{true, sp, s.offset_ms};
      return FLV_OK;
    }
  }
  return FLV_OK;
}

SyncPoint landing(SyncLanding l) { return SyncPoint{l, FLV_OK, 0, 0, 0}; }

}  // namespace

int32_t map_timeline(FLVParser* p) {
  if (p->timeline_map != nullptr || p->file_size == 0 || !stream_size_known(p)) {
    return FLV_OK;
  }
  auto* map = static_cast<FLVTimelineMap*>(host_malloc(p, sizeof(FLVTimelineMap)));
  if (map == nullptr) return FLV_OK;  // the times as the rules judge them
  memset(map, 0, sizeof *map);
  FLVTimeline tl[2] = {};
  bool restarts = false;
  bool full = false;
  uint64_t pos = p->first_tag_pos;
  const uint64_t limit = p->file_size - p->first_tag_pos > kTimelineWalkBytes
                             ? p->first_tag_pos + kTimelineWalkBytes
                             : p->file_size;
  {
    // Many small pieces close together: through the cache, one host read
    // per block.
    const BlockCache cache(p, BlockPlacement::kForward);
    // Each pass moves on by a whole unit, so the walk ends.
    while (!full && pos < limit && pos + kTagUnitSize <= p->file_size) {
      if (int32_t r = seek_to(p, pos); r != FLV_OK) {
        host_free(p, map);
        return r;
      }
      FLVTagHeader header{};
      uint8_t scratch[kTagUnitSize];
      if (read_tag_unit(p, &header, scratch) != FLV_OK) break;
      const uint64_t next = pos + kTagUnitSize + header.data_size;
      if (next > p->file_size) break;
      if (header.tag_type == kTagTypeAudio || header.tag_type == kTagTypeVideo) {
        const MediaKind media =
            header.tag_type == kTagTypeVideo ? MediaKind::kVideo : MediaKind::kAudio;
        const uint32_t m = media == MediaKind::kVideo ? kVideo : kAudio;
        TagBodyHeader h{};
        // Delivery places its timelines by the frames alone.
        if (read_default_track_header(p, media, header, &h) &&
            h.packet == PacketKind::kCodedFrame) {
          (void)timeline_ms_judged(p, &tl[m], header.timestamp);
          const uint64_t at_ms = header.timestamp + tl[m].offset_ms;
          uint32_t& count = map->count[m];
          if (at_ms > map->extent_ms) map->extent_ms = at_ms;
          if (count == 0 || map->segments[m][count - 1].offset_ms != tl[m].offset_ms) {
            if (count != 0) restarts = true;
            map->segments[m][count++] = FLVTimelineSegment{pos, tl[m].offset_ms, at_ms};
            // The map is full: the walk ends after this segment's first
            // unit, and seeks take the segment to go on to the stream's end.
            full = count == kTimelineSegments;
          }
        }
      }
      pos = next;
    }
  }
  // A host read that failed inside the file ended the walk early: the open
  // fails with it (p->host_failure), and a later one walks again.
  if (!restarts || p->host_failure != 0) {
    host_free(p, map);
    return FLV_OK;
  }
  map->frontier_pos = pos;
  map->at_frontier[kAudio] = tl[kAudio];
  map->at_frontier[kVideo] = tl[kVideo];
  p->timeline_map = map;
  return FLV_OK;
}

uint64_t mapped_extent_ms(const FLVParser* p, uint32_t last_tag_ms) {
  const FLVTimelineMap& map = *p->timeline_map;
  uint64_t end_ms = map.extent_ms;
  if (map.frontier_pos + kTagUnitSize <= p->file_size) {
    // The last tag at the last segment's offset, the larger of the media's.
    uint64_t offset = 0;
    for (uint32_t m = kAudio; m <= kVideo; ++m) {
      const uint32_t count = map.count[m];
      if (count != 0 && map.segments[m][count - 1].offset_ms > offset) {
        offset = map.segments[m][count - 1].offset_ms;
      }
    }
    if (last_tag_ms + offset > end_ms) end_ms = last_tag_ms + offset;
  }
  return end_ms;
}

int32_t seek_on_timeline(FLVParser* p, uint64_t target_ms, uint32_t mode, AtTarget at_target) {
  forget_track_tags(p);  // the tags after a seek do not follow the ones before it
  const uint64_t rel = target_ms > p->start_time_ms ? target_ms - p->start_time_ms : 0;
  if (at_target == AtTarget::kStay &&
      (audio_track(p).time_ms == rel || video_track(p).time_ms == rel)) {
    return FLV_OK;  // already there
  }
  const uint32_t m = tracked_media(p);
  const FLVTimelineMap& map = *p->timeline_map;
  // A media the walk met no frame of: its tags' own times, as without a map.
  if (map.count[m] == 0) return seek_to_time(p, saturated_ms(target_ms), mode, at_target);
  // The segment the target lies in: the last that starts at or before it.
  uint32_t k = 0;
  while (k + 1 < map.count[m] && map.segments[m][k + 1].first_ms <= target_ms) ++k;

  TimedPoint before{};
  TimedPoint after{};
  if (mode != FLV_SEEK_FORWARD) {
    if (int32_t r = sync_point_back(p, m, k, target_ms, &before); r != FLV_OK) return r;
  }
  if (mode == FLV_SEEK_FORWARD || mode == FLV_SEEK_NEAREST ||
      (mode == FLV_SEEK_AT_OR_BEFORE && !before.found)) {
    if (int32_t r = sync_point_ahead(p, m, k, target_ms, &after); r != FLV_OK) return r;
  }
  const TimedPoint* chosen = nullptr;
  switch (mode) {
    case FLV_SEEK_FORWARD:
      chosen = after.found ? &after : nullptr;
      break;
    case FLV_SEEK_BACKWARD:
      if (!before.found) return land_on(p, landing(SyncLanding::kStart));
      chosen = &before;
      break;
    case FLV_SEEK_NEAREST:
      if (before.found && after.found) {
        // A tie keeps the earlier.
        chosen = distance(target_ms, before.at_ms()) > distance(after.at_ms(), target_ms) ? &after
                                                                                          : &before;
        break;
      }
      [[fallthrough]];
    default:
      chosen = before.found ? &before : after.found ? &after : nullptr;
      break;
  }
  if (chosen == nullptr) return land_on(p, landing(SyncLanding::kEnd));
  return land_on(p, chosen->point, chosen->offset_ms);
}

}  // namespace flv
