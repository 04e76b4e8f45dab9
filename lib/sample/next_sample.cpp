#include "sample/next_sample.h"

#include "container/amf0_reader.h"
#include "container/config_map.h"
#include "container/stream_health.h"
#include "container/tag_body.h"
#include "container/tag_unit.h"
#include "container/track_config.h"
#include "container/track_table.h"
#include "flv_parser.h"
#include "io/byte_source.h"
#include "io/ring_buffer.h"
#include "sample/config_tags.h"
#include "sample/emitter.h"
#include "sample/header_recovery.h"
#include "sample/nal_output.h"
#include "sample/presentation_time.h"
#include "sample/timed_samples.h"
#include "sample/timeline.h"

namespace flv {
namespace {

constexpr uint64_t kFinalFieldSize = kSizeFieldSize;  // only the last size field is left
constexpr uint64_t kUsPerMs = 1000;
constexpr uint32_t kNsPerUs = 1000;

// How a step of the tag loop, or the whole loop, ended. Each question the
// loop asks of an outcome (LoopResult below) is one bit of its number, so
// that it costs one test.
enum class LoopOutcome : uint32_t {
  // The call's answer is the code, after Finish and the final mapping.
  kAnswer = 0,
  // Nothing was delivered and the end test held: the end.
  kEnded = 1,
  // A sample reached Completion: Finish notes its time.
  kDelivered = 2,
  // A sample reached Completion, and the end test held.
  kDeliveredAtEnd = 3,  // kEnded's bit and kDelivered's
  // The code is returned as it is: no Finish, no final mapping.
  kImmediate = 4,
  // A step after which the loop reads the next unit.
  kWalkOn = 8,
  // A branch that the tag is not for: nothing was taken, and the step goes
  // on with the tag.
  kDeclined = 24,  // kWalkOn's bit and one of its own
};

// A step's or the loop's result code and outcome. One word, so that it
// travels in a register: a small struct of a code and an outcome is stored a
// field at a time and loaded whole, and the load waits for the stores to
// retire.
class LoopResult {
 public:
  constexpr LoopResult(int32_t result, LoopOutcome outcome)
      : bits_(uint64_t{static_cast<uint32_t>(result)} |
              (uint64_t{static_cast<uint32_t>(outcome)} << kOutcomeShift)) {}

  static constexpr LoopResult walk_on() { return {FLV_OK, LoopOutcome::kWalkOn}; }
  static constexpr LoopResult declined() { return {FLV_OK, LoopOutcome::kDeclined}; }

  int32_t result() const { return static_cast<int32_t>(static_cast<uint32_t>(bits_)); }
  bool ended() const { return has(kEndBit); }
  bool delivered() const { return has(kDeliveredBit); }
  bool immediate() const { return has(kImmediateBit); }
  bool walks_on() const { return has(kWalkOnBit); }
  bool was_declined() const { return has(kDeclinedBit); }

  // The same code, with a sample delivered and the end test's answer.
  LoopResult delivered_with_end(bool ended) const {
    return {result(), ended ? LoopOutcome::kDeliveredAtEnd : LoopOutcome::kDelivered};
  }

 private:
  static constexpr uint32_t kOutcomeShift = 32;

  static constexpr uint32_t kEndBit = 1, kDeliveredBit = 2, kImmediateBit = 4, kWalkOnBit = 8,
                            kDeclinedBit = 16;

  bool has(uint32_t bit) const { return (bits_ & (uint64_t{bit} << kOutcomeShift)) != 0; }

  uint64_t bits_;
};

LoopResult code(int32_t result) { return {result, LoopOutcome::kAnswer}; }
LoopResult immediate(int32_t result) { return {result, LoopOutcome::kImmediate}; }
constexpr LoopResult kStreamEnded = {FLV_OK, LoopOutcome::kEnded};

// Only the stream's final PreviousTagSize field remains. A host that cannot
// tell the size (0) never meets it. While more bytes than that field are
// held in the ring (the host delivered them) or vouched for by the host's
// availability answer, the stream goes on, whatever size it would report,
// and it is not asked.
[[gnu::noinline]] bool size_says_ended(FLVParser* p) {
  if (p->stream_ops.size == nullptr ||
      static_cast<uint64_t>(p->ring_fill) + readable_vouched(p) > kFinalFieldSize) {
    return false;
  }
  const int64_t size = host_size(p);
  return size > 0 && static_cast<uint64_t>(size) == stream_position(p) + kFinalFieldSize;
}
// The usual call holds bytes read ahead: it is answered here, with no call.
inline bool stream_ended(FLVParser* p) {
  return p->ring_fill <= static_cast<int32_t>(kFinalFieldSize) && size_says_ended(p);
}

// The tag's time relative to the start, with the sub-millisecond offset an
// enhanced header may carry.
uint64_t sample_time_us(uint64_t time_ms, uint32_t nano_offset) {
  const uint64_t us = time_ms * kUsPerMs;
  return nano_offset == 0 ? us : us + nano_offset / kNsPerUs;  // most tags carry no offset
}

constexpr uint64_t kPositionUnknown = UINT64_MAX;

// Bytes read with a tag unit, in the same host read, as far as the record's
// ring holds them: a classic or enhanced body header and the first NAL
// length field, so that a frame's header costs no read of its own, and a
// small tag's whole body with the units of the small tags after it, so that
// a run of small tags costs one read, and no availability check, for several
// of them. What the header does not use is kept in the ring for the
// payload's read.
constexpr uint32_t kHeaderAhead = kRingLocalSize - kRingPushBackRoom - kTagUnitSize;

// Whether the unit in memory, at the logical position, is one the reader
// takes as it stands: valid, not one header recovery has yet to confirm, and
// with a body that ends within the stream (one that would run past the end
// is damaged). Its body then starts at *body_pos; *tag is filled in every
// case.
inline bool trusted_unit(FLVParser* p, const uint8_t* unit, FLVTagHeader* tag, uint64_t* body_pos) {
  if (parse_tag_unit(unit, tag) == 0 || p->head_unit == HeadUnit::kUnconfirmed) return false;
  const uint64_t pos = stream_position(p) + kTagUnitSize;
  if (pos + tag->data_size > p->file_size) return false;
  *body_pos = pos;
  return true;
}

// Supplies the next valid unit, consumed; its body follows at the logical
// position, which *body_pos gives when this call knows it (kPositionUnknown
// otherwise). FLV_NEED_MORE_DATA and short reads leave every byte the host
// delivered in the ring, so the call can be repeated.
int32_t obtain_unit(FLVParser* p, FLVTagHeader* tag, uint64_t* body_pos) {
  *body_pos = kPositionUnknown;
  // Bytes header recovery holds are its own to hand out.
  if (p->ring_fill >= static_cast<int32_t>(kTagUnitSize) && p->ring_mode == RingMode::kRecovery) {
    return ring_mode_unit_read(p, tag);
  }
  // An empty ring means a seek placed the stream at a unit of its choosing.
  if (p->ring_fill == 0) p->head_unit = HeadUnit::kSettled;
  if (p->ring_fill < static_cast<int32_t>(kTagUnitSize)) {
    if (int32_t r = ring_read_ahead(p, kTagUnitSize, kTagUnitSize + kHeaderAhead); r != FLV_OK) {
      return r;
    }
  }
  // The unit is judged where it lies in the ring when it is one piece there.
  uint8_t copy[kTagUnitSize];
  const uint8_t* unit = ring_head(p);
  if (ring_head_span(p) < kTagUnitSize) {
    ring_peek(p, 0, copy, kTagUnitSize);
    unit = copy;
  }
  if (trusted_unit(p, unit, tag, body_pos)) {
    ring_drop(p, kTagUnitSize);
    return FLV_OK;
  }
  return recover_header(p, nullptr, tag);
}

// Whether the body of data_size bytes after the unit just taken can be read
// now: held already, or the host has the rest.
bool body_at_hand(FLVParser* p, uint32_t data_size) {
  if (data_size <= static_cast<uint32_t>(p->ring_fill)) return true;
  return bytes_available(p, data_size);
}

// Whether the ring holds the next size bytes (at most a read-ahead's) in
// one piece as read ahead, after one more read-ahead if it holds only some.
bool held_whole(FLVParser* p, uint32_t size) {
  if (p->ring_mode == RingMode::kRecovery) return false;
  if (size > ring_head_span(p) && ring_read_ahead(p, size, kTagUnitSize + kHeaderAhead) != FLV_OK) {
    return false;
  }
  return size <= ring_head_span(p);
}

// Generic delivery. completed tells whether the sample goes on to Completion.
// held: the caller knows the ring holds the whole payload in one piece.
[[gnu::always_inline]] inline LoopResult deliver(FLVParser* p, uint32_t track, uint32_t remaining,
                                                 const SampleOutputs& out, bool held,
                                                 bool* completed) {
  *completed = false;
  if (remaining == 0) {
    *completed = true;
    return code(FLV_OK);
  }
  uint32_t want = 0;
  uint8_t* buffer = request_host_buffer(p, track, remaining, out.buffer, out.buffer_context, &want);
  if (buffer == nullptr || want == 0) {
    // No buffer now (a buffer of 0 bytes is none): the whole payload becomes
    // the pending sample, which the next call delivers, and the stream moves
    // on to the next unit.
    const int32_t r = store_rest(p, remaining);
    if (r == FLV_ERR_NO_MEMORY) {
      seek_stream(&p->stream_ops, p, remaining, 1);
      return immediate(r);
    }
    if (r != FLV_OK) return code(r);
    *completed = true;
    return code(FLV_ERR_NO_BUFFER);
  }
  const uint32_t granted = want < remaining ? want : remaining;
  if (granted != 0) {
    // A payload read ahead with its unit (a tiny tag): taken from the ring
    // as read_bytes would take it, without the general path.
    if (held || (p->ring_mode == RingMode::kReadAhead && granted <= ring_head_span(p))) {
      ring_take_head(p, buffer, granted);
    } else if (int32_t r = read_bytes(&p->stream_ops, p, buffer, static_cast<int32_t>(granted));
               r != FLV_OK) {
      return code(r);
    }
  }
  *out.size = granted;
  if (granted < remaining) {
    *out.flags |= FLV_SAMPLE_PARTIAL;
    const int32_t r = store_rest(p, remaining - granted);
    if (r == FLV_ERR_NO_MEMORY) return immediate(r);
    if (r != FLV_OK) return code(r);
  }
  *completed = true;
  return code(FLV_OK);
}

// A sample whose rest cannot be kept (no memory for it) is dropped whole: the
// host gets no part of it (size 0, no flags) and the stream moves on past its
// payload, so that no later call starts inside it.
LoopResult drop_sample(FLVParser* p, uint64_t payload_end, const SampleOutputs& out) {
  forget_rest(p);
  *out.size = 0;
  *out.flags = 0;
  (void)seek_stream(&p->stream_ops, p, static_cast<int64_t>(payload_end), 0);
  return immediate(FLV_ERR_NO_MEMORY);
}

[[gnu::always_inline]] inline LoopResult complete(FLVParser* p, uint32_t track, uint64_t time_us,
                                                  const SampleOutputs& out, LoopResult result) {
  settle_sample(p, track, time_us, out);
  // The end test matters only to a call that hands out nothing.
  return result.delivered_with_end(*out.size == 0 && !rest_waiting(p) && stream_ended(p));
}

// A tag the host's failure kept from being taken (a read that failed, no
// memory for a configuration): the call reports the failure and hands out
// nothing, and the stream is put back at the tag's unit, so that the next
// call takes the tag again and every later answer is the one given without
// the failure. A further track of a multitrack body is gone back to itself:
// the walk stands at its fields again, after the tracks before it.
LoopResult keep_place(FLVParser* p, const TagBodyHeader& h, const SampleOutputs& out,
                      int32_t failure) {
  *out.size = 0;
  *out.flags = 0;
  uint64_t back = p->reader.tag_body_pos - kTagUnitSize;
  if (h.track_offset == 0) {
    p->reader.at = ReaderAt::kUnit;
  } else {
    p->reader.at = ReaderAt::kBody;
    p->reader.cursor.consumed = h.track_offset;
    back = p->reader.tag_body_pos + h.track_offset;
  }
  if (const int32_t r = seek_stream(&p->stream_ops, p, static_cast<int64_t>(back), 0);
      r != FLV_OK) {
    p->reader.at = ReaderAt::kUnit;
    return immediate(r);
  }
  return failure == FLV_ERR_NO_MEMORY ? immediate(failure) : code(failure);
}

enum class Action { kSkip, kDeliver, kNalUnits, kNextTag, kCorrupt };

// What the reader does with an audio packet of an enabled track. An AAC
// configuration may change the track's.
Action audio_action(FLVParser* p, FLVTrack* t, const TagBodyHeader& h, uint32_t* flags,
                    uint64_t payload_end, int32_t* taken) {
  *flags = 0;
  if (h.packet == PacketKind::kConfiguration && h.codec->audio == AudioSource::kAacConfig) {
    // A copy: the header of the usual frame then stays in registers.
    const TagBodyHeader config = h;
    *taken =
        take_audio_config_tag(p, t, config, p->reader.tag_body_pos - kTagUnitSize, payload_end);
    return Action::kNextTag;
  }
  if (h.packet != PacketKind::kCodedFrame) return Action::kSkip;
  return Action::kDeliver;
}

// What the reader does with a video packet of an enabled track. Classic
// AVC delivers its end-of-sequence packet as an empty sample and fails on a
// packet type it does not define.
Action video_action(FLVParser* p, FLVTrack* t, const TagBodyHeader& h, uint32_t* flags,
                    uint64_t payload_end, int32_t* taken) {
  *flags = h.keyframe ? FLV_SAMPLE_SYNC : 0;
  const bool nal_units = h.codec->nal != NalFraming::kNone;
  switch (h.packet) {
    case PacketKind::kConfiguration:
      if (!nal_units) return Action::kSkip;
      *taken = take_video_config_tag(p, t, h, p->reader.tag_body_pos - kTagUnitSize, payload_end);
      return Action::kNextTag;
    case PacketKind::kCodedFrame:
      return nal_units ? Action::kNalUnits : Action::kDeliver;
    case PacketKind::kEndOfSequence:
      if (h.enhanced) return Action::kSkip;
      return Action::kDeliver;
    case PacketKind::kInvalid:
      return h.enhanced ? Action::kSkip : Action::kCorrupt;
    default:
      return Action::kSkip;
  }
}

// Whether any track of the kind is enabled: a tag of a kind without one is
// passed over unread.
bool kind_enabled(const FLVParser* p, MediaKind media) {
  // The kind's default row answers for the usual stream at once.
  if (p->tracks[default_row_of(media)].enabled != 0) return true;
  for (uint32_t r = 0; r < rows_in_use(p); ++r) {
    if (p->tracks[r].enabled != 0 && row_takes_part(p, r) && row_media(p, r) == media) return true;
  }
  return false;
}

// Whether reading a tag of this type meets every configuration tag of the
// default tracks in it: their configurations are read only while they are
// enabled (a script tag holds none).
bool examines_configurations(const FLVParser* p, uint32_t tag_type) {
  if (tag_type == kTagTypeScript) return true;
  const FLVTrack& t = tag_type == kTagTypeVideo ? video_track(p) : audio_track(p);
  return t.enabled != 0 || t.present == 0;
}

int32_t skip_bytes(FLVParser* p, uint32_t count) {
  if (count == 0) return FLV_OK;
  return seek_stream(&p->stream_ops, p, count, 1);
}

void end_walk(FLVParser* p) { p->reader.at = ReaderAt::kUnit; }

// The header of a further track of a multitrack body, fetched in one host
// read instead of one a field, with as much of the payload after it as a
// tag unit's read takes ahead (a frame's first NAL length field, a small
// frame whole), never past the body's end. The body was at hand when its
// tag was taken, and its reads ask nothing more.
void fetch_track_header(FLVParser* p, const TagBodyCursor& cursor) {
  if (p->ring_fill != 0 || p->ring_size < kRingLocalSize) return;
  if (next_track_header_size(cursor) == 0) return;
  const uint32_t left = body_left(cursor);
  ring_read_more(p, left < kHeaderAhead ? left : kHeaderAhead);
}

// The next track of the body. Its header is read from the bytes read ahead
// with the tag unit when they hold it, without taking them one field at a
// time through the byte source; else through the stream.
BodyStep next_track(FLVParser* p, TagBodyCursor* cursor, TagBodyHeader* h, int32_t* failed) {
  fetch_track_header(p, *cursor);
  if (p->ring_mode == RingMode::kReadAhead && p->ring_fill != 0) {
    BodyBytes held{ring_head(p), ring_head_span(p), 0};
    // A fresh cursor is started again rather than copied back: its fields
    // were just stored one by one, and a copy loads them in wider pieces,
    // which would wait for those stores.
    const bool fresh = cursor->started == 0;
    const uint32_t media = cursor->media, body_size = cursor->body_size;
    TagBodyCursor before;
    if (!fresh) before = *cursor;
    const BodySource held_source = memory_body_source(&held);
    const BodyStep step = next_body_track(cursor, held_source, h, failed);
    if (step != BodyStep::kFailed) {
      if (held.pos != 0) ring_drop(p, held.pos);
      return step;
    }
    // The header runs past the held bytes.
    if (fresh) {
      start_tag_body(cursor, media != 0 ? MediaKind::kVideo : MediaKind::kAudio, body_size);
    } else {
      *cursor = before;
    }
  }
  return next_body_track(cursor, stream_body_source(p), h, failed);
}

// The track of the body the walk stands at, wanted by the host: its sample
// is delivered (the call's result), or walk_on when the packet gives none
// (a configuration taken, a packet passed over).
// held: the ring holds the whole payload in one piece.
[[gnu::always_inline]] inline LoopResult take_track_inline(FLVParser* p, const SampleOutputs& out,
                                                           MediaKind media, int32_t row,
                                                           FLVTrack* t, const TagBodyHeader& h,
                                                           bool held) {
  const uint32_t track = host_track_of_row(p, static_cast<uint32_t>(row));
  *out.track = track;
  const uint64_t payload_end = p->reader.tag_body_pos + h.payload_offset + h.payload_size;
  const bool configuration = h.packet == PacketKind::kConfiguration;
  if (!configuration) note_track_tag(p, static_cast<uint32_t>(row), p->reader.tag_timestamp, false);
  int32_t taken = FLV_OK;  // what a configuration tag's host calls gave
  const Action action = media == MediaKind::kAudio
                            ? audio_action(p, t, h, out.flags, payload_end, &taken)
                            : video_action(p, t, h, out.flags, payload_end, &taken);
  // A configuration counts once it is taken: one taken again after a failure
  // counts once.
  if (configuration && taken == FLV_OK) {
    note_track_tag(p, static_cast<uint32_t>(row), p->reader.tag_timestamp, true);
  }
  // The first sample a changed configuration applies to says so, for a
  // host that asked.
  if (t->config_changed != 0 && (p->open_flags & FLV_OPEN_CONFIG_CHANGES) != 0) {
    *out.flags |= FLV_SAMPLE_NEW_CONFIG;
  }
  // Only delivered samples place the timeline and the track's clock.
  uint64_t time_us = 0;
  if (action == Action::kNalUnits || action == Action::kDeliver) {
    const uint64_t time_ms =
        timeline_ms(p, media, p->reader.tag_timestamp, p->reader.tag_body_pos - kTagUnitSize);
    t->time_ms = clock_ms(time_ms);
    time_us = sample_time_us(time_ms, h.nano_offset);
    note_composition(p, h.composition_ms);
  }
  switch (action) {
    case Action::kNextTag:
      if (taken != FLV_OK) return keep_place(p, h, out, taken);
      return LoopResult::walk_on();
    case Action::kCorrupt:
      end_walk(p);
      return immediate(FLV_ERR_CORRUPT_STREAM);
    case Action::kSkip:
      if (int32_t r = skip_bytes(p, h.payload_size); r != FLV_OK) {
        end_walk(p);
        return code(r);
      }
      return LoopResult::walk_on();
    case Action::kNalUnits: {
      const uint32_t sets_sent = t->param_sets_sent;
      LoopResult result = code(output_track_nal_units(p, t, track, out.buffer, out.buffer_context,
                                                      out.size, h.payload_size, out.flags));
      if (result.result() == FLV_ERR_NO_MEMORY) {
        t->param_sets_sent = sets_sent;  // the next frame carries the sets instead
        return drop_sample(p, payload_end, out);
      }
      if (result.result() != FLV_OK && result.result() != FLV_ERR_NO_BUFFER) {
        t->param_sets_sent = sets_sent;  // the frame is read again, with them
        return keep_place(p, h, out, result.result());
      }
      result = complete(p, track, time_us, out, result);
      t->config_changed = 0;
      return result;
    }
    case Action::kDeliver: {
      bool completed = false;
      LoopResult result = deliver(p, track, h.payload_size, out, held, &completed);
      if (result.result() == FLV_ERR_NO_MEMORY) {
        return drop_sample(p, payload_end, out);
      }
      if (!completed && result.result() != FLV_OK) return keep_place(p, h, out, result.result());
      if (completed) {
        result = complete(p, track, time_us, out, result);
        t->config_changed = 0;
      }
      return result;
    }
  }
  return LoopResult::walk_on();
}

// The walk's copy; the small audio tag's below is inlined into its reader,
// where the track and media are known.
LoopResult take_track(FLVParser* p, const SampleOutputs& out, MediaKind media, int32_t row,
                      FLVTrack* t, const TagBodyHeader& h) {
  return take_track_inline(p, out, media, row, t, h, false);
}

// Where the held-audio branch finds the unit of the tag it looks at.
enum class UnitPlace : uint8_t {
  // At the ring's head, not yet judged: the first look of a step of the tag
  // loop, which costs a run of small tags no more than this branch a tag.
  kAtRingHead,
  // Taken by the step (obtain_unit), its body at hand and examined for
  // configurations: the ring's head is the body's first byte.
  kTaken,
};

// The held-audio branch of the tag loop: the next tag is a classic audio tag
// for the default track whose body is held whole at the ring's head, as
// read ahead (a unit taken already: small enough for one more read-ahead to
// complete a body it holds in part, which a small tag's body would have cost
// anyway; the host has it, it was at hand). Its header is read in place and
// its payload delivered from the ring, exactly as the walk over the body
// would deliver it. Declined, with nothing taken, for any other tag: the
// step takes it the general way. Test builds can switch the branch off.
template <UnitPlace kPlace>
[[gnu::noinline]] LoopResult take_held_audio_tag(FLVParser* p, const SampleOutputs& out,
                                                 const FLVTagHeader* taken,
                                                 uint64_t taken_body_pos) {
#ifdef FLV_TEST_SWITCHES
  if (p->test.held_audio_branch_off != 0) return LoopResult::declined();
#endif
  FLVTrack* t = &p->tracks[kAudioRow];
  FLVTagHeader tag;
  uint64_t body_pos = taken_body_pos;
  const uint8_t* body = nullptr;
  if constexpr (kPlace == UnitPlace::kAtRingHead) {
    (void)taken;
    if (p->reader.at == ReaderAt::kBody || p->ring_mode == RingMode::kRecovery || t->enabled == 0 ||
        p->ring_fill < static_cast<int32_t>(kTagUnitSize)) {
      return LoopResult::declined();
    }
    const uint32_t span = ring_head_span(p);
    const uint8_t* unit = ring_head(p);
    if (span < kTagUnitSize || unit[kTagTypeOffset] != kTagTypeAudio ||
        !trusted_unit(p, unit, &tag, &body_pos) || tag.data_size > span - kTagUnitSize) {
      return LoopResult::declined();
    }
    body = unit + kTagUnitSize;
  } else {
    tag = *taken;
    if (tag.data_size > kHeaderAhead || t->enabled == 0 || !held_whole(p, tag.data_size)) {
      return LoopResult::declined();
    }
    body = ring_head(p);
  }
  TagBodyHeader h;
  if (!classic_audio_in_place(body, tag.data_size, &h)) return LoopResult::declined();
  if constexpr (kPlace == UnitPlace::kAtRingHead) {
    ring_drop(p, kTagUnitSize + h.payload_offset);
    // The enabled audio track's units are examined for configurations.
    note_unit_examined(p, body_pos - kTagUnitSize, kTagUnitSize + uint64_t{tag.data_size});
  } else {
    ring_drop(p, h.payload_offset);
  }
#ifdef FLV_TEST_SWITCHES
  ++p->test.held_audio_branch_taken;
#endif
  p->reader.tag_body_pos = body_pos;
  p->reader.tag_timestamp = tag.timestamp;
  return take_track_inline(p, out, MediaKind::kAudio, kAudioRow, t, h, true);
}

// One step of the walk over the body the reader stands in: the next track
// of the parser's that is enabled is delivered (the call's result), or the
// walk ends (walk_on: the caller reads the next unit). A walk is resumed only
// where it stopped; any other position means the stream was moved.
LoopResult walk_body(FLVParser* p, const SampleOutputs& out, bool resumed) {
  TagBodyCursor& cursor = p->reader.cursor;
  if (resumed && stream_position(p) != p->reader.tag_body_pos + cursor.consumed) {
    end_walk(p);
    return LoopResult::walk_on();
  }
  const MediaKind media = cursor.media != 0 ? MediaKind::kVideo : MediaKind::kAudio;
  // Every track moves the cursor on by at least its payload, so this ends.
  for (;;) {
    TagBodyHeader h;  // the reader fills it for every step that describes a track
    int32_t failed = FLV_OK;
    const BodyStep step = next_track(p, &cursor, &h, &failed);
    // A header the host failed to deliver is read again by the next call.
    if (step == BodyStep::kFailed) return keep_place(p, h, out, failed);
    if (step == BodyStep::kDamaged) note_unit_rejected(p);
    if (step != BodyStep::kTrack) {
      // The body holds no more of the parser's tracks, or a header that runs
      // past it: the rest is passed over.
      end_walk(p);
      if (int32_t r = skip_bytes(p, body_left(cursor)); r != FLV_OK) {
        return code(r);
      }
      return LoopResult::walk_on();
    }
    const int32_t row = delivery_row(p, media, h);
    FLVTrack* t = row != kNoRow ? &p->tracks[row] : nullptr;
    // A trackId that comes back with another codec is not the track the host
    // was told of: its data is passed over.
    const bool same_codec = t == nullptr || !h.multitrack || t->codec_id == h.codec_id;
    const bool wanted = t != nullptr && t->enabled != 0 &&
                        row_takes_part(p, static_cast<uint32_t>(row)) && same_codec;
    payload_consumed(&cursor, h);
    // The payload runs to the body's end: the walk ends with it.
    if (h.payload_offset + h.payload_size >= cursor.body_size) end_walk(p);
    if (!wanted) {
      if (int32_t r = skip_bytes(p, h.payload_size); r != FLV_OK) {
        end_walk(p);
        return code(r);
      }
      if (p->reader.at == ReaderAt::kUnit) return LoopResult::walk_on();
      continue;
    }
    if (const LoopResult r = take_track(p, out, media, row, t, h); !r.walks_on()) return r;
    if (p->reader.at == ReaderAt::kUnit) return LoopResult::walk_on();
  }
}

// The tag loop: tag after tag until one gives the call its answer. Each step
// first offers the next tag to the held-audio branch, its unit still at the
// ring's head; else it takes the unit, offers the tag to the branch again
// (a small audio tag whose body one more read-ahead completes), and walks the
// body of any other tag. try_held: whether the first step makes the first
// offer (the entry below has just made it when not).
LoopResult tag_loop(FLVParser* p, const SampleOutputs& out, bool try_held) {
  if (p->reader.at == ReaderAt::kBody) {
    if (const LoopResult w = walk_body(p, out, true); !w.walks_on()) return w;
  }
  for (;;) {
    // The usual next tag of a run of small audio tags is held whole already.
    if (try_held) {
      if (const LoopResult r = take_held_audio_tag<UnitPlace::kAtRingHead>(p, out, nullptr, 0);
          !r.was_declined()) {
        if (!r.walks_on()) return r;
        continue;
      }
    }
    try_held = true;
    FLVTagHeader tag;
    uint64_t body_pos = kPositionUnknown;
    if (int32_t r = obtain_unit(p, &tag, &body_pos); r != FLV_OK) return code(r);
    if (body_pos == kPositionUnknown) body_pos = stream_position(p);
    const uint64_t body_end = body_pos + tag.data_size;

    if (!body_at_hand(p, tag.data_size)) {
      // Return the unit to the ring, so the call can be repeated once the
      // host has the body.
      uint8_t unit[kTagUnitSize];
      encode_tag_unit(&tag, unit);
      if (int32_t r = ring_unread(p, unit, kTagUnitSize); r != FLV_OK) return code(r);
      return code(FLV_NEED_MORE_DATA);
    }

    if (examines_configurations(p, tag.tag_type)) {
      note_unit_examined(p, body_pos - kTagUnitSize, kTagUnitSize + uint64_t{tag.data_size});
    }

    if (tag.tag_type == kTagTypeAudio) {
      const LoopResult r = take_held_audio_tag<UnitPlace::kTaken>(p, out, &tag, body_pos);
      if (!r.walks_on()) return r;
      if (!r.was_declined()) continue;
    }
    if (tag.tag_type == kTagTypeScript && timed_tracks_enabled(p)) {
      int32_t failure = FLV_OK;
      const TimedTake take = take_timed_tag(p, tag, &failure);
      if (take == TimedTake::kFailed) return immediate(failure);
      if (take == TimedTake::kSample) {
        return code(deliver_made_sample(p, out.track, out.buffer, out.buffer_context, out.size,
                                        out.time_us, out.flags));
      }
      if (take == TimedTake::kPassed) {
        if (stream_ended(p)) return kStreamEnded;
        continue;
      }
    }
    if (tag.tag_type == kTagTypeScript) {
      // The body is at hand: a read of it that fails is the host's failure.
      if (int32_t r = parse_script_tag(p, body_end, BodyHeld::kWhole); r != FLV_OK) {
        // Bytes past the body have not arrived, or the host failed to
        // deliver them: the unit is read again later.
        if (r == FLV_NEED_MORE_DATA || r == FLV_ERR_READ_FAILED) {
          seek_stream(&p->stream_ops, p, static_cast<int64_t>(body_pos - kTagUnitSize), 0);
        }
        return code(r);
      }
      if (int32_t r = seek_stream(&p->stream_ops, p, static_cast<int64_t>(body_end), 0);
          r != FLV_OK) {
        return code(r);
      }
      if (stream_ended(p)) return kStreamEnded;
      continue;
    }

    *out.track = static_cast<uint32_t>(track_from_tag_type(p, tag.tag_type));
    const MediaKind media = tag.tag_type == kTagTypeAudio ? MediaKind::kAudio : MediaKind::kVideo;
    if (!kind_enabled(p, media)) {
      if (int32_t r = skip_bytes(p, tag.data_size); r != FLV_OK) return code(r);
      continue;
    }
    p->reader.tag_body_pos = body_pos;
    p->reader.tag_timestamp = tag.timestamp;
    p->reader.at = ReaderAt::kBody;
    start_tag_body(&p->reader.cursor, media, tag.data_size);
    if (const LoopResult w = walk_body(p, out, false); !w.walks_on()) return w;
  }
}

// The loop's entry. Its usual first step, the held-audio branch, is taken here,
// before the general steps' frame is set up: a run of small tags costs no
// more than that branch a tag.
inline LoopResult run_tag_loop(FLVParser* p, const SampleOutputs& out) {
  if (const LoopResult r = take_held_audio_tag<UnitPlace::kAtRingHead>(p, out, nullptr, 0);
      !r.walks_on()) {
    return r;
  }
  return tag_loop(p, out, false);
}

// Fewer than 15 bytes, one tag unit, are left: errors of running out become
// the end of the stream.
int32_t final_mapping(FLVParser* p, int32_t result) {
  if ((result == FLV_ERR_SYNC_LOST || result == FLV_ERR_READ_FAILED ||
       result == FLV_NEED_MORE_DATA) &&
      stream_position(p) + kTagUnitSize >= p->file_size) {
    return FLV_END_OF_STREAM;
  }
  return result;
}

}  // namespace

int32_t track_from_tag_type(const FLVParser* p, uint32_t tag_type) {
  return host_track_of_tag_type(p, tag_type);
}

int32_t read_next_sample(FLVParser* p, uint32_t* track, uint8_t** buffer, void** buffer_context,
                         uint32_t* size, uint64_t* time_us, uint32_t* flags) {
  // A live host that has reached its end may report the size now: from then
  // on the stream ends, and damage is judged, as in a file.
  learn_stream_size(p);
  uint32_t unused_track = 0;  // callers below the entry point may pass no track
  if (track == nullptr) track = &unused_track;
  *flags = 0;
  *size = 0;
  *buffer = nullptr;
  note_composition(p, 0);
  if (rest_waiting(p)) {
    return deliver_pending(p, track, buffer, buffer_context, size, time_us, flags);
  }

  const flv::SampleOutputs out = {track, buffer, buffer_context, size, time_us, flags};
  flv::LoopResult result = flv::kStreamEnded;
  if (!flv::stream_ended(p)) {
    result = flv::run_tag_loop(p, out);
  }
  if (result.immediate()) return result.result();

  // Finish. A sample still pending is not the end: the next call delivers it.
  int32_t r = result.result();
  if (result.ended() && *size == 0 && !rest_waiting(p)) r = FLV_END_OF_STREAM;
  if (result.delivered()) {
    flv::start_reading_ahead(p);
    // A sample later than the duration known so far extends it (once the
    // duration is checked, where the open left that for later).
    const uint64_t ms = *time_us / flv::kUsPerMs;
    uint32_t* latest =
        p->duration_check.pending != 0 ? &p->duration_check.seen_ms : &p->duration_ms;
    if (ms > *latest) *latest = static_cast<uint32_t>(ms);
    note_delivered_time(p, ms);
  }
  r = flv::final_mapping(p, r);
  note_read_outcome(p, r);
  return r;
}

int32_t next_sample_entry(FLVParser* p, uint32_t* track, uint8_t** buffer, void** buffer_context,
                          uint32_t* size, uint64_t* time_us, uint64_t* reserved_out,
                          uint32_t* flags) {
  *reserved_out = 0;
  const int32_t r = flv::read_next_sample(p, track, buffer, buffer_context, size, time_us, flags);
  flv::report_presentation_time(p, r, *time_us, reserved_out);
  return r;
}

void reset_reader(FLVParser* p) {
  end_walk(p);           // the body being walked track by track is left
  restart_timelines(p);  // the timelines start afresh where the stream is put
  restart_timed_timeline(p);
  release_rest(p);  // the rest of a sample is not handed out
}

}  // namespace flv
