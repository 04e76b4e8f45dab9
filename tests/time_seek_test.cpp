// The time seek: the mode table, stepping through index entries, the zero
// seek that settles the start time, the index verification and repair, the
// proportional seek without an index, and the endings.
#include "seek/time_seek.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "container/tag_unit.h"
#include "flv_parser.h"
#include "io/byte_source.h"
#include "parser_record.h"
#include "support/flv_writer.h"
#include "support/sample_reader.h"
#include "support/seek_record.h"
#include "support/seek_streams.h"

namespace {

using flvtest::Bytes;
using flvtest::FlvWriter;
using flvtest::SeekRecord;
using flvtest::SeekStream;
using flvtest::SeekStreamPlan;

// Values below zero cannot collide with a keyframe number. This one marks an absent timestamp in
// the zero-seek table; the other two mark endings in the mode table.
constexpr int kNone = -1;
constexpr int kEnd = -2;    // FLV_END_OF_STREAM with both times at the duration
constexpr int kStart = -3;  // FLV_START_OF_STREAM at the first unit

// A video-only record over s with the verified index entries at the keyframes
// and the given times; start time 0.
void index_record(SeekRecord& r, const SeekStream& s, const std::vector<uint32_t>& times) {
  // Puts the record in the state after an open whose zero seek succeeded. With the first timestamp
  // known and the index verified and locked, a seek does not shift the entries, so a test can pass
  // times that disagree with the tags on purpose. The times pair with s.key_pos by position.
  flv::video_track(r.get()).present = 1;
  r->duration_ms = s.duration_ms;
  r->first_tag_pos = s.first_tag_pos;
  r->probe_pos = s.first_tag_pos + 200;
  flv::video_track(r.get()).first_ts_known = 1;
  flv::video_track(r.get()).first_ts = s.key_time[0];
  r->index_verified = 1;
  r->index_locked = 1;
  r.set_index(s.key_pos, times);
}

// The tag unit at the logical position, read without disturbing it.
flv::FLVTagHeader unit_here(SeekRecord& r) {
  // Reading moves the stream, so the position is saved here and restored below. The checks use
  // EXPECT because ASSERT returns without a value, which a function returning a header cannot do.
  const uint64_t pos = r.position();
  flv::FLVTagHeader h{};
  uint8_t scratch[flv::kTagUnitSize];
  EXPECT_EQ(flv::read_tag_unit(r.get(), &h, scratch), FLV_OK);
  EXPECT_EQ(flv::seek_stream(&r->stream_ops, r.get(), static_cast<int64_t>(pos), 0), 0);
  return h;
}

// ---- The mode table ----

struct ModeCase {
  const char* what;
  std::vector<uint32_t> index_times;  // for keyframes at 0, 2000, 4000, 6000 (+ tag_offset)
  uint32_t tag_offset;                // added to every tag time of the stream
  uint32_t target;
  uint32_t mode;
  int keyframe;  // the keyframe landed on, or kEnd / kStart
};

const std::vector<uint32_t> kExact = {0, 2000, 4000, 6000};
// From entry 1 on, each entry is 1000 ms ahead of its tag, so an entry and the tag it names can
// lie on opposite sides of a target.
const std::vector<uint32_t> kEarly = {0, 1000, 3000, 5000};  // entries before their tags
const std::vector<uint32_t> kLate = {0, 3000, 5000, 7000};   // entries after their tags

const ModeCase kModeCases[] = {
    {"between entries, at or before", kExact, 0, 4500, FLV_SEEK_AT_OR_BEFORE, 2},
    {"between entries, backward", kExact, 0, 4500, FLV_SEEK_BACKWARD, 2},
    {"between entries, forward", kExact, 0, 4500, FLV_SEEK_FORWARD, 3},
    {"between entries, nearest is before", kExact, 0, 4500, FLV_SEEK_NEAREST, 2},
    {"nearest, a tie keeps the earlier", kExact, 0, 5000, FLV_SEEK_NEAREST, 2},
    {"nearest is after", kExact, 0, 5100, FLV_SEEK_NEAREST, 3},
    {"on an entry, at or before", kExact, 0, 4000, FLV_SEEK_AT_OR_BEFORE, 2},
    {"on an entry, nearest", kExact, 0, 4000, FLV_SEEK_NEAREST, 2},
    {"on an entry, backward", kExact, 0, 4000, FLV_SEEK_BACKWARD, 2},
    {"on an entry, forward takes the next", kExact, 0, 4000, FLV_SEEK_FORWARD, 3},
    {"before entry 1, at or before", kExact, 0, 1000, FLV_SEEK_AT_OR_BEFORE, 0},
    {"before entry 1, forward", kExact, 0, 1000, FLV_SEEK_FORWARD, 1},
    {"after the last entry, at or before", kExact, 0, 6500, FLV_SEEK_AT_OR_BEFORE, 3},
    {"after the last entry, nearest", kExact, 0, 7900, FLV_SEEK_NEAREST, 3},
    {"after the last entry, forward", kExact, 0, 6500, FLV_SEEK_FORWARD, kEnd},
    {"an unknown mode is at or before", kExact, 0, 4500, 7, 2},
    // The index is a hint: an entry whose tag lies after the target does not
    // make at or before land after it (it used to, on keyframe 2).
    {"at or before passes over a later tag", kEarly, 0, 3500, FLV_SEEK_AT_OR_BEFORE, 1},
    {"backward steps to a tag at or before", kEarly, 0, 3500, FLV_SEEK_BACKWARD, 1},
    {"forward steps to a tag at or after", kLate, 0, 4500, FLV_SEEK_FORWARD, 3},
    {"forward steps past the last entry", kLate, 0, 6500, FLV_SEEK_FORWARD, kEnd},
    {"backward passes entry 0", kExact, 300, 100, FLV_SEEK_BACKWARD, kStart},
    {"at or before keeps entry 0 after the target", kExact, 300, 100, FLV_SEEK_AT_OR_BEFORE, 0},
};

TEST(TimeSeek, ModeTable) {
  for (const ModeCase& c : kModeCases) {
    SCOPED_TRACE(c.what);
    SeekStreamPlan plan;
    // The offset moves the tag times while the record's start time stays 0. In the last two rows
    // the first tag therefore says 300, after the target of 100.
    plan.start_ms = c.tag_offset;
    plan.audio = true;
    const SeekStream s = flvtest::build_seek_stream(plan);
    SeekRecord r(s.bytes);
    // Each row gets a fresh record, since a seek changes the clocks and the position and can
    // rewrite the index.
    index_record(r, s, c.index_times);
    flv::audio_track(r.get()).present = 1;
    // No row expects this value, so a clock that the seek leaves unset shows up.
    flv::video_track(r.get()).time_ms = flv::audio_track(r.get()).time_ms = 12345;

    const int32_t result = flv_parser_seek(r.get(), c.target, c.mode);
    if (c.keyframe == kEnd) {
      EXPECT_EQ(result, FLV_END_OF_STREAM);
      EXPECT_EQ(flv::video_track(r.get()).time_ms, r->duration_ms);
      EXPECT_EQ(flv::audio_track(r.get()).time_ms, r->duration_ms);
      // Running off the index is a real move: the stream goes to the end of the file. A target
      // beyond the duration, tested below, moves nothing.
      EXPECT_EQ(r.position(), r->file_size);
    } else if (c.keyframe == kStart) {
      EXPECT_EQ(result, FLV_START_OF_STREAM);
      EXPECT_EQ(flv::video_track(r.get()).time_ms, 0u);
      EXPECT_EQ(flv::audio_track(r.get()).time_ms, 0u);
      EXPECT_EQ(r->keyframe_pos, s.first_tag_pos);
      // Reading can go on from the first tag after this ending.
      EXPECT_EQ(r.position(), s.first_tag_pos);
    } else {
      const size_t k = static_cast<size_t>(c.keyframe);
      EXPECT_EQ(result, FLV_OK);
      EXPECT_EQ(r->keyframe_pos, s.key_pos[k]);
      EXPECT_EQ(r.position(), s.key_pos[k]);
      // The clock takes the tag's time, not the entry's: with kEarly entry 2 says 3000, but 4000
      // is expected. The audio clock follows the same video tag.
      EXPECT_EQ(flv::video_track(r.get()).time_ms, s.key_time[k]);
      EXPECT_EQ(flv::audio_track(r.get()).time_ms, s.key_time[k]);
    }
  }
}

TEST(TimeSeek, TargetIsAbsoluteAndTimesRelative) {
  SeekStreamPlan plan;
  plan.start_ms = 1000;
  const SeekStream s = flvtest::build_seek_stream(plan);
  SeekRecord r(s.bytes);
  index_record(r, s, s.key_time);
  r->start_time_ms = 1000;
  // The target is on the same scale as the tag and index times: 3500 lies between the entries at
  // 3000 and 5000 and picks the first of them.
  ASSERT_EQ(flv_parser_seek(r.get(), 1000 + 2500, FLV_SEEK_AT_OR_BEFORE), FLV_OK);
  EXPECT_EQ(r->keyframe_pos, s.key_pos[1]);
  EXPECT_EQ(flv::video_track(r.get()).time_ms, 2000u);  // tag 3000 less the start time
}

TEST(TimeSeek, TargetBeyondTheDurationChangesNothing) {
  const SeekStream s = flvtest::build_seek_stream({});
  SeekRecord r(s.bytes);
  index_record(r, s, s.key_time);
  r->start_time_ms = 500;
  flv::video_track(r.get()).time_ms = flv::audio_track(r.get()).time_ms = 77;
  const uint64_t seeks = r.host().counters().seeks;
  // The start time comes off before the comparison, so this target is 1 ms too far. The refusal
  // comes before any host seek and leaves the clocks alone, unlike the end reached by stepping
  // past the last entry, which sets them to the duration.
  EXPECT_EQ(flv_parser_seek(r.get(), 500 + s.duration_ms + 1, FLV_SEEK_AT_OR_BEFORE),
            FLV_END_OF_STREAM);
  EXPECT_EQ(flv::video_track(r.get()).time_ms, 77u);
  EXPECT_EQ(flv::audio_track(r.get()).time_ms, 77u);
  EXPECT_EQ(r.host().counters().seeks, seeks);
}

TEST(TimeSeek, OneEntryIndex) {
  SeekStreamPlan plan;
  // With a single entry, forward has no next one to go to, while the other modes settle on entry
  // 0.
  plan.keyframes = 1;
  const SeekStream s = flvtest::build_seek_stream(plan);
  const struct {
    uint32_t mode;
    int32_t result;
  } cases[] = {{FLV_SEEK_AT_OR_BEFORE, FLV_OK},
               {FLV_SEEK_NEAREST, FLV_OK},
               {FLV_SEEK_BACKWARD, FLV_OK},
               {FLV_SEEK_FORWARD, FLV_END_OF_STREAM}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    SeekRecord r(s.bytes);
    index_record(r, s, s.key_time);
    EXPECT_EQ(flv_parser_seek(r.get(), 1500, c.mode), c.result);
    if (c.result == FLV_OK) {
      EXPECT_EQ(r.position(), s.key_pos[0]);
    }
  }
}

// A stream without video: the entry's audio tag tells the position reached.
TEST(TimeSeek, IndexedSeekWithoutVideoReportsTheAudioTagTime) {
  // The header flag 0x04 announces audio without video. Tag i carries 1000 + 100 * i, so pos[20]
  // holds 3000 and pos[21] holds 3100.
  FlvWriter w(0x04);
  std::vector<uint64_t> pos;
  for (uint32_t i = 0; i < 40; ++i) pos.push_back(w.audio(1000 + i * 100, 0x2E, Bytes(30, 0)));
  const Bytes bytes = w.finish();
  const struct {
    const char* what;
    uint64_t entry_pos;
    uint32_t entry_time;
    uint32_t expect_ms;
  } cases[] = {
      {"entry time equals the tag", pos[20], 3000, 2000},
      {"entry time off the tag: the tag's time", pos[21], 3000, 2100},
      {"entry at no tag: the entry's time", pos[21] + 3, 3000, 2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SeekRecord r(bytes);
    flv::audio_track(r.get()).present = 1;
    r->start_time_ms = 1000;
    r->duration_ms = 4000;
    r->first_tag_pos = pos[0];
    // The target of 3050 picks entry 1 by its time of 3000 in each row; what differs is what lies
    // at its position. With the start time of 1000 taken off, a tag at 3000 gives 2000 and one at
    // 3100 gives 2100. Where no tag starts, the entry's own 3000 is used.
    r.set_index({pos[0], c.entry_pos}, {1000, c.entry_time});
    ASSERT_EQ(flv_parser_seek(r.get(), 3050, FLV_SEEK_AT_OR_BEFORE), FLV_OK);
    EXPECT_EQ(flv::audio_track(r.get()).time_ms, c.expect_ms);
    // The stream stays at the entry's position even where no tag starts.
    EXPECT_EQ(r.position(), c.entry_pos);
    uint64_t us = 0;
    // Clock 0 is the audio one. It is kept in milliseconds and reported in microseconds.
    ASSERT_EQ(flv_parser_get_current_position(r.get(), 0, &us), FLV_OK);
    EXPECT_EQ(us, uint64_t{c.expect_ms} * 1000);
  }
}

// ---- Bad indexes: every seek ends, with a clear result ----

TEST(TimeSeek, DamagedIndexesAlwaysEnd) {
  SeekStreamPlan plan;
  plan.audio = true;
  plan.keyframes = 6;
  const SeekStream s = flvtest::build_seek_stream(plan);
  const std::vector<uint64_t>& k = s.key_pos;
  // The test host accepts a seek past the end and then reads nothing, so such an entry can fail at
  // the read instead of the seek.
  const uint64_t past = s.bytes.size() + 5000;
  const struct {
    const char* what;
    std::vector<uint64_t> pos;
    std::vector<uint32_t> times;
  } indexes[] = {
      {"positions inside tag bodies",
       {k[0] + 20, k[1] + 31, k[2] + 7, k[3] + 19, k[4] + 2, k[5] + 9},
       {0, 2000, 4000, 6000, 8000, 10000}},
      {"positions past the end",
       {k[0], k[1], past, past + 1, past * 4, ~0ull},
       {0, 2000, 4000, 6000, 8000, 10000}},
      {"positions backwards",
       {k[5], k[4], k[3], k[2], k[1], k[0]},
       {0, 2000, 4000, 6000, 8000, 10000}},
      {"times out of order", k, {6000, 0, 10000, 2000, 8000, 4000}},
      {"all at one time", k, {4000, 4000, 4000, 4000, 4000, 4000}},
      {"duplicate positions",
       {k[2], k[2], k[2], k[2], k[2], k[2]},
       {0, 2000, 4000, 6000, 8000, 10000}},
  };
  // No target is 0, because that would be a zero seek, which ignores the mode. Six indexes, six
  // targets and four modes make 144 seeks.
  const uint32_t targets[] = {1, 1999, 4000, 5000, 9999, 11999};
  for (const auto& index : indexes) {
    for (uint32_t target : targets) {
      for (uint32_t mode = 0; mode < 4; ++mode) {
        SCOPED_TRACE(testing::Message()
                     << index.what << ", target " << target << ", mode " << mode);
        SeekRecord r(s.bytes);
        index_record(r, s, index.times);
        // This replaces the sound positions index_record has just set; the rest of the record
        // stays as after a good open.
        r.set_index(index.pos, index.times);
        flv::audio_track(r.get()).present = 1;
        const int32_t result = flv_parser_seek(r.get(), target, mode);
        if (result == FLV_OK) {
          // Wherever it landed, it is a video tag and the clocks say its time.
          EXPECT_EQ(r.position(), r->keyframe_pos);
          // The start time is 0, so the tag's timestamp can be compared with the clock directly.
          const flv::FLVTagHeader h = unit_here(r);
          EXPECT_EQ(h.tag_type, flv::kTagTypeVideo);
          EXPECT_EQ(flv::video_track(r.get()).time_ms, h.timestamp);
        } else {
          // Which failure comes back is left open: either ending, the two named errors or any
          // negative code is accepted.
          EXPECT_TRUE(result == FLV_END_OF_STREAM || result == FLV_START_OF_STREAM ||
                      result == FLV_ERR_READ_FAILED || result == FLV_ERR_SYNC_LOST || result < 0)
              << result;
        }
      }
    }
  }
}

TEST(TimeSeek, HostSeekFailurePassesUp) {
  const SeekStream s = flvtest::build_seek_stream({});
  SeekRecord r(s.bytes);
  index_record(r, s, s.key_time);
  // Fault indexes start at 0, so the number of seeks made so far is the index of the next one,
  // whatever the setup did before.
  r.host().fail_seek_at_call(static_cast<int64_t>(r.host().counters().seeks), -77);
  EXPECT_EQ(flv_parser_seek(r.get(), 4500, FLV_SEEK_AT_OR_BEFORE), -77);
}

// The host's own seek results 1 and 2 end the seek as the end or the start.
TEST(TimeSeek, HostSeekResultsOneAndTwoAreEndings) {
  const SeekStream s = flvtest::build_seek_stream({});
  const struct {
    int32_t host_result;
    int32_t result;
  } cases[] = {{1, FLV_END_OF_STREAM}, {2, FLV_START_OF_STREAM}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host_result);
    SeekRecord r(s.bytes);
    index_record(r, s, s.key_time);
    r.host().fail_seek_at_call(static_cast<int64_t>(r.host().counters().seeks), c.host_result);
    // Without the fault, forward from 4500 would land on keyframe 3, so the ending can only come
    // from the host's result.
    EXPECT_EQ(flv_parser_seek(r.get(), 4500, FLV_SEEK_FORWARD), c.result);
    // The clocks end up as they do when stepping runs off either end of the index.
    const uint32_t time = c.result == FLV_END_OF_STREAM ? r->duration_ms : 0;
    EXPECT_EQ(flv::video_track(r.get()).time_ms, time);
    EXPECT_EQ(flv::audio_track(r.get()).time_ms, time);
  }
}

// ---- The zero seek ----

struct ZeroCase {
  const char* what;
  int first_audio;  // timestamp, or kNone
  int first_video;
  bool audio_first;  // the audio unit comes before the video unit
  // Expected afterwards: the smaller first timestamp becomes the start time and each clock is the
  // distance from it. Audio at 100 and video at 40 give a start of 40 and clocks of 60 and 0. The
  // clock of an absent track is 0.
  uint32_t start, audio_time, video_time;
};

const ZeroCase kZeroCases[] = {
    {"video first", 23, 0, false, 0, 23, 0},
    {"audio first, earlier", 0, 40, true, 0, 0, 40},
    {"audio first but later", 100, 40, true, 40, 60, 0},
    {"audio only", 500, kNone, true, 500, 0, 0},
    {"video only", kNone, 700, false, 700, 0, 0},
};

TEST(TimeSeek, ZeroSeekSettlesTheStartTime) {
  for (const ZeroCase& c : kZeroCases) {
    SCOPED_TRACE(c.what);
    // The header announces audio and video in each row; which tracks count is decided by the
    // present flags set below.
    FlvWriter w(0x05);
    w.script(flvtest::on_metadata({{"duration", flvtest::amf_number(5)}}));
    const auto audio = [&] {
      return w.audio(static_cast<uint32_t>(c.first_audio), 0x2E, Bytes(30, 0));
    };
    const auto video = [&] {
      return w.video(static_cast<uint32_t>(c.first_video), 1, 2, Bytes(40, 0x33));
    };
    // The position of whichever unit is written first; it becomes first_tag_pos and is where the
    // zero seek must end.
    uint64_t first = 0;
    if (c.audio_first) {
      first = c.first_audio != kNone ? audio() : 0;
      if (c.first_video != kNone) video();
    } else {
      first = c.first_video != kNone ? video() : 0;
      if (c.first_audio != kNone) audio();
    }
    // These inter frames follow in the audio-only row too. The video track is not marked present
    // there, so its first timestamp must stay unknown.
    for (uint32_t i = 1; i <= 3; ++i) w.video(1000 * i, 2, 2, Bytes(40, 0x44));
    SeekRecord r(w.finish());
    flv::audio_track(r.get()).present = c.first_audio != kNone;
    flv::video_track(r.get()).present = c.first_video != kNone;
    r->first_tag_pos = first;
    r->duration_ms = 5000;
    // The probe's start time: the smaller timestamp, or the video one alone.
    r->start_time_ms = c.first_video == kNone ? 0
                       : c.first_audio == kNone
                           ? static_cast<uint32_t>(c.first_video)
                           : static_cast<uint32_t>(std::min(c.first_audio, c.first_video));
    ASSERT_EQ(flv_parser_seek(r.get(), 0, FLV_SEEK_AT_OR_BEFORE), FLV_OK);
    // In the audio-only row the record starts at 0 and the zero seek has to replace that with 500;
    // the other rows already begin with the right value.
    EXPECT_EQ(r->start_time_ms, c.start);
    EXPECT_EQ(flv::audio_track(r.get()).time_ms, c.audio_time);
    EXPECT_EQ(flv::video_track(r.get()).time_ms, c.video_time);
    // With two tracks, finding both first timestamps means reading past the first unit, so the
    // stream has to be brought back.
    EXPECT_EQ(r.position(), first);
    EXPECT_EQ(r->keyframe_pos, first);
    EXPECT_EQ(flv::audio_track(r.get()).first_ts_known, c.first_audio != kNone ? 1u : 0u);
    EXPECT_EQ(flv::video_track(r.get()).first_ts_known, c.first_video != kNone ? 1u : 0u);

    // A later zero seek only resets the clocks and the position.
    flv::audio_track(r.get()).time_ms = flv::video_track(r.get()).time_ms = 999;
    // The first timestamps are settled by now, so the second zero seek has nothing to read and
    // this count must not change.
    const uint64_t reads = r.host().counters().reads;
    // Moving to the end first makes the position check below prove that the seek went back.
    ASSERT_EQ(flv::seek_stream(&r->stream_ops, r.get(), 0, 2), 0);
    // A target of 0 overrides the mode: forward does not go on to a later keyframe.
    ASSERT_EQ(flv_parser_seek(r.get(), 0, FLV_SEEK_FORWARD), FLV_OK);
    EXPECT_EQ(flv::audio_track(r.get()).time_ms, 0u);
    EXPECT_EQ(flv::video_track(r.get()).time_ms, 0u);
    EXPECT_EQ(r->start_time_ms, c.start);
    EXPECT_EQ(r.position(), first);
    EXPECT_EQ(r.host().counters().reads, reads);
  }
}

TEST(TimeSeek, ZeroSeekWaitsForTheFirstAudioTag) {
  FlvWriter w(0x05);
  const uint64_t video = w.video(0, 1, 2, Bytes(60, 0x33));
  const uint64_t audio = w.audio(20, 0x2E, Bytes(30, 0));
  testhost::TestHost host = testhost::TestHost::from_memory(w.finish());
  host.set_live(true);
  // Ten bytes are fewer than the 11 of an FLV tag header, so the audio timestamp cannot be read
  // yet, while the video tag before it is complete.
  host.set_available(audio + 10);
  SeekRecord r(std::move(host));
  flv::audio_track(r.get()).present = flv::video_track(r.get()).present = 1;
  r->first_tag_pos = video;
  EXPECT_EQ(flv_parser_seek(r.get(), 0, FLV_SEEK_AT_OR_BEFORE), FLV_NEED_MORE_DATA);
  EXPECT_EQ(flv::audio_track(r.get()).first_ts_known, 0u);
  // What was learned before the data ran out is kept; the caller repeats the same call once more
  // has arrived.
  EXPECT_EQ(flv::video_track(r.get()).first_ts_known, 1u);

  r.host().set_available(audio + 200);
  EXPECT_EQ(flv_parser_seek(r.get(), 0, FLV_SEEK_AT_OR_BEFORE), FLV_OK);
  EXPECT_EQ(flv::audio_track(r.get()).first_ts_known, 1u);
  // The smaller of 0 and 20 is the start time, which leaves the audio clock at 20.
  EXPECT_EQ(r->start_time_ms, 0u);
  EXPECT_EQ(flv::audio_track(r.get()).time_ms, 20u);
  EXPECT_EQ(r.position(), video);
}

// ---- Index verification and repair at the first keyframe ----

// Positions the metadata gives, shifted by a constant, are repaired by the
// zero seek of the open.
TEST(TimeSeek, ShiftedIndexIsRepairedAtTheFirstKeyframe) {
  // The shift of 0 belongs here as well: verification must then confirm and lock the index without
  // moving an entry.
  const int64_t shifts[] = {-100, -4, 4, 37, 100, 0};
  for (int64_t shift : shifts) {
    SCOPED_TRACE(shift);
    SeekStreamPlan plan;
    plan.audio = true;
    const SeekStream s = flvtest::build_seek_stream(plan);
    SeekRecord r(s.bytes);
    std::vector<uint64_t> shifted;
    // A negative shift wraps when cast, and the unsigned addition wraps back, so -100 takes 100
    // off the position.
    for (uint64_t pos : s.key_pos) shifted.push_back(pos + static_cast<uint64_t>(shift));
    // This record is not marked as verified, so the zero seek does the check. It compares the
    // keyframe's real position with the entry of the same time and applies the difference to the
    // other entries: a shift of 37 leads to a correction of -37.
    r.set_index(shifted, s.key_time);
    flv::video_track(r.get()).present = flv::audio_track(r.get()).present = 1;
    r->first_tag_pos = s.first_tag_pos;
    r->duration_ms = s.duration_ms;
    ASSERT_EQ(flv_parser_seek(r.get(), 0, FLV_SEEK_AT_OR_BEFORE), FLV_OK);
    EXPECT_EQ(r->index_verified, 1u);
    EXPECT_EQ(r->index_locked, 1u);
    for (uint32_t i = 0; i < r->index_count; ++i)
      EXPECT_EQ(r->index[i].file_pos, s.key_pos[i]) << i;
    // Seeks land as with the exact index.
    ASSERT_EQ(flv_parser_seek(r.get(), 4500, FLV_SEEK_AT_OR_BEFORE), FLV_OK);
    EXPECT_EQ(r.position(), s.key_pos[2]);
  }
}

TEST(TimeSeek, RepairKeepsEntriesWithoutAVideoTagAndClampsToTheFirstKeyframe) {
  const SeekStream s = flvtest::build_seek_stream({});
  SeekRecord r(s.bytes);
  // The first keyframe lies 100 before entry 0's position, so the correction is -100. Entry 1
  // would become key_pos[1] + 7, where no tag starts, and keeps the value it was given. Entry 2
  // would become 3 - 100, below zero.
  const uint64_t shift = 100;
  // Entry 1 names no tag even when shifted; entry 2 would land before the
  // first keyframe and is raised to it.
  r.set_index({s.key_pos[0] + shift, s.key_pos[1] + shift + 7, 3, s.key_pos[3] + shift},
              s.key_time);
  flv::video_track(r.get()).present = 1;
  r->first_tag_pos = s.first_tag_pos;
  r->duration_ms = s.duration_ms;
  ASSERT_EQ(flv_parser_seek(r.get(), 0, FLV_SEEK_AT_OR_BEFORE), FLV_OK);
  EXPECT_EQ(r->index[0].file_pos, s.key_pos[0]);
  EXPECT_EQ(r->index[1].file_pos, s.key_pos[1] + shift + 7);
  EXPECT_EQ(r->index[2].file_pos, s.key_pos[0]);
  EXPECT_EQ(r->index[3].file_pos, s.key_pos[3]);
  // An entry that could not be corrected does not keep the index from being locked.
  EXPECT_EQ(r->index_locked, 1u);
}

TEST(TimeSeek, VerificationMatchesByWholeSecond) {
  SeekStreamPlan plan;
  // The keyframes are at 1500, 3500, 5500 and 7500, so the first lies in second 1. Of the entry
  // times below, 1000 and 1999 fall in that second, 200 in second 0 and 2000 in second 2.
  plan.start_ms = 1500;
  const SeekStream s = flvtest::build_seek_stream(plan);
  const struct {
    const char* what;
    std::vector<uint32_t> times;
    bool repaired;
  } cases[] = {
      {"entry 0 in the same second", {1000, 1900, 5500, 7500}, true},
      {"entry 1 in the same second", {200, 1999, 5500, 7500}, true},
      {"no entry in that second: the walk gives up", {2000, 3500, 5500, 7500}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SeekRecord r(s.bytes);
    std::vector<uint64_t> off;
    // The entries are 50 bytes short, so a match gives a correction of +50.
    for (uint64_t pos : s.key_pos) off.push_back(pos - 50);
    // In the second case entry 0 is not a match and entry 1 names the first keyframe.
    if (c.times[0] == 200)
      off = {s.key_pos[0] - 999, s.key_pos[0] - 50, s.key_pos[1] - 50, s.key_pos[2] - 50};
    r.set_index(off, c.times);
    flv::video_track(r.get()).present = 1;
    r->first_tag_pos = s.first_tag_pos;
    r->start_time_ms = 1500;
    r->duration_ms = s.duration_ms;
    ASSERT_EQ(flv_parser_seek(r.get(), 0, FLV_SEEK_AT_OR_BEFORE), FLV_OK);
    // Giving up locks the index too, so the lock alone does not say that entries were corrected.
    EXPECT_EQ(r->index_locked, 1u);
    // The number of the entry that names the first keyframe.
    const uint64_t first = c.times[0] == 200 ? 1 : 0;
    if (c.repaired) {
      EXPECT_EQ(r->index[first].file_pos, s.key_pos[0]);
    } else {
      // Without a matching entry there is no difference to apply, so the positions stay as given.
      EXPECT_EQ(r->index[0].file_pos, off[0]);
    }
  }
}

TEST(TimeSeek, VerificationWaitsForAKeyframe) {
  FlvWriter w(0x01);
  // The stream opens with an inter frame (frame type 2), which gives the zero seek no keyframe to
  // hold against the index.
  const uint64_t inter = w.video(0, 2, 2, Bytes(40, 0x33));
  const uint64_t key = w.video(1000, 1, 2, Bytes(40, 0x34));
  const uint64_t key2 = w.video(2000, 1, 2, Bytes(40, 0x35));
  w.video(3000, 2, 2, Bytes(40, 0x36));
  SeekRecord r(w.finish());
  // Both entries point 20 bytes short of their keyframes.
  r.set_index({key - 20, key2 - 20}, {1000, 2000});
  flv::video_track(r.get()).present = 1;
  r->first_tag_pos = inter;
  r->duration_ms = 3000;
  ASSERT_EQ(flv_parser_seek(r.get(), 0, FLV_SEEK_AT_OR_BEFORE), FLV_OK);
  // The zero seek succeeds all the same and leaves the check for later.
  EXPECT_EQ(r->index_verified, 0u);
  // The first indexed seek meets the keyframe and repairs the index.
  ASSERT_EQ(flv_parser_seek(r.get(), 1000, FLV_SEEK_AT_OR_BEFORE), FLV_OK);
  // The keyframe at 1000 matches entry 0, and the 20 bytes missing there are added to both
  // entries.
  EXPECT_EQ(r->index_verified, 1u);
  EXPECT_EQ(r->index[0].file_pos, key);
  EXPECT_EQ(r->index[1].file_pos, key2);
}

TEST(TimeSeek, RepairStopsWhenTheHostRunsDry) {
  const SeekStream s = flvtest::build_seek_stream({});
  testhost::TestHost host = testhost::TestHost::from_memory(s.bytes);
  host.set_live(true);
  // The limit is exactly where the third keyframe begins: the corrected positions of entries 0 and
  // 1 can be read, that of entry 2 cannot.
  host.set_available(s.key_pos[2]);
  SeekRecord r(std::move(host));
  std::vector<uint64_t> shifted;
  for (uint64_t pos : s.key_pos) shifted.push_back(pos - 30);
  r.set_index(shifted, s.key_time);
  flv::video_track(r.get()).present = 1;
  r->first_tag_pos = s.first_tag_pos;
  r->duration_ms = s.duration_ms;
  // Running out of data during the repair is not an error of the seek itself.
  ASSERT_EQ(flv_parser_seek(r.get(), 0, FLV_SEEK_AT_OR_BEFORE), FLV_OK);
  EXPECT_EQ(r->index_verified, 1u);
  EXPECT_EQ(r->index_locked, 0u);  // later metadata may still replace the index
  EXPECT_EQ(r->index[0].file_pos, s.key_pos[0]);
  EXPECT_EQ(r->index[1].file_pos, s.key_pos[1]);
  // The entry that could not be checked keeps its shifted position, while those before it stay
  // corrected.
  EXPECT_EQ(r->index[2].file_pos, shifted[2]);
}

// Regression: an AVC sequence header (frame type 1) ahead of the first
// picture must not be taken for the keyframe the index's first entry names.
TEST(TimeSeek, AvcSequenceHeaderIsNotMistakenForTheIndexedKeyframe) {
  // Each shift is tried with each index layout, nine streams in all. The shift of 0 shows whether
  // a correct index is left alone.
  const int64_t shifts[] = {0, 100, -60};
  const SeekStreamPlan::IndexStart starts[] = {SeekStreamPlan::kPictures,
                                               SeekStreamPlan::kHeaderAndPictures,
                                               SeekStreamPlan::kHeaderForFirst};
  for (SeekStreamPlan::IndexStart start : starts) {
    for (int64_t shift : shifts) {
      SCOPED_TRACE(testing::Message() << "index start " << start << ", shift " << shift);
      SeekStreamPlan plan;
      plan.avc = true;
      plan.audio = true;
      plan.index_start = start;
      const SeekStream s = flvtest::build_seek_stream(plan);
      SeekRecord r(s.bytes);
      std::vector<uint64_t> shifted;
      // The builder's own index positions are shifted here, not key_pos, because the index may
      // start differently in each layout.
      for (uint64_t pos : s.index_pos) shifted.push_back(pos + static_cast<uint64_t>(shift));
      r.set_index(shifted, s.index_time);
      flv::video_track(r.get()).present = flv::audio_track(r.get()).present = 1;
      r->first_tag_pos = s.first_tag_pos;
      r->duration_ms = s.duration_ms;
      ASSERT_EQ(flv_parser_seek(r.get(), 0, FLV_SEEK_AT_OR_BEFORE), FLV_OK);
      EXPECT_EQ(r->index_locked, 1u);
      // If the header were held against an entry that names the picture, the distance between the
      // two would pass for a correction and move entries that were right.
      for (uint32_t i = 0; i < r->index_count; ++i) {
        EXPECT_EQ(r->index[i].file_pos, s.index_pos[i]) << i;
      }
    }
  }
}

// GStreamer's flvmux names audio tags in its index as well as keyframes: the
// first seek that meets such an entry keeps only the entries that name
// keyframes, and every mode lands on the keyframe it asks for (it used to
// land on the picture after the audio tag, not a keyframe).
TEST(TimeSeek, EntriesThatNameNoKeyframeAreDropped) {
  SeekStreamPlan plan;
  plan.audio = true;
  const SeekStream s = flvtest::build_seek_stream(plan);
  // The index is built in file order, with the audio tags lying between the keyframes as they do
  // in the stream.
  std::vector<uint64_t> positions;
  std::vector<uint32_t> times;
  for (const flvtest::TagInfo& t : flvtest::walk_tags(s.bytes)) {
    // Keyframes are recognised by position, because a video tag type alone does not tell a
    // keyframe from an inter frame.
    const bool keyframe =
        std::find(s.key_pos.begin(), s.key_pos.end(), t.unit_pos) != s.key_pos.end();
    // 8 is the FLV tag type for audio.
    if (t.type == 8 || keyframe) {
      positions.push_back(t.unit_pos);
      times.push_back(t.timestamp);
    }
  }
  const struct {
    uint32_t target, mode, key;
  } cases[] = {
      {4500, FLV_SEEK_AT_OR_BEFORE, 2}, {4500, FLV_SEEK_BACKWARD, 2},
      {4500, FLV_SEEK_FORWARD, 3},      {4500, FLV_SEEK_NEAREST, 2},
      {5500, FLV_SEEK_NEAREST, 3},      {100, FLV_SEEK_AT_OR_BEFORE, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "target " << c.target << ", mode " << c.mode);
    // Each row needs its own record: the first seek rewrites the index, and a second row would
    // start from the shortened one.
    SeekRecord r(s.bytes);
    index_record(r, s, s.key_time);
    r.set_index(positions, times);
    ASSERT_EQ(flv_parser_seek(r.get(), c.target, c.mode), FLV_OK);
    EXPECT_EQ(r.position(), s.key_pos[c.key]);
    EXPECT_EQ(flv::video_track(r.get()).time_ms, s.key_time[c.key]);
    // The count shrinks to the number of keyframes, and the entries kept move together without
    // gaps, in their old order.
    ASSERT_EQ(r->index_count, s.key_pos.size());
    for (uint32_t i = 0; i < r->index_count; ++i) EXPECT_EQ(r->index[i].file_pos, s.key_pos[i]);
  }
}

// ---- Without an index ----

// Video tags of 1000 bytes each (unit and body), timestamps 10 ms apart, a
// keyframe every 25 tags from tag first_key on.
struct EvenStream {
  Bytes bytes;
  // units[i] is the position of the tag with timestamp 10 * i, so a tag time divided by 10 gives
  // its place here.
  std::vector<uint64_t> units;
};

EvenStream even_stream(uint32_t tags, uint32_t first_key = 0) {
  EvenStream e;
  FlvWriter w(0x01);
  for (uint32_t i = 0; i < tags; ++i) {
    // The first test guards the unsigned subtraction. With first_key 30, tag 9 would give 9 - 30
    // wrapped to 4294967275, a multiple of 25, and become a keyframe at 90 ms.
    const bool key = i >= first_key && (i - first_key) % 25 == 0;
    // The unit takes 16 of the 1000 bytes, leaving 984 for the body.
    e.units.push_back(w.video(i * 10, key ? 1 : 2, 2, Bytes(1000 - 16, 0)));
  }
  e.bytes = w.finish();
  return e;
}

// Without an index the seek lands on the keyframe the mode asks for, as with
// an index (it used to land on the first tag after the position proportional
// to the time, whatever its kind), and reads little of the stream to find it.
TEST(TimeSeek, NoIndexSeeksLandOnTheKeyframeTheModeAsksFor) {
  const EvenStream e = even_stream(1000);        // about a megabyte, keyframes every 250 ms
  const EvenStream late = even_stream(200, 30);  // the first keyframe at 300 ms
  // These hide the file-wide constants of the same names, because key_ms is unsigned. 1 and 2
  // cannot be mistaken for keyframe times, which are multiples of 50 in both streams.
  constexpr uint32_t kStart = 1, kEnd = 2;
  // The first row differs from an indexed seek: forward from exactly 2500 stays on that keyframe,
  // where the index would give the next entry. Nearest at 2600 compares 100 with 150 and keeps
  // 2500; at 2700 it compares 200 with 50 and takes 2750. The last keyframe is at 9750, so forward
  // from 9800 finds none.
  const struct {
    const EvenStream* stream;
    uint32_t start, duration, target, mode;
    uint32_t key_ms;  // the keyframe landed on, or kStart / kEnd
  } cases[] = {
      {&e, 0, 9990, 2500, FLV_SEEK_FORWARD, 2500},
      {&e, 0, 9990, 2500, FLV_SEEK_AT_OR_BEFORE, 2500},
      {&e, 0, 9990, 2600, FLV_SEEK_AT_OR_BEFORE, 2500},
      {&e, 0, 9990, 2600, FLV_SEEK_BACKWARD, 2500},
      {&e, 0, 9990, 2600, FLV_SEEK_FORWARD, 2750},
      {&e, 0, 9990, 2600, FLV_SEEK_NEAREST, 2500},
      {&e, 0, 9990, 2700, FLV_SEEK_NEAREST, 2750},
      {&e, 0, 9990, 2625, FLV_SEEK_NEAREST, 2500},  // a tie keeps the earlier
      {&e, 0, 9990, 1, FLV_SEEK_FORWARD, 250},
      {&e, 0, 9990, 9000, FLV_SEEK_AT_OR_BEFORE, 9000},
      {&e, 0, 9990, 9990, FLV_SEEK_AT_OR_BEFORE, 9750},
      {&e, 0, 9990, 9800, FLV_SEEK_FORWARD, kEnd},
      {&e, 1000, 9990, 6000, FLV_SEEK_AT_OR_BEFORE, 6000},
      {&e, 0, 9990, 4444, FLV_SEEK_AT_OR_BEFORE, 4250},
      {&late, 0, 1990, 100, FLV_SEEK_AT_OR_BEFORE, 300},  // none before: the first
      {&late, 0, 1990, 100, FLV_SEEK_BACKWARD, kStart},
      {&late, 0, 1990, 100, FLV_SEEK_NEAREST, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "target " << c.target << ", mode " << c.mode);
    SeekRecord r(c.stream->bytes);
    flv::video_track(r.get()).present = 1;
    r->start_time_ms = c.start;
    r->duration_ms = c.duration;
    r->first_tag_pos = c.stream->units[0];
    const int32_t result = flv_parser_seek(r.get(), c.target, c.mode);
    if (c.key_ms == kEnd) {
      EXPECT_EQ(result, FLV_END_OF_STREAM);
      continue;
    }
    if (c.key_ms == kStart) {
      EXPECT_EQ(result, FLV_START_OF_STREAM);
      // In the late stream the first unit is an inter frame; the start ending goes there and not
      // to the first keyframe.
      EXPECT_EQ(r.position(), c.stream->units[0]);
      continue;
    }
    ASSERT_EQ(result, FLV_OK);
    EXPECT_EQ(r.position(), c.stream->units[c.key_ms / 10]);
    EXPECT_EQ(r->keyframe_pos, c.stream->units[c.key_ms / 10]);
    // The target and the tag times are absolute, the clocks relative: with a start time of 1000,
    // landing on 6000 gives 5000.
    EXPECT_EQ(flv::video_track(r.get()).time_ms, c.key_ms - c.start);
    // The audio clock is set as well, although this record marks only the video track as present.
    EXPECT_EQ(flv::audio_track(r.get()).time_ms, c.key_ms - c.start);
    // A scan from the first tag would break this bound for the later targets: for the long stream
    // it is about 250,000 bytes, and the keyframe at 9000 lies some 900,000 bytes in.
    EXPECT_LT(r.host().counters().bytes_read, c.stream->bytes.size() / 4)
        << "the search reads a small part of the stream";
  }
}

TEST(TimeSeek, NoIndexRefusals) {
  const EvenStream e = even_stream(20);
  // With a duration of 0, target 5 lies beyond the end, but 2000 lies before the start time of
  // 3000, is not beyond the end and gets the other refusal. In the last row 3500 - 1000 = 2500 is
  // what the audio clock already shows, so the seek succeeds without moving.
  const struct {
    const char* what;
    uint32_t start, duration, audio, target;
    bool zero_size;
    int32_t result;
  } cases[] = {
      {"no duration: every target is beyond the end", 0, 0, 0, 5, false, FLV_END_OF_STREAM},
      {"no duration, target within the start time", 3000, 0, 0, 2000, false, FLV_ERR_CANNOT_SEEK},
      {"no file size", 0, 1000, 0, 500, true, FLV_ERR_CANNOT_SEEK},
      {"already at the target", 1000, 10000, 2500, 3500, false, FLV_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SeekRecord r(e.bytes);
    flv::video_track(r.get()).present = flv::audio_track(r.get()).present = 1;
    r->start_time_ms = c.start;
    r->duration_ms = c.duration;
    flv::audio_track(r.get()).time_ms = c.audio;
    // This overrides the size the record was set up with; without a size there is nothing to scale
    // a position from.
    if (c.zero_size) r->file_size = 0;
    const uint64_t seeks = r.host().counters().seeks;
    EXPECT_EQ(flv_parser_seek(r.get(), c.target, FLV_SEEK_AT_OR_BEFORE), c.result);
    EXPECT_EQ(r.host().counters().seeks, seeks) << "the stream must not move";
    // Refusals leave the clock as it was, and in the row already at the target it is right as it
    // stands.
    EXPECT_EQ(flv::audio_track(r.get()).time_ms, c.audio);
  }
}

// No keyframe after the target: the end, with both clocks at the duration.
TEST(TimeSeek, NoIndexSeekPastTheLastKeyframeIsTheEnd) {
  // Twenty tags reach 190 ms, and tag 0 is the sole keyframe, since the next would be tag 25.
  const EvenStream e = even_stream(20);
  SeekRecord r(e.bytes);
  flv::video_track(r.get()).present = 1;
  r->duration_ms = 190;
  // The target equals the duration, so it is not refused as beyond the end and the search really
  // runs.
  ASSERT_EQ(flv_parser_seek(r.get(), 190, FLV_SEEK_FORWARD), FLV_END_OF_STREAM);
  EXPECT_EQ(flv::video_track(r.get()).time_ms, 190u);
  EXPECT_EQ(flv::audio_track(r.get()).time_ms, 190u);
  EXPECT_EQ(r.position(), r->file_size);
}

// A restart (a publisher's reconnect: 4 s back, less than the 5 s the walk
// once waited for) ends the walk among the tags, as it ends a stretch of the
// delivery timeline: the keyframes after it, whose own times lie before a
// target at the first stretch's end, are not taken for the ones before it.
TEST(TimeSeek, NoIndexWalkEndsAtARestart) {
  FlvWriter w(0x01);
  std::vector<uint64_t> units;
  for (uint32_t i = 0; i < 250; ++i) {
    const uint32_t ms = (i < 200 ? i : i - 200) * 20;  // 0 to 3980 ms, then 0 to 980 ms
    units.push_back(w.video(ms, i % 25 == 0 ? 1 : 2, 2, Bytes(200 - 16, 0)));
  }
  const Bytes bytes = w.finish();
  ASSERT_LT(bytes.size(), 65536u) << "walked whole, without narrowing";
  SeekRecord r(bytes);
  flv::video_track(r.get()).present = 1;
  r->duration_ms = 3980;
  r->first_tag_pos = units[0];
  ASSERT_EQ(flv_parser_seek(r.get(), 3980, FLV_SEEK_AT_OR_BEFORE), FLV_OK);
  EXPECT_EQ(r->keyframe_pos, units[175]);
  EXPECT_EQ(flv::video_track(r.get()).time_ms, 3500u);
}

// ---- Current position ----

TEST(TimeSeek, CurrentPosition) {
  // The position comes from the clocks alone, so a stream without tags is enough.
  SeekRecord r(Bytes(9, 0));
  flv::audio_track(r.get()).time_ms = 1234;
  flv::video_track(r.get()).time_ms = 5678;
  const struct {
    uint32_t clock;
    int32_t result;
    uint64_t us;
  } cases[] = {{0, FLV_OK, 1234000},
               {1, FLV_OK, 5678000},
               {2, FLV_ERR_BAD_PARAMETER, 7},
               {0xFFFFFFFFu, FLV_ERR_BAD_PARAMETER, 7}};
  for (const auto& c : cases) {
    // The 7 shows that a refused clock number leaves the caller's variable untouched. For 0 and 1
    // it is overwritten with the clock in microseconds, 1234 ms becoming 1234000.
    uint64_t us = 7;
    EXPECT_EQ(flv_parser_get_current_position(r.get(), c.clock, &us), c.result) << c.clock;
    EXPECT_EQ(us, c.us) << c.clock;
  }
  uint64_t us = 0;
  // A null parser is refused by both calls before anything is read from it.
  EXPECT_EQ(flv_parser_get_current_position(nullptr, 0, &us), FLV_ERR_BAD_PARAMETER);
  EXPECT_EQ(flv_parser_seek(nullptr, 0, 0), FLV_ERR_BAD_PARAMETER);
}

}  // namespace

namespace {

// Through the open: the metadata index, shifted as a rewritten metadata tag
// leaves it, is repaired by the open's zero seek, and a seek then delivers
// the keyframe it selects.
TEST(TimeSeek, OpenRepairsTheMetadataIndexAndSeeksLand) {
  for (int64_t shift : {0, 100, -40}) {
    SCOPED_TRACE(shift);
    SeekStreamPlan plan;
    plan.audio = true;
    // The shift goes into the positions written in the metadata, so the open reads a wrong index
    // from the stream itself.
    plan.index_shift = shift;
    const SeekStream s = flvtest::build_seek_stream(plan);
    testhost::TestHost host = testhost::TestHost::from_memory(s.bytes);
    FLVParserHandle h = nullptr;
    ASSERT_EQ(FLVCreateParser2(0, host.stream_ops(), host.mem_ops(), host.buffer_ops(),
                               host.context(), &h),
              FLV_OK);
    // The open has already checked and repaired the index when it returns; no seek by the caller
    // is needed for that.
    EXPECT_EQ(h->index_locked, 1u);
    ASSERT_EQ(h->index_count, s.key_pos.size());
    for (uint32_t i = 0; i < h->index_count; ++i) EXPECT_EQ(h->index[i].file_pos, s.key_pos[i]);
    ASSERT_EQ(FLVEnableTrack(h, 1, 1), FLV_OK);
    // The time is in microseconds and goes both ways: 4500000 is asked for, and the keyframe
    // reached, 4000000, comes back.
    uint64_t t = 4500000;
    ASSERT_EQ(FLVSeek(h, 0, &t, FLV_SEEK_AT_OR_BEFORE), FLV_OK);
    EXPECT_EQ(t, 4000000u);
    uint32_t track = 0, size = 0, flags = 0;
    uint8_t* buffer = nullptr;
    void* ctx = nullptr;
    uint64_t time = 0, reserved = 0;
    ASSERT_EQ(FLVGetFileNextSample(h, &track, &buffer, &ctx, &size, &time, &reserved, &flags),
              FLV_OK);
    EXPECT_EQ(track, 1u);
    EXPECT_EQ(time, 4000000u);
    EXPECT_EQ(flags, FLV_SAMPLE_SYNC);
    ASSERT_NE(buffer, nullptr);
    // The marker in the payload tells which keyframe was delivered; track, time and flags alone
    // would not show that the bytes are the right ones.
    EXPECT_EQ(buffer[0], s.key_marker[2]);
    EXPECT_EQ(FLVDeleteParser(h), FLV_OK);
    // The sample buffer came from the output calls, which this count leaves out, so 0 means that
    // the parser gave back all its own blocks.
    EXPECT_EQ(host.live_blocks(), 0u);
  }
}

}  // namespace
