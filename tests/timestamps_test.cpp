// Times and durations on files made the way the situations arise: an
// encoder restart (600 s to 602 s, then 0 again), a forward jump of an hour,
// a stale onMetaData duration (5 s in a 10 s file; a joined file with the
// first part's onMetaData). Expected values come from ffprobe (refs/).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "support/realworld.h"

namespace {

using realworld::Bytes;
using realworld::Open;

constexpr uint32_t kVideo = 1;

// The timestamps of the tags ffprobe lists a packet for, in file order, from
// the tag headers themselves (ffprobe unwraps a backward jump as a 32-bit
// wrap).
std::vector<int64_t> sample_tag_times(const Bytes& file, const std::string& name) {
  std::map<uint64_t, uint32_t> time_at;  // by the tag header's position
  for (const flvtest::TagInfo& t : realworld::tags(file)) time_at[t.unit_pos + 4] = t.timestamp;
  std::vector<int64_t> out;
  for (const realworld::Packet& p : realworld::packets(name)) {
    const auto it = time_at.find(p.pos);
    EXPECT_NE(it, time_at.end()) << "no tag at " << p.pos;
    if (it != time_at.end()) out.push_back(it->second);
  }
  return out;
}

// The span the stream really covers: each run of increasing timestamps
// between backward jumps, added up, and one second for the last frames.
uint64_t real_span_ms(const std::vector<int64_t>& times) {
  uint64_t span = 0;
  int64_t run_start = times.front(), last = run_start;
  for (int64_t t : times) {
    if (t + 1000 < last) {  // a restart
      span += static_cast<uint64_t>(last - run_start);
      run_start = last = t;
    }
    last = std::max(last, t);
  }
  return span + static_cast<uint64_t>(last - run_start) + 1000;
}

// An encoder restart: no time near 2^32 ms. The times stay within the
// stream's real span, the restart continues the timeline (each track's times
// never go back), within each recording the steps are the tags' own, and the
// duration never grows from a wrapped value.
TEST(Timestamps, RestartContinuesTheTimeline) {
  const Bytes file = realworld::fixture("ts_restart");
  const std::vector<int64_t> times = sample_tag_times(file, "ts_restart");
  ASSERT_EQ(times.size(), realworld::packets("ts_restart").size());
  const uint64_t span_us = real_span_ms(times) * 1000;
  Open o(file);
  ASSERT_EQ(o.result, FLV_OK);
  const std::vector<flvtest::Sample> samples = realworld::with_bytes(o.all());
  ASSERT_EQ(samples.size(), times.size());
  uint64_t last[2] = {0, 0};
  size_t previous[2] = {SIZE_MAX, SIZE_MAX};  // each track's sample before
  for (size_t i = 0; i < samples.size(); ++i) {
    const flvtest::Sample& s = samples[i];
    ASSERT_LT(s.track, 2u);
    EXPECT_LE(s.time_us, span_us) << "sample " << i;
    EXPECT_GE(s.time_us, last[s.track]) << "sample " << i << " goes back";
    const size_t j = previous[s.track];
    if (j != SIZE_MAX && times[i] >= times[j]) {
      EXPECT_EQ(s.time_us - samples[j].time_us, static_cast<uint64_t>(times[i] - times[j]) * 1000)
          << "sample " << i;
    }
    last[s.track] = s.time_us;
    previous[s.track] = i;
  }
  uint64_t duration_us = 0;
  ASSERT_EQ(FLVGetDuration(o.h, &duration_us), FLV_OK);
  EXPECT_LE(duration_us, span_us);
}

// Timestamps that wrap past 2^32 ms (an encoder that started near it) go on
// through the wrap exactly as ffprobe unwraps them: every sample's time is
// ffprobe's dts after the start. After the wrap they used to come 21 ms
// early, two samples with one time.
TEST(Timestamps, WrapIsUnwrappedAsFfprobeDoes) {
  const Bytes file = realworld::fixture("ts_wrap");
  const std::vector<realworld::Packet> packets = realworld::packets("ts_wrap");
  int64_t start_ms = packets.front().dts_ms;
  for (const realworld::Packet& p : packets) start_ms = std::min(start_ms, p.dts_ms);
  Open o(file, FLV_OPEN_NAL_LENGTH);  // payloads as the tags carry them
  ASSERT_EQ(o.result, FLV_OK);
  const std::vector<flvtest::Sample> samples = realworld::with_bytes(o.all());
  ASSERT_EQ(samples.size(), packets.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    EXPECT_EQ(samples[i].time_us, static_cast<uint64_t>(packets[i].dts_ms - start_ms) * 1000)
        << "sample " << i;
    EXPECT_EQ(realworld::md5(samples[i].data), packets[i].md5) << "sample " << i;
  }
}

// A publisher that reconnects (times 0 to 4.07 s, then 0 again): each
// track's timeline goes on from its own last time, exactly as GStreamer's
// flvdemux times its buffers (refs/ts_reconnect.gst_times.csv). The new
// segment's first 4 s used to fold onto the first segment's times.
TEST(Timestamps, ReconnectContinuesAsGstreamerDoes) {
  const Bytes file = realworld::fixture("ts_reconnect");
  std::vector<uint64_t> want[2];  // audio, video
  for (const auto& row : realworld::csv(realworld::dir() + "/refs/ts_reconnect.gst_times.csv")) {
    ASSERT_EQ(row.size(), 2u);
    want[row[0] == "video" ? 1 : 0].push_back(std::stoull(row[1]) * 1000);
  }
  ASSERT_FALSE(want[0].empty());
  ASSERT_FALSE(want[1].empty());
  Open o(file);
  ASSERT_EQ(o.result, FLV_OK);
  std::vector<uint64_t> got[2];
  for (const flvtest::Sample& s : realworld::with_bytes(o.all())) {
    ASSERT_LT(s.track, 2u);
    got[s.track].push_back(s.time_us);
  }
  EXPECT_EQ(got[0], want[0]);
  EXPECT_EQ(got[1], want[1]);
}

// A forward jump of an hour is the stream's own timeline: times follow the
// tags, the duration covers the jump, and a seek beyond the first part lands
// on the keyframe ffprobe lands on.
TEST(Timestamps, ForwardJumpIsKept) {
  const Bytes file = realworld::fixture("ts_jump_forward");
  const std::vector<realworld::Packet> packets = realworld::packets("ts_jump_forward");
  {
    Open o(file);
    ASSERT_EQ(o.result, FLV_OK);
    const std::vector<flvtest::Sample> samples = realworld::with_bytes(o.all());
    ASSERT_EQ(samples.size(), packets.size());
    for (size_t i = 0; i < samples.size(); ++i) {
      EXPECT_EQ(samples[i].time_us, static_cast<uint64_t>(packets[i].dts_ms) * 1000) << i;
    }
    uint64_t duration_us = 0;
    ASSERT_EQ(FLVGetDuration(o.h, &duration_us), FLV_OK);
    EXPECT_GE(duration_us, static_cast<uint64_t>(packets.back().dts_ms) * 1000);
  }
  for (const realworld::Seek& s : realworld::seeks("ts_jump_forward")) {
    if (s.stream != "v") continue;
    SCOPED_TRACE("seek to " + std::to_string(s.target_ms) + " ms");
    Open o(file);
    uint64_t t = uint64_t{s.target_ms} * 1000;
    ASSERT_EQ(FLVSeek(o.h, kVideo, &t, FLV_SEEK_AT_OR_BEFORE), FLV_OK);
    Open::Got g = o.next();
    while (g.result == FLV_OK && g.sample.track != kVideo) g = o.next();
    ASSERT_EQ(g.result, FLV_OK);
    EXPECT_EQ(g.sample.time_us, static_cast<uint64_t>(s.dts_ms) * 1000);
    EXPECT_NE(g.sample.flags & FLV_SAMPLE_SYNC, 0u);
  }
}

// A metadata duration shorter than the stream: the duration is the stream's
// real extent, seeks beyond the metadata's end do not return
// END_OF_STREAM, and each lands on the keyframe ffprobe lands on.
TEST(Timestamps, StaleMetadataDurationDoesNotLimitSeeks) {
  for (const char* name : {"stale_duration", "joined_avc_sizes"}) {
    SCOPED_TRACE(name);
    const Bytes file = realworld::fixture(name);
    const std::vector<realworld::Packet> packets = realworld::packets(name);
    int64_t last_ms = 0;
    for (const realworld::Packet& p : packets) last_ms = std::max(last_ms, p.dts_ms);
    {
      Open o(file);
      ASSERT_EQ(o.result, FLV_OK);
      uint64_t duration_us = 0;
      ASSERT_EQ(FLVGetDuration(o.h, &duration_us), FLV_OK);
      EXPECT_GE(duration_us, static_cast<uint64_t>(last_ms) * 1000);
    }
    for (const realworld::Seek& s : realworld::seeks(name)) {
      if (s.stream != "v") continue;
      SCOPED_TRACE("seek to " + std::to_string(s.target_ms) + " ms");
      Open o(file);
      uint64_t t = uint64_t{s.target_ms} * 1000;
      ASSERT_EQ(FLVSeek(o.h, kVideo, &t, FLV_SEEK_AT_OR_BEFORE), FLV_OK);
      Open::Got g = o.next();
      while (g.result == FLV_OK && g.sample.track != kVideo) g = o.next();
      ASSERT_EQ(g.result, FLV_OK);
      EXPECT_EQ(g.sample.time_us, static_cast<uint64_t>(s.dts_ms) * 1000);
    }
  }
}

}  // namespace
