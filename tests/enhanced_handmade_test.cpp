// The handmade Enhanced FLV cases (support/enhanced_streams.h): each header
// variant, multitrack layout and truncation delivers exactly the samples the
// case lists, and its tracks report the codec, configuration and sizes the
// case gives. A damaged tag (or track) is skipped and nothing else is lost;
// failure results on the way are tolerated, the samples are not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flv_parser.h"
#include "support/enhanced_streams.h"
#include "support/sample_reader.h"
#include "test_host.h"

namespace flvtest {
namespace {

std::string case_name(const testing::TestParamInfo<EnhancedCase>& info) { return info.param.name; }

class EnhancedHandmade : public testing::TestWithParam<EnhancedCase> {};

TEST_P(EnhancedHandmade, DeliversTheListedSamples) {
  const EnhancedCase& c = GetParam();
  SCOPED_TRACE(c.outcome);
  for (uint32_t grant : {0u, 3u}) {
    SCOPED_TRACE(grant ? "buffers of 3 bytes" : "whole buffers");
    PullOptions options;
    options.open_flags = FLV_OPEN_NAL_LENGTH;
    options.buffer_grant = grant;
    options.max_errors = 100;
    // The default tracks the case lists; further tracks have tests of their own.
    options.track_limit = static_cast<uint32_t>(c.tracks.size());
    const PullResult got = pull_samples(c.stream, options);
    ASSERT_EQ(got.create_result, FLV_OK);
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.end_result, FLV_END_OF_STREAM);
    EXPECT_EQ(got.leaked_blocks, 0u);
    EXPECT_EQ(got.bad_frees, 0u);
    ASSERT_EQ(got.samples.size(), c.samples.size());
    for (size_t i = 0; i < c.samples.size(); ++i) {
      const Sample& s = got.samples[i];
      const ExpectedSample& w = c.samples[i];
      EXPECT_EQ(s.track, w.track) << "sample " << i;
      EXPECT_EQ(s.time_us, w.time_us) << "sample " << i;
      EXPECT_EQ(s.flags, w.flags) << "sample " << i;
      EXPECT_EQ(s.data, w.data) << "sample " << i;
    }
  }
}

TEST_P(EnhancedHandmade, TracksReportTheirCodecs) {
  const EnhancedCase& c = GetParam();
  SCOPED_TRACE(c.outcome);
  testhost::TestHost host = testhost::TestHost::from_memory(c.stream);
  FLVParserHandle h = nullptr;
  ASSERT_EQ(FLVCreateParser2(FLV_OPEN_NAL_LENGTH, host.stream_ops(), host.mem_ops(),
                             host.buffer_ops(), host.context(), &h),
            FLV_OK);
  uint32_t count = 0;
  EXPECT_EQ(FLVGetNumTracks(h, &count), FLV_OK);
  // The cases list the default tracks; a multitrack case has further ones.
  if (c.name.rfind("multitrack", 0) == 0) {
    EXPECT_GE(count, c.tracks.size());
  } else {
    EXPECT_EQ(count, c.tracks.size());
  }
  for (uint32_t t = 0; t < c.tracks.size() && t < count; ++t) {
    SCOPED_TRACE("track " + std::to_string(t));
    const ExpectedTrack& want = c.tracks[t];
    uint32_t media = 0, codec = 99, subtype = 0;
    ASSERT_EQ(FLVGetTrackType(h, t, &media, &codec, &subtype), FLV_OK);
    EXPECT_EQ(media, want.media);
    EXPECT_EQ(codec, want.codec);
    if (want.dsi) {
      const uint8_t* dsi = nullptr;
      uint32_t size = 0;
      ASSERT_EQ(FLVGetDecoderSpecificInfo(h, t, &dsi, &size), FLV_OK);
      EXPECT_EQ(dsi ? Bytes(dsi, dsi + size) : Bytes{}, *want.dsi);
    }
    if (want.width) {
      uint32_t width = 0, height = 0;
      EXPECT_EQ(FLVGetVideoFrameWidth(h, t, &width), FLV_OK);
      EXPECT_EQ(FLVGetVideoFrameHeight(h, t, &height), FLV_OK);
      EXPECT_EQ(width, want.width);
      EXPECT_EQ(height, want.height);
    }
    if (want.sample_rate) {
      uint32_t rate = 0, channels = 0;
      EXPECT_EQ(FLVGetAudioSampleRate(h, t, &rate), FLV_OK);
      EXPECT_EQ(FLVGetAudioNumChannels(h, t, &channels), FLV_OK);
      EXPECT_EQ(rate, want.sample_rate);
      EXPECT_EQ(channels, want.channels);
    }
  }
  FLVDeleteParser(h);
  EXPECT_EQ(host.live_blocks(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Enhanced, EnhancedHandmade, testing::ValuesIn(enhanced_cases()),
                         case_name);

}  // namespace
}  // namespace flvtest
