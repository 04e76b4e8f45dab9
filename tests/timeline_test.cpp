// The delivery timeline: no time near 2^32 ms, an encoder restart continues
// the timeline, and one damaged timestamp costs only its own sample's time.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "flv_parser.h"
#include "support/flv_writer.h"
#include "support/sample_reader.h"

namespace flvtest {
namespace {

// Checks how raw audio tag timestamps become delivered sample times. Each case writes one tag per
// listed timestamp into an in-memory stream, pulls the samples back and compares their times in
// file order.
constexpr uint8_t kMp3Header = 0x2F;

struct TimelineCase {
  std::string what;
  std::vector<uint32_t> timestamps;  // of the audio tags, in file order
  // One entry per timestamp, in ms counted from the first tag, so 599974 is expected as 0.
  std::vector<uint64_t> want_ms;     // the delivered times
};

TEST(Timeline, TimesStayOnTheStreamsRealSpan) {
  const std::vector<TimelineCase> cases = {
      {"steady", {0, 26, 52}, {0, 26, 52}},
      {"an encoder restart: 600 s, then 0 again, continues the timeline",
       {599974, 600000, 0, 26, 52},
       {0, 26, 26, 52, 78}},
      // Exactly as ffprobe unwraps it; it used to go on from the latest time,
      // 21 ms early (two samples with one time).
      {"a timestamp that wraps after 2^32 ms goes on 2^32 ms later",
       {4294967270u, 4294967295u, 20, 46},
       {0, 25, 46, 72}},
      // A publisher's reconnect, 4 s back; it used to fold the new segment's
      // first times onto 0.
      {"a step back of more than 2 s continues the timeline", {4000, 4026, 0, 26}, {0, 26, 26, 52}},
      {"steps back of no more than the threshold are kept",
       {1000, 3000, 2000, 4000, 2000},
       {0, 2000, 1000, 3000, 1000}},
      {"one tag far ahead costs only its own time",
       {0, 26, 52 + 16777216, 78, 104},
       {0, 26, 52 + 16777216, 78, 104}},
      {"one tag far behind costs only its own time",
       {600000, 600026, 52, 600078, 600104},
       {0, 26, 26, 78, 104}},
  };
  for (const TimelineCase& c : cases) {
    SCOPED_TRACE(c.what);
    FlvWriter w(0x04);
    for (size_t i = 0; i < c.timestamps.size(); ++i) {
      w.audio(c.timestamps[i], kMp3Header, Bytes{0xFF, 0xFB, uint8_t(i), 0});
    }
    PullOptions options;
    const PullResult got = pull_samples(w.finish(), options);
    ASSERT_EQ(got.create_result, FLV_OK);
    ASSERT_EQ(got.samples.size(), c.want_ms.size());
    for (size_t i = 0; i < c.want_ms.size(); ++i) {
      EXPECT_EQ(got.samples[i].time_us, c.want_ms[i] * 1000) << "sample " << i;
      EXPECT_LT(got.samples[i].time_us, uint64_t{1} << 42) << "sample " << i;
    }
  }
}

}  // namespace
}  // namespace flvtest
