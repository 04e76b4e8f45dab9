// Every track of the enhanced corpus, multitrack streams above all: with
// all tracks enabled, each track's samples are its source's packets (size,
// MD5, keyframe, time) and its properties the source's. The numbering is the
// documented one: the default tracks (the lowest trackId of each kind) keep
// the classic numbers, then the other video tracks by ascending trackId,
// then the other audio tracks by ascending trackId.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "flv_parser.h"
#include "md5.h"
#include "support/enhanced_corpus.h"
#include "support/sample_reader.h"
#include "test_host.h"

namespace {

using corpus::EnhancedFixture;
using corpus::EnhancedRefs;
using corpus::EnhancedTrackRef;

// Becomes the last part of each test's name. GoogleTest accepts only letters, digits and
// underscores there and wants no duplicates, so the fixture names in the manifest have to keep to
// that.
std::string fixture_name(const testing::TestParamInfo<EnhancedFixture>& info) {
  return info.param.name;
}

class MultitrackCorpus : public testing::TestWithParam<EnhancedFixture> {};

// Pulls the whole file once, sorts the samples by track number, then compares each track with its
// reference packets one by one. Samples keep their delivery order within a track, so a swapped
// pair fails as well.
TEST_P(MultitrackCorpus, EveryTrackDeliversItsSourcesPackets) {
  const EnhancedFixture& f = GetParam();
  const EnhancedRefs refs = corpus::load_enhanced_references(f);
  const std::vector<const EnhancedTrackRef*> tracks = corpus::host_numbered_tracks(refs);
  flvtest::PullOptions options;
  options.open_flags = FLV_OPEN_NAL_LENGTH;  // payloads as the file stores them
  const flvtest::PullResult got = flvtest::pull_samples(corpus::read_file(f.path), options);
  ASSERT_EQ(got.create_result, FLV_OK);
  EXPECT_EQ(got.end_result, FLV_END_OF_STREAM);
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(got.leaked_blocks, 0u);

  // Holds pointers into got.samples, which must stay unchanged while the map is in use.
  std::map<uint32_t, std::vector<const flvtest::Sample*>> by_track;
  for (const flvtest::Sample& s : got.samples) by_track[s.track].push_back(&s);
  // A track enters the map only with its first sample, so this catches silent tracks and surplus
  // track numbers. It has to come before the loop, where by_track[n] adds an empty entry for a
  // missing track.
  EXPECT_EQ(by_track.size(), tracks.size());
  for (uint32_t n = 0; n < tracks.size(); ++n) {
    const EnhancedTrackRef& t = *tracks[n];
    SCOPED_TRACE(t.kind + " trackId " + std::to_string(t.track_id) + " as track " +
                 std::to_string(n));
    const std::vector<corpus::EnhancedSampleRef> want = refs.samples_of(t);
    const std::vector<const flvtest::Sample*>& have = by_track[n];
    // Must stop the test on a mismatch, because the loop below indexes have by the length of want.
    ASSERT_EQ(have.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      const flvtest::Sample& s = *have[i];
      EXPECT_EQ(s.data.size(), want[i].size) << "sample " << i;
      EXPECT_EQ(testhost::md5_hex(s.data.data(), s.data.size()), want[i].md5) << "sample " << i;
      EXPECT_EQ(s.time_us, want[i].time_us(f.start_ms)) << "sample " << i;
      const bool sync = (s.flags & FLV_SAMPLE_SYNC) != 0;
      // Audio samples are expected without the sync flag, whatever the reference says about
      // keyframes.
      EXPECT_EQ(sync, t.video() && want[i].keyframe) << "sample " << i;
    }
  }
}

TEST_P(MultitrackCorpus, EveryTrackReportsItsSourcesProperties) {
  const EnhancedFixture& f = GetParam();
  const EnhancedRefs refs = corpus::load_enhanced_references(f);
  const std::vector<const EnhancedTrackRef*> tracks = corpus::host_numbered_tracks(refs);
  const corpus::Bytes bytes = corpus::read_file(f.path);
  testhost::TestHost host = testhost::TestHost::from_memory(bytes);
  FLVParserHandle h = nullptr;
  ASSERT_EQ(FLVCreateParser2(FLV_OPEN_NAL_LENGTH, host.stream_ops(), host.mem_ops(),
                             host.buffer_ops(), host.context(), &h),
            FLV_OK);
  uint32_t count = 0;
  ASSERT_EQ(FLVGetNumTracks(h, &count), FLV_OK);
  EXPECT_EQ(count, tracks.size());
  // Bounded by both numbers, since a differing count is reported above without ending the test.
  for (uint32_t n = 0; n < tracks.size() && n < count; ++n) {
    const EnhancedTrackRef& t = *tracks[n];
    SCOPED_TRACE(t.kind + " trackId " + std::to_string(t.track_id));
    uint32_t media = 0, codec = 0, subtype = 0, want_subtype = 0;
    ASSERT_EQ(FLVGetTrackType(h, n, &media, &codec, &subtype), FLV_OK);
    EXPECT_EQ(media, t.video() ? FLV_MEDIA_VIDEO : FLV_MEDIA_AUDIO);
    EXPECT_EQ(codec, t.host_codec(&want_subtype));
    const uint8_t* dsi = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(FLVGetDecoderSpecificInfo(h, n, &dsi, &size), FLV_OK);
    // A null pointer counts as an empty configuration and has to match an empty reference.
    EXPECT_EQ(dsi != nullptr ? corpus::Bytes(dsi, dsi + size) : corpus::Bytes{}, t.dsi);
    if (t.video()) {
      uint32_t width = 0, height = 0;
      ASSERT_EQ(FLVGetVideoFrameWidth(h, n, &width), FLV_OK);
      ASSERT_EQ(FLVGetVideoFrameHeight(h, n, &height), FLV_OK);
      // H.264 reports the coded size (whole macroblocks), as it always has.
      if (t.codec_name == "h264") {
        // Rounds up to a multiple of 16: a width of 1280 stays 1280, while a height of 1080 gives
        // 1095 / 16 = 68 in whole numbers, then 68 * 16 = 1088.
        EXPECT_EQ(width, (t.width + 15) / 16 * 16);
        EXPECT_EQ(height, (t.height + 15) / 16 * 16);
      } else {
        EXPECT_EQ(width, t.width);
        EXPECT_EQ(height, t.height);
      }
    } else {
      uint32_t rate = 0, channels = 0;
      ASSERT_EQ(FLVGetAudioSampleRate(h, n, &rate), FLV_OK);
      ASSERT_EQ(FLVGetAudioNumChannels(h, n, &channels), FLV_OK);
      EXPECT_EQ(rate, t.sample_rate);
      EXPECT_EQ(channels, t.channels);
    }
  }
  FLVDeleteParser(h);
}

// Enabling tracks one at a time: each delivers its own packets and nothing
// of the others.
TEST_P(MultitrackCorpus, EachTrackAloneDeliversOnlyItself) {
  const EnhancedFixture& f = GetParam();
  const EnhancedRefs refs = corpus::load_enhanced_references(f);
  const std::vector<const EnhancedTrackRef*> tracks = corpus::host_numbered_tracks(refs);
  const corpus::Bytes bytes = corpus::read_file(f.path);
  for (uint32_t n = 0; n < tracks.size(); ++n) {
    SCOPED_TRACE("track " + std::to_string(n));
    // A new host and parser for each track, so no enabled track or read position carries over from
    // the previous round.
    testhost::TestHost host = testhost::TestHost::from_memory(bytes);
    FLVParserHandle h = nullptr;
    ASSERT_EQ(FLVCreateParser2(FLV_OPEN_NAL_LENGTH, host.stream_ops(), host.mem_ops(),
                               host.buffer_ops(), host.context(), &h),
              FLV_OK);
    ASSERT_EQ(FLVEnableTrack(h, n, 1), FLV_OK);
    uint32_t delivered = 0;
    // Results other than success and end of stream are skipped, so the limit ends the loop if the
    // end is never reported.
    for (uint32_t calls = 0; calls < 100000; ++calls) {
      // Track starts at 99, so that a call which succeeds without setting it fails the comparison
      // with n.
      uint32_t track = 99, size = 0, flags = 0;
      uint8_t* buffer = nullptr;
      void* context = nullptr;
      uint64_t time_us = 0, reserved = 0;
      const int32_t r =
          FLVGetFileNextSample(h, &track, &buffer, &context, &size, &time_us, &reserved, &flags);
      if (r == FLV_END_OF_STREAM) break;
      if (r != FLV_OK) continue;
      EXPECT_EQ(track, n);
      // A sample can arrive in several parts, and only the part without the partial flag completes
      // it: three parts count as one delivery.
      if ((flags & FLV_SAMPLE_PARTIAL) == 0) ++delivered;
    }
    // A packet lost to a skipped error shows up here as a count that is too low.
    EXPECT_EQ(delivered, refs.samples_of(*tracks[n]).size());
    FLVDeleteParser(h);
  }
}

// The manifest is read when the tests are registered, before the first one runs, and each fixture
// in it goes through all three tests.
INSTANTIATE_TEST_SUITE_P(Enhanced, MultitrackCorpus,
                         testing::ValuesIn(corpus::load_enhanced_manifest()), fixture_name);

}  // namespace
