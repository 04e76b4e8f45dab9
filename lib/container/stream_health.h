// The stream's health as the reader meets it: damage passed over by header
// recovery, units it rejected, timestamp jumps and configuration updates
// per track, and how far it got. The reader and the recovery call the note_
// hooks; they cost no host call and change nothing the reader does.
#pragma once

#include <stdint.h>

#include "parser_record.h"

namespace flv {

// A forward step larger than this between two tags of a track is a jump.
inline constexpr uint32_t kTimestampJumpMs = 1000;

// Header recovery dropped count bytes while looking for a valid unit.
void note_bytes_dropped(FLVParser* p, uint32_t count);

// Header recovery confirmed the unit at unit_pos: the run of dropped bytes
// before it is damage passed over.
void note_resync(FLVParser* p, uint64_t unit_pos);

// A unit that looked valid was not confirmed, or a tag body's header is
// damaged.
void note_unit_rejected(FLVParser* p);

// note_track_tag for every tag but a frame within kTimestampJumpMs after
// its track's last.
void note_track_tag_judged(FLVParser* p, uint32_t row, uint32_t timestamp, bool configuration);

// The reader met a tag of the track in row (absolute time timestamp); a
// configuration packet when configuration.
inline void note_track_tag(FLVParser* p, uint32_t row, uint32_t timestamp, bool configuration) {
  if (!configuration && row < kExtTrackRows) {
    FLVHealthState& h = p->ext.health;
    if (h.ts_known[row] != 0 && h.frame_seen[row] != 0 && timestamp >= h.last_ts[row] &&
        timestamp - h.last_ts[row] <= kTimestampJumpMs) {
      h.last_ts[row] = timestamp;
      return;
    }
  }
  note_track_tag_judged(p, row, timestamp, configuration);
}

// A seek: the next tag of each track starts afresh.
void forget_track_tags(FLVParser* p);

// A next-sample call delivered a sample of time_ms.
inline void note_delivered_time(FLVParser* p, uint64_t time_ms) {
  FLVHealthState& h = p->ext.health;
  const uint32_t clamped = time_ms > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(time_ms);
  if (clamped > h.last_time_ms) h.last_time_ms = clamped;
}

// The final result of a next-sample call.
inline void note_read_outcome(FLVParser* p, int32_t result) {
  if (result == FLV_END_OF_STREAM) p->ext.health.end_reached = 1;
}

}  // namespace flv
