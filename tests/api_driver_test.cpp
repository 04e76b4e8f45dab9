// The whole-API driver of the fuzz target: its script trailer, the
// handmade streams under every seed script, and the committed seed corpus
// replayed in the ordinary test build.
#include "support/api_driver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "support/handmade_streams.h"

namespace {

using flvtest::ApiFault;
using flvtest::ApiOp;
using flvtest::ApiScript;
using flvtest::ApiStep;
using flvtest::Bytes;

bool same_steps(const std::vector<ApiStep>& a, const std::vector<ApiStep>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].op != b[i].op || a[i].arg != b[i].arg || a[i].value != b[i].value) return false;
  return true;
}

TEST(ApiScript, EverySeedScriptDecodesToItself) {
  const Bytes stream = flvtest::handmade_stream("mp3_h263_plain");
  for (const auto& [name, script] : flvtest::seed_scripts()) {
    const Bytes input = flvtest::encode_api_input(stream, script);
    size_t stream_size = 0;
    const ApiScript back = flvtest::decode_api_input(input.data(), input.size(), &stream_size);
    EXPECT_EQ(stream_size, stream.size()) << name;
    EXPECT_EQ(back.create_flags, script.create_flags) << name;
    EXPECT_EQ(back.use_create_v1, script.use_create_v1) << name;
    EXPECT_EQ(back.host_live, script.host_live) << name;
    EXPECT_EQ(back.host_null_buffers, script.host_null_buffers) << name;
    EXPECT_EQ(back.tracks_disabled, script.tracks_disabled) << name;
    EXPECT_EQ(back.differential, script.differential) << name;
    EXPECT_EQ(back.fault, script.fault) << name;
    EXPECT_EQ(back.fault_deliver, script.fault_deliver) << name;
    EXPECT_EQ(back.fault_index, script.fault_index) << name;
    EXPECT_EQ(back.buffer_grant, script.buffer_grant) << name;
    EXPECT_EQ(back.unavailable_pattern, script.unavailable_pattern) << name;
    EXPECT_EQ(back.live_available, script.live_available) << name;
    EXPECT_TRUE(same_steps(back.steps, script.steps)) << name;
  }
}

TEST(ApiScript, EveryInputDecodes) {
  struct Case {
    const char* what;
    Bytes input;
    size_t stream_size;
  };
  const Case cases[] = {
      {"empty input", {}, 0},
      {"a lone length byte", {7}, 0},
      {"a trailer longer than the input", {1, 2, 3, 200}, 0},
      {"no trailer", {'F', 'L', 'V', 0}, 3},
      {"a step cut inside its value", {9, 9, 0, 0, 0, 0, 0, 0, 0, 0, 2, 10}, 1},
  };
  for (const Case& c : cases) {
    size_t stream_size = 99;
    const ApiScript s = flvtest::decode_api_input(c.input.data(), c.input.size(), &stream_size);
    EXPECT_EQ(stream_size, c.stream_size) << c.what;
    EXPECT_LE(s.steps.size(), c.input.size()) << c.what;
  }
}

TEST(ApiDriver, EveryHandmadeStreamPassesEverySeedScript) {
  for (const flvtest::HandmadeStream& stream : flvtest::handmade_streams())
    for (const auto& [name, script] : flvtest::seed_scripts()) {
      const flvtest::ApiRun run = flvtest::run_api_script(stream.bytes, script);
      EXPECT_EQ(run.failure, "") << stream.name << " with " << name;
    }
}

// Parts put together equal whole samples, and a live host that has every
// byte reads the same samples as the file.
TEST(ApiDriver, EveryHandmadeStreamReadsTheSameInPartsAndLive) {
  for (const flvtest::HandmadeStream& stream : flvtest::handmade_streams())
    for (uint16_t grant : {1, 16, 100, 1000})
      for (uint32_t flags : {0u, FLV_OPEN_NAL_LENGTH}) {
        ApiScript s;
        s.buffer_grant = grant;
        s.create_flags = flags;
        EXPECT_EQ(
            flvtest::run_api_differential(stream.bytes, s, stream.name != "damaged_between_tags"),
            "")
            << stream.name << ", grant " << grant << ", flags " << flags;
      }
}

TEST(ApiDriver, EveryCorpusFixtureReadsTheSameInPartsAndLive) {
  const std::vector<corpus::Fixture> fixtures = corpus::load_manifest();
  ASSERT_FALSE(fixtures.empty());
  for (const corpus::Fixture& f : fixtures) {
    const Bytes stream = corpus::read_file(f.path);
    ASSERT_FALSE(stream.empty()) << f.path;
    for (uint32_t flags : {0u, FLV_OPEN_NAL_LENGTH}) {
      ApiScript s;
      s.buffer_grant = 300;
      s.create_flags = flags;
      EXPECT_EQ(flvtest::run_api_differential(stream, s, true), "")
          << f.name << ", flags " << flags;
    }
  }
}

// The same bytes as a file and as a live stream arriving in pieces whose end
// is reported deliver the same samples: every handmade stream and every
// fixture, each also with bytes changed in tag headers and bodies.
TEST(ApiDriver, DamagedStreamsReadTheSameAsAFileAndAsALiveStreamThatEnds) {
  std::vector<std::pair<std::string, Bytes>> streams;
  for (const flvtest::HandmadeStream& s : flvtest::handmade_streams())
    streams.emplace_back(s.name, s.bytes);
  for (const corpus::Fixture& f : corpus::load_manifest())
    streams.emplace_back(f.name, corpus::read_file(f.path));
  ASSERT_GT(streams.size(), 20u);
  uint32_t seed = 1;
  for (const auto& [name, bytes] : streams) {
    for (int variant = 0; variant < 6; ++variant) {
      Bytes damaged = bytes;
      std::string what = "undamaged";
      if (variant > 0 && damaged.size() > 32) {
        seed = seed * 1103515245u + 12345u;
        const size_t at = 13 + (seed >> 8) % (damaged.size() - 13);
        damaged[at] = static_cast<uint8_t>(damaged[at] ^ (seed >> 3 | 1));
        what = "byte changed at " + std::to_string(at);
      }
      const uint32_t piece = variant % 2 == 0 ? 1 : 1 + (seed >> 4) % 700;
      EXPECT_EQ(flvtest::run_api_live_differential(
                    damaged, variant % 3 == 0 ? FLV_OPEN_NAL_LENGTH : 0, piece),
                "")
          << name << ", " << what << ", " << piece << "-byte pieces";
    }
  }
}

// The host's open fails: the create reports it and delete still returns the
// record.
TEST(ApiDriver, FailingHostOpenLeavesNothingBehind) {
  ApiScript s;
  s.fault = ApiFault::kOpen;
  const flvtest::ApiRun run =
      flvtest::run_api_script(flvtest::handmade_stream("aac_avc_indexed"), s);
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(run.create_result, FLV_ERR_OPEN_FAILED);
}

// A whole play-through reads each sample once, in file order, and the
// delivered bytes are the ones the seek back to zero delivers again (in
// NAL-length mode: start codes put the parameter sets in front of the first
// frame only once in a record's life).
TEST(ApiDriver, ZeroSeekDeliversTheSameSamplesAgain) {
  ApiScript s;
  s.create_flags = FLV_OPEN_NAL_LENGTH;
  s.steps = {{ApiOp::kDrain, 0, 0}, {ApiOp::kSeek, 8, 0}, {ApiOp::kDrain, 0, 0}};
  const flvtest::ApiRun run =
      flvtest::run_api_script(flvtest::handmade_stream("aac_avc_indexed"), s);
  ASSERT_EQ(run.failure, "");
  ASSERT_EQ(run.samples.size() % 2, 0u);
  const size_t half = run.samples.size() / 2;
  ASSERT_GT(half, 0u);
  for (size_t i = 0; i < half; ++i) EXPECT_EQ(run.samples[i], run.samples[half + i]) << i;
}

// The host script oracle over the handmade streams: one host event of each
// kind at each of the first calls of its callback, in a play-through with
// seeks and keyframe steps. A host fault is never reported as success with
// less: up to the first call the fault made fail, every answer is the one
// given without it.
TEST(ApiDriver, HostFaultsAreNeverSuccessWithLess) {
  ApiScript base = flvtest::seed_scripts()[0].second;
  for (const flvtest::HandmadeStream& stream : flvtest::handmade_streams()) {
    for (uint8_t act = 0; act < flvtest::kHostActs; ++act) {
      for (uint16_t index = 0; index < 16; ++index) {
        ApiScript s = base;
        s.host_events = {
            {static_cast<flvtest::HostAct>(act), index, static_cast<uint8_t>(index % 7)}};
        const Bytes input = flvtest::encode_api_input(stream.bytes, s);
        const flvtest::ApiRun run = flvtest::run_api_input(input.data(), input.size());
        EXPECT_EQ(run.failure, "") << stream.name << ", act " << int{act} << " at call " << index;
      }
    }
  }
}

// The committed seeds of the whole-API target, replayed: a regression run of
// the fuzz corpus in every build, the sanitizer build included.
TEST(ApiDriver, SeedCorpusRunsClean) {
  const std::filesystem::path dir =
      std::filesystem::path(corpus::corpus_dir()) / ".." / "fuzz" / "seeds" / "fuzz_api";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const Bytes input = corpus::read_file(entry.path().string());
    const flvtest::ApiRun run = flvtest::run_api_input(input.data(), input.size());
    EXPECT_EQ(run.failure, "") << entry.path().filename();
    ++count;
  }
  EXPECT_GT(count, 0u);
}

}  // namespace
