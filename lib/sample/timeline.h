// The timeline samples are delivered on. Tag timestamps are 32-bit and the
// stream's own: a tag before the start time, an encoder that restarts at 0
// (or a timestamp that wraps after 49 days) would give times near 2^32 ms.
//
// The rule: a timestamp more than kBackwardJumpMs before the latest one
// delivered is a discontinuity, and the timeline continues from that latest
// time; smaller steps back (the interleaving of audio and video) are kept
// as they are; no time is before the start (0). A seek starts the timeline
// afresh at the tag it lands on.
#pragma once

#include <stdint.h>

#include "parser_record.h"

namespace flv {

inline constexpr uint64_t kBackwardJumpMs = 5000;

// The latest time moves on to t (a time the timeline accepts); the time
// after start_time_ms.
inline uint64_t timeline_advance(FLVParser* p, uint64_t t) {
  if (t > p->timeline_latest_ms) {
    p->timeline_before_latest_ms = p->timeline_latest_ms;
    p->timeline_latest_ms = t;
  } else if (t > p->timeline_before_latest_ms) {
    p->timeline_before_latest_ms = t;
  }
  return t > p->start_time_ms ? t - p->start_time_ms : 0;
}

// timeline_ms for every tag but the usual one.
uint64_t timeline_ms_judged(FLVParser* p, uint32_t timestamp);

// The time in milliseconds after start_time_ms of a tag the reader delivers
// now; the timeline learns from it. The usual tag, at or after the latest
// time with no step to undo, needs no judging.
inline uint64_t timeline_ms(FLVParser* p, uint32_t timestamp) {
  if (p->timeline_known != 0 && p->timeline_undo_tags == 0) {
    const uint64_t t = timestamp + p->timeline_offset_ms;
    if (t >= p->timeline_latest_ms) return timeline_advance(p, t);
  }
  return timeline_ms_judged(p, timestamp);
}

// The track clocks are 32-bit milliseconds: the timeline's time, saturated.
inline uint32_t clock_ms(uint64_t ms) {
  return ms > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ms);
}

// Forgets what the timeline has learned: the next tag starts it.
inline void restart_timeline(FLVParser* p) { p->timeline_known = 0; }

}  // namespace flv
