// The track table: which row holds which track, and the host's numbers.
//
// The default track of each kind (trackId 0, else the lowest id the probe
// met) keeps its classic row and number: audio 0 and video 1 when both
// exist, the only one 0 otherwise. The further tracks of a multitrack stream
// are numbered after them: the other video tracks by ascending trackId, then
// the other audio tracks by ascending trackId.
#pragma once

#include <stdint.h>

#include "container/tag_body.h"
#include "container/tag_unit.h"
#include "parser_record.h"

namespace flv {

inline constexpr int32_t kNoRow = -1;

// The default rows, kAudioRow and kVideoRow, hold their kind by position and
// take part in the table whether their track is present or not; a further
// row holds the kind it was added with and takes part while its track is
// present. Every walk over the rows asks these.
inline constexpr uint32_t kDefaultRowCount = 2;
inline bool is_default_row(uint32_t row) { return row < kDefaultRowCount; }
inline uint32_t default_row_of(MediaKind media) {
  return media == MediaKind::kVideo ? kVideoRow : kAudioRow;
}

// The rows a walk visits: the default rows and the rows added after them.
inline uint32_t rows_in_use(const FLVParser* p) {
  return p->track_rows > kDefaultRowCount ? p->track_rows : kDefaultRowCount;
}

// Whether the row's track takes part: a default row, or a present track.
inline bool row_takes_part(const FLVParser* p, uint32_t row) {
  return is_default_row(row) || p->tracks[row].present != 0;
}

inline MediaKind row_media(const FLVParser* p, uint32_t row) {
  if (is_default_row(row)) return row == kVideoRow ? MediaKind::kVideo : MediaKind::kAudio;
  return p->tracks[row].is_video != 0 ? MediaKind::kVideo : MediaKind::kAudio;
}

// The clocks a seek or a scan puts in place: every row of the media, or of
// both, at time_ms (relative to the start). Each track resumes from where
// the stream was put; a delivered sample then sets its own row's clock.
inline void set_media_clock(FLVParser* p, MediaKind media, uint32_t time_ms) {
  for (uint32_t r = 0; r < kTrackRows; ++r) {
    if (row_media(p, r) == media) p->tracks[r].time_ms = time_ms;
  }
}
inline void set_clocks(FLVParser* p, uint32_t time_ms) {
  for (FLVTrack& t : p->tracks) t.time_ms = time_ms;
}

// Every row's clock, kept while a scan or a step that may fail moves them,
// and put back after it.
struct TrackClocks {
  uint32_t time_ms[kTrackRows];
};
inline TrackClocks save_clocks(const FLVParser* p) {
  TrackClocks c{};
  for (uint32_t r = 0; r < kTrackRows; ++r) c.time_ms[r] = p->tracks[r].time_ms;
  return c;
}
inline void restore_clocks(FLVParser* p, const TrackClocks& c) {
  for (uint32_t r = 0; r < kTrackRows; ++r) p->tracks[r].time_ms = c.time_ms[r];
}

// The row a track's state lies in.
inline uint32_t row_of(const FLVParser* p, const FLVTrack* t) {
  return static_cast<uint32_t>(t - p->tracks);
}

// The row of the track (media, track_id), established or not yet; kNoRow.
int32_t find_row(const FLVParser* p, MediaKind media, uint32_t track_id);

// A row for a new track: the kind's default row while it is free (and
// may_take_default), else the next free row. kNoRow when the kind already
// has kMaxTracksPerKind tracks.
int32_t add_row(FLVParser* p, MediaKind media, uint32_t track_id, bool may_take_default = true);

// The row a tag's track is delivered from: the default row for a tag without
// multitrack prefix, else the row of its track id. kNoRow when the track is
// not one of the parser's.
inline int32_t delivery_row(const FLVParser* p, MediaKind media, const TagBodyHeader& header) {
  if (!header.multitrack) return static_cast<int32_t>(default_row_of(media));
  return find_row(p, media, header.track_id);
}

// Keeps the lowest track id of each kind in the default row (the row swap
// keeps the kind's first tag time there, which the start time is measured
// from), then gives every row its host number. The numbers are set here
// only, and every part reads them from the rows: the present default rows
// first (audio before video), then the further tracks as numbered above.
void settle_tracks(FLVParser* p);

// The number of tracks the host sees.
inline uint32_t track_count(const FLVParser* p) { return p->host_track_count; }

// The row of a host track number, or kNoRow.
int32_t row_of_host_track(const FLVParser* p, uint32_t track);

// The host track number of a row, as the tracks were last settled.
inline uint32_t host_track_of_row(const FLVParser* p, uint32_t row) {
  return p->tracks[row].host_track;
}

// The host number of the default track a classic tag of tag_type feeds, or
// -1 when the stream has no such track (or the type is not audio or video).
inline int32_t host_track_of_tag_type(const FLVParser* p, uint32_t tag_type) {
  if (tag_type != kTagTypeAudio && tag_type != kTagTypeVideo) return -1;
  const uint32_t row =
      default_row_of(tag_type == kTagTypeVideo ? MediaKind::kVideo : MediaKind::kAudio);
  if (p->tracks[row].present == 0) return -1;
  return static_cast<int32_t>(host_track_of_row(p, row));
}

}  // namespace flv
