// The host-cost oracle of the whole-API driver: the bound the public header
// states for one call, a scan that reads the way the resynchronising scan
// once did breaks it, and the library's own calls keep within it over the
// corpus files under every seed script.
#include "support/host_cost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "flv_parser.h"
#include "support/api_driver.h"
#include "support/corpus.h"
#include "support/flv_writer.h"
#include "test_host.h"

namespace {

using flvtest::ApiOp;
using flvtest::ApiScript;
using flvtest::Bytes;
using flvtest::HostCost;

constexpr uint32_t kLargeFrameMs = 5000;

// 10 s of 25 fps AVC and AAC with a duration and no index; the keyframe at
// 5 s is one NAL unit of frame_bytes of 0x09, every byte of which may be
// taken for the type of a video tag.
Bytes large_frame_stream(uint32_t frame_bytes) {
  flvtest::FlvWriter w(0x05);
  w.script(flvtest::on_metadata({{"duration", flvtest::amf_number(10)}}));
  w.avc_header(0, flvtest::avc_config({flvtest::sps_1280x720()}, {flvtest::pps_small()}));
  w.aac_header(0, flvtest::aac_config(2, 3, 2));
  for (uint32_t ms = 0; ms < 10000; ms += 20) {
    if (ms % 40 == 0) {
      const bool key = ms % 1000 == 0;
      Bytes unit = ms == kLargeFrameMs ? Bytes(frame_bytes, 0x09) : Bytes(key ? 400 : 100, 0x5A);
      unit[0] = key ? 0x65 : 0x41;
      w.avc_frame(ms, key, flvtest::nal_payload({unit}));
    }
    w.aac_frame(ms, Bytes(50, 0x21));
  }
  return w.finish();
}

// The scan of before, straight from the host: at every candidate byte (in a
// frame of 0x09 bytes, every byte), a seek there and a read of the 26-byte
// window that a candidate's tag header and size field need.
void window_scan_from_the_host(testhost::TestHost& host, void* file, uint64_t from, uint64_t to) {
  const FLVStreamOps& ops = *host.stream_ops();
  uint8_t window[26];
  for (uint64_t at = from; at < to; ++at) {
    if (ops.seek(file, static_cast<int64_t>(at), 0, host.context()) != 0) return;
    if (ops.read(file, window, sizeof window, host.context()) <= 0) return;
  }
}

HostCost cost_of(const testhost::HostCounters& c) {
  HostCost cost;
  cost.reads = c.reads;
  cost.seeks = c.seeks;
  cost.tells = c.tells;
  cost.sizes = c.sizes;
  cost.checks = c.check_available;
  cost.bytes = c.bytes_read;
  return cost;
}

TEST(HostCost, TheBoundIsTheOneThePublicHeaderStates) {
  struct Case {
    uint64_t n, bytes, calls;
  };
  const Case cases[] = {
      {0, 65536, 1024},
      {4096, 8 * 4096 + 65536, 4096 / 4 + 1024},
      {16800000, 8 * 16800000ull + 65536, 16800000 / 4 + 1024},
  };
  for (const Case& c : cases) {
    const flvtest::HostCostBound b = flvtest::host_cost_bound(c.n);
    EXPECT_EQ(b.bytes, c.bytes) << c.n;
    EXPECT_EQ(b.calls, c.calls) << c.n;
    HostCost at_bound;
    at_bound.bytes = c.bytes;
    at_bound.reads = c.calls;
    EXPECT_EQ(flvtest::check_host_cost(at_bound, c.n, 0, "FLVSeek"), "") << c.n;
    HostCost beyond = at_bound;
    ++beyond.bytes;
    EXPECT_NE(flvtest::check_host_cost(beyond, c.n, 0, "FLVSeek"), "") << c.n;
    beyond = at_bound;
    ++beyond.checks;
    EXPECT_NE(flvtest::check_host_cost(beyond, c.n, 0, "FLVSeek"), "") << c.n;
  }
}

// One seek without an index through a large frame of 0x09 bytes: the
// library's seek keeps within the bound; a scan through the frame that reads
// its window from the host at every byte, as the seek's scan once did (12.6
// million host reads in a 16.8 MB file), breaks it, and the oracle names the
// call, its bytes and its host calls.
TEST(HostCost, AWindowReadAtEveryByteOfALargeFrameBreaksTheBound) {
  constexpr uint32_t kFrameBytes = 1u << 20;
  const Bytes stream = large_frame_stream(kFrameBytes);

  ApiScript seek;
  seek.steps = {{ApiOp::kSeek, FLV_SEEK_AT_OR_BEFORE, kLargeFrameMs / 10 - 200},
                {ApiOp::kSeek, FLV_SEEK_AT_OR_BEFORE, kLargeFrameMs / 10},
                {ApiOp::kNext, 1, 0}};
  const flvtest::ApiRun run = flvtest::run_api_script(stream, seek);
  ASSERT_EQ(run.failure, "");
  size_t seeks = 0;
  for (const flvtest::ApiCallCost& c : run.call_costs) {
    EXPECT_EQ(flvtest::check_host_cost(c.cost, stream.size(), 0, c.entry), "");
    if (std::string(c.entry) != "FLVSeek") continue;
    ++seeks;
    EXPECT_LT(c.cost.calls(), 1000u);
  }
  EXPECT_EQ(seeks, 2u);

  testhost::TestHost host = testhost::TestHost::from_memory(stream);
  void* file = host.stream_ops()->open(nullptr, "rb", host.context());
  ASSERT_NE(file, nullptr);
  const Bytes run_of_09(64, 0x09);
  const uint64_t frame = static_cast<uint64_t>(
      std::search(stream.begin(), stream.end(), run_of_09.begin(), run_of_09.end()) -
      stream.begin());
  ASSERT_LT(frame, stream.size());
  window_scan_from_the_host(host, file, frame, frame + kFrameBytes);
  const HostCost old_scan = cost_of(host.counters());
  host.stream_ops()->close(file, host.context());
  EXPECT_GT(old_scan.bytes, flvtest::host_cost_bound(stream.size()).bytes);
  EXPECT_GT(old_scan.calls(), flvtest::host_cost_bound(stream.size()).calls);
  const std::string verdict = flvtest::check_host_cost(old_scan, stream.size(), 3, "FLVSeek");
  EXPECT_EQ(verdict.rfind("host cost: call 3 (FLVSeek) read " + std::to_string(old_scan.bytes) +
                              " bytes in " + std::to_string(old_scan.calls()) + " host calls",
                          0),
            0u)
      << verdict;
}

// Every file of the corpus (tool-made fixtures, real-world files, Enhanced
// FLV) under every seed script and read to its end: each call keeps within
// the bound, and the driver reports no host cost.
TEST(HostCost, EveryCorpusFileKeepsWithinTheBoundUnderEverySeedScript) {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  for (const char* dir : {"fixtures", "realworld", "enhanced"})
    for (const auto& e : fs::recursive_directory_iterator(fs::path(corpus::corpus_dir()) / dir))
      if (e.path().extension() == ".flv") files.push_back(e.path().string());
  ASSERT_GT(files.size(), 60u);
  std::vector<std::pair<std::string, ApiScript>> scripts = flvtest::seed_scripts();
  ApiScript feed;
  feed.steps = {{ApiOp::kFeed, 0, 0}};
  scripts.emplace_back("read to the end", feed);
  for (const std::string& f : files) {
    const Bytes stream = corpus::read_file(f);
    for (const auto& [name, script] : scripts) {
      const flvtest::ApiRun run = flvtest::run_api_script(stream, script);
      EXPECT_EQ(run.failure.find("host cost"), std::string::npos) << f << " with " << name;
      HostCost sum;
      for (size_t i = 0; i < run.call_costs.size(); ++i) {
        const flvtest::ApiCallCost& c = run.call_costs[i];
        EXPECT_EQ(flvtest::check_host_cost(c.cost, c.stream_bytes, i, c.entry), "")
            << f << " with " << name;
        sum += c.cost;
      }
      EXPECT_EQ(sum.bytes, run.cost.bytes);
      EXPECT_EQ(sum.calls(), run.cost.calls());
    }
  }
}

}  // namespace
