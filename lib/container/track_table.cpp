#include "container/track_table.h"

#include <string.h>

namespace flv {
namespace {

// Extra rows of one kind, present ones, by ascending track id.
uint32_t number_extra(FLVParser* p, MediaKind media, uint32_t next) {
  bool taken[kTrackRows] = {};
  for (;;) {
    int32_t best = kNoRow;
    for (uint32_t r = kDefaultRowCount; r < rows_in_use(p); ++r) {
      const FLVTrack& t = p->tracks[r];
      if (t.present == 0 || taken[r] || row_media(p, r) != media) continue;
      if (best == kNoRow || t.track_id < p->tracks[best].track_id) best = static_cast<int32_t>(r);
    }
    if (best == kNoRow) return next;
    taken[best] = true;
    p->host_to_row[next] = static_cast<uint8_t>(best);
    p->row_to_host[best] = static_cast<uint8_t>(next);
    ++next;
  }
}

}  // namespace

int32_t find_row(const FLVParser* p, MediaKind media, uint32_t track_id) {
  for (uint32_t r = 0; r < rows_in_use(p); ++r) {
    const FLVTrack& t = p->tracks[r];
    const bool used = t.in_use != 0 || t.present != 0;
    if (used && t.track_id == track_id && row_media(p, r) == media) {
      return static_cast<int32_t>(r);
    }
  }
  return kNoRow;
}

int32_t add_row(FLVParser* p, MediaKind media, uint32_t track_id, bool may_take_default) {
  uint32_t of_kind = 0;
  for (uint32_t r = 0; r < rows_in_use(p); ++r) {
    const FLVTrack& t = p->tracks[r];
    if ((t.in_use != 0 || t.present != 0) && row_media(p, r) == media) {
      ++of_kind;
    }
  }
  if (of_kind >= kMaxTracksPerKind) return kNoRow;
  const uint32_t preferred = default_row_of(media);
  FLVTrack& d = p->tracks[preferred];
  uint32_t row = preferred;
  if (d.in_use != 0 || d.present != 0 || !may_take_default) {
    if (rows_in_use(p) >= kTrackRows) return kNoRow;
    row = rows_in_use(p);
    p->track_rows = row + 1;
  }
  FLVTrack& t = p->tracks[row];
  t.in_use = 1;
  t.is_video = media == MediaKind::kVideo ? 1 : 0;
  t.track_id = track_id;
  if (t.nal_length_size == 0) t.nal_length_size = d.nal_length_size != 0 ? d.nal_length_size : 4;
  return static_cast<int32_t>(row);
}

void settle_tracks(FLVParser* p) {
  constexpr MediaKind kKinds[] = {MediaKind::kAudio, MediaKind::kVideo};
  for (MediaKind media : kKinds) {
    const uint32_t d = default_row_of(media);
    uint32_t best = d;
    for (uint32_t r = kDefaultRowCount; r < rows_in_use(p); ++r) {
      const FLVTrack& t = p->tracks[r];
      if (t.present == 0 || row_media(p, r) != media) continue;
      const FLVTrack& b = p->tracks[best];
      if (b.present == 0 || t.track_id < b.track_id) best = r;
    }
    if (best != d) {
      FLVTrack moved = p->tracks[best];
      const uint32_t first_ts = p->tracks[d].first_ts;
      const uint32_t first_ts_known = p->tracks[d].first_ts_known;
      const bool had_default = p->tracks[d].present != 0;
      p->tracks[best] = p->tracks[d];
      p->tracks[best].is_video = media == MediaKind::kVideo ? 1 : 0;
      p->tracks[d] = moved;
      if (had_default) {
        p->tracks[d].first_ts = first_ts;
        p->tracks[d].first_ts_known = first_ts_known;
      }
    }
  }
  memset(p->row_to_host, 0, sizeof p->row_to_host);
  uint32_t next = number_extra(p, MediaKind::kVideo, 0);
  next = number_extra(p, MediaKind::kAudio, next);
  p->host_tracks = next;
}

int32_t row_of_host_track(const FLVParser* p, uint32_t track) {
  const uint32_t defaults = default_track_count(p);
  if (track < defaults) {
    // The inverse of host_track_of_row: audio, when present, is number 0.
    const bool audio = p->tracks[kAudioRow].present != 0;
    return static_cast<int32_t>(track == 0 && audio ? kAudioRow : kVideoRow);
  }
  if (track - defaults >= p->host_tracks) return kNoRow;
  return p->host_to_row[track - defaults];
}

uint32_t track_count(const FLVParser* p) { return default_track_count(p) + p->host_tracks; }

}  // namespace flv
