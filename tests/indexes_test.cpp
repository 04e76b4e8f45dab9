// Indexes from other writers: GStreamer's flvmux, whose keyframe index
// entries mostly name audio tags, and an index with "times" but no
// "filepositions". Seeks and keyframe steps land on the video keyframes the
// mode asks for, where ffprobe lands (refs/NAME.seeks.csv); the keyframes are
// ffprobe's K packets (refs/NAME.packets.csv).
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "support/realworld.h"

namespace {

using realworld::Bytes;
using realworld::Open;

constexpr uint32_t kVideo = 1;

std::set<int64_t> keyframe_times_ms(const std::string& name) {
  std::set<int64_t> out;
  for (const realworld::Packet& p : realworld::packets(name))
    if (p.kind == "video" && p.keyframe) out.insert(p.dts_ms);
  return out;
}

// The first video sample after a seek to target_ms in the mode.
Open::Got seek_and_read_video(Open& o, uint32_t target_ms, uint32_t mode, int32_t* seek_result) {
  uint64_t t = uint64_t{target_ms} * 1000;
  *seek_result = FLVSeek(o.h, kVideo, &t, mode);
  Open::Got g = o.next();
  while (g.result == FLV_OK && g.sample.track != kVideo) g = o.next();
  return g;
}

TEST(Indexes, GstreamerIndexNamingAudioTags) {
  const Bytes file = realworld::fixture("gst_flvmux");
  const auto index = realworld::csv(realworld::dir() + "/refs/gst_flvmux.index.csv");
  size_t audio_entries = 0;
  for (const auto& row : index) audio_entries += row[2] == "8" ? 1 : 0;
  ASSERT_GT(audio_entries, index.size() / 2) << "the fixture's index must name audio tags";
  const std::set<int64_t> keys = keyframe_times_ms("gst_flvmux");
  ASSERT_GE(keys.size(), 2u);

  // Seeks land where ffprobe lands, on a keyframe.
  for (const realworld::Seek& s : realworld::seeks("gst_flvmux")) {
    if (s.stream != "v") continue;
    SCOPED_TRACE("seek to " + std::to_string(s.target_ms) + " ms");
    Open o(file);
    ASSERT_EQ(o.result, FLV_OK);
    int32_t r = 0;
    const Open::Got g = seek_and_read_video(o, s.target_ms, FLV_SEEK_AT_OR_BEFORE, &r);
    ASSERT_EQ(r, FLV_OK);
    ASSERT_EQ(g.result, FLV_OK);
    EXPECT_NE(g.sample.flags & FLV_SAMPLE_SYNC, 0u);
    EXPECT_EQ(g.sample.time_us, static_cast<uint64_t>(s.dts_ms) * 1000);
  }
  // Each mode lands on the keyframe it asks for (ffprobe's K packets): at or
  // before, nearest, backward, forward; forward past the last keyframe is the
  // end of the stream.
  for (uint32_t target : {500u, 1300u}) {
    for (uint32_t mode :
         {FLV_SEEK_AT_OR_BEFORE, FLV_SEEK_NEAREST, FLV_SEEK_BACKWARD, FLV_SEEK_FORWARD}) {
      SCOPED_TRACE("target " + std::to_string(target) + " ms, mode " + std::to_string(mode));
      const auto after = keys.lower_bound(target);
      auto before = keys.upper_bound(target);
      ASSERT_NE(before, keys.begin());
      --before;
      int64_t want = *before;
      if (mode == FLV_SEEK_FORWARD) {
        want = after == keys.end() ? -1 : *after;
      } else if (mode == FLV_SEEK_NEAREST && after != keys.end() &&
                 *after - int64_t{target} < int64_t{target} - *before) {
        want = *after;
      }
      Open o(file);
      int32_t r = 0;
      const Open::Got g = seek_and_read_video(o, target, mode, &r);
      if (want < 0) {
        EXPECT_EQ(r, FLV_END_OF_STREAM);
        continue;
      }
      ASSERT_EQ(r, FLV_OK);
      ASSERT_EQ(g.result, FLV_OK);
      EXPECT_NE(g.sample.flags & FLV_SAMPLE_SYNC, 0u);
      EXPECT_EQ(g.sample.time_us, static_cast<uint64_t>(want) * 1000);
    }
  }
  // Keyframe stepping forward from the start delivers the keyframes, in order.
  Open o(file);
  std::vector<int64_t> stepped;
  for (int i = 0; i < 10; ++i) {
    uint32_t track = 0, size = 0, flags = 0;
    uint8_t* buffer = nullptr;
    void* context = nullptr;
    uint64_t time_us = 0, reserved = 0;
    const int32_t r = FLVGetFileNextSyncSample(o.h, 1, &track, &buffer, &context, &size, &time_us,
                                               &reserved, &flags);
    if (r != FLV_OK) break;
    EXPECT_NE(flags & FLV_SAMPLE_SYNC, 0u) << "step " << i;
    stepped.push_back(static_cast<int64_t>(time_us / 1000));
  }
  const std::vector<int64_t> after_first(std::next(keys.begin()), keys.end());
  EXPECT_EQ(stepped, after_first);
}

// ---- Indexes that name only some keyframes ----

// ffprobe's keyframes of a fixture: the K packets of the video stream.
std::vector<realworld::Packet> keyframe_packets(const std::string& name) {
  std::vector<realworld::Packet> out;
  for (const realworld::Packet& p : realworld::packets(name))
    if (p.kind == "video" && p.keyframe) out.push_back(p);
  return out;
}

// Where a seek to target_ms lands among the keyframes, by the mode: the index
// of the keyframe, kLandsAtStart or kLandsAtEnd. Forward in a file with an
// index is the first keyframe after the target, also when one lies on it.
constexpr int kLandsAtStart = -1;
constexpr int kLandsAtEnd = -2;
int landing(const std::vector<realworld::Packet>& keys, int64_t target_ms, uint32_t mode) {
  int before = kLandsAtStart;
  int after = kLandsAtEnd;
  for (int i = 0; i < static_cast<int>(keys.size()); ++i) {
    if (keys[i].dts_ms <= target_ms) before = i;
    if (keys[i].dts_ms > target_ms && after == kLandsAtEnd) after = i;
  }
  switch (mode) {
    case FLV_SEEK_BACKWARD:
      return before;
    case FLV_SEEK_FORWARD:
      return after;
    case FLV_SEEK_NEAREST:
      if (before >= 0 && keys[before].dts_ms == target_ms) return before;
      if (before >= 0 && after >= 0 &&
          keys[after].dts_ms - target_ms < target_ms - keys[before].dts_ms) {
        return after;
      }
      return before >= 0 ? before : after;
    default:
      return before >= 0 ? before : after;
  }
}

class PartialIndex : public testing::TestWithParam<const char*> {};

// GStreamer's flvmux (streamable=false) names a keyframe in its index only a
// second or more after the last one it named, among entries for audio tags.
// The index is a hint: every mode at many targets lands on the keyframe
// ffprobe's keyframe list gives, as without an index. At-or-before seeks
// used to land on the last keyframe named (up to 3 s early), forward seeks
// overshot or returned FLV_END_OF_STREAM with keyframes ahead.
TEST_P(PartialIndex, EveryModeLandsOnTheKeyframeItAsksFor) {
  const std::string name = GetParam();
  const Bytes file = realworld::fixture(name);
  const std::vector<realworld::Packet> keys = keyframe_packets(name);
  ASSERT_GE(keys.size(), 2u);
  const std::vector<realworld::Packet> all = realworld::packets(name);
  Open o(file, FLV_OPEN_NAL_LENGTH);
  ASSERT_EQ(o.result, FLV_OK);
  uint64_t duration_us = 0;
  ASSERT_EQ(FLVGetDuration(o.h, &duration_us), FLV_OK);
  std::vector<int64_t> targets;
  for (int64_t ms = 1; ms < static_cast<int64_t>(duration_us / 1000); ms += 97)
    targets.push_back(ms);
  for (const realworld::Packet& k : keys) {
    for (int64_t d : {-1, 0, 1}) {
      if (k.dts_ms + d > 0) targets.push_back(k.dts_ms + d);
    }
  }
  for (int64_t target : targets) {
    for (uint32_t mode = 0; mode < 4; ++mode) {
      SCOPED_TRACE(testing::Message() << "target " << target << " ms, mode " << mode);
      const int want = landing(keys, target, mode);
      uint64_t t = static_cast<uint64_t>(target) * 1000;
      const int32_t r = FLVSeek(o.h, 0, &t, mode);
      if (want == kLandsAtEnd) {
        EXPECT_EQ(r, FLV_END_OF_STREAM);
        continue;
      }
      if (want == kLandsAtStart) {
        ASSERT_EQ(r, FLV_START_OF_STREAM);
        const Open::Got g = o.next();
        ASSERT_EQ(g.result, FLV_OK);
        EXPECT_EQ(g.sample.time_us, static_cast<uint64_t>(all.front().dts_ms) * 1000);
        EXPECT_EQ(realworld::md5(g.sample.data), all.front().md5);
        continue;
      }
      ASSERT_EQ(r, FLV_OK);
      const realworld::Packet& key = keys[static_cast<size_t>(want)];
      EXPECT_EQ(t, static_cast<uint64_t>(key.dts_ms) * 1000);
      Open::Got g = o.next();
      while (g.result == FLV_OK && g.sample.track != kVideo) g = o.next();
      ASSERT_EQ(g.result, FLV_OK);
      EXPECT_EQ(g.sample.time_us, static_cast<uint64_t>(key.dts_ms) * 1000);
      EXPECT_NE(g.sample.flags & FLV_SAMPLE_SYNC, 0u);
      EXPECT_EQ(realworld::md5(g.sample.data), key.md5);
    }
  }
}

// Keyframe steps visit every keyframe ffprobe lists, forward from the open
// and backward from the end. A forward step used to skip the keyframes the
// index does not name.
TEST_P(PartialIndex, KeyframeStepsVisitEveryKeyframe) {
  const std::string name = GetParam();
  const Bytes file = realworld::fixture(name);
  const std::vector<realworld::Packet> keys = keyframe_packets(name);
  ASSERT_GE(keys.size(), 2u);
  ASSERT_EQ(keys.front().dts_ms, 0) << "the open stands at the first keyframe";
  Open o(file, FLV_OPEN_NAL_LENGTH);
  ASSERT_EQ(o.result, FLV_OK);
  const auto step = [&](uint32_t direction, uint64_t* time_us, Bytes* data) {
    uint32_t track = 0, size = 0, flags = 0;
    uint8_t* buffer = nullptr;
    void* context = nullptr;
    uint64_t reserved = 0;
    const int32_t r = FLVGetFileNextSyncSample(o.h, direction, &track, &buffer, &context, &size,
                                               time_us, &reserved, &flags);
    if (r == FLV_OK) {
      EXPECT_EQ(track, kVideo);
      EXPECT_NE(flags & FLV_SAMPLE_SYNC, 0u);
      data->assign(buffer, buffer + size);
    }
    return r;
  };
  uint64_t time_us = 0;
  Bytes data;
  for (size_t k = 1; k < keys.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "forward to " << keys[k].dts_ms << " ms");
    ASSERT_EQ(step(1, &time_us, &data), FLV_OK);
    EXPECT_EQ(time_us, static_cast<uint64_t>(keys[k].dts_ms) * 1000);
    EXPECT_EQ(realworld::md5(data), keys[k].md5);
  }
  EXPECT_EQ(step(1, &time_us, &data), FLV_END_OF_STREAM);
  for (size_t k = keys.size() - 1; k >= 1; --k) {
    SCOPED_TRACE(testing::Message() << "backward to " << keys[k].dts_ms << " ms");
    ASSERT_EQ(step(0, &time_us, &data), FLV_OK);
    EXPECT_EQ(time_us, static_cast<uint64_t>(keys[k].dts_ms) * 1000);
    EXPECT_EQ(realworld::md5(data), keys[k].md5);
  }
  EXPECT_EQ(step(0, &time_us, &data), FLV_START_OF_STREAM);
}

INSTANTIATE_TEST_SUITE_P(Gstreamer, PartialIndex,
                         testing::Values("gst_flvmux", "gst_partial_index_37",
                                         "gst_partial_index_12"));

// An index with times and no file positions cannot be used: it is treated
// as no index. Seeks succeed (they used to fail with FLV_ERR_UNDEFINED) and
// land where they land in the same bytes without any index (the keyframes
// object renamed away), and keyframe stepping steps as without an index, to
// ffprobe's second keyframe.
TEST(Indexes, TimesWithoutFilePositionsAreNoIndex) {
  const Bytes file = realworld::fixture("index_times_only");
  Bytes no_index = file;
  const std::string key = "keyframes";
  auto at = std::search(no_index.begin(), no_index.end(), key.begin(), key.end());
  ASSERT_NE(at, no_index.end());
  *(at + 8) = 'X';  // "keyframeX": an unknown object, no index
  for (const realworld::Seek& s : realworld::seeks("index_times_only")) {
    if (s.stream != "v") continue;
    SCOPED_TRACE("seek to " + std::to_string(s.target_ms) + " ms");
    Open o(file), plain(no_index);
    ASSERT_EQ(o.result, FLV_OK);
    int32_t r = 0, plain_r = 0;
    const Open::Got g = seek_and_read_video(o, s.target_ms, FLV_SEEK_AT_OR_BEFORE, &r);
    const Open::Got want = seek_and_read_video(plain, s.target_ms, FLV_SEEK_AT_OR_BEFORE, &plain_r);
    ASSERT_EQ(r, FLV_OK);
    ASSERT_EQ(g.result, FLV_OK);
    EXPECT_EQ(r, plain_r);
    EXPECT_TRUE(flvtest::same_sample(g.sample, want.sample));
  }
  Open o(file);
  FLVStreamInfo info;
  ASSERT_EQ(flv_parser_get_stream_info(o.h, &info), FLV_OK);
  EXPECT_EQ(info.has_index, 0u);
  const std::set<int64_t> keys = keyframe_times_ms("index_times_only");
  ASSERT_GE(keys.size(), 2u);
  uint32_t track = 0, size = 0, flags = 0;
  uint8_t* buffer = nullptr;
  void* context = nullptr;
  uint64_t time_us = 0, reserved = 0;
  EXPECT_EQ(FLVGetFileNextSyncSample(o.h, 1, &track, &buffer, &context, &size, &time_us, &reserved,
                                     &flags),
            FLV_OK);
  EXPECT_EQ(track, kVideo);
  EXPECT_NE(flags & FLV_SAMPLE_SYNC, 0u);
  EXPECT_EQ(time_us, static_cast<uint64_t>(*std::next(keys.begin())) * 1000);
}

}  // namespace
