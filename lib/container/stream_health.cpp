/*
 * Folds the events met while reading into the counters of p->ext.health, keeping details only for
 * the first jump, first configuration update and first located skip. Dropped bytes gather in an
 * open run that a confirmed unit or a seek closes, while the per-track rows hold the timestamp the
 * next frame is compared with.
 */
#include "container/stream_health.h"

#include <string.h>

#include "flv_parser.h"

namespace flv {

void note_bytes_dropped(FLVParser* p, uint32_t count) {
  if (count == 0) return;
  FLVHealthState& h = p->ext.health;
  if (h.run_open == 0) {
    h.run_open = 1;
    h.damage_count += 1;
  }
  h.run_dropped += count;
}

void note_resync(FLVParser* p, uint64_t unit_pos) {
  FLVHealthState& h = p->ext.health;
  if (h.run_open == 0) return;
  // The run began at the unit less the dropped bytes: a unit at 5000 after 300 dropped gives 4700.
  // A larger count would wrap the unsigned difference.
  if (h.first_skip_known == 0 && unit_pos >= h.run_dropped) {
    h.first_skip_pos = unit_pos - h.run_dropped;
    h.first_skip_known = 1;
  }
  h.bytes_skipped += h.run_dropped;
  h.run_dropped = 0;
  h.run_open = 0;
}

void note_unit_rejected(FLVParser* p) { p->ext.health.units_rejected += 1; }

void note_track_tag_judged(FLVParser* p, uint32_t row, uint32_t timestamp, bool configuration) {
  if (row >= kExtTrackRows) return;
  FLVHealthState& h = p->ext.health;
  if (configuration) {
    // A configuration before the track's first frame is setup, not an update.
    if (h.frame_seen[row] != 0) {
      if (h.config_updates == 0) {
        h.first_config_row = row;
        h.first_config_ms = timestamp;
      }
      h.config_updates += 1;
    }
    return;
  }
  h.frame_seen[row] = 1;
  if (h.ts_known[row] != 0) {
    const uint32_t last = h.last_ts[row];
    // A step of 1000 ms forward is no jump, 1001 is, and so is any step back.
    if (timestamp < last || timestamp - last > kTimestampJumpMs) {
      if (h.timestamp_jumps == 0) {
        h.first_jump_row = row;
        h.first_jump_from_ms = last;
        h.first_jump_to_ms = timestamp;
      }
      h.timestamp_jumps += 1;
    }
  }
  h.last_ts[row] = timestamp;
  h.ts_known[row] = 1;
}

void forget_track_tags(FLVParser* p) {
  FLVHealthState& h = p->ext.health;
  memset(h.ts_known, 0, sizeof h.ts_known);
  memset(h.frame_seen, 0, sizeof h.frame_seen);
  // A run of dropped bytes cut short by the seek still counts as skipped;
  // where it began is not known without asking the host.
  h.bytes_skipped += h.run_dropped;
  h.run_dropped = 0;
  h.run_open = 0;
}

}  // namespace flv
