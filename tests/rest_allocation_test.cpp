// A sample larger than the host's buffer leaves its rest in a pending buffer
// the parser allocates. When that allocation fails, the call returns
// FLV_ERR_NO_MEMORY with nothing delivered (size 0, no flags): the sample is
// dropped whole and the next call starts at the next tag. The sweep fails
// every allocation of a real file's read in turn, in both H.264 forms and
// for plain audio payloads.
//
// Regression: the call used to return the first part (its size set, the
// partial flag on) and leave the stream inside the tag's body, so the host
// held a part whose rest never came and the next call read the body as
// damage.
#include <gtest/gtest.h>

#include <string>

#include "support/corpus.h"
#include "support/sample_reader.h"
#include "test_host.h"

using namespace flvtest;

namespace {

struct Faulted {
  std::vector<Sample> samples;
  std::vector<int32_t> failures;
  int32_t end = FLV_ERR_UNDEFINED;
  size_t dropped_at = SIZE_MAX;  // samples delivered whole before the failing call
  uint32_t failed_size = 0, failed_flags = 0;
  uint64_t allocations = 0;  // during the read
  uint64_t leaked = 0;
  std::string error;
};

// Opens the file, enables both tracks, and reads it with host buffers of
// `grant` bytes, the n-th allocation of the read failing (-1: none).
Faulted read_with_fault(const Bytes& file, uint32_t flags, uint32_t grant, int64_t n) {
  Faulted out;
  auto host = testhost::TestHost::from_memory(file);
  FLVParserHandle p = nullptr;
  EXPECT_EQ(FLVCreateParser2(flags, host.stream_ops(), host.mem_ops(), host.buffer_ops(),
                             host.context(), &p),
            FLV_OK);
  FLVEnableTrack(p, 0, 1);
  FLVEnableTrack(p, 1, 1);
  host.set_buffer_grant(grant);
  host.reset_counters();
  host.fail_alloc_at(n);
  SampleJoiner joiner;
  for (int calls = 0; calls < 1'000'000; ++calls) {
    uint32_t track = 0, size = 0, sample_flags = 0;
    uint8_t* buffer = nullptr;
    void* context = nullptr;
    uint64_t time_us = 0, reserved = 0;
    const int32_t r = FLVGetFileNextSample(p, &track, &buffer, &context, &size, &time_us, &reserved,
                                           &sample_flags);
    if (r == FLV_OK) {
      joiner.add_part(track, buffer, size, time_us, sample_flags);
      continue;
    }
    if (r == FLV_ERR_NO_MEMORY) {
      EXPECT_FALSE(joiner.in_sample()) << "the failure came in the middle of a sample";
      out.dropped_at = joiner.samples().size();
      out.failed_size = size;
      out.failed_flags = sample_flags;
    }
    out.failures.push_back(r);
    if (r == FLV_END_OF_STREAM || out.failures.size() > 10) {
      out.end = r;
      break;
    }
  }
  out.allocations = host.counters().mallocs + host.counters().reallocs;
  out.error = joiner.error();
  out.samples = std::move(joiner.samples());
  EXPECT_EQ(FLVDeleteParser(p), FLV_OK);
  out.leaked = host.live_blocks();
  return out;
}

// The parameter sets of the file's AVC sequence header behind start codes,
// as the start-code form puts them in front of the first frame.
Bytes start_code_sets(const Bytes& file) {
  Bytes sets;
  for (const TagInfo& t : walk_tags(file)) {
    if (t.type != 9 || t.data_size < 6 || file[t.body_pos() + 1] != 0) continue;
    corpus::AvcConfig config;
    if (!corpus::parse_avc_config(Bytes(file.begin() + static_cast<ptrdiff_t>(t.body_pos() + 5),
                                        file.begin() + static_cast<ptrdiff_t>(t.end())),
                                  &config))
      break;
    for (const std::vector<Bytes>* list : {&config.sps, &config.pps})
      for (const Bytes& set : *list) sets = concat({sets, {0, 0, 0, 1}, set});
    break;
  }
  return sets;
}

struct Case {
  const char* fixture;
  uint32_t flags;
  uint32_t grant;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.fixture << (c.flags != 0 ? ", length fields" : ", start codes") << ", grant " << c.grant;
}

class RestAllocation : public testing::TestWithParam<Case> {};

TEST_P(RestAllocation, FailingAllocationDropsOneSampleWholeAndReadingGoesOn) {
  const Case& c = GetParam();
  const Bytes file = corpus::read_file(corpus::corpus_dir() + "/fixtures/" + c.fixture);
  ASSERT_FALSE(file.empty());
  const Faulted reference = read_with_fault(file, c.flags, c.grant, -1);
  ASSERT_EQ(reference.failures, std::vector<int32_t>{FLV_END_OF_STREAM});
  ASSERT_GT(reference.allocations, 10u) << "the buffers are too large to need rests";
  // In start-code form the parameter sets go in front of the first frame
  // delivered: when that frame is dropped they lead the next one.
  const Sample* first_video = nullptr;
  for (const Sample& s : reference.samples)
    if (s.track == 1 && first_video == nullptr) first_video = &s;
  const Bytes sets = start_code_sets(file);

  for (int64_t n = 0; n < static_cast<int64_t>(reference.allocations); ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
    const Faulted got = read_with_fault(file, c.flags, c.grant, n);
    EXPECT_EQ(got.leaked, 0u);
    EXPECT_EQ(got.error, "");
    ASSERT_EQ(got.failures, (std::vector<int32_t>{FLV_ERR_NO_MEMORY, FLV_END_OF_STREAM}));
    EXPECT_EQ(got.failed_size, 0u);
    EXPECT_EQ(got.failed_flags, 0u);
    ASSERT_EQ(got.samples.size() + 1, reference.samples.size());
    const size_t d = got.dropped_at;
    bool sets_moved = first_video != nullptr && (c.flags & FLV_OPEN_NAL_LENGTH) == 0 &&
                      &reference.samples[d] == first_video;
    for (size_t i = 0; i < got.samples.size(); ++i) {
      Sample want = reference.samples[i < d ? i : i + 1];
      if (sets_moved && i >= d && want.track == 1) {
        want.data.insert(want.data.begin(), sets.begin(), sets.end());
        sets_moved = false;
      }
      ASSERT_TRUE(same_sample(got.samples[i], want))
          << "sample " << i << " (dropped " << d << "): " << describe(got.samples[i])
          << ", expected " << describe(want);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RestAllocation,
                         testing::Values(Case{"h264_high_aac_stereo48.flv", FLV_OPEN_NAL_LENGTH,
                                              100},
                                         Case{"h264_high_aac_stereo48.flv", 0, 100},
                                         Case{"mp3_stereo_44100.flv", 0, 64}));

}  // namespace
