// Time seek through the keyframe index or by proportion, and the video tag
// search that verifies and repairs the index once.
//
// Every stepping loop moves its entry number one way only (down in the
// backward mode, up in the forward mode) and ends at the first or the last
// entry, so a seek visits each entry at most once whatever the index holds.
#include "seek/time_seek.h"

#include <android/log.h>

#include "container/first_frames.h"
#include "container/resync_scan.h"
#include "container/stream_health.h"
#include "container/tag_body.h"
#include "container/tag_unit.h"
#include "container/track_table.h"
#include "flv_parser.h"
#include "io/block_cache.h"
#include "io/byte_source.h"
#include "sample/timeline.h"
#include "seek/config_at_landing.h"
#include "seek/index_screen.h"
#include "seek/sync_point_search.h"
#include "wrapping_math.h"

namespace flv {
namespace {

constexpr uint32_t kPictureSearchTags = 200;  // audio and script tags passed on the way
constexpr uint32_t kHintEntries = 4;          // entries tried on each side of the target
constexpr uint32_t kBodyHeaderBytes = 64;     // enough of a body for its packet kind

// True when the host can supply a whole tag unit now.
bool unit_available(FLVParser* p) { return bytes_available(p, kTagUnitSize); }

// Whether the count bytes from the position can be judged now. On a live
// stream whose end is not known yet, bytes that have not arrived are no
// verdict: they may still come, and a file holds them. Everywhere else a
// short read decides, as it always has.
bool arrived(FLVParser* p, uint32_t count) {
  if (p->is_live == 0) return true;
  return bytes_available(p, count) || stream_size_known(p);
}

int32_t seek_to(FLVParser* p, uint64_t pos) {
  return seek_stream(&p->stream_ops, p, static_cast<int64_t>(pos), 0);
}

int32_t end_of_stream(FLVParser* p) {
  set_clocks(p, p->duration_ms);
  p->keyframe_pos = stream_position(p);
  (void)seek_stream(&p->stream_ops, p, 0, 2);
  return FLV_END_OF_STREAM;
}

// Delivery starts again where the zero seek starts it: first_tag_pos is the
// first audio or video unit, so the next sample read begins with the first
// samples, whose relative time is the 0 reported here. (probe_pos lies after
// the tags the probe examined and would skip them.)
int32_t start_of_stream(FLVParser* p) {
  set_clocks(p, 0);
  p->keyframe_pos = p->first_tag_pos;
  if (int32_t r = seek_to(p, p->first_tag_pos); r != FLV_OK) return r;
  return FLV_START_OF_STREAM;
}

// Whether the count bytes at pos, where the stream stands, can be read now
// or never will be: on a live stream that has not delivered them yet, and
// whose end (when reported) lies beyond them, they are still to come.
bool ready(FLVParser* p, uint64_t pos, uint32_t count) {
  if (p->is_live == 0 || bytes_available(p, count)) return true;
  return stream_size_known(p) && pos + count > p->file_size;
}

// The tags from unit position pos on, to the media's first coded frame.
// A short read or a refused seek is the stream's end, unless the byte source
// noted it as the host's failure: then the walk returns that code, and the
// time is not taken from a later tag than the stream's first frame.
int32_t walk_to_first_frame(FLVParser* p, MediaKind media, uint64_t pos, uint32_t* timestamp) {
  const uint32_t type = media == MediaKind::kVideo ? kTagTypeVideo : kTagTypeAudio;
  const int32_t failure_before = p->host_failure;
  auto failed = [&] { return failure_before == 0 ? p->host_failure : FLV_OK; };
  FLVTagHeader header{};
  uint8_t scratch[kTagUnitSize];
  for (uint32_t n = 0; n < kPictureSearchTags; ++n) {
    if (seek_to(p, pos) != FLV_OK) return failed();
    if (!ready(p, pos, kTagUnitSize)) return FLV_NEED_MORE_DATA;
    if (read_tag_unit(p, &header, scratch) != FLV_OK) return failed();
    if (header.tag_type == type) {
      const uint32_t body =
          header.data_size < kBodyHeaderBytes ? header.data_size : kBodyHeaderBytes;
      if (!ready(p, pos + kTagUnitSize, body)) return FLV_NEED_MORE_DATA;
      TagBodyHeader h{};
      const bool read = read_default_track_header(p, media, header, &h);
      if (failed() != FLV_OK) return failed();
      if (read && h.packet != PacketKind::kConfiguration) {
        *timestamp = header.timestamp;
        return FLV_OK;
      }
    }
    pos += kTagUnitSize + header.data_size;  // strictly forward
  }
  return FLV_OK;
}

// The time of the media's first frame, from its first tag at unit position
// pos on. A configuration tag carries the time it was written, often 0 while
// the media starts later (ffmpeg's -output_ts_offset, a recording cut
// from a running stream), and the stream starts at its first frame.
// *timestamp stays as it is when no frame follows within kPictureSearchTags
// tags. On a live stream whose bytes have not arrived yet: FLV_NEED_MORE_DATA.
int32_t first_frame_time(FLVParser* p, MediaKind media, uint64_t pos, uint32_t* timestamp) {
  // A live stream waits for the bytes, so that it starts where the same
  // bytes as a file start. A file's small pieces are read through the
  // cache, one host read per block.
  if (p->is_live != 0) return walk_to_first_frame(p, media, pos, timestamp);
  const BlockCache cache(p, BlockPlacement::kForward);
  return walk_to_first_frame(p, media, pos, timestamp);
}

// The first audio tag of the chain that starts at first_tag_pos settles the
// audio part of the start time.
// The first audio frame's time, from the first audio tag of the chain that
// starts at first_tag_pos on (the probe's walk may have met it already).
int32_t first_audio_frame_time(FLVParser* p, uint32_t* first_ts) {
  if (first_audio_learned(p)) {
    *first_ts = p->first_frames.audio_frame_ts;
    return FLV_OK;
  }
  FLVTagHeader header{};
  uint8_t scratch[kTagUnitSize];
  uint64_t pos = p->first_tag_pos;
  for (;;) {
    if (int32_t r = seek_to(p, pos); r != FLV_OK) return r;
    if (!unit_available(p)) return FLV_NEED_MORE_DATA;
    if (int32_t r = read_tag_unit(p, &header, scratch); r != FLV_OK) return r;
    if (header.tag_type == kTagTypeAudio) break;
    pos += kTagUnitSize + header.data_size;  // strictly forward
  }
  *first_ts = header.timestamp;
  return first_frame_time(p, MediaKind::kAudio, pos, first_ts);
}

int32_t settle_first_audio(FLVParser* p) {
  uint32_t first_ts = 0;
  if (int32_t r = first_audio_frame_time(p, &first_ts); r != FLV_OK) return r;
  flv::audio_track(p).first_ts = first_ts;
  flv::audio_track(p).first_ts_known = 1;
  if (flv::video_track(p).first_ts_known != 0 && flv::video_track(p).present != 0 &&
      flv::video_track(p).first_ts < flv::audio_track(p).first_ts) {
    p->start_time_ms = flv::video_track(p).first_ts;
  } else {
    p->start_time_ms = flv::audio_track(p).first_ts;
  }
  // Relative to the settled origin: an audio tag ahead of the first video tag
  // would otherwise give a time just below 2^32.
  set_media_clock(p, MediaKind::kAudio, flv::audio_track(p).first_ts - p->start_time_ms);
  return FLV_OK;
}

// The first video unit and frame as the probe's walk met them: what
// locate_video_tag and first_frame_time find from first_tag_pos, the index
// checked at that keyframe alike.
void take_first_video_tags(FLVParser* p);

// The first video frame's time into the video track's first_ts, from the
// first video tag of the chain that starts at first_tag_pos on.
int32_t first_video_frame_time(FLVParser* p) {
  if (first_video_learned(p)) {
    take_first_video_tags(p);
    return FLV_OK;
  }
  if (int32_t r = locate_video_tag(p, p->first_tag_pos); r != FLV_OK) {
    // On a live stream a short read means the bytes have not arrived yet,
    // until the host reports the end: then it fails as on a file.
    const bool may_arrive = p->is_live != 0 && !stream_size_known(p);
    return may_arrive && r == FLV_ERR_READ_FAILED ? FLV_NEED_MORE_DATA : r;
  }
  if (int32_t r =
          first_frame_time(p, MediaKind::kVideo, p->keyframe_pos, &flv::video_track(p).first_ts);
      r != FLV_OK) {
    flv::video_track(p).first_ts_known = 0;  // the next zero seek looks again
    return r;
  }
  return FLV_OK;
}

int32_t zero_seek(FLVParser* p) {
  set_clocks(p, 0);
  p->keyframe_pos = p->first_tag_pos;
  if (flv::video_track(p).first_ts_known == 0 && flv::video_track(p).present != 0) {
    if (int32_t r = first_video_frame_time(p); r != FLV_OK) return r;
    p->start_time_ms = flv::video_track(p).first_ts;
    set_media_clock(p, MediaKind::kVideo,
                    0);  // the first video frame is the origin it was measured from
  }
  if (flv::audio_track(p).first_ts_known == 0 && flv::audio_track(p).present != 0) {
    if (int32_t r = settle_first_audio(p); r != FLV_OK) return r;
    if (flv::video_track(p).present != 0 && flv::video_track(p).first_ts_known != 0) {
      set_media_clock(p, MediaKind::kVideo, flv::video_track(p).first_ts - p->start_time_ms);
    }
  }
  // The stream restarts at the first unit, whatever the searches met.
  p->keyframe_pos = p->first_tag_pos;
  return seek_to(p, p->first_tag_pos);
}

}  // namespace

int32_t land_on(FLVParser* p, const SyncPoint& point, uint64_t offset_ms) {
  switch (point.landing) {
    case SyncLanding::kFound: {
      const uint64_t at_ms = point.timestamp + offset_ms;
      set_clocks(p, clock_ms(at_ms > p->start_time_ms ? at_ms - p->start_time_ms : 0));
      p->keyframe_pos = point.unit_pos;
      settle_configs_at(p, point.unit_pos, point.size_before);
      return seek_to(p, point.unit_pos);
    }
    case SyncLanding::kStart:
      return start_of_stream(p);
    case SyncLanding::kEnd:
      return end_of_stream(p);
    case SyncLanding::kFailed:
      break;
  }
  return point.result;
}

namespace {

// Without an index the tags themselves are searched for the sync point the
// mode asks for.
int32_t seek_without_index(FLVParser* p, uint32_t t, uint32_t mode, AtTarget at_target) {
  __android_log_print(ANDROID_LOG_INFO, "FLV PARSER", "No index table!");
  // No search in a stream of unknown extent.
  if (p->duration_ms == 0 || p->file_size == 0 || !stream_size_known(p)) {
    return FLV_ERR_CANNOT_SEEK;
  }
  if (at_target == AtTarget::kStay &&
      (wrapping_add_ms(p->start_time_ms, flv::audio_track(p).time_ms) == t ||
       wrapping_add_ms(p->start_time_ms, flv::video_track(p).time_ms) == t)) {
    return FLV_OK;  // already there
  }
  return land_on(p, find_sync_point(p, t, mode));
}

// A search that found no tag and stopped within one tag unit of the end: there
// is no video tag after the entry, as the sample reader judges its own end.
bool ran_out_at_the_end(FLVParser* p, int32_t r) {
  return (r == FLV_ERR_SYNC_LOST || r == FLV_ERR_READ_FAILED) &&
         stream_position(p) + kTagUnitSize >= p->file_size;
}

uint32_t distance(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

// The entry the mode starts from; index_count when it lies past the last.
uint32_t choose_entry(const FLVParser* p, uint32_t t, uint32_t mode) {
  const FLVIndexEntry* index = p->index;
  const uint32_t count = p->index_count;
  uint32_t k = count - 1;
  for (uint32_t i = 1; i < count; ++i) {
    if (index[i].time_ms > t) {
      k = i - 1;
      break;
    }
    if (index[i].time_ms == t) {
      k = i;
      break;
    }
  }
  if (mode == FLV_SEEK_FORWARD) return k + 1;
  // Distances rather than differences: an entry after the target (entry 0,
  // or times out of order) must not look infinitely far away.
  if (mode == FLV_SEEK_NEAREST && k + 1 < count &&
      distance(t, index[k].time_ms) > distance(index[k + 1].time_ms, t)) {
    return k + 1;
  }
  return k;
}

// A stream without video: the audio tag at the entry tells the time the next
// sample read starts from; the entry's own time stands in when the unit there
// is not an audio tag.
int32_t seek_audio_entry(FLVParser* p, const FLVIndexEntry& entry) {
  uint32_t time_ms = entry.time_ms;
  if (seek_to(p, entry.file_pos) == FLV_OK && unit_available(p)) {
    FLVTagHeader header{};
    uint8_t scratch[kTagUnitSize];
    if (read_tag_unit(p, &header, scratch) == FLV_OK && header.tag_type == kTagTypeAudio) {
      time_ms = header.timestamp;
    }
  }
  const uint32_t rel = time_ms > p->start_time_ms ? time_ms - p->start_time_ms : 0;
  set_clocks(p, rel);
  p->keyframe_pos = entry.file_pos;
  settle_configs_at(p, entry.file_pos, 0);
  return seek_to(p, entry.file_pos);
}

// A host seek result that ends a seek: 1 the end, 2 the start.
int32_t ending(FLVParser* p, int32_t r) {
  if (r == FLV_START_OF_STREAM) return start_of_stream(p);
  if (r == FLV_END_OF_STREAM || ran_out_at_the_end(p, r)) return end_of_stream(p);
  return r;
}

// The video tag an entry leads to, as a bound of the search: FLV_OK with
// *usable set and *tag_time its time; *usable stays false when no video tag
// follows the entry. *named tells whether the entry names a keyframe itself.
int32_t entry_tag(FLVParser* p, ForwardWindow* window, const FLVIndexEntry& entry, bool* usable,
                  uint32_t* tag_time, bool* named) {
  *usable = false;
  *named = false;
  bool keyframe = false;
  const int32_t r = locate_video_tag(p, entry.file_pos, &keyframe, window);
  if (ran_out_at_the_end(p, r)) return FLV_OK;
  if (r != FLV_OK) return r;
  *usable = true;
  *tag_time = wrapping_add_ms(p->start_time_ms, flv::video_track(p).time_ms);
  *named = keyframe && p->keyframe_pos == entry.file_pos;
  return FLV_OK;
}

// The stretch the tags are searched in, from the entries around the target.
// Its start is checked: the video tag found at the entry before the target
// must lie at or before it, else the entry before that is tried, a few at
// most, and the stream's first tag stands in. Its end is the next entry's
// claim, unchecked: it only steers the narrowing, and the search walks on
// past it and looks back before its start as far as the mode needs. Sets
// *screen when the entry before the target names no keyframe (GStreamer's
// flvmux names audio tags too).
int32_t index_stretch(FLVParser* p, ForwardWindow* window, uint32_t t, SearchStretch* stretch,
                      bool* screen) {
  *stretch = whole_stream(p);
  *screen = false;
  const uint32_t k = choose_entry(p, t, FLV_SEEK_AT_OR_BEFORE);
  for (uint32_t tries = 0; tries < kHintEntries && tries <= k; ++tries) {
    const uint32_t i = k - tries;
    bool usable = false;
    bool named = false;
    uint32_t tag_time = 0;
    if (int32_t r = entry_tag(p, window, p->index[i], &usable, &tag_time, &named); r != FLV_OK) {
      return r;
    }
    if (i == k && !named) *screen = true;
    if (usable && tag_time <= t) {
      stretch->first_pos = p->keyframe_pos;
      stretch->first_time_ms = tag_time;
      stretch->checked = true;
      break;
    }
  }
  for (uint32_t i = k + 1; i < p->index_count; ++i) {
    const FLVIndexEntry& next = p->index[i];
    if (next.time_ms > t && next.file_pos > stretch->first_pos && next.file_pos < p->file_size) {
      stretch->end_pos = next.file_pos;
      stretch->end_time_ms = next.time_ms;
      break;
    }
  }
  return FLV_OK;
}

// With video the index is a hint: it may name only some keyframes, or tags
// that are none, or carry times its tags do not have. It bounds the search
// among the tags, which finds the keyframe the mode asks for whatever the
// index holds.
int32_t seek_with_index(FLVParser* p, uint32_t t, uint32_t mode, AtTarget at_target) {
  if (flv::video_track(p).present == 0) {
    const uint32_t k = choose_entry(p, t, mode);
    if (k >= p->index_count) return end_of_stream(p);
    return seek_audio_entry(p, p->index[k]);
  }
  // The entry's tag is checked, and the stretch after it walked, through
  // one window: both read forward from the entry.
  ForwardWindow window(p);
  SearchStretch stretch{};
  bool screen = false;
  if (int32_t r = index_stretch(p, &window, t, &stretch, &screen); r != FLV_OK) {
    return ending(p, r);
  }
  // Once the positions are verified, the index keeps the entries that name
  // keyframes, and the stretch is taken again from them.
  if (screen && p->index_verified != 0 && p->index_screened == 0) {
    if (int32_t s = screen_index(p); s != FLV_OK) return ending(p, s);
    if (p->index_count == 0) return seek_without_index(p, t, mode, at_target);
    if (int32_t r = index_stretch(p, &window, t, &stretch, &screen); r != FLV_OK) {
      return ending(p, r);
    }
  }
  // Forward with an index has always meant the keyframe after the target,
  // also when one lies exactly on it.
  if (mode == FLV_SEEK_FORWARD) {
    if (t == UINT32_MAX) return end_of_stream(p);
    ++t;
  }
  return land_on(p, find_sync_point(p, t, mode, stretch, &window));
}

// Sets index_locked and index_verified; the index is trusted from now on.
void lock_index(FLVParser* p) {
  p->index_locked = 1;
  p->index_verified = 1;
}

// Moves every entry by delta when a video tag is found there, never before the
// first keyframe at unit_pos. An entry whose shifted position holds no video
// tag keeps its position.
void repair_index(FLVParser* p, uint64_t unit_pos, int64_t delta) {
  FLVTagHeader header{};
  uint8_t scratch[kTagUnitSize];
  for (uint32_t i = 0; i < p->index_count; ++i) {
    // Metadata positions are untrusted and may be huge: the move wraps.
    uint64_t x = wrapping_offset(p->index[i].file_pos, delta);
    if (static_cast<int64_t>(x) < static_cast<int64_t>(unit_pos)) x = unit_pos;
    if (seek_to(p, x) != FLV_OK || !unit_available(p)) {
      p->index_verified = 1;  // verified but not locked: later metadata may still fix it
      return;
    }
    if (read_tag_unit(p, &header, scratch) == FLV_OK && header.tag_type == kTagTypeVideo) {
      p->index[i].file_pos = x;
    }
  }
  lock_index(p);
}

// True when the unit at pos is a video keyframe tag.
bool keyframe_at(FLVParser* p, uint64_t pos) {
  bool keyframe = false;
  return video_keyframe_at(p, pos, &keyframe) == FLV_OK && keyframe;
}

// The first video tag after the sequence header whose unit is at seq_pos,
// when it is a keyframe carrying a picture. Index tools differ in whether
// their first entry names the sequence header or this picture.
bool picture_after_sequence_header(FLVParser* p, uint64_t seq_pos, uint32_t seq_size,
                                   uint64_t* picture_pos) {
  FLVTagHeader header{};
  uint8_t scratch[kTagUnitSize];
  uint64_t pos = seq_pos + kTagUnitSize + seq_size;
  for (uint32_t n = 0; n < kPictureSearchTags; ++n) {
    if (seek_to(p, pos) != FLV_OK || !unit_available(p)) return false;
    if (read_tag_unit(p, &header, scratch) != FLV_OK) return false;
    if (header.tag_type == kTagTypeVideo) {
      TagBodyHeader h{};
      if (!read_video_header(p, header, &h) || !h.keyframe || h.codec->nal == NalFraming::kNone ||
          h.packet != PacketKind::kCodedFrame) {
        return false;
      }
      *picture_pos = pos;
      return true;
    }
    pos += kTagUnitSize + header.data_size;
  }
  return false;
}

// The first keyframe met, at unit_pos with time ts. When it is an AVC
// sequence header, picture_pos (if found) is the keyframe picture after it.
struct FirstKeyframe {
  uint64_t unit_pos;
  uint32_t ts;
  bool has_picture;
  uint64_t picture_pos;
};

// Compares the index with the first keyframe met: the first entry in the same
// whole second tells how far its positions are off. After an AVC sequence
// header both it and the picture after it are candidates for that entry; the
// next entry, which must then hold a keyframe, tells which one it names.
void verify_index(FLVParser* p, const FirstKeyframe& key) {
  if (p->index_count == 0) return lock_index(p);
  const uint32_t second = key.ts / 1000;
  for (uint32_t j = 0; j < p->index_count; ++j) {
    const FLVIndexEntry& entry = p->index[j];
    if (entry.time_ms / 1000 == second) {
      int64_t delta = wrapping_distance(key.unit_pos, entry.file_pos);
      if (delta != 0 && key.has_picture && j + 1 < p->index_count) {
        const uint64_t next = p->index[j + 1].file_pos;
        const int64_t picture_delta = wrapping_distance(key.picture_pos, entry.file_pos);
        if (!keyframe_at(p, wrapping_offset(next, delta)) &&
            keyframe_at(p, wrapping_offset(next, picture_delta))) {
          delta = picture_delta;
        }
      }
      if (delta == 0) return lock_index(p);
      return repair_index(p, key.unit_pos, delta);
    }
    if (entry.time_ms > key.ts) break;
  }
  lock_index(p);
}

void take_first_video_tags(FLVParser* p) {
  const FLVFirstFrames& f = p->first_frames;
  FLVTrack& video = flv::video_track(p);
  p->keyframe_pos = f.video_pos;
  video.first_ts_known = 1;
  video.first_ts = f.video_ts;
  if (f.video_keyframe != 0 && p->index_verified == 0 && p->has_index != 0) {
    FirstKeyframe key{f.video_pos, f.video_ts, false, 0};
    if (f.video_sequence != 0) {
      key.has_picture = f.picture_found != 0;
      key.picture_pos = f.picture_pos;
    }
    verify_index(p, key);
  }
  video.first_ts = f.video_frame_ts;
}

}  // namespace

bool read_default_track_header(FLVParser* p, MediaKind media, const FLVTagHeader& tag,
                               TagBodyHeader* h) {
  return read_track_header(p, media, p->tracks[default_row_of(media)].track_id, tag, h);
}

bool read_track_header(FLVParser* p, MediaKind media, uint32_t want, const FLVTagHeader& tag,
                       TagBodyHeader* h) {
  if (tag.data_size == 0) return false;
  TagBodyCursor cursor{};
  BodyStep step = BodyStep::kEnd;
  if (read_body_header(p, media, tag.data_size, &cursor, h, &step) != FLV_OK) return false;
  const BodySource source = stream_body_source(p);
  // Every track moves the cursor on by its payload, so this ends.
  while (step == BodyStep::kTrack && h->multitrack && h->track_id != want) {
    if (seek_stream(&p->stream_ops, p, static_cast<int64_t>(h->payload_size), 1) != FLV_OK) {
      return false;
    }
    payload_consumed(&cursor, *h);
    int32_t result = FLV_OK;
    step = next_body_track(&cursor, source, h, &result);
  }
  return step == BodyStep::kTrack;
}

bool read_video_header(FLVParser* p, const FLVTagHeader& tag, TagBodyHeader* h) {
  return read_default_track_header(p, MediaKind::kVideo, tag, h);
}

int32_t video_keyframe_at(FLVParser* p, uint64_t pos, bool* keyframe) {
  *keyframe = false;
  if (int32_t r = seek_to(p, pos); r != FLV_OK) return r;
  if (!unit_available(p)) return FLV_OK;
  FLVTagHeader header{};
  uint8_t scratch[kTagUnitSize];
  if (read_tag_unit(p, &header, scratch) != FLV_OK || header.tag_type != kTagTypeVideo) {
    return FLV_OK;
  }
  TagBodyHeader h{};
  *keyframe = read_video_header(p, header, &h) && h.keyframe;
  return FLV_OK;
}

int32_t confirmed_unit_at(FLVParser* p, uint64_t pos, FLVTagHeader* header, bool* found) {
  *found = false;
  if (int32_t r = seek_to(p, pos); r != FLV_OK) return r;
  if (!arrived(p, kTagUnitSize)) return FLV_NEED_MORE_DATA;
  uint8_t unit[kTagUnitSize];
  if (read_bytes(&p->stream_ops, p, unit, static_cast<int32_t>(kTagUnitSize)) != FLV_OK) {
    return FLV_OK;
  }
  decode_tag_unit(unit, header);
  if (!type_and_stream_id_valid(unit)) return FLV_OK;
  const uint64_t next = pos + kTagUnitSize + header->data_size;
  if (next + kSizeFieldSize > p->file_size) return FLV_OK;
  if (int32_t r = seek_to(p, next); r != FLV_OK) return r;
  if (!arrived(p, kSizeFieldSize)) return FLV_NEED_MORE_DATA;
  uint8_t size_field[kSizeFieldSize];
  if (read_bytes(&p->stream_ops, p, size_field, kSizeFieldSize) != FLV_OK) return FLV_OK;
  *found = size_field_covers(decode_size_field(size_field), header->data_size);
  return FLV_OK;
}

int32_t locate_video_tag(FLVParser* p, uint64_t pos) {
  bool keyframe = false;
  return locate_video_tag(p, pos, &keyframe, nullptr);
}

int32_t locate_video_tag(FLVParser* p, uint64_t pos, bool* keyframe, ForwardWindow* window) {
  *keyframe = false;
  FLVTagHeader header{};
  uint8_t scratch[kTagUnitSize];
  uint64_t unit_pos = pos;
  TagBodyHeader body{};
  bool has_body_header = false;
  for (;;) {
    // Through the window the unit, its body header and the size field
    // behind it are read forward, as the reader reads them delivering it.
    WindowUnit seen{};
    const WindowVerdict verdict =
        window != nullptr ? window_unit_at(p, window, pos, &seen) : WindowVerdict::kAskStream;
    if (verdict == WindowVerdict::kFailed) return window->seek_failure();
    if (verdict == WindowVerdict::kYes) {
      header = seen.header;
      unit_pos = pos;
      if (header.tag_type != kTagTypeVideo) {
        pos = unit_pos + kTagUnitSize + header.data_size;
        continue;
      }
      const WindowVerdict held = held_track_header(p, MediaKind::kVideo, seen, &body);
      if (held == WindowVerdict::kAskStream) {
        if (int32_t r = seek_to(p, unit_pos + kTagUnitSize); r != FLV_OK) return r;
        has_body_header = read_video_header(p, header, &body);
      } else {
        has_body_header = held == WindowVerdict::kYes;
      }
      break;
    }
    bool at_unit = false;
    if (verdict == WindowVerdict::kAskStream) {
      if (int32_t r = confirmed_unit_at(p, pos, &header, &at_unit); r != FLV_OK) return r;
    }
    if (at_unit) {
      unit_pos = pos;
    } else {
      if (int32_t r = seek_to(p, pos); r != FLV_OK) return r;
      uint32_t got = 0;
      if (int32_t r = resync_scan(p, &header, p->file_size, &got); r != FLV_OK) return r;
      unit_pos = stream_position(p);
    }
    if (int32_t r = seek_to(p, unit_pos); r != FLV_OK) return r;
    if (int32_t r = read_tag_unit(p, &header, scratch); r != FLV_OK) return r;
    if (header.tag_type == kTagTypeVideo) {
      has_body_header = read_video_header(p, header, &body);
      break;
    }
    pos = unit_pos + kTagUnitSize + header.data_size;  // the scan never goes back
  }
  p->keyframe_pos = unit_pos;
  *keyframe = has_body_header && body.keyframe;
  if (flv::video_track(p).first_ts_known == 0) {
    flv::video_track(p).first_ts_known = 1;
    flv::video_track(p).first_ts = header.timestamp;
  }
  if (has_body_header && body.keyframe && p->index_verified == 0 && p->has_index != 0) {
    FirstKeyframe key{unit_pos, header.timestamp, false, 0};
    if (body.codec->nal != NalFraming::kNone && body.packet == PacketKind::kConfiguration) {
      key.has_picture =
          picture_after_sequence_header(p, unit_pos, header.data_size, &key.picture_pos);
    }
    verify_index(p, key);
  }
  // A tag before the start has the start's time: never a clock near 2^32 ms.
  set_media_clock(p, MediaKind::kVideo,
                  header.timestamp > p->start_time_ms ? header.timestamp - p->start_time_ms : 0);
  return FLV_OK;
}

int32_t seek_to_time(FLVParser* p, uint32_t target_ms, uint32_t mode, AtTarget at_target) {
  forget_track_tags(p);  // the tags after a seek do not follow the ones before it
  if (target_ms > uint64_t{p->start_time_ms} + p->duration_ms) return FLV_END_OF_STREAM;
  if (target_ms == 0) return zero_seek(p);
  // has_index 0 is an index that cannot be used (one array of the two, or
  // none): the stream is sought as one without an index.
  if (p->has_index == 0 || p->index_count == 0 || p->index == nullptr) {
    return seek_without_index(p, target_ms, mode > FLV_SEEK_FORWARD ? FLV_SEEK_AT_OR_BEFORE : mode,
                              at_target);
  }
  if (mode > FLV_SEEK_FORWARD) mode = FLV_SEEK_AT_OR_BEFORE;
  return seek_with_index(p, target_ms, mode, at_target);
}

int32_t current_position(const FLVParser* p, uint32_t clock, uint64_t* time_us) {
  if (clock == kClockVideo) {
    *time_us = static_cast<uint64_t>(video_track(p).time_ms) * 1000;
  } else if (clock == kClockAudio) {
    *time_us = static_cast<uint64_t>(audio_track(p).time_ms) * 1000;
  } else {
    return FLV_ERR_BAD_PARAMETER;
  }
  return FLV_OK;
}

}  // namespace flv
