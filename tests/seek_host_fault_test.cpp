// A host that fails one read or one seek while FLVSeek or a keyframe step
// searches the stream. The call either answers as it does without the
// fault, or returns the host's failure with the time untouched; the same
// call made again then lands where the fault-free run lands, and the samples
// after it are the fault-free ones. Before, a failed read ended a search as
// the stream's end would: the seek answered FLV_OK at another keyframe or
// at 0, and a step back answered FLV_START_OF_STREAM.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/api_driver.h"
#include "support/corpus.h"
#include "support/handmade_streams.h"

namespace {

using flvtest::ApiCall;
using flvtest::ApiOp;
using flvtest::ApiRun;
using flvtest::ApiScript;
using flvtest::ApiStep;
using flvtest::Bytes;
using flvtest::HostAct;

struct SeekFixture {
  const char* name;
  const char* handmade;  // a stream of the handmade catalogue, or
  const char* corpus;    // a file under corpus/
};

void PrintTo(const SeekFixture& f, std::ostream* os) { *os << f.name; }

const SeekFixture kFixtures[] = {
    {"aac_avc_indexed", "aac_avc_indexed", nullptr},
    {"mp3_h263_without_index", "mp3_h263_plain", nullptr},
    {"vp6_video_only", "vp6_video_only", nullptr},
    {"h264_index_yamdi", nullptr, "fixtures/h264_index_yamdi.flv"},
    {"h264_without_index", nullptr, "fixtures/h264_index_none.flv"},
    {"enhanced_multitrack", nullptr, "enhanced/mt_spread_mixed.flv"},
    // A configuration that changes where the seeks land, an index that names
    // only some keyframes, and an audio-only index.
    {"joined_avc_sizes", nullptr, "realworld/joined_avc_sizes.flv"},
    {"gst_partial_index", nullptr, "realworld/gst_partial_index_12.flv"},
    {"aac_index_flvmeta", nullptr, "fixtures/aac_index_flvmeta.flv"},
};

Bytes load(const SeekFixture& f) {
  if (f.handmade != nullptr) return flvtest::handmade_stream(f.handmade);
  return corpus::read_file(corpus::corpus_dir() + "/" + f.corpus);
}

// The call under test, after a few samples read from the start.
struct Operation {
  const char* name;
  ApiStep step;
  std::vector<ApiStep> before;  // steps that bring the stream to where the call starts
};

const Operation kOperations[] = {
    {"seek_at_or_before", {ApiOp::kSeek, 0, 150}, {}},
    {"seek_forward", {ApiOp::kSeek, 1, 90}, {}},
    {"seek_nearest", {ApiOp::kSeek, 2, 210}, {}},
    {"step_forward", {ApiOp::kSync, 1, 0}, {}},
    {"step_back", {ApiOp::kSync, 0, 0}, {{ApiOp::kSeek, 0, 250}, {ApiOp::kNext, 0, 0}}},
};

ApiScript script_with(const Operation& op, int repeats) {
  ApiScript s;
  s.steps = {{ApiOp::kNext, 1, 0}};
  s.steps.insert(s.steps.end(), op.before.begin(), op.before.end());
  for (int i = 0; i < repeats; ++i) s.steps.push_back(op.step);
  s.steps.push_back({ApiOp::kNext, 2, 0});  // the samples after the landing
  return s;
}

// The host calls of one kind the run made up to its end.
uint64_t host_calls(const ApiRun& run, bool seeks) { return seeks ? run.seeks : run.reads; }

std::string describe(const ApiCall& c) {
  return "result " + std::to_string(c.result) + ", answer " + std::to_string(c.answer);
}

bool reported_as_success(int32_t r) {
  return r == FLV_OK || r == FLV_END_OF_STREAM || r == FLV_START_OF_STREAM;
}

struct FaultKind {
  const char* name;
  HostAct act;
  bool seeks;  // counts seek calls, else read calls
};

const FaultKind kFaults[] = {
    {"failed_read", HostAct::kReadFails, false},
    {"read_of_a_few_bytes", HostAct::kReadShort, false},
    {"failed_seek", HostAct::kSeekFails, true},
    {"seek_that_moves_and_fails", HostAct::kSeekFailsMoved, true},
};

class SeekHostFault : public testing::TestWithParam<SeekFixture> {};

TEST_P(SeekHostFault, AFailedHostCallFailsTheCallOrChangesNothing) {
  const Bytes stream = load(GetParam());
  ASSERT_FALSE(stream.empty()) << GetParam().name;
  size_t failures_met = 0;
  for (const Operation& op : kOperations) {
    const ApiScript clean_script = script_with(op, 1);
    const ApiRun clean = flvtest::run_api_script(stream, clean_script);
    ASSERT_EQ(clean.failure, "") << op.name;
    ASSERT_EQ(clean.create_result, FLV_OK) << op.name;
    // The calls before the one under test, and its host calls.
    ApiScript prefix = clean_script;
    prefix.steps.resize(prefix.steps.size() - 2);
    const ApiRun before = flvtest::run_api_script(stream, prefix);
    prefix.steps.push_back(op.step);
    const ApiRun through = flvtest::run_api_script(stream, prefix);
    const size_t at = before.calls.size();
    ASSERT_EQ(through.calls.size(), at + 1) << op.name;
    for (const FaultKind& fault : kFaults) {
      for (uint64_t k = host_calls(before, fault.seeks); k < host_calls(through, fault.seeks);
           ++k) {
        const std::string where =
            std::string(op.name) + ", " + fault.name + " at host call " + std::to_string(k);
        ApiScript s = clean_script;
        s.host_events = {{fault.act, static_cast<uint16_t>(k), static_cast<uint8_t>(k % 5)}};
        const ApiRun run = flvtest::run_api_script(stream, s);
        ASSERT_EQ(run.failure, "") << where;
        ASSERT_GT(run.calls.size(), at) << where;
        const ApiCall& got = run.calls[at];
        if (reported_as_success(got.result)) {
          // Success: as without the fault, and so is everything after it.
          ASSERT_EQ(run.calls.size(), clean.calls.size()) << where;
          for (size_t i = at; i < clean.calls.size(); ++i) {
            EXPECT_EQ(run.calls[i].result, clean.calls[i].result) << where << ", call " << i;
            EXPECT_EQ(run.calls[i].answer, clean.calls[i].answer)
                << where << ", call " << i << ": " << describe(run.calls[i]) << ", expected "
                << describe(clean.calls[i]);
          }
          continue;
        }
        ++failures_met;
        // The host's failure: made again, the call answers as without it.
        ApiScript again = script_with(op, 2);
        again.host_events = s.host_events;
        const ApiRun retried = flvtest::run_api_script(stream, again);
        ASSERT_EQ(retried.failure, "") << where;
        ASSERT_EQ(retried.calls.size(), clean.calls.size() + 1) << where;
        EXPECT_EQ(retried.calls[at].result, got.result) << where;
        for (size_t i = at; i < clean.calls.size(); ++i) {
          const ApiCall& r = retried.calls[i + 1];
          EXPECT_EQ(r.result, clean.calls[i].result) << where << ", again, call " << i;
          EXPECT_EQ(r.answer, clean.calls[i].answer)
              << where << ", again, call " << i << ": " << describe(r) << ", expected "
              << describe(clean.calls[i]);
        }
      }
    }
  }
  EXPECT_GT(failures_met, 0u) << "no fault made a seek or a step fail";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SeekHostFault, testing::ValuesIn(kFixtures),
                         [](const testing::TestParamInfo<SeekFixture>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
