// The configuration in force where a seek lands, in a stream of large
// frames: the walk back from the landing reads the bytes around each tag
// header, not the payloads between them, and finds what it found when it
// read the whole look-back bound.
#include <gtest/gtest.h>

#include "support/flv_writer.h"
#include "support/realworld.h"

namespace {

using flvtest::Bytes;
using flvtest::FlvWriter;

constexpr uint32_t kVideo = 0;  // the only track
constexpr uint32_t kFrameMs = 40;
constexpr uint32_t kKeyframeEvery = 3;
constexpr size_t kFrameBytes = 100000;
constexpr uint32_t kFramesPerPart = 30;
constexpr uint32_t kSecondPartMs = kFramesPerPart * kFrameMs;
constexpr uint64_t kLookBackBytes = 512 * 1024;

Bytes second_sps() {
  Bytes sps = flvtest::sps_1280x720();
  sps[3] = 0x20;  // another level
  return sps;
}

// Each set behind a start code (pushed a byte at a time: GCC's -O3 warns
// wrongly about inserting ranges into a vector built from a list).
Bytes annexb(const Bytes& sps, const Bytes& pps) {
  Bytes out;
  for (const Bytes* set : {&sps, &pps}) {
    for (uint8_t b : {0, 0, 0, 1}) out.push_back(b);
    for (uint8_t b : *set) out.push_back(b);
  }
  return out;
}

// Two parts of 100 kB frames, each opened by its own sequence header.
Bytes two_part_stream() {
  FlvWriter w(0x01);
  const Bytes pps = flvtest::pps_small();
  for (uint32_t part = 0; part < 2; ++part) {
    const Bytes sps = part == 0 ? flvtest::sps_1280x720() : second_sps();
    const uint32_t base = part * kSecondPartMs;
    w.avc_header(base, flvtest::avc_config({sps}, {pps}));
    for (uint32_t f = 0; f < kFramesPerPart; ++f) {
      // One NAL unit: its header byte (IDR or not), then the frame's bytes.
      Bytes nal(kFrameBytes + 1, static_cast<uint8_t>(0x40 + f));
      nal[0] = static_cast<uint8_t>(f % kKeyframeEvery == 0 ? 0x65 : 0x41);
      w.avc_frame(base + f * kFrameMs, f % kKeyframeEvery == 0, flvtest::nal_payload({nal}));
    }
  }
  return w.finish();
}

bool starts_with(const Bytes& b, const Bytes& prefix) {
  return b.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), b.begin());
}

TEST(ConfigLookBack, LargeFramesAreWalkedByTheirHeadersAlone) {
  const Bytes file = two_part_stream();
  const Bytes pps = flvtest::pps_small();
  struct Case {
    uint32_t frame;  // keyframe of the second part landed on
    bool in_reach;   // its sequence header lies within the look-back bound
  } cases[] = {
      {3, true},   // 300 kB after the sequence header
      {6, false},  // 600 kB after: the first part's configuration stands in
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("keyframe " + std::to_string(c.frame) + " of the second part");
    realworld::Open o(file);
    ASSERT_EQ(o.result, FLV_OK);
    const uint64_t before = o.host.counters().bytes_read;
    uint64_t t = uint64_t{kSecondPartMs + c.frame * kFrameMs} * 1000;
    ASSERT_EQ(FLVSeek(o.h, kVideo, &t, FLV_SEEK_AT_OR_BEFORE), FLV_OK);
    // The sync point search and the walk back together read less than the
    // bound: a 64 KiB window and a few pieces, not the whole 512 KiB.
    EXPECT_LT(o.host.counters().bytes_read - before, kLookBackBytes / 2);
    const realworld::Open::Got g = o.next();
    ASSERT_EQ(g.result, FLV_OK);
    EXPECT_EQ(g.sample.time_us, t);
    EXPECT_NE(g.sample.flags & FLV_SAMPLE_SYNC, 0u);
    const Bytes sets =
        c.in_reach ? annexb(second_sps(), pps) : annexb(flvtest::sps_1280x720(), pps);
    EXPECT_TRUE(starts_with(g.sample.data, sets));
  }
}

}  // namespace
