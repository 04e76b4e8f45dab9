// A host read that fails while the reader walks a tag body: a body header
// (ModEx blocks, the multitrack prefix, a further track's fields) or a
// payload, of the first track or of a further track of a multitrack body.
// The call that meets the failure reports it, and the next calls deliver
// every sample the fault-free run delivers, in order. Before, a failed
// header read left the stream where the read stopped (the last sample of a
// stream was lost as FLV_END_OF_STREAM), and a further track of a
// multitrack body was passed over.
#include <gtest/gtest.h>

#include <string>

#include "support/api_driver.h"
#include "support/corpus.h"

namespace {

using flvtest::ApiOp;
using flvtest::ApiRun;
using flvtest::ApiScript;
using flvtest::Bytes;
using flvtest::HostAct;

struct WalkFixture {
  const char* name;
  const char* file;  // under corpus/enhanced
  uint32_t create_flags;
};

void PrintTo(const WalkFixture& f, std::ostream* os) { *os << f.name; }

const WalkFixture kFixtures[] = {
    {"multitrack_many_codecs", "mt_many_codecs.flv", FLV_OPEN_NAL_LENGTH},
    {"multitrack_many_aac", "mt_many_aac.flv", 0},
    {"multitrack_spread", "mt_spread_mixed.flv", 0},
    {"modex_nano_offsets", "hevc_nano.flv", 0},
};

class BodyWalkFault : public testing::TestWithParam<WalkFixture> {};

TEST_P(BodyWalkFault, TheNextCallsDeliverEverySample) {
  const Bytes stream = corpus::read_file(corpus::corpus_dir() + "/enhanced/" + GetParam().file);
  ASSERT_FALSE(stream.empty()) << GetParam().file;
  ApiScript plain;
  plain.create_flags = GetParam().create_flags;
  plain.steps = {{ApiOp::kFeed, 0, 0}};  // every sample, going on after failures
  const ApiRun clean = flvtest::run_api_script(stream, plain);
  ASSERT_EQ(clean.failure, "");
  ASSERT_EQ(clean.create_result, FLV_OK);
  ASSERT_FALSE(clean.samples.empty());
  size_t failures_met = 0;
  for (uint64_t k = 0; k < clean.reads; ++k) {
    ApiScript s = plain;
    s.host_events = {{HostAct::kReadFails, static_cast<uint16_t>(k), 0}};
    const ApiRun run = flvtest::run_api_script(stream, s);
    const std::string at = "read " + std::to_string(k) + " failing";
    ASSERT_EQ(run.failure, "") << at;
    if (run.create_result != FLV_OK) continue;  // the open's own reads fail the create
    for (int32_t r : run.feed_failures) {
      if (r != FLV_END_OF_STREAM) ++failures_met;
    }
    ASSERT_EQ(run.samples.size(), clean.samples.size()) << at;
    for (size_t i = 0; i < clean.samples.size(); ++i) {
      ASSERT_EQ(run.samples[i], clean.samples[i]) << at << ", sample " << i;
    }
  }
  EXPECT_GT(failures_met, 0u) << "no failing read reached a sample call";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, BodyWalkFault, testing::ValuesIn(kFixtures),
                         [](const testing::TestParamInfo<WalkFixture>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
