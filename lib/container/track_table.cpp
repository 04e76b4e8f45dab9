/*
 * Keeps the parser's table of tracks and numbers the present ones for the host. Each kind has a
 * default row, and further tracks are appended behind those rows. Rows are claimed and looked up
 * by kind and track id; settle_tracks then moves the lowest present id of each kind into its
 * default row and assigns the numbers. row_of_host_track relies on those numbers, so settling has
 * to come first.
 */
#include "container/track_table.h"

namespace flv {
namespace {

// Numbers the present further rows of one kind from next on, by ascending
// track id; the next free number.
uint32_t number_further(FLVParser* p, MediaKind media, uint32_t next) {
  // Each pass picks the lowest id not yet taken. Ids 7, 3 and 5 with next at 2 get 4, 2 and 3, and
  // 5 is returned. Equal ids go in row order.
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
    p->tracks[best].host_track = next;
    ++next;
  }
}

}  // namespace

// Audio and video may share an id, so both kind and id must match. Unused rows are skipped, or a
// zeroed one could pass for track 0.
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
  // Both refusals, this one and the full table below, come before any change to the table.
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
  // A length size already set is kept. Otherwise the row takes that of the kind's default row, or
  // 4 when that has none.
  if (t.nal_length_size == 0) t.nal_length_size = d.nal_length_size != 0 ? d.nal_length_size : 4;
  return static_cast<int32_t>(row);
}

void settle_tracks(FLVParser* p) {
  constexpr MediaKind kKinds[] = {MediaKind::kAudio, MediaKind::kVideo};
  for (MediaKind media : kKinds) {
    const uint32_t d = default_row_of(media);
    // An absent default row loses to any present row of its kind; on equal ids the earlier choice
    // stays.
    uint32_t best = d;
    for (uint32_t r = kDefaultRowCount; r < rows_in_use(p); ++r) {
      const FLVTrack& t = p->tracks[r];
      if (t.present == 0 || row_media(p, r) != media) continue;
      const FLVTrack& b = p->tracks[best];
      if (b.present == 0 || t.track_id < b.track_id) best = r;
    }
    if (best != d) {
      // The two rows trade places, so row indexes obtained before this call may now name another
      // track.
      FLVTrack moved = p->tracks[best];
      const uint32_t first_ts = p->tracks[d].first_ts;
      const uint32_t first_ts_known = p->tracks[d].first_ts_known;
      const bool had_default = p->tracks[d].present != 0;
      p->tracks[best] = p->tracks[d];
      p->tracks[best].is_video = media == MediaKind::kVideo ? 1 : 0;
      p->tracks[d] = moved;
      // The first timestamp stays with the default row instead of moving with the track, but only
      // if that row held a present track.
      if (had_default) {
        p->tracks[d].first_ts = first_ts;
        p->tracks[d].first_ts_known = first_ts_known;
      }
    }
  }
  // Audio, when present, is number 0 and video then 1; without audio, video
  // is 0. A row that is not present keeps the number its place would give
  // (the first further number for a further row), which only the extended
  // answers about its absence report.
  const uint32_t defaults = p->tracks[kAudioRow].present + p->tracks[kVideoRow].present;
  p->tracks[kAudioRow].host_track = 0;
  p->tracks[kVideoRow].host_track = p->tracks[kAudioRow].present != 0 ? 1u : 0u;
  for (uint32_t r = kDefaultRowCount; r < kTrackRows; ++r) p->tracks[r].host_track = defaults;
  // Further video goes before further audio: with both defaults and one more of each, video gets
  // 2, audio 3, and the count is 4.
  uint32_t next = number_further(p, MediaKind::kVideo, defaults);
  next = number_further(p, MediaKind::kAudio, next);
  p->host_track_count = next;
}

int32_t row_of_host_track(const FLVParser* p, uint32_t track) {
  if (track >= p->host_track_count) return kNoRow;
  for (uint32_t r = 0; r < rows_in_use(p); ++r) {
    // Absent rows also hold a number, which a present row may share, so presence must be tested
    // too.
    if (p->tracks[r].present != 0 && p->tracks[r].host_track == track) {
      return static_cast<int32_t>(r);
    }
  }
  return kNoRow;
}

}  // namespace flv
