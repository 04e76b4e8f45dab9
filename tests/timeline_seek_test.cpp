// Seeks, the duration and keyframe steps on the timeline delivery gives,
// on files whose times restart: a 32-bit wrap (ffprobe unwraps it: its dts
// are the reference), a publisher's reconnect 4.07 s back and an encoder
// restart at 0 (GStreamer's flvdemux continues each track from its last
// time: its buffer times, refs/NAME.gst_times.csv, are the reference), and
// nginx-rtmp's recording across a reconnect, whose times go on. The
// keyframes are those ffprobe flags, in file order. A seek lands where the
// reference's timeline puts the keyframe the mode asks for, delivery goes on
// from there with the reference's times, and the duration is the
// reference's extent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "parser_record.h"
#include "support/flv_writer.h"
#include "support/realworld.h"

namespace {

using realworld::Bytes;
using realworld::Open;

constexpr uint32_t kVideo = 1;

struct RefFrame {
  uint64_t ms;  // after the stream's start
  bool key;
};

struct Reference {
  std::vector<RefFrame> video;  // in file order
  uint64_t extent_ms = 0;       // the latest time of either media
};

// ffprobe's video packets give the keyframes; the times are ffprobe's dts
// (from_gstreamer false) or GStreamer's buffer times, both after the
// earliest.
Reference reference(const std::string& name, bool from_gstreamer) {
  std::vector<RefFrame> video;
  std::vector<int64_t> times;  // every packet's or buffer's
  std::vector<int64_t> video_times;
  for (const realworld::Packet& p : realworld::packets(name)) {
    if (p.kind == "video") video.push_back({0, p.keyframe});
    if (!from_gstreamer) {
      times.push_back(p.dts_ms);
      if (p.kind == "video") video_times.push_back(p.dts_ms);
    }
  }
  if (from_gstreamer) {
    for (const auto& row : realworld::csv(realworld::dir() + "/refs/" + name + ".gst_times.csv")) {
      times.push_back(std::stoll(row[1]));
      if (row[0] == "video") video_times.push_back(std::stoll(row[1]));
    }
  }
  Reference ref;
  EXPECT_EQ(video_times.size(), video.size());
  if (times.empty() || video_times.size() != video.size()) return ref;
  const int64_t start = *std::min_element(times.begin(), times.end());
  for (size_t i = 0; i < video.size(); ++i) {
    video[i].ms = static_cast<uint64_t>(video_times[i] - start);
  }
  ref.video = video;
  ref.extent_ms = static_cast<uint64_t>(*std::max_element(times.begin(), times.end()) - start);
  return ref;
}

constexpr int64_t kAtStart = -1;  // FLV_START_OF_STREAM
constexpr int64_t kAtEnd = -2;    // FLV_END_OF_STREAM

// The index in ref.video of the keyframe the mode asks for at target_ms.
int64_t expected_key(const Reference& ref, uint64_t target_ms, uint32_t mode) {
  int64_t before = -1, after = -1;
  for (size_t i = 0; i < ref.video.size(); ++i) {
    if (!ref.video[i].key) continue;
    if (ref.video[i].ms <= target_ms) before = static_cast<int64_t>(i);
    if (ref.video[i].ms >= target_ms && after < 0) after = static_cast<int64_t>(i);
  }
  switch (mode) {
    case FLV_SEEK_BACKWARD:
      return before >= 0 ? before : kAtStart;
    case FLV_SEEK_FORWARD:
      return after >= 0 ? after : kAtEnd;
    case FLV_SEEK_NEAREST:
      if (before >= 0 && after >= 0) {
        const uint64_t b = target_ms - ref.video[static_cast<size_t>(before)].ms;
        const uint64_t a = ref.video[static_cast<size_t>(after)].ms - target_ms;
        return a < b ? after : before;
      }
      [[fallthrough]];
    default:
      return before >= 0 ? before : after >= 0 ? after : kAtEnd;
  }
}

struct Case {
  const char* name;
  bool from_gstreamer;
  // onMetaData's filesize set to the file's own: the open leaves the check
  // of the stated duration, and with it the walk, to its first use.
  bool size_named = false;
};

const Case kCases[] = {
    {"ts_wrap", false},
    {"ts_reconnect", true},
    {"ts_reconnect", true, true},
    {"ts_restart", true},
    // nginx-rtmp's recorder across a reconnect: the times go on, no restart.
    {"rtmp_append", true},
};

// The fixture's bytes, with onMetaData's filesize number made the file's
// size where the case asks for it.
Bytes load(const Case& c) {
  Bytes file = realworld::fixture(c.name);
  if (!c.size_named) return file;
  const std::string key = std::string("\x00\x08", 2) + "filesize";
  const auto at = std::search(file.begin(), file.end(), key.begin(), key.end());
  EXPECT_NE(at, file.end()) << "no filesize in " << c.name;
  if (at == file.end()) return file;
  const auto value = static_cast<size_t>(at - file.begin()) + key.size();
  EXPECT_EQ(file[value], 0) << "filesize is a number";
  const double size = static_cast<double>(file.size());
  uint64_t bits = 0;
  std::memcpy(&bits, &size, sizeof bits);
  for (int i = 0; i < 8; ++i)
    file[value + 1 + static_cast<size_t>(i)] = uint8_t(bits >> (56 - 8 * i));
  return file;
}

TEST(TimelineSeek, DurationIsTheReferenceExtent) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.name << (c.size_named ? ", its size named" : ""));
    const Reference ref = reference(c.name, c.from_gstreamer);
    ASSERT_FALSE(ref.video.empty());
    Open o(load(c));
    ASSERT_EQ(o.result, FLV_OK);
    // Samples read before the check runs are on the same timeline.
    const Open::Got first = o.next();
    ASSERT_EQ(first.result, FLV_OK);
    EXPECT_EQ(first.sample.time_us, 0u);
    if (c.size_named) {
      EXPECT_EQ(o.h->timeline_map, nullptr) << "the check waits";
    }
    uint64_t duration_us = 0;
    ASSERT_EQ(FLVGetDuration(o.h, &duration_us), FLV_OK);
    EXPECT_EQ(duration_us, ref.extent_ms * 1000);
    uint64_t t = ~0ull;
    EXPECT_EQ(FLVSeek(o.h, kVideo, &t, FLV_SEEK_AT_OR_BEFORE), FLV_END_OF_STREAM);
    EXPECT_EQ(t, duration_us);
  }
}

// Every 100 ms of the timeline in every mode: the keyframe landed on, and
// the video times delivered after it, are the reference's.
TEST(TimelineSeek, SeeksLandWhereTheReferenceTimelineSays) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes file = load(c);
    const Reference ref = reference(c.name, c.from_gstreamer);
    ASSERT_FALSE(ref.video.empty());
    for (uint64_t target_ms = 100; target_ms <= ref.extent_ms; target_ms += 100) {
      for (uint32_t mode :
           {FLV_SEEK_AT_OR_BEFORE, FLV_SEEK_NEAREST, FLV_SEEK_BACKWARD, FLV_SEEK_FORWARD}) {
        SCOPED_TRACE(testing::Message() << "seek to " << target_ms << " ms, mode " << mode);
        const int64_t want = expected_key(ref, target_ms, mode);
        Open o(file);
        uint64_t t = target_ms * 1000;
        const int32_t r = FLVSeek(o.h, kVideo, &t, mode);
        if (want == kAtStart) {
          EXPECT_EQ(r, FLV_START_OF_STREAM);
          continue;
        }
        if (want == kAtEnd) {
          EXPECT_EQ(r, FLV_END_OF_STREAM);
          continue;
        }
        ASSERT_EQ(r, FLV_OK);
        const auto first = static_cast<size_t>(want);
        EXPECT_EQ(t, ref.video[first].ms * 1000);
        for (size_t i = first; i < ref.video.size() && i < first + 30; ++i) {
          Open::Got g = o.next();
          while (g.result == FLV_OK && g.sample.track != kVideo) g = o.next();
          ASSERT_EQ(g.result, FLV_OK) << "video frame " << i;
          if (g.sample.data.empty()) {  // an AVC end of sequence: no frame of the reference
            --i;
            continue;
          }
          EXPECT_EQ(g.sample.time_us, ref.video[i].ms * 1000) << "video frame " << i;
          EXPECT_EQ((g.sample.flags & FLV_SAMPLE_SYNC) != 0, ref.video[i].key) << "frame " << i;
        }
      }
    }
  }
}

// Keyframe steps visit the reference's keyframes in order both ways.
TEST(TimelineSeek, KeyframeStepsFollowTheReferenceTimeline) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Reference ref = reference(c.name, c.from_gstreamer);
    std::vector<uint64_t> keys;
    for (const RefFrame& f : ref.video) {
      if (f.key && f.ms >= 1) keys.push_back(f.ms * 1000);
    }
    ASSERT_GT(keys.size(), 2u);
    Open o(load(c));
    ASSERT_EQ(o.result, FLV_OK);
    auto step = [&](uint32_t direction, uint64_t* time_us) {
      uint32_t track = 0, size = 0, flags = 0;
      uint8_t* buffer = nullptr;
      void* context = nullptr;
      uint64_t reserved = 0;
      const int32_t r = FLVGetFileNextSyncSample(o.h, direction, &track, &buffer, &context, &size,
                                                 time_us, &reserved, &flags);
      if (r == FLV_OK) {
        EXPECT_NE(flags & FLV_SAMPLE_SYNC, 0u);
      }
      return r;
    };
    for (uint64_t key_us : keys) {
      uint64_t t = 0;
      ASSERT_EQ(step(1, &t), FLV_OK);
      EXPECT_EQ(t, key_us);
    }
    uint64_t t = 0;
    EXPECT_EQ(step(1, &t), FLV_END_OF_STREAM);
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
      ASSERT_EQ(step(0, &t), FLV_OK);
      EXPECT_EQ(t, *key);
    }
  }
}

// More restarts than the map holds (a stream that restarts every 2.9 s):
// the walk stops at the last segment it has room for, delivery judges the
// rest as without a map, from where the walk left it, and the duration,
// which counts the rest at the last offset, grows as delivery meets it.
// Seeks within the mapped segments land where the timeline says.
TEST(TimelineSeek, BeyondTheMapDeliveryGoesOnJudging) {
  constexpr uint32_t kSegments = flv::kTimelineSegments + 2;
  constexpr uint32_t kTags = 30;  // 0 to 2900 ms, a keyframe every second
  flvtest::FlvWriter w(0x01);
  // A stated duration the stream disagrees with: the open walks it.
  w.script(flvtest::on_metadata({{"duration", flvtest::amf_number(10.0)}}));
  for (uint32_t j = 0; j < kSegments; ++j) {
    for (uint32_t i = 0; i < kTags; ++i) w.video(i * 100, i % 10 == 0 ? 1 : 2, 2, Bytes(20, 0));
  }
  const Bytes file = w.finish();
  // Each segment goes on from the last time of the one before.
  auto timeline_ms = [](uint32_t j, uint32_t i) { return uint64_t{j} * 2900 + i * 100; };
  Open o(file);
  ASSERT_EQ(o.result, FLV_OK);
  uint64_t duration_us = 0;
  ASSERT_EQ(FLVGetDuration(o.h, &duration_us), FLV_OK);
  EXPECT_EQ(duration_us, timeline_ms(flv::kTimelineSegments - 1, kTags - 1) * 1000);
  const std::vector<flvtest::Sample> samples = o.all();
  ASSERT_EQ(samples.size(), size_t{kSegments} * kTags);
  for (uint32_t j = 0; j < kSegments; ++j) {
    for (uint32_t i = 0; i < kTags; ++i) {
      ASSERT_EQ(samples[j * kTags + i].time_us, timeline_ms(j, i) * 1000) << j << " " << i;
    }
  }
  ASSERT_EQ(FLVGetDuration(o.h, &duration_us), FLV_OK);
  EXPECT_EQ(duration_us, timeline_ms(kSegments - 1, kTags - 1) * 1000);
  // The last segment the map holds starts at its frontier.
  for (uint32_t j : {1u, 64u, flv::kTimelineSegments - 2, flv::kTimelineSegments - 1}) {
    SCOPED_TRACE(testing::Message() << "segment " << j);
    uint64_t t = (timeline_ms(j, 15) + 50) * 1000;
    ASSERT_EQ(FLVSeek(o.h, kVideo, &t, FLV_SEEK_AT_OR_BEFORE), FLV_OK);
    EXPECT_EQ(t, timeline_ms(j, 10) * 1000);
    const Open::Got g = o.next();
    ASSERT_EQ(g.result, FLV_OK);
    EXPECT_EQ(g.sample.time_us, timeline_ms(j, 10) * 1000);
    if (j + 1 == flv::kTimelineSegments) continue;  // the next segment lies beyond the map
    t = (timeline_ms(j, 25) + 50) * 1000;
    ASSERT_EQ(FLVSeek(o.h, kVideo, &t, FLV_SEEK_FORWARD), FLV_OK);
    EXPECT_EQ(t, timeline_ms(j + 1, 0) * 1000);  // the next segment's first keyframe
  }
}

}  // namespace
