// The timelines samples are delivered on, one for audio and one for video.
// Tag timestamps are 32-bit and the stream's own: a tag before the start
// time, a publisher that reconnects, an encoder that restarts at 0, or a
// timestamp that wraps after 49.7 days would give times near 2^32 ms or
// fold a stretch of the stream onto one time.
//
// The rules, for each media apart (as GStreamer's flvdemux keeps them):
// a timestamp more than kBackwardJumpMs before the latest one of its media
// is a discontinuity, and that media's timeline continues from its latest
// time; a step back of more than half the 32-bit range is the timestamp
// wrapping, and the timeline goes on 2^32 ms later, exactly as ffprobe
// unwraps it; smaller steps back are kept as they are; no time is before the
// start (0). The tracks of a stream step back against each other by the
// interleaving alone (57 ms in nginx-rtmp's appended recordings), which the
// separate timelines never see; within one track decode times do not go
// back, B-frames included (their composition offsets ride on top), so a
// publisher's reconnect (4 s back in rtmpdump's recording) is told from the
// stream by a threshold well below it: GStreamer's 2 s. A seek starts the
// timelines afresh at the tag it lands on; where the open found the times
// restarting, it made a map of the offsets (seek/timeline_seek.h), and a
// tag the map covers takes its offset from there.
#pragma once

#include <stdint.h>

#include "container/tag_body.h"
#include "parser_record.h"

namespace flv {

inline constexpr uint64_t kBackwardJumpMs = 2000;

// The one definition of a restart: a time more than kBackwardJumpMs before
// the latest one of its media (a reconnect, an encoder that starts again at
// 0, the timestamp wrapping). What follows is another stretch of the stream's
// own times, which the delivery timeline continues and a search by time must
// not compare with the stretch before.
inline bool restarts_before(uint64_t t, uint64_t latest_ms) {
  return t + kBackwardJumpMs < latest_ms;
}

inline FLVTimeline& timeline_of(FLVParser* p, MediaKind media) {
  return p->reader.timelines[media == MediaKind::kVideo ? 1 : 0];
}

// The latest time moves on to t (a time the timeline accepts); the time
// after start_time_ms.
inline uint64_t timeline_advance(const FLVParser* p, FLVTimeline* tl, uint64_t t) {
  if (t > tl->latest_ms) {
    tl->before_latest_ms = tl->latest_ms;
    tl->latest_ms = t;
  } else if (t > tl->before_latest_ms) {
    tl->before_latest_ms = t;
  }
  return t > p->start_time_ms ? t - p->start_time_ms : 0;
}

// timeline_ms for every tag but the usual one.
uint64_t timeline_ms_judged(FLVParser* p, FLVTimeline* tl, uint32_t timestamp);

// timeline_ms of a stream whose times restart, with the map the open made
// (seek/timeline_seek.h): every unit before the map's frontier lies where
// the map says, so that delivery after a seek gives the times it gives from
// the start; from the frontier on the rules above judge, from where the
// open's walk left them.
uint64_t timeline_ms_mapped(FLVParser* p, MediaKind media, uint32_t timestamp, uint64_t unit_pos);

// The segment of the map the unit at pos lies in for media 0 (audio) or 1
// (video): the last that starts at or before it, or count when none does.
uint32_t timeline_segment_at(FLVTimelineMap* map, uint32_t media, uint64_t pos);

// The time in milliseconds after start_time_ms of a tag of the media the
// reader delivers now, its unit at unit_pos; the media's timeline learns
// from it. The usual tag, at or after the latest time with no step to undo,
// needs no judging.
inline uint64_t timeline_ms(FLVParser* p, MediaKind media, uint32_t timestamp, uint64_t unit_pos) {
  if (p->timeline_map != nullptr) [[unlikely]] {
    return timeline_ms_mapped(p, media, timestamp, unit_pos);
  }
  FLVTimeline* tl = &timeline_of(p, media);
  if (tl->known != 0 && tl->undo_tags == 0) {
    const uint64_t t = timestamp + tl->offset_ms;
    if (t >= tl->latest_ms) return timeline_advance(p, tl, t);
  }
  return timeline_ms_judged(p, tl, timestamp);
}

// The track clocks are 32-bit milliseconds: the timeline's time, saturated.
inline uint32_t clock_ms(uint64_t ms) {
  return ms > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ms);
}

// Forgets what the timelines have learned: the next tag of each starts it.
inline void restart_timelines(FLVParser* p) {
  p->reader.timelines[0].known = 0;
  p->reader.timelines[1].known = 0;
}

}  // namespace flv
