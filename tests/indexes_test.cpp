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
