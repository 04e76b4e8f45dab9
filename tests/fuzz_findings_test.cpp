// Faults found by the fuzzing and fault-sweep campaign, one test each, named
// after the fault.
#include <gtest/gtest.h>

#include "support/api_driver.h"
#include "support/handmade_streams.h"
#include "test_host.h"

namespace {

using flvtest::ApiOp;
using flvtest::ApiScript;

// flv_parser_get_stream_info ran the probe again from where it had stopped
// and left the stream there: every sample the probe walked over was lost,
// all of them in a stream with one track.
TEST(FuzzFindings, StreamInfoDoesNotMoveTheReader) {
  for (const flvtest::HandmadeStream& stream : flvtest::handmade_streams()) {
    ApiScript plain;
    plain.steps = {{ApiOp::kNext, 1, 0}, {ApiOp::kDrain, 0, 0}};
    ApiScript with_info;
    with_info.steps = {
        {ApiOp::kInfo, 0, 0}, {ApiOp::kNext, 1, 0}, {ApiOp::kInfo, 0, 0}, {ApiOp::kDrain, 0, 0}};
    const flvtest::ApiRun a = flvtest::run_api_script(stream.bytes, plain);
    const flvtest::ApiRun b = flvtest::run_api_script(stream.bytes, with_info);
    ASSERT_EQ(a.failure, "") << stream.name;
    ASSERT_EQ(b.failure, "") << stream.name;
    EXPECT_EQ(a.samples, b.samples) << stream.name;
  }
}

// The same through the exported functions alone: a video-only stream whose
// probe had walked to the end.
TEST(FuzzFindings, StreamInfoRightAfterCreateKeepsTheFirstSample) {
  auto host = testhost::TestHost::from_memory(flvtest::handmade_stream("vp6_video_only"));
  FLVParserHandle h = nullptr;
  ASSERT_EQ(
      FLVCreateParser2(0, host.stream_ops(), host.mem_ops(), host.buffer_ops(), host.context(), &h),
      FLV_OK);
  ASSERT_EQ(FLVEnableTrack(h, 0, 1), FLV_OK);
  FLVStreamInfo info;
  ASSERT_EQ(flv_parser_get_stream_info(h, &info), FLV_OK);
  uint32_t track = 9, size = 0, flags = 0;
  uint8_t* buffer = nullptr;
  void* context = nullptr;
  uint64_t time_us = 1, reserved = 1;
  EXPECT_EQ(FLVGetFileNextSample(h, &track, &buffer, &context, &size, &time_us, &reserved, &flags),
            FLV_OK);
  EXPECT_EQ(track, 0u);
  EXPECT_EQ(time_us, 0u);
  EXPECT_EQ(flags, FLV_SAMPLE_SYNC);
  EXPECT_GT(size, 0u);
  EXPECT_EQ(FLVDeleteParser(h), FLV_OK);
  EXPECT_EQ(host.live_blocks(), 0u);
}

}  // namespace
