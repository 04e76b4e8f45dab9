// What a seek with a keyframe index costs a host that serves the stream over
// a network, where each read that does not start where the one before it
// ended (a jump) is a request of its own: the reads a seek and its first
// sample make, as a host serving byte ranges sees them, over files that
// yamdi, flvmeta and ffmpeg indexed. Where the seek lands comes from
// ffprobe's packet listing (the keyframe tags and their positions).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "flv_parser.h"
#include "support/corpus.h"
#include "support/realworld.h"
#include "test_host.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kVideo = 1;
constexpr uint64_t kLookBackBytes = 512 * 1024;  // the bound of the configuration's look-back

struct Read {
  uint64_t offset;
  uint64_t count;
};

// A host over the file's bytes that logs every read while logging is on.
struct LoggingHost {
  std::vector<Read> reads;
  bool logging = false;
  testhost::TestHost host;
  explicit LoggingHost(const Bytes& file)
      : host(testhost::TestHost::from_generator(
            file.size(), [this, &file](uint64_t offset, uint8_t* out, size_t count) {
              std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(offset), count, out);
              if (logging) reads.push_back({offset, count});
            })) {}
};

// ffprobe's video keyframes: time (dts) and the position of the unit in
// front of the tag header (the size field of the tag before).
struct Keyframe {
  uint64_t time_ms;
  uint64_t unit_pos;
};

std::vector<Keyframe> keyframes(const std::string& listing) {
  std::vector<Keyframe> out;
  // stream_index,codec_type,dts,pts,size,pos,flags,md5
  for (const auto& row : realworld::csv(listing)) {
    if (row.size() >= 7 && row[1] == "video" && row[6].front() == 'K') {
      out.push_back({std::stoull(row[2]), std::stoull(row[5]) - 4});
    }
  }
  return out;
}

struct Cost {
  uint32_t jumps = 0;
  uint64_t calls = 0;
  uint64_t bytes_before = 0;  // read before the landing unit
  uint32_t reads_before = 0;
  bool forward_from_landing = true;  // the seek's reads from the landing on follow each other
};

// The reads of the seek (seek_reads of them) and then of its first sample.
Cost cost_of(const std::vector<Read>& reads, size_t seek_reads, uint64_t calls, uint64_t landing,
             uint64_t last_end) {
  Cost c;
  c.calls = calls;
  uint64_t end = last_end;
  bool in_run = false;  // the seek's reads at or after the landing so far follow each other
  uint64_t run_end = 0;
  for (size_t i = 0; i < reads.size(); ++i) {
    const Read& r = reads[i];
    if (r.offset != end) ++c.jumps;
    end = r.offset + r.count;
    if (r.offset < landing) {
      c.bytes_before += std::min(r.count, landing - r.offset);
      ++c.reads_before;
    }
    if (i < seek_reads && r.offset >= landing) {
      if (in_run && r.offset != run_end) c.forward_from_landing = false;
      if (!in_run && r.offset != landing) c.forward_from_landing = false;
      in_run = true;
      run_end = r.offset + r.count;
    }
  }
  return c;
}

uint64_t host_calls(const testhost::HostCounters& n) {
  return n.reads + n.seeks + n.tells + n.sizes + n.check_available;
}

struct File {
  const char* name;
  const char* path;  // under the corpus directory
  const char* listing;
};

const File kFiles[] = {
    {"yamdi", "fixtures/h264_index_yamdi.flv", "refs/h264_index_yamdi.packets.csv"},
    {"flvmeta", "fixtures/h264_index_flvmeta.flv", "refs/h264_index_flvmeta.packets.csv"},
    {"ffmpeg", "fixtures/h264_index_ffmpeg.flv", "refs/h264_index_ffmpeg.packets.csv"},
    {"ffmpeg, realworld", "realworld/duration_ffmpeg_indexed.flv",
     "realworld/refs/duration_ffmpeg_indexed.packets.csv"},
    {"yamdi, realworld", "realworld/duration_yamdi.flv",
     "realworld/refs/duration_yamdi.packets.csv"},
    {"flvmeta, rate", "realworld/rate_flvmeta.flv", "realworld/refs/rate_flvmeta.packets.csv"},
};

// A seek with the index reads forward from the index entry of the keyframe
// it lands on (the tag there, its size field, the tags after it up to the
// target), reads before it only the look-back for the configuration in
// force (one read within its bound, ending where the keyframe's unit
// begins), and its first sample goes on from there: two jumps, where the
// check behind the keyframe, the narrowing probes, the tag-by-tag walk and
// the look-back's two windows made six or seven on these files.
TEST(SeekHostCost, IndexedSeekReadsForwardFromTheEntry) {
  for (const File& f : kFiles) {
    SCOPED_TRACE(f.name);
    const Bytes file = corpus::read_file(corpus::corpus_dir() + "/" + f.path);
    ASSERT_FALSE(file.empty());
    const std::vector<Keyframe> keys = keyframes(corpus::corpus_dir() + "/" + f.listing);
    ASSERT_GE(keys.size(), 3u);
    for (size_t k = 1; k + 1 < keys.size(); k += (keys.size() - 2 + 2) / 3) {
      // Halfway between two keyframes: the one before is the landing.
      const uint64_t target_ms = (keys[k].time_ms + keys[k + 1].time_ms) / 2;
      SCOPED_TRACE("target " + std::to_string(target_ms) + " ms");
      LoggingHost h(file);
      FLVParserHandle p = nullptr;
      ASSERT_EQ(FLVCreateParser2(0, h.host.stream_ops(), h.host.mem_ops(), h.host.buffer_ops(),
                                 h.host.context(), &p),
                FLV_OK);
      FLVEnableTrack(p, 0, 1);
      FLVEnableTrack(p, 1, 1);
      uint32_t track = 0, size = 0, flags = 0;
      uint8_t* buffer = nullptr;
      void* context = nullptr;
      uint64_t time_us = 0, reserved = 0;
      ASSERT_EQ(
          FLVGetFileNextSample(p, &track, &buffer, &context, &size, &time_us, &reserved, &flags),
          FLV_OK);
      const uint64_t last_end = h.host.position();
      h.host.reset_counters();
      h.logging = true;
      uint64_t t = target_ms * 1000;
      ASSERT_EQ(FLVSeek(p, kVideo, &t, FLV_SEEK_AT_OR_BEFORE), FLV_OK);
      EXPECT_EQ(t, keys[k].time_ms * 1000);
      const size_t seek_reads = h.reads.size();
      ASSERT_EQ(
          FLVGetFileNextSample(p, &track, &buffer, &context, &size, &time_us, &reserved, &flags),
          FLV_OK);
      EXPECT_EQ(track, kVideo);
      EXPECT_EQ(time_us, keys[k].time_ms * 1000);
      EXPECT_NE(flags & FLV_SAMPLE_SYNC, 0u);
      FLVDeleteParser(p);

      const Cost c =
          cost_of(h.reads, seek_reads, host_calls(h.host.counters()), keys[k].unit_pos, last_end);
      EXPECT_LE(c.jumps, 2u);  // 6 or 7 before
      EXPECT_TRUE(c.forward_from_landing);
      EXPECT_LE(c.reads_before, 1u);
      EXPECT_LE(c.bytes_before, kLookBackBytes);
      EXPECT_LE(c.calls, 16u);  // 24 before
    }
  }
}

}  // namespace
