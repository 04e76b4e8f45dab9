#include "container/probe.h"

#include <android/log.h>
#include <string.h>

#include "container/amf0_reader.h"
#include "container/config_map.h"
#include "container/first_frames.h"
#include "container/open_close.h"
#include "container/tag_body.h"
#include "container/tag_unit.h"
#include "container/timed_data.h"
#include "container/track_config.h"
#include "container/track_table.h"
#include "flv_parser.h"
#include "io/byte_source.h"
#include "io/host_memory.h"

namespace flv {

namespace {

// Whether the unit at pos, with body_size body bytes, reaches past the end
// of the stream, so that waiting brings no more data: a file is cut there,
// or a live host that has reached its end now reports its size.
bool beyond_end(FLVParser* p, uint64_t pos, uint32_t body_size) {
  uint64_t end = p->file_size;
  if (p->is_live != 0) {
    const int64_t size = host_size(p);
    if (size <= 0) return false;
    end = static_cast<uint64_t>(size);
  }
  return pos + kTagUnitSize + body_size > end;
}

// Whether the stream holds the whole unit at pos: a read inside it that
// fails is then the host's fault, not the stream's end, and the open fails
// with the read's code rather than succeed with less (probe_pos stays at the
// unit, so that a later call reads it again).
bool unit_held(FLVParser* p, uint64_t pos, uint32_t body_size) {
  return !beyond_end(p, pos, body_size);
}

// The track of a tag the probe learns from, and where its payload lies.
struct ProbedTrack {
  TagBodyHeader header;
  const uint8_t* payload;  // into the caller's block; null when not read
  bool usable;             // false for a tag the track cannot be learned from
  bool has_track;          // the body's first track header was read
};

// The header the probe read, for the walk of the first frames.
void note_seen(const ProbedTrack& probed, SeenBody* seen) {
  seen->read = true;
  seen->has_track = probed.has_track;
  seen->header = probed.header;
}

// Only configurations and coded frames tell what an enhanced track holds.
bool informative(const TagBodyHeader& h) {
  return !h.enhanced || h.packet == PacketKind::kConfiguration ||
         h.packet == PacketKind::kCodedFrame;
}

int32_t read_block(FLVParser* p, uint32_t size, HostBlock* block) {
  if (size == 0) return FLV_OK;
  if (!*block) return FLV_ERR_NO_MEMORY;
  return read_bytes(&p->stream_ops, p, block->get(), static_cast<int32_t>(size));
}

struct BlockSource {
  const uint8_t* data;
  uint32_t size;
  uint32_t pos;
  static int32_t read(void* c, uint8_t* dst, uint32_t n) {
    auto* s = static_cast<BlockSource*>(c);
    if (n > s->size - s->pos) return FLV_ERR_READ_FAILED;
    memcpy(dst, s->data + s->pos, n);
    s->pos += n;
    return FLV_OK;
  }
  static int32_t skip(void* c, uint32_t n) {
    auto* s = static_cast<BlockSource*>(c);
    if (n > s->size - s->pos) return FLV_ERR_READ_FAILED;
    s->pos += n;
    return FLV_OK;
  }
};

// The header of the tag body at the logical position, read through the
// stream, then (when the payload is wanted, or the tag holds several tracks)
// the rest of the body into *block (data_size is a 24-bit field, so below 16
// MiB, and the caller has checked that the stream holds it). Of a multitrack
// tag the track with want_id is taken, or with kAnyTrack the lowest id.
constexpr uint32_t kAnyTrack = 0xFFFFFFFFu;

// The rest of a body whose first track header the cursor has just read into
// out->header, as read_probed_track takes it.
int32_t read_probed_rest(FLVParser* p, TagBodyCursor cursor, uint32_t want_id, HostBlock* block,
                         ProbedTrack* out);

int32_t read_probed_track(FLVParser* p, const FLVTagHeader& tag, MediaKind media, bool want_payload,
                          uint32_t want_id, HostBlock* block, ProbedTrack* out) {
  out->payload = nullptr;
  out->usable = false;
  out->has_track = false;
  TagBodyCursor cursor{};
  BodyStep step = BodyStep::kEnd;
  if (int32_t r = read_body_header(p, media, tag.data_size, &cursor, &out->header, &step);
      r != FLV_OK) {
    return r;
  }
  if (step != BodyStep::kTrack) return FLV_OK;
  out->has_track = true;
  if (!want_payload && !out->header.multitrack) {
    out->usable = informative(out->header);
    return FLV_OK;
  }
  return read_probed_rest(p, cursor, want_id, block, out);
}

int32_t read_probed_rest(FLVParser* p, TagBodyCursor cursor, uint32_t want_id, HostBlock* block,
                         ProbedTrack* out) {
  out->payload = nullptr;
  out->usable = false;
  const bool multitrack = out->header.multitrack;
  const uint32_t base = cursor.consumed;
  const uint32_t rest = multitrack ? body_left(cursor) : out->header.payload_size;
  block->reset(rest);
  if (int32_t r = read_block(p, rest, block); r != FLV_OK) return r;
  if (!multitrack) {
    out->payload = block->get();
    out->usable = informative(out->header);
    return FLV_OK;
  }
  BlockSource memory{block->get(), rest, 0};
  const BodySource source{&memory, BlockSource::read, BlockSource::skip};
  TagBodyHeader h = out->header;
  bool chosen = false;
  // Every track moves the cursor on by its payload, so the walk ends.
  for (;;) {
    const bool match = want_id == kAnyTrack ? !chosen || h.track_id < out->header.track_id
                                            : h.track_id == want_id && !chosen;
    if (match && informative(h)) {
      out->header = h;
      out->payload = block->get() + (h.payload_offset - base);
      chosen = true;
    }
    if (BlockSource::skip(&memory, h.payload_size) != FLV_OK) break;
    payload_consumed(&cursor, h);
    int32_t result = FLV_OK;
    if (next_body_track(&cursor, source, &h, &result) != BodyStep::kTrack) break;
  }
  out->usable = chosen;
  return FLV_OK;
}

// How far past the first multitrack tag the probe walks, so that tracks
// whose tags come one after another are all found.
constexpr uint32_t kMultitrackProbeMs = 1000;

bool kind_present(const FLVParser* p, MediaKind media) {
  for (uint32_t r = 0; r < rows_in_use(p); ++r) {
    if (p->tracks[r].present != 0 && row_media(p, r) == media) return true;
  }
  return false;
}

// The bookkeeping of a kind's first track, as for classic tracks.
void first_of_kind(FLVParser* p, FLVTrack* t, MediaKind media, uint64_t unit_pos,
                   const FLVTagHeader& tag) {
  const bool other_found =
      kind_present(p, media == MediaKind::kVideo ? MediaKind::kAudio : MediaKind::kVideo);
  t->first_ts = tag.timestamp;
  p->start_time_ms = media == MediaKind::kVideo ? tag.timestamp : video_track(p).first_ts;
  if (!other_found) {
    p->first_tag_pos = unit_pos;
    p->keyframe_pos = unit_pos;
  }
}

// A multitrack tag: every track in it is found or added, and learned from
// the way a classic track is learned from its first tag. The body is read
// whole (the caller has checked that the stream holds it).
int32_t probe_multitrack_tag(FLVParser* p, uint64_t unit_pos, const FLVTagHeader& tag,
                             MediaKind media, uint64_t body_pos) {
  const bool held = unit_held(p, unit_pos, tag.data_size);
  if (p->multitrack == 0) {
    p->multitrack = 1;
    p->multitrack_end_ms = tag.timestamp + kMultitrackProbeMs;
  }
  if (int32_t r = seek_stream(&p->stream_ops, p, static_cast<int64_t>(body_pos), 0); r != FLV_OK) {
    return r;
  }
  HostBlock block(p, tag.data_size);
  if (!block) return FLV_ERR_NO_MEMORY;
  if (int32_t r = read_bytes(&p->stream_ops, p, block.get(), static_cast<int32_t>(tag.data_size));
      r != FLV_OK) {
    return media == MediaKind::kVideo || held ? r : FLV_OK;
  }
  BlockSource memory{block.get(), tag.data_size, 0};
  const BodySource source{&memory, BlockSource::read, BlockSource::skip};
  TagBodyCursor cursor = start_tag_body(media, tag.data_size);
  TagBodyHeader h{};
  int32_t result = FLV_OK;
  // Every track moves the cursor on by its payload, so the walk ends.
  while (next_body_track(&cursor, source, &h, &result) == BodyStep::kTrack) {
    const uint8_t* payload = block.get() + h.payload_offset;
    if (informative(h)) {
      int32_t row = find_row(p, media, h.track_id);
      if (row == kNoRow) row = add_row(p, media, h.track_id);
      if (row == kNoRow) {
        if (p->tracks_skipped_logged == 0) {
          __android_log_print(ANDROID_LOG_INFO, "FLV PARSER", "Too many tracks: skipped");
          p->tracks_skipped_logged = 1;
        }
      } else {
        FLVTrack& t = p->tracks[row];
        if (t.present == 0) {
          const bool first = !kind_present(p, media);
          bool established = false;
          if (media == MediaKind::kVideo) {
            if (int32_t r = take_video_config(p, &t, h, payload, h.payload_size); r != FLV_OK) {
              return r;
            }
            established = true;
          } else {
            const AudioTake taken = take_audio_config(p, &t, h, payload, h.payload_size);
            if (taken == AudioTake::kNoMemory) return FLV_ERR_NO_MEMORY;
            established = taken == AudioTake::kFound;
          }
          if (established) {
            t.present = 1;
            if (first) first_of_kind(p, &t, media, unit_pos, tag);
            if (!first) t.first_ts = tag.timestamp;
          }
        } else if (media == MediaKind::kVideo && t.needs_frame_info != 0 &&
                   h.codec_id == t.codec_id) {
          if (int32_t r = take_video_frame_info(p, &t, h, payload, h.payload_size); r != FLV_OK) {
            return r;
          }
        }
      }
    }
    if (BlockSource::skip(&memory, h.payload_size) != FLV_OK) break;
    payload_consumed(&cursor, h);
  }
  settle_tracks(p);
  return FLV_OK;
}

// A tag of a kind already found: when it holds several tracks, the probe
// turns to multitrack.
int32_t look_for_multitrack(FLVParser* p, uint64_t unit_pos, const FLVTagHeader& tag,
                            MediaKind media) {
  const uint64_t body_pos = stream_position(p);
  TagBodyCursor cursor{};
  TagBodyHeader h{};
  BodyStep step = BodyStep::kEnd;
  if (int32_t r = read_body_header(p, media, tag.data_size, &cursor, &h, &step); r != FLV_OK) {
    return media == MediaKind::kVideo || unit_held(p, unit_pos, tag.data_size) ? r : FLV_OK;
  }
  if (step != BodyStep::kTrack || !h.multitrack) return FLV_OK;
  return probe_multitrack_tag(p, unit_pos, tag, media, body_pos);
}

// The first enhanced track found opens the window of the first moment.
void note_enhanced(FLVParser* p) {
  if (p->enhanced_first_known != 0) return;
  constexpr uint32_t kDefaultRows[] = {kAudioRow, kVideoRow};
  for (uint32_t row : kDefaultRows) {
    const FLVTrack& t = p->tracks[row];
    if (t.present != 0 && !is_classic_codec_id(t.codec_id)) {
      p->enhanced_first_known = 1;
      p->enhanced_first_ts = t.first_ts;
    }
  }
}

// The first video tag: codec, picture size, configuration record copy.
int32_t take_first_video(FLVParser* p, uint64_t unit_pos, const FLVTagHeader& tag, bool audio_found,
                         SeenBody* seen) {
  HostBlock block(p, 0);
  ProbedTrack probed{};
  const uint64_t body_pos = stream_position(p);
  if (int32_t r = read_probed_track(p, tag, MediaKind::kVideo, true, kAnyTrack, &block, &probed);
      r != FLV_OK) {
    return r;
  }
  note_seen(probed, seen);
  if (probed.header.multitrack) {
    return probe_multitrack_tag(p, unit_pos, tag, MediaKind::kVideo, body_pos);
  }
  if (!probed.usable) return FLV_OK;
  FLVTrack& video = video_track(p);
  const TagBodyHeader& h = probed.header;
  if (int32_t r = take_video_config(p, &video, h, probed.payload, h.payload_size); r != FLV_OK) {
    return r;
  }
  video.present = 1;
  video.first_ts = tag.timestamp;
  p->start_time_ms = tag.timestamp;
  if (h.packet == PacketKind::kConfiguration) {
    note_config_tag(p, kVideoRow, unit_pos);
    note_config_taken(&video, unit_pos);
  }
  if (!audio_found) {
    p->first_tag_pos = unit_pos;
    p->keyframe_pos = unit_pos;
  }
  return FLV_OK;
}

// A later video tag of a track that still waits for its picture size.
int32_t take_later_video(FLVParser* p, const FLVTagHeader& tag, SeenBody* seen) {
  FLVTrack& video = video_track(p);
  HostBlock block(p, 0);
  ProbedTrack probed{};
  if (int32_t r =
          read_probed_track(p, tag, MediaKind::kVideo, true, video.track_id, &block, &probed);
      r != FLV_OK) {
    return r;
  }
  note_seen(probed, seen);
  if (!probed.usable || probed.header.codec_id != video.codec_id) return FLV_OK;
  return take_video_frame_info(p, &video, probed.header, probed.payload,
                               probed.header.payload_size);
}

// A later audio tag of a track that still waits for its configuration:
// FLV_OK with *taken, or the code of a read that failed inside a unit the
// stream holds.
int32_t take_later_audio(FLVParser* p, uint64_t unit_pos, const FLVTagHeader& tag, AudioTake* taken,
                         SeenBody* seen) {
  FLVTrack& audio = audio_track(p);
  HostBlock block(p, 0);
  ProbedTrack probed{};
  *taken = AudioTake::kNotFound;
  if (int32_t r =
          read_probed_track(p, tag, MediaKind::kAudio, true, audio.track_id, &block, &probed);
      r != FLV_OK) {
    return unit_held(p, unit_pos, tag.data_size) ? r : FLV_OK;
  }
  note_seen(probed, seen);
  if (!probed.usable || probed.header.codec_id != audio.codec_id ||
      probed.header.packet != PacketKind::kConfiguration) {
    return FLV_OK;
  }
  *taken = take_audio_config(p, &audio, probed.header, probed.payload, probed.header.payload_size);
  return FLV_OK;
}

// The payload an audio track is learned from: a configuration, or the first
// frame of a codec whose frames carry their parameters.
bool audio_payload_wanted(const TagBodyHeader& h) {
  if (h.packet == PacketKind::kConfiguration) return h.codec->config != ConfigForm::kNone;
  if (h.codec->audio == AudioSource::kMpegFrame) return true;  // classic MP3 too
  return h.enhanced && h.codec->audio == AudioSource::kAc3Frame;
}

// The first audio tag: format from the sound header or the codec; for AAC
// the AudioSpecificConfig of the sequence header. FLV_OK with *taken, or the
// code of a host read or seek that failed where the stream holds the unit.
int32_t take_first_audio(FLVParser* p, uint64_t unit_pos, const FLVTagHeader& tag, bool video_found,
                         AudioTake* taken, SeenBody* seen) {
  // The header decides whether the payload is read: a cheap first look
  // through a cursor that reads nothing but the header.
  HostBlock block(p, 0);
  ProbedTrack probed{};
  TagBodyCursor cursor{};
  BodyStep step = BodyStep::kEnd;
  const uint64_t body_pos = stream_position(p);
  const bool held = unit_held(p, unit_pos, tag.data_size);
  bool unreadable = false;
  *taken = AudioTake::kNotFound;
  if (int32_t r =
          read_body_header(p, MediaKind::kAudio, tag.data_size, &cursor, &probed.header, &step);
      r != FLV_OK) {
    return held ? r : FLV_OK;  // a header cut by the stream's end leaves the track to a later tag
  }
  probed.has_track = step == BodyStep::kTrack;
  note_seen(probed, seen);
  if (step != BodyStep::kTrack) return FLV_OK;
  if (probed.header.multitrack) {
    const int32_t r = probe_multitrack_tag(p, unit_pos, tag, MediaKind::kAudio, body_pos);
    if (r != FLV_OK && r != FLV_ERR_NO_MEMORY) return r;
    *taken = r == FLV_ERR_NO_MEMORY               ? AudioTake::kNoMemory
             : kind_present(p, MediaKind::kAudio) ? AudioTake::kFound
                                                  : AudioTake::kNotFound;
    return FLV_OK;
  }
  const bool want_payload = audio_payload_wanted(probed.header);
  if (want_payload) {
    // The payload follows the header just read.
    const TagBodyHeader first = probed.header;
    const int32_t r = read_probed_rest(p, cursor, kAnyTrack, &block, &probed);
    if (r == FLV_ERR_NO_MEMORY) {
      *taken = AudioTake::kNoMemory;
      return FLV_OK;
    }
    if (r != FLV_OK && held) return r;
    if (r != FLV_OK) {
      // A configuration cut by the stream's end: a classic track stands on
      // its header alone.
      if (first.enhanced) return FLV_OK;
      probed.header = first;
      unreadable = true;
      probed.payload = nullptr;
      probed.header.payload_size = 0;
      probed.usable = true;
    }
  } else {
    probed.usable = informative(probed.header);
  }
  if (!probed.usable) return FLV_OK;
  FLVTrack& audio = audio_track(p);
  audio.present = 1;
  audio.first_ts = tag.timestamp;
  p->start_time_ms = video_track(p).first_ts;
  if (!video_found) {
    p->first_tag_pos = unit_pos;
    p->keyframe_pos = unit_pos;
  }
  const uint32_t payload_size = probed.payload != nullptr ? probed.header.payload_size : 0;
  *taken = take_audio_config(p, &audio, probed.header, probed.payload, payload_size);
  if (*taken == AudioTake::kNotFound && unreadable) {
    *taken = AudioTake::kFound;  // the configuration could not be read
    return FLV_OK;
  }
  if (*taken == AudioTake::kNotFound) audio.present = 0;
  if (*taken == AudioTake::kFound && probed.header.packet == PacketKind::kConfiguration) {
    note_config_tag(p, kAudioRow, unit_pos);
    note_config_taken(&audio, unit_pos);
  }
  return FLV_OK;
}

// A kind the stream announces, by its file header or by a script tag.
bool announced(const FLVParser* p, uint8_t flag) {
  return ((p->header_flags | p->meta_announced) & flag) != 0;
}

// A kind the stream says it does not hold: its header names the kinds it
// holds and leaves this one out, and the script tag read names no codec of it.
// A live stream's timed-data tracks are found among the tags the probe walks
// over: there the walk keeps its length.
bool ruled_out(const FLVParser* p, uint8_t flag) {
  constexpr uint32_t kKinds = kHeaderFlagAudio | kHeaderFlagVideo;
  if (p->is_live != 0 && (p->open_flags & FLV_OPEN_TIMED_DATA) != 0) return false;
  return (p->header_flags & kKinds) != 0 && p->probe_script_read != 0 && !announced(p, flag);
}

// Whether the probe has learnt all it looks for of a kind.
bool kind_settled(const FLVParser* p, const FLVTrack& t, uint8_t flag) {
  if (t.present != 0) return t.needs_frame_info == 0;
  return ruled_out(p, flag);
}

// Whether a kind the stream announces has not come yet, while the walk is
// still inside the window after the first track's first tag (time and
// bytes): a track that starts late is looked for there.
bool awaits_announced(const FLVParser* p, uint64_t pos, uint32_t tag_ts) {
  const FLVTrack& audio = audio_track(p);
  const FLVTrack& video = video_track(p);
  if ((audio.present == 0) == (video.present == 0)) return false;  // none found, or both
  const bool waiting =
      audio.present == 0 ? announced(p, kHeaderFlagAudio) : announced(p, kHeaderFlagVideo);
  if (!waiting) return false;
  const uint32_t origin_ms = audio.present != 0 ? audio.first_ts : video.first_ts;
  // A time before the origin (a jump back) leaves the bytes to end the window.
  if (tag_ts >= origin_ms && tag_ts - origin_ms >= kLateTrackWindowMs) return false;
  return pos < p->first_tag_pos || pos - p->first_tag_pos < kLateTrackWindowBytes;
}

// The walk of flv_parser_probe.
int32_t probe_tags(FLVParser* p) {
  const FLVStreamOps* ops = &p->stream_ops;
  uint64_t pos = p->probe_pos;
  start_first_frames(p);
  // Returns from the walk leave probe_pos at the unit being examined, so
  // that a later call starts there.
  auto stop_at = [p, &pos](int32_t result) {
    p->probe_pos = pos;
    return result;
  };

  for (;;) {
    // Once a stream is known, a damaged unit or the end of a cut file ends
    // the walk instead of failing the open: delivery resynchronises past the
    // damage, and the samples before a cut are still there to be read.
    const bool stream_known = flv::audio_track(p).present != 0 || flv::video_track(p).present != 0;
    if (int32_t r = seek_stream(ops, p, static_cast<int64_t>(pos), 0); r != 0) return stop_at(r);
    if (!bytes_available(p, kTagUnitSize)) {
      if (stream_known && beyond_end(p, pos, 0)) break;
      // A live stream whose host now tells its size ends where a file ends.
      if (stream_size_known(p) && pos + 4 >= p->file_size) break;
      // Cut before any stream: the size is reached, waiting brings nothing.
      if (beyond_end(p, pos, 0)) return stop_at(FLV_ERR_READ_FAILED);
      return stop_at(FLV_NEED_MORE_DATA);
    }
    FLVTagHeader tag{};
    uint8_t unit[kTagUnitSize];
    if (int32_t r = read_tag_unit(p, &tag, unit); r != FLV_OK) {
      const bool host_failed = r == FLV_ERR_READ_FAILED && unit_held(p, pos, 0);
      if (stream_known && !host_failed) break;
      return stop_at(r);
    }

    // An enhanced stream is walked through the tags of its first moment,
    // which carry the tracks that are sent in tags of their own.
    if (p->enhanced_first_known != 0 && p->multitrack == 0 &&
        tag.timestamp > p->enhanced_first_ts && flv::audio_track(p).present != 0 &&
        flv::video_track(p).present != 0 && flv::video_track(p).needs_frame_info == 0 &&
        flv::audio_track(p).needs_frame_info == 0) {
      break;
    }
    if (tag.data_size == 0) {
      note_first_frames_unit(p, pos, tag, unit, nullptr);
      pos += kTagUnitSize;  // an empty tag is passed over and not counted
    } else {
      if (!bytes_available(p, tag.data_size)) {
        if (beyond_end(p, pos, tag.data_size)) {
          if (stream_known) break;
          return stop_at(FLV_ERR_READ_FAILED);  // cut before any stream
        }
        return stop_at(FLV_NEED_MORE_DATA);
      }
      const bool audio_found = flv::audio_track(p).present != 0;
      const bool video_found = flv::video_track(p).present != 0;
      const bool media_tag = tag.tag_type == kTagTypeAudio || tag.tag_type == kTagTypeVideo;
      SeenBody seen{};
      if (media_tag && p->multitrack != 0) {
        const MediaKind media =
            tag.tag_type == kTagTypeAudio ? MediaKind::kAudio : MediaKind::kVideo;
        if (int32_t r = probe_multitrack_tag(p, pos, tag, media, stream_position(p)); r != FLV_OK) {
          return stop_at(r);
        }
      } else if (tag.tag_type == kTagTypeAudio && !audio_found) {
        AudioTake outcome = AudioTake::kNotFound;
        if (int32_t r = take_first_audio(p, pos, tag, video_found, &outcome, &seen); r != FLV_OK) {
          return stop_at(r);
        }
        if (outcome == AudioTake::kNoMemory) {
          // probe_pos stays where the call began; audio is not found, so a
          // later call meets this tag again and can still take its
          // configuration.
          flv::audio_track(p).present = 0;
          return FLV_ERR_NO_MEMORY;
        }
      } else if (tag.tag_type == kTagTypeVideo && !video_found) {
        if (int32_t r = take_first_video(p, pos, tag, audio_found, &seen); r != FLV_OK) {
          return stop_at(r);
        }
      } else if (tag.tag_type == kTagTypeVideo && video_track(p).needs_frame_info != 0) {
        if (int32_t r = take_later_video(p, tag, &seen); r != FLV_OK) return stop_at(r);
      } else if (tag.tag_type == kTagTypeAudio && flv::audio_track(p).needs_frame_info != 0) {
        AudioTake outcome = AudioTake::kNotFound;
        if (int32_t r = take_later_audio(p, pos, tag, &outcome, &seen); r != FLV_OK) {
          return stop_at(r);
        }
        if (outcome == AudioTake::kNoMemory) return stop_at(FLV_ERR_NO_MEMORY);
      } else if (media_tag) {
        // A later tag of an enhanced track may start multitrack delivery:
        // the other tracks come in tags of their own.
        const MediaKind media =
            tag.tag_type == kTagTypeAudio ? MediaKind::kAudio : MediaKind::kVideo;
        const FLVTrack& found =
            media == MediaKind::kAudio ? flv::audio_track(p) : flv::video_track(p);
        if (!is_classic_codec_id(found.codec_id)) {
          if (int32_t r = look_for_multitrack(p, pos, tag, media); r != FLV_OK) {
            return stop_at(r);
          }
        }
      } else if (tag.tag_type == kTagTypeScript) {
        const uint64_t body_end = stream_position(p) + tag.data_size;
        const BodyHeld held =
            unit_held(p, pos, tag.data_size) ? BodyHeld::kWhole : BodyHeld::kUnknown;
        if (int32_t r = note_timed_tag(p, tag.data_size); r != FLV_OK) return stop_at(r);
        if (int32_t r = parse_script_tag(p, body_end, held); r != FLV_OK) return stop_at(r);
        p->probe_script_read = 1;
      }
      note_first_frames_unit(p, pos, tag, unit, &seen);
      pos += kTagUnitSize + tag.data_size;
      ++p->probed_tags;
      note_enhanced(p);
      const bool window_done =
          p->multitrack != 0 ? tag.timestamp >= p->multitrack_end_ms : p->enhanced_first_known == 0;
      const FLVTrack& audio = flv::audio_track(p);
      const FLVTrack& video = flv::video_track(p);
      if ((audio.present != 0 || video.present != 0) && kind_settled(p, audio, kHeaderFlagAudio) &&
          kind_settled(p, video, kHeaderFlagVideo) && window_done) {
        if (audio.present != 0 && video.present != 0) {
          p->start_time_ms = audio.first_ts < video.first_ts ? audio.first_ts : video.first_ts;
        }
        break;
      }
    }
    if (pos + 4 >= p->file_size) break;
    if (p->probed_tags >= kProbeMaxTags && !awaits_announced(p, pos, tag.timestamp)) break;
  }

  // first_tag_pos stays at the first audio or video unit on live streams
  // too: delivery starts there, so the samples the probe examined are not
  // lost (the zero seek goes back to it).
  walk_first_frames_on(p, pos);
  p->probe_pos = pos;
  seek_stream(ops, p, static_cast<int64_t>(pos), 0);
  return FLV_OK;
}

}  // namespace

int32_t flv_parser_probe(FLVParser* p) {
  const int32_t r = probe_tags(p);
  // The probe alone finds tracks: whichever way its walk stopped, the host's
  // numbers follow what it found.
  settle_tracks(p);
  return r;
}

}  // namespace flv
