// A host that fails while the reader takes a configuration tag in the middle
// of the stream: an allocation for the new configuration, or a read of its
// payload. The call that meets the failure reports it, and the reader keeps
// its place: the next calls take the tag again, deliver every sample the
// fault-free run delivers and leave the tracks as it leaves them. Before,
// the failure was absorbed: the call went on with the next tag and the
// track kept its old configuration for the rest of the stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/api_driver.h"
#include "support/flv_writer.h"
#include "support/record_reader.h"

namespace {

using flvtest::ApiOp;
using flvtest::ApiRun;
using flvtest::ApiScript;
using flvtest::Bytes;
using flvtest::FlvWriter;
using flvtest::HostAct;

// AVC and AAC whose configurations both change half-way, large enough (a
// frame of 600 bytes) that tags are read in several host reads.
Bytes changing_stream() {
  const Bytes sps368 = {0x67, 0x42, 0xC0, 0x1F, 0xDA, 0x02, 0x80, 0xBE, 0x40};
  FlvWriter w(0x05);
  w.aac_header(0, flvtest::aac_config(2, 4, 2));
  w.avc_header(0, flvtest::avc_config({flvtest::sps_1280x720()}, {flvtest::pps_small()}));
  for (uint32_t t = 0; t < 400; t += 40) {
    if (t == 200) {
      w.aac_header(t, flvtest::aac_config(2, 7, 1));
      w.avc_header(t, flvtest::avc_config({sps368}, {flvtest::pps_small()}));
    }
    w.avc_frame(
        t, t % 200 == 0,
        flvtest::nal_payload({flvtest::payload(t % 200 == 0 ? 600 : 60, static_cast<uint8_t>(t))}));
    w.aac_frame(t + 10, flvtest::payload(20, static_cast<uint8_t>(t + 1)));
  }
  w.aac_frame(400, flvtest::payload(3, 9));  // a last tag of fewer bytes than a unit
  return w.finish();
}

// Every sample, one call at a time, going on after failures, then the
// queries of both tracks and the stream information.
ApiScript reading(uint32_t create_flags) {
  ApiScript s;
  s.create_flags = create_flags;
  s.steps = {{ApiOp::kNext, 15, 0},
             {ApiOp::kQueries, 0, 0},
             {ApiOp::kQueries, 1, 0},
             {ApiOp::kInfo, 0, 0}};
  return s;
}

struct FaultCase {
  const char* name;
  HostAct act;
  uint32_t create_flags;
  bool short_before = false;
};

const FaultCase kCases[] = {
    {"allocation_start_codes", HostAct::kAllocFails, 0},
    {"allocation_nal_length", HostAct::kAllocFails, FLV_OPEN_NAL_LENGTH},
    {"read_start_codes", HostAct::kReadFails, 0},
    {"read_nal_length", HostAct::kReadFails, FLV_OPEN_NAL_LENGTH},
    {"read_after_a_unit", HostAct::kReadFails, 0, true},
};

class ConfigTagFault : public testing::TestWithParam<FaultCase> {};

TEST_P(ConfigTagFault, TheTagIsTakenAgainAndNothingIsLost) {
  const Bytes stream = changing_stream();
  const ApiScript plain = reading(GetParam().create_flags);
  const ApiRun clean = flvtest::run_api_script(stream, plain);
  ASSERT_EQ(clean.failure, "");
  ASSERT_EQ(clean.create_result, FLV_OK);
  const uint64_t calls = GetParam().act == HostAct::kAllocFails ? clean.allocs : clean.reads;
  size_t failed_runs = 0;
  const uint64_t variants = GetParam().short_before ? 16 : 1;
  for (uint64_t v = 0; v < calls * variants; ++v) {
    const uint64_t k = v / variants;
    ApiScript s = plain;
    s.host_events = {{GetParam().act, static_cast<uint16_t>(k), 0}};
    // A read that delivers a few bytes (a unit's, a body header's), then the
    // failing one.
    if (GetParam().short_before) {
      s.host_events = {
          {HostAct::kReadShort, static_cast<uint16_t>(k), static_cast<uint8_t>(v % variants)},
          {GetParam().act, static_cast<uint16_t>(k + 1), 0}};
    }
    const ApiRun run = flvtest::run_api_script(stream, s);
    const std::string at =
        "fault at host call " + std::to_string(k) + ", variant " + std::to_string(v % variants);
    ASSERT_EQ(run.failure, "") << at;
    if (run.create_result != FLV_OK) continue;  // the open's own faults fail the create
    // A call that reported the failure is the only difference: the samples
    // and the tracks' answers after the stream are those of the clean run.
    // An allocation that fails for a sample's rest drops that sample, as
    // that call reports: the run is then not compared.
    for (int32_t r : run.results) {
      if (r != FLV_OK && r != FLV_END_OF_STREAM) ++failed_runs;
    }
    if (GetParam().act == HostAct::kAllocFails && run.samples.size() != clean.samples.size()) {
      continue;
    }
    ASSERT_EQ(run.samples.size(), clean.samples.size()) << at;
    for (size_t i = 0; i < clean.samples.size(); ++i)
      ASSERT_EQ(run.samples[i], clean.samples[i]) << at << ", sample " << i;
    ASSERT_GE(run.calls.size(), 3u) << at;
    for (size_t i = 1; i <= 3; ++i) {
      const flvtest::ApiCall& got = run.calls[run.calls.size() - i];
      if (got.faulted && got.result != FLV_OK) continue;  // the fault met that call
      EXPECT_EQ(got.answer, clean.calls[clean.calls.size() - i].answer)
          << at << ": the tracks' answers after the stream";
    }
  }
  EXPECT_GT(failed_runs, 0u) << "no fault reached a sample call";
}

INSTANTIATE_TEST_SUITE_P(Faults, ConfigTagFault, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<FaultCase>& i) { return i.param.name; });

}  // namespace
