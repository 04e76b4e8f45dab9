// The seek entry point and keyframe stepping.
#include "seek/seek_entry.h"

#include <gtest/gtest.h>

#include <vector>

#include "flv_parser.h"
#include "io/byte_source.h"
#include "io/host_memory.h"
#include "parser_record.h"
#include "support/flv_writer.h"
#include "support/hand_tracks.h"
#include "support/seek_record.h"
#include "support/seek_streams.h"

namespace {

using flvtest::Bytes;
using flvtest::FlvWriter;
using flvtest::SeekRecord;
using flvtest::SeekStream;
using flvtest::SeekStreamPlan;

// As a seek target this value asks for the end of the stream and is not converted to a time.
// Ordinary targets are microseconds, cut down to whole milliseconds.
constexpr uint64_t kAllOnes = ~0ull;

// A record over s as the open leaves it: both tracks found and enabled, the
// start settled, the index verified.
void opened_record(SeekRecord& r, const SeekStream& s, uint32_t start_ms) {
  flvtest::set_default_tracks(r.get(), true, true);
  flv::audio_track(r.get()).enabled = 1;
  flv::video_track(r.get()).enabled = 1;
  r->start_time_ms = start_ms;
  r->duration_ms = s.duration_ms;
  r->first_tag_pos = s.first_tag_pos;
  r->probe_pos = s.first_tag_pos + 100;
  flv::video_track(r.get()).first_ts_known = flv::audio_track(r.get()).first_ts_known = 1;
  flv::video_track(r.get()).first_ts = flv::audio_track(r.get()).first_ts = start_ms;
  r->index_verified = r->index_locked = 1;
  r.set_index(s.key_pos, s.key_time);
}

// A host-owned pending rest, as a sample too large for the host's buffer leaves it.
void make_pending(SeekRecord& r) {
  r->reader.rest.block = static_cast<uint8_t*>(flv::host_malloc(r.get(), 100));
  r->reader.rest.held = flv::RestHeld::kWaiting;
  r->reader.rest.size = 60;
  r->reader.rest.offset = 10;
  r->sync_seek_armed = 0;
}

TEST(SeekEntry, ConvertsMicrosecondsToAbsoluteMilliseconds) {
  SeekStreamPlan plan;
  plan.start_ms = 1000;
  plan.audio = true;
  const SeekStream s = flvtest::build_seek_stream(plan);
  const struct {
    uint64_t time_us;
    uint32_t mode;
    int32_t result;
    uint64_t reported_us;
  } cases[] = {
      {2500000, FLV_SEEK_AT_OR_BEFORE, FLV_OK, 2000000},        // 3500 absolute: keyframe 3000
      {2999999, FLV_SEEK_AT_OR_BEFORE, FLV_OK, 2000000},        // truncated to 2999 ms
      {4000000, FLV_SEEK_AT_OR_BEFORE, FLV_OK, 4000000},        // 5000 absolute: on an entry
      {2500000, FLV_SEEK_FORWARD, FLV_OK, 4000000},             // the next keyframe
      {999, FLV_SEEK_FORWARD, FLV_OK, 0},                       // 0 ms: the zero seek
      {6000000, FLV_SEEK_FORWARD, FLV_END_OF_STREAM, 6000000},  // past the last; time kept
      {9000000, FLV_SEEK_AT_OR_BEFORE, FLV_END_OF_STREAM, 9000000},
      // Regression: a target of 2^32 ms or more was cut to 32 bits and
      // landed early (2^32 ms + 2000 at 2000 ms, with FLV_OK).
      {4294969296000, FLV_SEEK_AT_OR_BEFORE, FLV_END_OF_STREAM, 4294969296000},
      {4294967296000, FLV_SEEK_FORWARD, FLV_END_OF_STREAM, 4294967296000},       // 2^32 ms: not 0
      {4294967295999, FLV_SEEK_AT_OR_BEFORE, FLV_END_OF_STREAM, 4294967295999},  // the last ms
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.time_us << " us, mode " << c.mode);
    SeekRecord r(s.bytes);
    opened_record(r, s, 1000);
    uint64_t t = c.time_us;
    EXPECT_EQ(FLVSeek(r.get(), 5, &t, c.mode), c.result);
    EXPECT_EQ(t, c.reported_us);
  }
}

// The position reported is that of the tracks present, the earlier of two.
TEST(SeekEntry, ReportsTheEarlierClock) {
  FlvWriter w(0x05);
  for (uint32_t i = 0; i < 50; ++i) w.video(1000 + i * 100, 2, 2, Bytes(100, 0));
  const Bytes bytes = w.finish();
  const struct {
    const char* what;
    uint32_t has_audio, has_video;
    uint64_t time_us;
    uint64_t reported_us;
  } cases[] = {
      {"both tracks, at the audio clock", 1, 1, 2400000, 2400000},
      {"both tracks, at the video clock", 1, 1, 2450000, 2400000},
      {"audio only", 1, 0, 2450000, 2400000},
      {"video only", 0, 1, 2400000, 2450000},
      {"neither", 0, 0, 2400000, 2400000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SeekRecord r(bytes);
    flvtest::set_default_tracks(r.get(), c.has_audio != 0, c.has_video != 0);
    r->start_time_ms = 1000;
    r->duration_ms = 10000;
    flv::audio_track(r.get()).time_ms = 2400;
    flv::video_track(r.get()).time_ms = 2450;
    uint64_t t = c.time_us;
    // Without an index a target the stream stands at is reached without moving.
    EXPECT_EQ(FLVSeek(r.get(), 0, &t, FLV_SEEK_AT_OR_BEFORE), FLV_OK);
    EXPECT_EQ(t, c.reported_us);
  }
}

TEST(SeekEntry, LiveStreamRefusesNonzeroTargets) {
  const SeekStream s = flvtest::build_seek_stream({});
  const struct {
    uint64_t time_us;
    int32_t result;
    uint64_t after_us;
  } cases[] = {{1000, FLV_ERR_CANNOT_SEEK, 1000},
               {kAllOnes, FLV_ERR_CANNOT_SEEK, kAllOnes},
               // Regression: 2^32 ms was cut to 0 and passed as a zero seek.
               {4294967296000, FLV_ERR_CANNOT_SEEK, 4294967296000},
               {999, FLV_OK, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time_us);
    SeekRecord r(s.bytes);
    opened_record(r, s, 0);
    r->is_live = 1;
    make_pending(r);
    uint64_t t = c.time_us;
    EXPECT_EQ(FLVSeek(r.get(), 0, &t, FLV_SEEK_AT_OR_BEFORE), c.result);
    EXPECT_EQ(t, c.after_us);
    // A refused seek keeps the pending rest; a zero seek drops it.
    EXPECT_EQ(r->reader.rest.size, c.result == FLV_OK ? 0u : 60u);
  }
}

// The end is the stream's duration, as the duration query answers it: the
// tail is not scanned again (the open settled the duration), so the answer
// cannot fall short of the last tags the way the window scan's margin does.
TEST(SeekEntry, AllOnesAsksForTheEnd) {
  SeekStreamPlan plan;
  plan.audio = true;
  plan.payload = 400;  // a tail long enough for a window
  const SeekStream s = flvtest::build_seek_stream(plan);
  SeekRecord r(s.bytes);
  opened_record(r, s, 0);
  make_pending(r);
  const uint64_t reads = r.host().counters().reads;
  uint64_t t = kAllOnes;
  EXPECT_EQ(FLVSeek(r.get(), 0, &t, FLV_SEEK_AT_OR_BEFORE), FLV_END_OF_STREAM);
  uint64_t duration_us = 0;
  ASSERT_EQ(FLVGetDuration(r.get(), &duration_us), FLV_OK);
  EXPECT_EQ(t, duration_us);
  EXPECT_EQ(t, uint64_t{s.duration_ms} * 1000);
  EXPECT_EQ(r.host().counters().reads, reads);
  // The next sample read must find the end: no old rest, the stream at its end.
  EXPECT_EQ(r->reader.rest.size, 0u);
  EXPECT_EQ(r->reader.rest.block, nullptr);
  EXPECT_EQ(r->sync_seek_armed, 1u);
  EXPECT_EQ(r.position(), r->file_size);
  EXPECT_EQ(flv::video_track(r.get()).time_ms, s.duration_ms);
  EXPECT_EQ(flv::audio_track(r.get()).time_ms, s.duration_ms);
}

// Regression: a host seek that failed during the scan of a seek to the end
// turned it into a zero seek, and the host was told FLV_OK at time 0.
TEST(SeekEntry, AllOnesPassesUpAHostSeekThatFailsDuringTheScan) {
  const SeekStream s = flvtest::build_seek_stream({});
  SeekRecord r(s.bytes);
  opened_record(r, s, 0);
  make_pending(r);
  r.host().fail_seek_at_call(static_cast<int64_t>(r.host().counters().seeks), -99);
  uint64_t t = kAllOnes;
  EXPECT_EQ(FLVSeek(r.get(), 0, &t, FLV_SEEK_AT_OR_BEFORE), -99);
  EXPECT_EQ(t, kAllOnes);
  EXPECT_EQ(r->reader.rest.size, 60u);  // a seek that failed keeps the pending rest
}

TEST(SeekEntry, DropsThePendingSample) {
  const SeekStream s = flvtest::build_seek_stream({});
  const struct {
    const char* what;
    uint64_t time_us;
    int32_t result;
  } cases[] = {{"successful seek", 4500000, FLV_OK}, {"failed seek", 99000000, FLV_END_OF_STREAM}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SeekRecord r(s.bytes);
    opened_record(r, s, 0);
    make_pending(r);
    const uint64_t blocks = r.host().live_blocks();
    uint64_t t = c.time_us;
    EXPECT_EQ(FLVSeek(r.get(), 0, &t, FLV_SEEK_AT_OR_BEFORE), c.result);
    EXPECT_EQ(r->reader.rest.block, nullptr);
    EXPECT_EQ(r->reader.rest.size, 0u);
    EXPECT_EQ(r->sync_seek_armed, 1u);
    EXPECT_EQ(r.host().live_blocks(), blocks - 1);
  }
}

TEST(SeekEntry, NullArguments) {
  uint64_t t = 0;
  EXPECT_EQ(FLVSeek(nullptr, 0, &t, 0), FLV_ERR_BAD_PARAMETER);
  // The record exists here, so the null time pointer alone has to cause the refusal.
  SeekRecord r(Bytes(9, 0));
  EXPECT_EQ(FLVSeek(r.get(), 0, nullptr, 0), FLV_ERR_BAD_PARAMETER);
}

// ---- Keyframe stepping ----

struct Sample {
  int32_t result = 0;
  uint32_t track = 0;
  uint64_t time_us = 0;
  uint32_t flags = 0;
  // Copied out of the host's buffer; stays empty when the call hands back no buffer.
  Bytes bytes;
};

// Makes one step and gathers its outputs. The track and reserved values start as 77 and 99, so an
// output the call fails to write shows up. Reserved is expected to be 0 after every call made
// through here, including those that end in an error or at either end of the stream.
Sample sync_sample(SeekRecord& r, uint32_t direction) {
  Sample out;
  uint8_t* buffer = nullptr;
  void* buffer_context = nullptr;
  uint32_t size = 0;
  uint64_t reserved = 99;
  out.track = 77;
  out.result = FLVGetFileNextSyncSample(r.get(), direction, &out.track, &buffer, &buffer_context,
                                        &size, &out.time_us, &reserved, &out.flags);
  EXPECT_EQ(reserved, 0u);
  if (buffer != nullptr) out.bytes.assign(buffer, buffer + size);
  return out;
}

TEST(SyncSample, Refusals) {
  const SeekStream s = flvtest::build_seek_stream({});
  const struct {
    const char* what;
    uint32_t has_index, has_video, video_time_ms, direction;
    int32_t result;
  } cases[] = {
      {"no video", 1, 0, 4000, 1, FLV_ERR_BAD_PARAMETER},
      {"backward from the first millisecond", 1, 1, 0, 0, FLV_START_OF_STREAM},
      {"any direction but 1 is backward", 1, 1, 0, 7, FLV_START_OF_STREAM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SeekRecord r(s.bytes);
    opened_record(r, s, 0);
    r->has_index = c.has_index;
    flvtest::set_default_tracks(r.get(), true, c.has_video != 0);
    flv::video_track(r.get()).time_ms = c.video_time_ms;
    const uint64_t seeks = r.host().counters().seeks;
    uint8_t* buffer = nullptr;
    void* ctx = nullptr;
    uint32_t track = 0, size = 0, flags = 0;
    uint64_t time = 0, reserved = 0;
    EXPECT_EQ(FLVGetFileNextSyncSample(r.get(), c.direction, &track, &buffer, &ctx, &size, &time,
                                       &reserved, &flags),
              c.result);
    EXPECT_EQ(r.host().counters().seeks, seeks);
    EXPECT_EQ(flv::audio_track(r.get()).enabled, 1u);
  }
  uint64_t t = 0;
  EXPECT_EQ(
      FLVGetFileNextSyncSample(nullptr, 1, nullptr, nullptr, nullptr, nullptr, &t, &t, nullptr),
      FLV_ERR_BAD_PARAMETER);
}

// Steps forward to the end and backward to the start through every
// keyframe, with the index and without one (then the tags are searched, as a
// seek without an index searches them); audio stays enabled and no audio
// sample comes out.
TEST(SyncSample, StepsThroughEveryKeyframe) {
  SeekStreamPlan plan;
  plan.audio = true;
  plan.keyframes = 5;
  const SeekStream s = flvtest::build_seek_stream(plan);
  for (bool indexed : {true, false}) {
    SCOPED_TRACE(indexed ? "indexed" : "no index");
    SeekRecord r(s.bytes);
    opened_record(r, s, 0);
    if (!indexed) r->has_index = 0;
    ASSERT_EQ(flv_parser_seek(r.get(), 0, 0), FLV_OK);

    for (size_t k = 1; k < s.key_pos.size(); ++k) {
      SCOPED_TRACE(testing::Message() << "forward to keyframe " << k);
      const Sample got = sync_sample(r, 1);
      ASSERT_EQ(got.result, FLV_OK);
      EXPECT_EQ(got.track, 1u);
      EXPECT_EQ(got.time_us, uint64_t{s.key_time[k]} * 1000);
      EXPECT_EQ(got.flags, FLV_SAMPLE_SYNC);
      ASSERT_FALSE(got.bytes.empty());
      EXPECT_EQ(got.bytes[0], s.key_marker[k]);
      EXPECT_EQ(flv::audio_track(r.get()).enabled, 1u);
    }
    EXPECT_EQ(sync_sample(r, 1).result, FLV_END_OF_STREAM);
    EXPECT_EQ(sync_sample(r, 1).result, FLV_END_OF_STREAM);

    // From the end the first step back is the last keyframe.
    for (size_t k = s.key_pos.size() - 1; k >= 1; --k) {
      SCOPED_TRACE(testing::Message() << "backward to keyframe " << k);
      const Sample got = sync_sample(r, 0);
      ASSERT_EQ(got.result, FLV_OK);
      EXPECT_EQ(got.time_us, uint64_t{s.key_time[k]} * 1000);
      ASSERT_FALSE(got.bytes.empty());
      EXPECT_EQ(got.bytes[0], s.key_marker[k]);
    }
    // The keyframe at time 0 is the start: reported, not delivered.
    const Sample start = sync_sample(r, 0);
    EXPECT_EQ(start.result, FLV_START_OF_STREAM);
    EXPECT_TRUE(start.bytes.empty());
    EXPECT_EQ(flv::audio_track(r.get()).enabled, 1u);
  }
}

// Regression: without an index, an audio clock that stands one millisecond
// past the video clock made the step's seek stay where the stream was, and
// the step delivered the frame after the last one read, not a keyframe.
TEST(SyncSample, WithoutAnIndexAClockAtTheTargetStillSteps) {
  SeekStreamPlan plan;
  plan.audio = true;
  const SeekStream s = flvtest::build_seek_stream(plan);
  SeekRecord r(s.bytes);
  opened_record(r, s, 0);
  r->has_index = 0;
  ASSERT_EQ(flv_parser_seek(r.get(), 0, 0), FLV_OK);
  flv::audio_track(r.get()).time_ms = flv::video_track(r.get()).time_ms + 1;
  const Sample got = sync_sample(r, 1);
  ASSERT_EQ(got.result, FLV_OK);
  EXPECT_EQ(got.time_us, uint64_t{s.key_time[1]} * 1000);
  ASSERT_FALSE(got.bytes.empty());
  EXPECT_EQ(got.bytes[0], s.key_marker[1]);
}

TEST(SyncSample, FromTheMiddleSteps) {
  SeekStreamPlan plan;
  plan.audio = true;
  const SeekStream s = flvtest::build_seek_stream(plan);
  for (uint32_t direction : {1u, 0u}) {
    SCOPED_TRACE(direction);
    SeekRecord r(s.bytes);
    opened_record(r, s, 0);
    // 4000 is itself a keyframe. A step in either direction leaves it out: forward gives 6000,
    // backward 2000. Each direction gets a fresh record because a step moves the clock.
    ASSERT_EQ(flv_parser_seek(r.get(), 4000, FLV_SEEK_AT_OR_BEFORE), FLV_OK);
    const Sample got = sync_sample(r, direction);
    ASSERT_EQ(got.result, FLV_OK);
    EXPECT_EQ(got.time_us, direction == 1 ? 6000000u : 2000000u);
  }
}

// A keyframe larger than the host's buffer arrives whole over several calls
// before the next step.
TEST(SyncSample, LargeKeyframeIsFinishedFirst) {
  SeekStreamPlan plan;
  plan.audio = true;
  plan.payload = 3000;
  const SeekStream s = flvtest::build_seek_stream(plan);
  SeekRecord r(s.bytes);
  opened_record(r, s, 0);
  ASSERT_EQ(flv_parser_seek(r.get(), 0, 0), FLV_OK);
  // With 1000 bytes granted per buffer, the 3000 byte keyframe takes three calls.
  r.host().set_buffer_grant(1000);

  Bytes whole;
  const uint32_t sizes[] = {1000, 1000, 1000};
  for (uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Sample got = sync_sample(r, 1);
    ASSERT_EQ(got.result, FLV_OK);
    EXPECT_EQ(got.bytes.size(), sizes[i]);
    EXPECT_EQ(got.time_us, uint64_t{s.key_time[1]} * 1000);
    // Every piece carries the sync flag and the time of the whole keyframe. The partial flag marks
    // the first two, and its absence on the third tells the host that the sample is complete.
    EXPECT_EQ(got.flags, FLV_SAMPLE_SYNC | (i < 2 ? FLV_SAMPLE_PARTIAL : 0u));
    whole.insert(whole.end(), got.bytes.begin(), got.bytes.end());
  }
  ASSERT_FALSE(whole.empty());
  EXPECT_EQ(whole[0], s.key_marker[1]);
  // With no rest left, the fourth call steps on to keyframe 2.
  const Sample next = sync_sample(r, 1);
  ASSERT_EQ(next.result, FLV_OK);
  EXPECT_EQ(next.time_us, uint64_t{s.key_time[2]} * 1000);
  EXPECT_EQ(flv::audio_track(r.get()).enabled, 1u);
}

// Regression: stepping back from the end must not stop at an empty keyframe
// that is the stream's last tag (as an indexed AVC end of sequence is).
TEST(SyncSample, BackwardFromTheEndPassesAnEmptyLastKeyframe) {
  FlvWriter w(0x01);
  std::vector<uint64_t> pos;
  std::vector<uint32_t> times;
  for (uint32_t k = 0; k < 3; ++k) {
    pos.push_back(w.video(k * 2000, 1, 2, Bytes{flvtest::video_marker(k), 0, 0}));
    times.push_back(k * 2000);
    w.video(k * 2000 + 1000, 2, 2, Bytes(3, 0));
  }
  pos.push_back(w.video(5000, 1, 2, {}));  // the last tag, nothing to deliver
  times.push_back(5000);
  SeekRecord r(w.finish());
  flvtest::set_default_tracks(r.get(), false, true);
  flv::video_track(r.get()).enabled = 1;
  r->duration_ms = 6000;
  r->first_tag_pos = pos[0];
  flv::video_track(r.get()).first_ts_known = r->index_verified = 1;
  r.set_index(pos, times);
  uint64_t end = 6000000;
  ASSERT_EQ(FLVSeek(r.get(), 0, &end, FLV_SEEK_FORWARD), FLV_END_OF_STREAM);  // clocks at 6000
  const Sample got = sync_sample(r, 0);
  ASSERT_EQ(got.result, FLV_OK);
  EXPECT_EQ(got.time_us, 4000000u);
  ASSERT_FALSE(got.bytes.empty());
  EXPECT_EQ(got.bytes[0], flvtest::video_marker(2));
}

// Regression: a continuation without a host buffer must not lose the rest
// of the keyframe to the next step.
TEST(SyncSample, ContinuationWithoutABufferKeepsTheRest) {
  SeekStreamPlan plan;
  plan.payload = 3000;
  const SeekStream s = flvtest::build_seek_stream(plan);
  SeekRecord r(s.bytes);
  opened_record(r, s, 0);
  ASSERT_EQ(flv_parser_seek(r.get(), 0, 0), FLV_OK);
  r.host().set_buffer_grant(2000);
  // The first call delivers 2000 of the 3000 bytes and leaves 1000 pending.
  ASSERT_EQ(sync_sample(r, 1).flags, FLV_SAMPLE_SYNC | FLV_SAMPLE_PARTIAL);
  r.host().set_null_buffer(true);
  // The error must leave the pending rest and its offset untouched, so the same call can be
  // repeated once the host has a buffer again.
  EXPECT_EQ(sync_sample(r, 1).result, FLV_ERR_NO_BUFFER);
  r.host().set_null_buffer(false);
  const Sample rest = sync_sample(r, 1);
  ASSERT_EQ(rest.result, FLV_OK);
  // 3000 less the 2000 already delivered; the failed call in between used up nothing.
  EXPECT_EQ(rest.bytes.size(), 1000u);
  EXPECT_EQ(rest.time_us, uint64_t{s.key_time[1]} * 1000);
  EXPECT_EQ(rest.flags, FLV_SAMPLE_SYNC);
}

}  // namespace
