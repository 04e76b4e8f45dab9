// What the open costs a host whose stream is a network source: every read
// that does not start where the last one ended is a range request, every
// call crosses the host's stream layer. A counting host notes the calls, the
// jumps, the bytes read more than once and where the reads went, from the
// create to the first sample (every track enabled), on files of the
// writers' own making: the open reads its first tags once, in order, and
// reads the file's end only where the metadata gives no duration, or names
// another file size. Counts, not timings.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "support/corpus.h"
#include "support/realworld.h"

namespace {

using realworld::Bytes;

// A host over the file's bytes that notes every read as the network sees it.
struct CountingHost {
  const Bytes& file;
  std::vector<uint8_t> seen;        // 1 for each byte read once already
  uint64_t next = 0;                // where the last read ended
  uint64_t jumps = 0;               // reads not starting there (the first, at 0, is none)
  uint64_t jumps_to_back_half = 0;  // of them, those to the second half of the file
  uint64_t read_twice = 0;          // bytes read again
  uint64_t farthest = 0;
  testhost::TestHost host;

  explicit CountingHost(const Bytes& bytes)
      : file(bytes),
        seen(bytes.size(), 0),
        host(testhost::TestHost::from_generator(
            bytes.size(), [this](uint64_t offset, uint8_t* out, size_t count) {
              note(offset, count);
              std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(offset), count, out);
            })) {}

  void note(uint64_t offset, size_t count) {
    if (count == 0) return;
    if (offset != next) {
      ++jumps;
      if (offset >= file.size() / 2) ++jumps_to_back_half;
    }
    for (uint64_t i = offset; i < offset + count; ++i) {
      read_twice += seen[i];
      seen[i] = 1;
    }
    next = offset + count;
    farthest = std::max(farthest, next);
  }
  // Every stream call: reads, seeks, tells, sizes and availability checks.
  uint64_t calls() const {
    const testhost::HostCounters& c = host.counters();
    return c.reads + c.seeks + c.tells + c.sizes + c.check_available;
  }
  void restart() {
    host.reset_counters();
    jumps = jumps_to_back_half = read_twice = farthest = 0;
    std::fill(seen.begin(), seen.end(), 0);
  }
};

// The create, every track enabled, the first sample.
FLVParserHandle open_to_first_sample(CountingHost* counting) {
  testhost::TestHost& host = counting->host;
  FLVParserHandle h = nullptr;
  EXPECT_EQ(
      FLVCreateParser2(0, host.stream_ops(), host.mem_ops(), host.buffer_ops(), host.context(), &h),
      FLV_OK);
  uint32_t tracks = 0;
  EXPECT_EQ(FLVGetNumTracks(h, &tracks), FLV_OK);
  for (uint32_t t = 0; t < tracks; ++t) EXPECT_EQ(FLVEnableTrack(h, t, 1), FLV_OK);
  uint32_t track = 0, size = 0, flags = 0;
  uint8_t* buffer = nullptr;
  void* context = nullptr;
  uint64_t time_us = 0, reserved = 0;
  EXPECT_EQ(FLVGetFileNextSample(h, &track, &buffer, &context, &size, &time_us, &reserved, &flags),
            FLV_OK);
  return h;
}

Bytes corpus_file(const std::string& name) {
  return corpus::read_file(corpus::corpus_dir() + "/fixtures/" + name + ".flv");
}

struct Case {
  const char* what;
  Bytes (*load)(const std::string&);
  const char* name;
  bool reads_end;  // no duration in the metadata: the open measures the stream
  // The most the open to the first sample may cost. The bytes read twice
  // are those of the first tags, which the probe reads and the reader reads
  // again from the first tag on.
  uint64_t calls, jumps, read_twice;
};

Bytes fixture(const std::string& name) { return realworld::fixture(name); }

// ffmpeg's files name their duration and size in onMetaData; yamdi's and
// ffmpeg's indexes vouch for the duration, a file without one is checked
// at the first duration query. ffmpeg writing to a pipe names neither.
const Case kCases[] = {
    {"audio and video, duration and size", corpus_file, "h264_baseline_aac_stereo44", false, 47, 2,
     128},
    {"yamdi's index", corpus_file, "h264_index_yamdi", false, 53, 3, 128},
    // The index names the sequence header's or the picture's position: the
    // check reads the second entry's tag to tell which.
    {"ffmpeg's index", fixture, "duration_ffmpeg_indexed", false, 58, 4, 128},
    {"video only", corpus_file, "h264_1080", false, 35, 1, 128},
    {"audio only", corpus_file, "aac_stereo_44100", false, 32, 1, 128},
    {"a patched duration", fixture, "stale_duration", false, 50, 2, 128},
    {"no duration, no size", corpus_file, "h264_piped", true, 62, 4, 128},
};

TEST(OpenHostCost, TheOpenReadsItsFirstTagsOnceAndTheEndOnlyWithoutADuration) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const Bytes file = c.load(c.name);
    ASSERT_FALSE(file.empty());
    CountingHost counting(file);
    FLVParserHandle h = open_to_first_sample(&counting);
    ASSERT_NE(h, nullptr);
    if (c.reads_end) {
      EXPECT_EQ(counting.farthest, file.size());
    } else {
      EXPECT_EQ(counting.jumps_to_back_half, 0u);
    }
    EXPECT_LE(counting.calls(), c.calls);
    EXPECT_LE(counting.jumps, c.jumps);
    EXPECT_LE(counting.read_twice, c.read_twice);
    FLVDeleteParser(h);
  }
}

// The duration a file's metadata states, where no index vouches for it, is
// checked against the stream's end at the first duration query, once.
TEST(OpenHostCost, TheFirstDurationQueryChecksAStatedDurationOnce) {
  const struct {
    const char* what;
    Bytes (*load)(const std::string&);
    const char* name;
    bool checked;    // the query reads the end
    uint64_t jumps;  // the most the check may cost: the end is read in one piece
  } cases[] = {
      {"no index", corpus_file, "h264_baseline_aac_stereo44", true, 1},
      // The duration found wrong, the timeline is walked as well.
      {"a patched duration", fixture, "stale_duration", true, UINT64_MAX},
      {"video only", corpus_file, "h264_1080", true, 1},
      {"yamdi's index", corpus_file, "h264_index_yamdi", false, 0},
      {"ffmpeg's index", fixture, "duration_ffmpeg_indexed", false, 0},
      {"no duration: measured at the open", corpus_file, "h264_piped", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes file = c.load(c.name);
    CountingHost counting(file);
    FLVParserHandle h = open_to_first_sample(&counting);
    ASSERT_NE(h, nullptr);
    counting.restart();
    uint64_t duration_us = 0;
    ASSERT_EQ(FLVGetDuration(h, &duration_us), FLV_OK);
    EXPECT_EQ(counting.farthest == file.size(), c.checked);
    EXPECT_LE(counting.jumps, c.jumps);
    if (!c.checked) {
      EXPECT_EQ(counting.calls(), 0u);
    }
    counting.restart();
    uint64_t again_us = 0;
    ASSERT_EQ(FLVGetDuration(h, &again_us), FLV_OK);
    EXPECT_EQ(again_us, duration_us);
    EXPECT_EQ(counting.calls(), 0u);
    FLVDeleteParser(h);
  }
}

// A video-only file of large pictures whose metadata names its size and
// duration: the check walks back through the last tags' size fields, some
// 16 pictures of 40000 bytes, reading the end in one piece and growing it
// once, where a read per tag would cost a jump per tag.
Bytes large_pictures(uint32_t frames) {
  const Bytes picture = flvtest::nal_payload({Bytes(40000, 0x41)});
  uint64_t size = 0;
  Bytes file;
  for (int pass = 0; pass < 2; ++pass) {  // the size field has a fixed length
    flvtest::FlvWriter w(0x01);
    w.script(flvtest::on_metadata({{"duration", flvtest::amf_number(frames * 0.04)},
                                   {"filesize", flvtest::amf_number(static_cast<double>(size))}}));
    w.avc_header(0, flvtest::avc_config({flvtest::sps_1280x720()}, {flvtest::pps_small()}));
    for (uint32_t i = 0; i < frames; ++i) w.avc_frame(i * 40, i % 25 == 0, picture);
    file = w.finish();
    size = file.size();
  }
  return file;
}

TEST(OpenHostCost, TheCheckReadsTheEndOfLargeTagsInAFewPieces) {
  const Bytes file = large_pictures(60);
  CountingHost counting(file);
  FLVParserHandle h = open_to_first_sample(&counting);
  ASSERT_NE(h, nullptr);
  counting.restart();
  uint64_t duration_us = 0;
  ASSERT_EQ(FLVGetDuration(h, &duration_us), FLV_OK);
  EXPECT_EQ(duration_us, 2'400'000u);  // as stated: the last picture at 2.36 s, and one more
  EXPECT_EQ(counting.farthest, file.size());
  EXPECT_LE(counting.jumps, 2u);
  EXPECT_LE(counting.host.counters().reads, 4u);
  FLVDeleteParser(h);
}

// The check may come at any point of the demux: the reader goes on where it
// stood, with the bytes it had read ahead, and the duration ends as it would
// have had the check run at the open (the samples before it extend it).
TEST(OpenHostCost, ACheckBetweenSamplesChangesNoSampleAndNoDuration) {
  const std::pair<const char*, Bytes> files[] = {
      {"stale_duration", realworld::fixture("stale_duration")},
      {"h264_baseline_aac_stereo44", corpus_file("h264_baseline_aac_stereo44")},
  };
  for (const auto& [name, file] : files) {
    SCOPED_TRACE(name);
    uint64_t reference_us = 0;
    std::vector<flvtest::Sample> reference;
    {
      realworld::Open o(file);
      ASSERT_EQ(o.result, FLV_OK);
      ASSERT_EQ(FLVGetDuration(o.h, &reference_us), FLV_OK);
      reference = o.all();
    }
    ASSERT_GT(reference.size(), 40u);
    for (size_t before : {size_t{1}, size_t{2}, size_t{7}, size_t{40}, reference.size()}) {
      SCOPED_TRACE("the check after " + std::to_string(before) + " samples");
      realworld::Open o(file);
      ASSERT_EQ(o.result, FLV_OK);
      std::vector<flvtest::Sample> got;
      for (size_t i = 0; i < before; ++i) got.push_back(o.next().sample);
      uint64_t duration_us = 0;
      ASSERT_EQ(FLVGetDuration(o.h, &duration_us), FLV_OK);
      EXPECT_GE(duration_us, reference_us);
      for (realworld::Open::Got g = o.next(); g.result == FLV_OK; g = o.next()) {
        got.push_back(g.sample);
      }
      ASSERT_EQ(got.size(), reference.size());
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].track, reference[i].track) << "sample " << i;
        EXPECT_EQ(got[i].time_us, reference[i].time_us) << "sample " << i;
        EXPECT_EQ(got[i].data, reference[i].data) << "sample " << i;
      }
    }
  }
}

}  // namespace
