#include "container/first_frames.h"

#include "container/track_table.h"
#include "flv_parser.h"
#include "io/block_cache.h"
#include "io/byte_source.h"

namespace flv {
namespace {

// What reading a tag's first track header gives, as the zero seek's
// searches take it: a track, none (an empty or damaged body), or nothing the
// walk can judge (a read that failed, a body of several tracks), which it
// leaves to the zero seek.
enum class FirstTrack : uint8_t { kTrack, kNone, kUnread };

FirstTrack read_first_track(FLVParser* p, MediaKind media, uint64_t unit_pos,
                            const FLVTagHeader& tag, TagBodyHeader* h) {
  if (tag.data_size == 0) return FirstTrack::kNone;
  const uint64_t body_pos = unit_pos + kTagUnitSize;
  if (stream_position(p) != body_pos &&
      seek_stream(&p->stream_ops, p, static_cast<int64_t>(body_pos), 0) != FLV_OK) {
    return FirstTrack::kUnread;
  }
  TagBodyCursor cursor{};
  BodyStep step = BodyStep::kEnd;
  // A read that fails is the zero seek's to meet: it reports the host's
  // failure where it happens.
  if (read_body_header(p, media, tag.data_size, &cursor, h, &step) != FLV_OK) {
    return FirstTrack::kUnread;
  }
  if (step != BodyStep::kTrack) return FirstTrack::kNone;
  return h->multitrack ? FirstTrack::kUnread : FirstTrack::kTrack;
}

FirstTrack first_track(FLVParser* p, MediaKind media, uint64_t unit_pos, const FLVTagHeader& tag,
                       const SeenBody* seen, TagBodyHeader* h) {
  if (seen == nullptr || !seen->read) return read_first_track(p, media, unit_pos, tag, h);
  if (!seen->has_track) return FirstTrack::kNone;
  *h = seen->header;
  return h->multitrack ? FirstTrack::kUnread : FirstTrack::kTrack;
}

bool picture_wanted(const FLVFirstFrames& f) {
  return f.video_keyframe != 0 && f.video_sequence != 0;
}

bool video_walking(const FLVParser* p) {
  const FLVFirstFrames& f = p->first_frames;
  if (video_track(p).present == 0 || f.video == kFirstLeft) return false;
  return f.video == kFirstFound || f.unconfirmed != 0 || f.picture == kFirstFound;
}

bool audio_walking(const FLVParser* p) {
  return audio_track(p).present != 0 && p->first_frames.audio == kFirstFound;
}

// The search for the first video unit: each unit up to it must be one the
// zero seek's search confirms where it stands (valid type and stream id, a
// size field after it that covers it).
void note_video_chain(FLVParser* p, uint64_t unit_pos, const FLVTagHeader& tag,
                      const uint8_t unit[kTagUnitSize]) {
  FLVFirstFrames& f = p->first_frames;
  if (f.unconfirmed != 0) {
    f.unconfirmed = 0;
    if (!size_field_covers(decode_size_field(unit), f.unconfirmed_size)) f.video = kFirstLeft;
  }
  if (f.video != kFirstLooking) return;
  const uint64_t next = unit_pos + kTagUnitSize + tag.data_size;
  if (!type_and_stream_id_valid(unit) || next + kSizeFieldSize > p->file_size) {
    f.video = kFirstLeft;
    return;
  }
  f.unconfirmed = 1;
  f.unconfirmed_pos = unit_pos;
  f.unconfirmed_size = tag.data_size;
  if (tag.tag_type != kTagTypeVideo) return;
  f.video = kFirstFound;
  f.video_pos = unit_pos;
  f.video_ts = tag.timestamp;
  f.video_size = tag.data_size;
  f.video_frame_ts = tag.timestamp;  // where no frame follows within the search
}

// The walks over video tags from the first video unit on: to the first
// frame, and (after a sequence header) to the next video tag. false when the
// body's header leaves the walk to the zero seek.
bool note_video_tag(FLVParser* p, uint64_t unit_pos, const FLVTagHeader& tag,
                    const SeenBody* seen) {
  FLVFirstFrames& f = p->first_frames;
  const bool first = f.video == kFirstFound && f.video_pos == unit_pos;
  const bool frame_walk = f.video == kFirstFound;
  const bool picture_walk = f.picture == kFirstFound && unit_pos != f.video_pos;
  if (tag.tag_type == kTagTypeVideo && (frame_walk || picture_walk)) {
    TagBodyHeader h{};
    const FirstTrack track = first_track(p, MediaKind::kVideo, unit_pos, tag, seen, &h);
    if (track == FirstTrack::kUnread) return false;
    const bool has_track = track == FirstTrack::kTrack;
    if (first) {
      f.video_keyframe = has_track && h.keyframe ? 1 : 0;
      f.video_sequence = f.video_keyframe != 0 && h.codec->nal != NalFraming::kNone &&
                                 h.packet == PacketKind::kConfiguration
                             ? 1
                             : 0;
      f.picture = picture_wanted(f) ? kFirstFound : kFirstSettled;
    } else if (picture_walk) {
      f.picture = kFirstSettled;
      f.picture_found = has_track && h.keyframe && h.codec->nal != NalFraming::kNone &&
                                h.packet == PacketKind::kCodedFrame
                            ? 1
                            : 0;
      f.picture_pos = unit_pos;
    }
    if (frame_walk && has_track && h.packet != PacketKind::kConfiguration) {
      f.video_frame_ts = tag.timestamp;
      f.video = kFirstSettled;
    }
  } else if (picture_walk && ++f.picture_tags >= kFirstFrameSearchTags) {
    f.picture = kFirstSettled;  // no video tag after the sequence header
  }
  if (frame_walk && f.video == kFirstFound && ++f.video_tags >= kFirstFrameSearchTags) {
    f.video = kFirstSettled;  // the first unit's time stands
  }
  return true;
}

// The walk from the first audio unit on to the first audio frame.
bool note_audio_tag(FLVParser* p, uint64_t unit_pos, const FLVTagHeader& tag,
                    const SeenBody* seen) {
  FLVFirstFrames& f = p->first_frames;
  if (f.audio == kFirstLooking && tag.tag_type == kTagTypeAudio) {
    f.audio = kFirstFound;
    f.audio_ts = tag.timestamp;
    f.audio_frame_ts = tag.timestamp;  // where no frame follows within the search
  }
  if (f.audio != kFirstFound) return true;
  if (tag.tag_type == kTagTypeAudio) {
    TagBodyHeader h{};
    const FirstTrack track = first_track(p, MediaKind::kAudio, unit_pos, tag, seen, &h);
    if (track == FirstTrack::kUnread) return false;
    if (track == FirstTrack::kTrack && h.packet != PacketKind::kConfiguration) {
      f.audio_frame_ts = tag.timestamp;
      f.audio = kFirstSettled;
      return true;
    }
  }
  if (++f.audio_tags >= kFirstFrameSearchTags) f.audio = kFirstSettled;
  return true;
}

bool walk_stands(const FLVParser* p) {
  const FLVFirstFrames& f = p->first_frames;
  return f.walk == kFramesWalkOn && p->multitrack == 0 && f.chain_start == p->first_tag_pos &&
         rows_in_use(p) == kDefaultRowCount;
}

// Units the walk after the probe reads without the block cache.
constexpr uint32_t kUncachedUnits = 8;

// Reads on through at most max units from *pos while a walk goes on: true
// when it stopped at the bound with a walk still going.
bool walk_units(FLVParser* p, uint64_t* pos, uint32_t max) {
  // Every pass moves on by a whole unit and counts it in each walk still
  // going, and each walk ends at its search's bound: the loop ends.
  for (uint32_t n = 0; walk_stands(p) && (video_walking(p) || audio_walking(p)); ++n) {
    if (n == max) return true;
    if (seek_stream(&p->stream_ops, p, static_cast<int64_t>(*pos), 0) != FLV_OK) return false;
    if (!bytes_available(p, kTagUnitSize)) return false;
    FLVTagHeader tag{};
    uint8_t unit[kTagUnitSize];
    if (read_tag_unit(p, &tag, unit) != FLV_OK) return false;
    note_first_frames_unit(p, *pos, tag, unit, nullptr);
    *pos += kTagUnitSize + tag.data_size;
  }
  return false;
}

}  // namespace

void start_first_frames(FLVParser* p) {
  if (p->first_frames.walk != kFramesWalkOff) p->first_frames.walk = kFramesWalkFailed;
}

void note_first_frames_unit(FLVParser* p, uint64_t unit_pos, const FLVTagHeader& tag,
                            const uint8_t unit[kTagUnitSize], const SeenBody* seen) {
  FLVFirstFrames& f = p->first_frames;
  if (f.walk == kFramesWalkOff) {
    if (audio_track(p).present == 0 && video_track(p).present == 0) return;
    // The chain starts at the first track's first unit; a live stream's
    // zero seek waits for its bytes, which only its own walk does.
    if (p->is_live != 0 || p->first_tag_pos != unit_pos) {
      f.walk = kFramesWalkFailed;
      return;
    }
    f = FLVFirstFrames{};
    f.walk = kFramesWalkOn;
    f.chain_start = unit_pos;
  }
  if (!walk_stands(p)) {
    f.walk = kFramesWalkFailed;
    return;
  }
  note_video_chain(p, unit_pos, tag, unit);
  if (!note_video_tag(p, unit_pos, tag, seen) || !note_audio_tag(p, unit_pos, tag, seen)) {
    f.walk = kFramesWalkFailed;
  }
}

void walk_first_frames_on(FLVParser* p, uint64_t pos) {
  // The first units are read as they come (the first frames usually follow
  // the configurations); a longer walk reads the small pieces through the
  // cache, one host read a block.
  if (!walk_units(p, &pos, kUncachedUnits)) return;
  const BlockCache cache(p, BlockPlacement::kForward);
  walk_units(p, &pos, UINT32_MAX);
}

bool first_video_learned(const FLVParser* p) {
  const FLVFirstFrames& f = p->first_frames;
  return walk_stands(p) && f.video == kFirstSettled && f.unconfirmed == 0 &&
         f.picture == kFirstSettled;
}

bool first_audio_learned(const FLVParser* p) {
  return walk_stands(p) && p->first_frames.audio == kFirstSettled;
}

}  // namespace flv
