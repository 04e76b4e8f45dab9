// The reader takes a small audio tag already held whole at the ring's head
// by a branch of its own, without the walk over the body. That branch must
// hand out exactly what the general path does: every corpus file is read in
// six ways with the branch and again with it turned off (a switch of test
// builds), and every call's answer must be the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "flv_parser.h"
#include "parser_record.h"
#include "support/corpus.h"
#include "test_host.h"

namespace {

enum class Mode { kDefault, kSmallBuffers, kNalLengths, kAfterSeek, kOneTrack, kLive };

struct ModeCase {
  const char* name;
  Mode mode;
};
void PrintTo(const ModeCase& m, std::ostream* os) { *os << m.name; }

const ModeCase kModes[] = {
    {"default", Mode::kDefault},        {"small buffers", Mode::kSmallBuffers},
    {"NAL lengths", Mode::kNalLengths}, {"after a seek", Mode::kAfterSeek},
    {"one track", Mode::kOneTrack},     {"live", Mode::kLive},
};

constexpr uint32_t kSmallGrant = 100;    // bytes per request_buffer in small-buffer mode
constexpr uint64_t kLiveStart = 2048;    // bytes a live stream holds at create
constexpr uint64_t kLivePiece = 777;     // bytes that arrive per FLV_NEED_MORE_DATA
constexpr uint32_t kMaxCalls = 200'000;  // far more than any corpus file needs
constexpr uint32_t kMaxFailures = 64;    // a damaged file's errors, read on past

// What one next-sample call answered.
struct Call {
  int32_t result;
  uint32_t track, size, flags;
  uint64_t time_us, pts;
  uint64_t payload_hash;  // FNV-1a of the bytes handed out

  bool operator==(const Call&) const = default;
};

void PrintTo(const Call& c, std::ostream* os) {
  *os << "{result " << c.result << ", track " << c.track << ", size " << c.size << ", flags "
      << c.flags << ", time " << c.time_us << ", pts " << c.pts << ", hash " << c.payload_hash
      << "}";
}

uint64_t fnv1a(const uint8_t* data, uint32_t size) {
  uint64_t h = 1469598103934665603ull;
  for (uint32_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
  return h;
}

struct Reading {
  int32_t create_result = FLV_ERR_UNDEFINED;
  int32_t seek_result = FLV_ERR_UNDEFINED;
  uint64_t seek_time_us = 0;
  std::vector<Call> calls;
};

Reading read_file(const std::string& path, Mode mode, bool branch_off) {
  Reading reading;
  testhost::TestHost host = testhost::TestHost::from_file(path);
  uint32_t flags = FLV_OPEN_PRESENTATION_TIME;
  if (mode == Mode::kSmallBuffers) host.set_buffer_grant(kSmallGrant);
  if (mode == Mode::kNalLengths) flags |= FLV_OPEN_NAL_LENGTH;
  const bool live = mode == Mode::kLive;
  if (live) {
    host.set_live(true);
    host.set_live_size_at_end(true);  // as a pipe's host does, so that a short stream opens
    host.set_available(kLiveStart);
    flags |= FLV_OPEN_LIVE_BITS;
  }
  FLVParserHandle parser = nullptr;
  reading.create_result = FLVCreateParser2(flags, host.stream_ops(), host.mem_ops(),
                                           host.buffer_ops(), host.context(), &parser);
  // A live open that waits for the first tags is made again once more have
  // arrived, so that the host learns the tracks before it reads.
  while (live && reading.create_result == FLV_NEED_MORE_DATA && host.available() < host.length()) {
    FLVDeleteParser(parser);
    host.grow_available(kLivePiece);
    reading.create_result = FLVCreateParser2(flags, host.stream_ops(), host.mem_ops(),
                                             host.buffer_ops(), host.context(), &parser);
  }
  if (reading.create_result != FLV_OK) {
    FLVDeleteParser(parser);
    return reading;
  }
  parser->test.held_audio_branch_off = branch_off ? 1 : 0;

  uint32_t tracks = 0;
  FLVGetNumTracks(parser, &tracks);
  const uint32_t enabled = mode == Mode::kOneTrack ? std::min(tracks, 1u) : tracks;
  for (uint32_t t = 0; t < enabled; ++t) FLVEnableTrack(parser, t, 1);
  if (mode == Mode::kAfterSeek) {
    uint64_t duration = 0;
    FLVGetDuration(parser, &duration);
    reading.seek_time_us = duration / 2;
    reading.seek_result = FLVSeek(parser, 0, &reading.seek_time_us, FLV_SEEK_AT_OR_BEFORE);
  }

  uint32_t failures = 0;
  for (uint32_t n = 0; n < kMaxCalls; ++n) {
    Call c{};
    uint8_t* buffer = nullptr;
    void* context = nullptr;
    c.result = FLVGetFileNextSample(parser, &c.track, &buffer, &context, &c.size, &c.time_us,
                                    &c.pts, &c.flags);
    if (buffer != nullptr && c.size != 0) c.payload_hash = fnv1a(buffer, c.size);
    reading.calls.push_back(c);
    if (c.result == FLV_OK) continue;
    if (c.result == FLV_END_OF_STREAM) break;
    if (live && c.result == FLV_NEED_MORE_DATA) {
      if (host.available() >= host.length()) break;  // everything arrived and was read
      host.grow_available(kLivePiece);
      continue;
    }
    if (++failures > kMaxFailures) break;
  }
  FLVDeleteParser(parser);
  return reading;
}

std::vector<std::string> corpus_files() {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus::corpus_dir())) {
    if (entry.is_regular_file() && entry.path().extension() == ".flv") {
      files.push_back(entry.path().string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

class HeldAudioBranch : public testing::TestWithParam<ModeCase> {};

TEST_P(HeldAudioBranch, HandsOutWhatTheGeneralPathHandsOut) {
  if (!FLV_TEST_SWITCHES) GTEST_SKIP() << "this build has no test switches";
  const std::vector<std::string> files = corpus_files();
  ASSERT_GT(files.size(), 50u) << "the corpus is missing";
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    const Reading fast = read_file(path, GetParam().mode, false);
    const Reading general = read_file(path, GetParam().mode, true);
    ASSERT_EQ(fast.create_result, general.create_result);
    EXPECT_EQ(fast.seek_result, general.seek_result);
    EXPECT_EQ(fast.seek_time_us, general.seek_time_us);
    ASSERT_EQ(fast.calls.size(), general.calls.size());
    for (size_t i = 0; i < fast.calls.size(); ++i) {
      ASSERT_EQ(fast.calls[i], general.calls[i]) << "call " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryCorpusFile, HeldAudioBranch, testing::ValuesIn(kModes),
                         [](const testing::TestParamInfo<ModeCase>& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

// The corpus holds runs of small audio tags, so that the comparison above
// compares the branch's work and not two runs of the general path.
TEST(HeldAudioBranchCoverage, TheCorpusExercisesTheBranch) {
  if (!FLV_TEST_SWITCHES) GTEST_SKIP() << "this build has no test switches";
  uint32_t files_taking_it = 0;
  for (const std::string& path : corpus_files()) {
    testhost::TestHost host = testhost::TestHost::from_file(path);
    FLVParserHandle parser = nullptr;
    if (FLVCreateParser2(0, host.stream_ops(), host.mem_ops(), host.buffer_ops(), host.context(),
                         &parser) != FLV_OK) {
      FLVDeleteParser(parser);
      continue;
    }
    uint32_t tracks = 0;
    FLVGetNumTracks(parser, &tracks);
    for (uint32_t t = 0; t < tracks; ++t) FLVEnableTrack(parser, t, 1);
    for (uint32_t n = 0; n < kMaxCalls; ++n) {
      uint32_t track = 0, size = 0, flags = 0;
      uint8_t* buffer = nullptr;
      void* context = nullptr;
      uint64_t time_us = 0, pts = 0;
      if (FLVGetFileNextSample(parser, &track, &buffer, &context, &size, &time_us, &pts, &flags) ==
          FLV_END_OF_STREAM) {
        break;
      }
    }
    if (parser->test.held_audio_branch_taken != 0) ++files_taking_it;
    FLVDeleteParser(parser);
  }
  EXPECT_GT(files_taking_it, 10u);
}

}  // namespace
