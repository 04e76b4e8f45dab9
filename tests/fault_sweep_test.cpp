// Sweeps of every fault the host can cause, over handmade and real fixtures:
// the k-th allocation failing for every k of a full open-read-seek-delete
// run, a short read at every read call, a failing seek at every seek call,
// the stream cut at every tag boundary and a few bytes around it, and a
// live stream arriving in steps of a few bytes to a few kB. Every
// run goes through the whole-API driver, which checks the result codes, the
// sample outputs and that delete returns all host memory; on top of that the
// samples delivered before the fault must be those of the fault-free run.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/api_driver.h"
#include "support/corpus.h"
#include "support/handmade_streams.h"
#include "test_host.h"

namespace {

using flvtest::ApiFault;
using flvtest::ApiOp;
using flvtest::ApiRun;
using flvtest::ApiSample;
using flvtest::ApiScript;
using flvtest::Bytes;

struct SweepFixture {
  const char* name;
  const char* handmade;  // a stream of the handmade catalogue, or
  const char* corpus;    // a file of corpus/fixtures
  uint32_t create_flags;
  uint16_t buffer_grant;   // 0: whole samples
  bool play_only = false;  // no seek into the stream: a scan through a large
                           // body would make every sweep quadratic
};

void PrintTo(const SweepFixture& f, std::ostream* os) { *os << f.name; }

const SweepFixture kFixtures[] = {
    {"aac_avc_indexed", "aac_avc_indexed", nullptr, 0, 0},
    {"aac_avc_indexed_nal_length", "aac_avc_indexed_nal2", nullptr, FLV_OPEN_NAL_LENGTH, 0},
    {"mp3_h263", "mp3_h263_plain", nullptr, 0, 0},
    {"vp6_video_only", "vp6_video_only", nullptr, 0, 0},
    {"pcm_audio_only", "pcm_audio_only", nullptr, 0, 0},
    {"damaged_between_tags", "damaged_between_tags", nullptr, 0, 0},
    {"large_samples_small_buffers", "large_samples", nullptr, 0, 700},
    {"offset_and_midstream_script", "offset_and_midstream_script", nullptr, 0, 0},
    // A grant below the parameter sets sends the first frame to the pending
    // buffer, which its empty units then make grow.
    {"avc_empty_nal_units_tiny_buffers", "avc_empty_nal_units", nullptr, 0, 16},
    {"ring_growth", "ring_growth", nullptr, 0, 0, true},
    {"corpus_h264_index_yamdi", nullptr, "h264_index_yamdi.flv", 0, 0},
    {"corpus_flv1_custom8_mp3", nullptr, "flv1_custom8_mp3.flv", 0, 0},
    {"corpus_aac_stereo_44100_nal_length", nullptr, "aac_stereo_44100.flv", FLV_OPEN_NAL_LENGTH, 0},
    {"corpus_h264_1080_small_buffers", nullptr, "h264_1080.flv", FLV_OPEN_NAL_LENGTH, 1000},
    // Enhanced FLV: FourCC headers, ModEx, multitrack bodies walked track by track.
    {"enhanced_hevc_aac", nullptr, "../enhanced/hevc_aac.flv", 0, 0},
    {"enhanced_hevc_nano_nal_length", nullptr, "../enhanced/hevc_nano.flv", FLV_OPEN_NAL_LENGTH, 0},
    {"enhanced_av1_opus_small_buffers", nullptr, "../enhanced/av1_opus.flv", 0, 100},
    {"enhanced_mt_many_codecs", nullptr, "../enhanced/mt_many_codecs.flv", FLV_OPEN_NAL_LENGTH, 0},
    {"enhanced_mt_spread_mixed", nullptr, "../enhanced/mt_spread_mixed.flv", 0, 0},
};

Bytes load(const SweepFixture& f) {
  if (f.handmade != nullptr) return flvtest::handmade_stream(f.handmade);
  return corpus::read_file(corpus::corpus_dir() + "/fixtures/" + f.corpus);
}

// A full run: the queries, some samples, a seek into the stream, keyframe
// steps both ways, a zero seek, everything to the end, the stream
// information (its probe may move the stream, so it comes last) and a seek
// to the end.
ApiScript full_run(const SweepFixture& f) {
  ApiScript s;
  s.create_flags = f.create_flags;
  s.buffer_grant = f.buffer_grant;
  s.steps = {{ApiOp::kQueries, 0, 0}, {ApiOp::kQueries, 1, 0},   {ApiOp::kNext, 2, 0},
             {ApiOp::kSeek, 0, 150},  {ApiOp::kNext, 1, 0},      {ApiOp::kSync, 1, 0},
             {ApiOp::kSync, 0, 0},    {ApiOp::kSeek, 8, 0},      {ApiOp::kDrain, 0, 0},
             {ApiOp::kInfo, 0, 0},    {ApiOp::kSeek, 8, 0xFFFF}, {ApiOp::kNext, 0, 0}};
  if (f.play_only)
    s.steps = {
        {ApiOp::kQueries, 0, 0}, {ApiOp::kDrain, 0, 0}, {ApiOp::kSeek, 8, 0}, {ApiOp::kNext, 3, 0}};
  return s;
}

std::string describe(const ApiSample& s) {
  return std::string(s.media == FLV_MEDIA_AUDIO ? "audio" : "video") + " track " +
         std::to_string(s.track) + " at " + std::to_string(s.time_us) + " us, " +
         std::to_string(s.size) + " bytes, flags " + std::to_string(s.flags);
}

// The samples delivered by calls that ended before the fault was injected
// are those of the fault-free run, in order.
void expect_reference_prefix(const ApiRun& reference, const ApiRun& run,
                             const std::function<bool(const ApiSample&)>& before_fault) {
  for (size_t i = 0; i < run.samples.size() && before_fault(run.samples[i]); ++i) {
    ASSERT_LT(i, reference.samples.size()) << "more samples than the fault-free run";
    ASSERT_EQ(run.samples[i], reference.samples[i])
        << "sample " << i << ": " << describe(run.samples[i]) << ", expected "
        << describe(reference.samples[i]);
  }
}

class FaultSweep : public testing::TestWithParam<SweepFixture> {
 protected:
  void SetUp() override {
    stream_ = load(GetParam());
    ASSERT_FALSE(stream_.empty()) << "fixture " << GetParam().name << " cannot be read";
    script_ = full_run(GetParam());
    reference_ = flvtest::run_api_script(stream_, script_);
    ASSERT_EQ(reference_.failure, "") << "the fault-free run";
    ASSERT_EQ(reference_.create_result, FLV_OK);
    ASSERT_FALSE(reference_.samples.empty());
  }

  // Runs the full run with one fault at every call index below count.
  void sweep(ApiFault fault, uint64_t count,
             const std::function<bool(const ApiSample&, uint64_t)>& before_fault) {
    for (uint64_t k = 0; k < count && k <= 0xFFFF; ++k) {
      ApiScript s = script_;
      s.fault = fault;
      s.fault_index = static_cast<uint16_t>(k);
      s.fault_deliver = static_cast<uint8_t>(k % 2 == 0 ? 0 : 5);  // nothing, or a few bytes
      const ApiRun run = flvtest::run_api_script(stream_, s);
      ASSERT_EQ(run.failure, "") << "fault at call " << k;
      if (run.create_result != FLV_OK) continue;
      expect_reference_prefix(reference_, run,
                              [&](const ApiSample& x) { return before_fault(x, k); });
      if (HasFatalFailure()) {
        ADD_FAILURE() << "fault at call " << k;
        return;
      }
    }
  }

  Bytes stream_;
  ApiScript script_;
  ApiRun reference_;
};

TEST_P(FaultSweep, EveryAllocationFailing) {
  sweep(ApiFault::kAlloc, reference_.allocs,
        [](const ApiSample& x, uint64_t k) { return x.allocs <= k; });
}

TEST_P(FaultSweep, ShortReadAtEveryReadCall) {
  sweep(ApiFault::kShortRead, reference_.reads,
        [](const ApiSample& x, uint64_t k) { return x.reads <= k; });
}

TEST_P(FaultSweep, FailingSeekAtEverySeekCall) {
  sweep(ApiFault::kSeek, reference_.seeks,
        [](const ApiSample& x, uint64_t k) { return x.seeks <= k; });
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FaultSweep, testing::ValuesIn(kFixtures),
                         [](const testing::TestParamInfo<SweepFixture>& i) {
                           return std::string(i.param.name);
                         });

uint64_t digest(const uint8_t* data, uint32_t size);

// ---- Reads failing during the open ----

// What a host learns from an open and the reading after it: the tracks with
// every property query, then every sample with whole buffers.
struct Opened {
  int32_t create_result = FLV_ERR_UNDEFINED;
  uint64_t create_calls = 0;  // host reads (or seeks) the create made
  std::string tracks;
  std::vector<std::string> samples;
  int32_t end_result = FLV_ERR_UNDEFINED;
};

std::string describe_tracks(FLVParserHandle h) {
  std::string out;
  uint64_t duration_us = 0;
  FLVGetDuration(h, &duration_us);
  uint32_t count = 0;
  FLVGetNumTracks(h, &count);
  out += "duration " + std::to_string(duration_us) + " us, " + std::to_string(count) + " tracks";
  for (uint32_t t = 0; t < count; ++t) {
    uint32_t media = 0, codec = 0, subtype = 0, width = 0, height = 0, rate = 0, channels = 0;
    uint32_t dsi_size = 0;
    const uint8_t* dsi = nullptr;
    FLVGetTrackType(h, t, &media, &codec, &subtype);
    FLVGetVideoFrameWidth(h, t, &width);
    FLVGetVideoFrameHeight(h, t, &height);
    FLVGetAudioSampleRate(h, t, &rate);
    FLVGetAudioNumChannels(h, t, &channels);
    FLVGetDecoderSpecificInfo(h, t, &dsi, &dsi_size);
    out += "; track " + std::to_string(t) + ": media " + std::to_string(media) + " codec " +
           std::to_string(codec) + "/" + std::to_string(subtype) + " " + std::to_string(width) +
           "x" + std::to_string(height) + " " + std::to_string(rate) + " Hz " +
           std::to_string(channels) + " ch, configuration " +
           std::to_string(dsi != nullptr ? digest(dsi, dsi_size) : 0) + "/" +
           std::to_string(dsi_size);
  }
  return out;
}

enum class OpenFault { kRead, kSeek };
constexpr int32_t kSeekFailure = -99;  // what the host's failing seek returns

// How the stream is opened: as a file, as a live stream by the open flags
// (the host still reports its size), or from a live host that reports no
// size and has every byte.
enum class OpenAs { kFile, kLiveFlags, kLiveHost };

// Opens the stream with the k-th host read (k >= 0) delivering at most
// `deliver` bytes, or the k-th seek failing; with `resume`, a create that
// failed is carried on by the stream-information call, as a host that
// retries does.
Opened open_with_fault(const Bytes& stream, uint32_t flags, OpenFault fault, int64_t k,
                       uint32_t deliver, bool resume, OpenAs as = OpenAs::kFile) {
  auto host = testhost::TestHost::from_memory(stream);
  if (as != OpenAs::kFile) flags |= FLV_OPEN_LIVE_BITS;
  if (as == OpenAs::kLiveHost) {
    host.set_live(true);
    host.set_available(stream.size());
  }
  if (fault == OpenFault::kRead) host.short_read_at_call(k, deliver);
  if (fault == OpenFault::kSeek) host.fail_seek_at_call(k, kSeekFailure);
  Opened o;
  FLVParserHandle h = nullptr;
  o.create_result = FLVCreateParser2(flags, host.stream_ops(), host.mem_ops(), host.buffer_ops(),
                                     host.context(), &h);
  o.create_calls = fault == OpenFault::kRead ? host.counters().reads : host.counters().seeks;
  int32_t r = o.create_result;
  if (r != FLV_OK && resume && h != nullptr) {
    FLVStreamInfo info;
    r = flv_parser_get_stream_info(h, &info);
  }
  if (r == FLV_OK) {
    o.tracks = describe_tracks(h);
    uint32_t count = 0;
    FLVGetNumTracks(h, &count);
    for (uint32_t t = 0; t < count; ++t) FLVEnableTrack(h, t, 1);
    for (int calls = 0; calls < 100000; ++calls) {
      uint32_t track = 0, size = 0, sample_flags = 0;
      uint8_t* buffer = nullptr;
      void* context = nullptr;
      uint64_t time_us = 0, reserved = 0;
      r = FLVGetFileNextSample(h, &track, &buffer, &context, &size, &time_us, &reserved,
                               &sample_flags);
      if (r != FLV_OK) break;
      o.samples.push_back("track " + std::to_string(track) + " at " + std::to_string(time_us) +
                          " us, " + std::to_string(size) + " bytes, flags " +
                          std::to_string(sample_flags) + ", " +
                          std::to_string(digest(buffer, size)));
    }
    o.end_result = r;
  }
  if (h != nullptr) {
    EXPECT_EQ(FLVDeleteParser(h), FLV_OK);
  }
  EXPECT_EQ(host.live_blocks(), 0u);
  return o;
}

class OpenReadFault : public testing::TestWithParam<SweepFixture> {};

// Regression: a read that failed or came back short during the open was taken
// as the stream's end, and the create succeeded with a track missing or its
// first sample lost.
// Every read (or seek) of a clean open, failing in turn: the create fails
// with the host's code, or opens as the clean one; a failed create carried
// on by the stream-information call opens as the clean one too.
// On a live stream a short read is bytes still to come unless the host said
// it has them: the create may then wait for them instead.
void sweep_open_faults(const SweepFixture& f, OpenFault fault, OpenAs as = OpenAs::kFile) {
  const Bytes stream = load(f);
  ASSERT_FALSE(stream.empty());
  const Opened clean = open_with_fault(stream, f.create_flags, fault, -1, 0, false, as);
  // A live stream whose end is never told may wait for more than it holds.
  if (as == OpenAs::kLiveHost && clean.create_result == FLV_NEED_MORE_DATA) return;
  ASSERT_EQ(clean.create_result, FLV_OK);
  ASSERT_FALSE(clean.samples.empty());
  const int32_t code = fault == OpenFault::kRead ? FLV_ERR_READ_FAILED : kSeekFailure;
  for (int64_t k = 0; k < static_cast<int64_t>(clean.create_calls); ++k) {
    for (uint32_t deliver : {0u, 5u}) {
      if (fault == OpenFault::kSeek && deliver != 0) continue;
      // A failed header read (read 0) leaves nothing the open could go on from.
      const bool header = fault == OpenFault::kRead && k == 0;
      for (bool resume : {false, !header}) {
        SCOPED_TRACE((fault == OpenFault::kRead ? "read " : "seek ") + std::to_string(k) +
                     " fails, delivering at most " + std::to_string(deliver) +
                     (resume ? ", open carried on" : ""));
        const Opened o = open_with_fault(stream, f.create_flags, fault, k, deliver, resume, as);
        if (o.create_result != FLV_OK) {
          // Where a failed seek's result is not looked at, the read after it
          // fails instead.
          const bool waits = as != OpenAs::kFile && o.create_result == FLV_NEED_MORE_DATA;
          if (waits || (fault == OpenFault::kSeek && o.create_result == FLV_ERR_READ_FAILED)) {
            if (!resume) continue;
          } else {
            ASSERT_EQ(o.create_result, code);
            if (!resume) continue;
          }
        }
        ASSERT_EQ(o.tracks, clean.tracks);
        ASSERT_EQ(o.samples, clean.samples);
        ASSERT_EQ(o.end_result, clean.end_result);
      }
    }
  }
}

TEST_P(OpenReadFault, CreateFailsWithTheReadsCodeOrOpensAsIfNothingFailed) {
  sweep_open_faults(GetParam(), OpenFault::kRead);
}

// Regression: a host seek that failed in the open's look at the stream's
// last tags was taken as a tail that does not chain, and the create
// succeeded with the metadata's duration instead of the stream's.
TEST_P(OpenReadFault, CreateFailsWithTheSeeksCodeOrOpensAsIfNothingFailed) {
  sweep_open_faults(GetParam(), OpenFault::kSeek);
}

// Regression: on a live stream a seek the host refused, or a read that fell
// short of the bytes its availability answer promised, in the zero seek's
// walk to the first frames was taken as the stream's end there. The create
// succeeded with another start time, and the times of every sample and the
// keyframe steps from the start answered otherwise.
TEST_P(OpenReadFault, LiveCreateFailsWithTheHostsCodeOrOpensAsIfNothingFailed) {
  for (OpenAs as : {OpenAs::kLiveFlags, OpenAs::kLiveHost}) {
    SCOPED_TRACE(as == OpenAs::kLiveHost ? "live host" : "live by the open flags");
    sweep_open_faults(GetParam(), OpenFault::kSeek, as);
    sweep_open_faults(GetParam(), OpenFault::kRead, as);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, OpenReadFault, testing::ValuesIn(kFixtures),
                         [](const testing::TestParamInfo<SweepFixture>& i) {
                           return std::string(i.param.name);
                         });

// ---- Truncation ----

struct Tag {
  uint64_t unit_pos;
  uint64_t body_end;
  bool delivers;  // a demuxer hands out a payload with bytes for it
};

// The tags of a well-formed stream as flvmeta lists them, and which of them
// deliver a payload with bytes as an independent demuxer lists them:
// ffprobe's packets for a corpus file (refs/), GStreamer's flvdemux buffers
// for a handmade stream (tests/data/sweep/make_sweep_refs.sh), each buffer
// belonging to the next listed tag of its kind and time that is not a
// sequence header.
std::vector<Tag> listed_tags(const SweepFixture& f, const Bytes& stream) {
  std::vector<corpus::RefTag> listed;
  std::vector<uint64_t> delivering;  // tag header offsets
  if (f.handmade != nullptr) {
    const std::string base = std::string(FLV_TESTS_DIR) + "/data/sweep/" + f.handmade;
    listed = corpus::read_tag_listing(base + ".tags.csv");
    size_t next = 0;
    for (const corpus::RefBuffer& b : corpus::read_buffer_listing(base + ".buffers.csv")) {
      const int type = b.codec_type == "audio" ? 8 : 9;
      while (next < listed.size() &&
             (listed[next].type != type || listed[next].timestamp != b.dts ||
              listed[next].is_codec_header())) {
        ++next;
      }
      EXPECT_LT(next, listed.size()) << "no listed tag for the buffer at " << b.dts << " ms";
      if (next == listed.size()) return {};
      if (b.size != 0) delivering.push_back(listed[next].offset);
      ++next;
    }
  } else {
    corpus::Fixture fixture;
    fixture.name = std::string(f.corpus).substr(0, std::string(f.corpus).rfind('.'));
    const corpus::References refs = corpus::load_references(fixture);
    listed = refs.tags;
    for (const corpus::RefPacket& p : refs.packets) {
      if (p.size != 0) delivering.push_back(p.pos);
    }
  }
  std::vector<Tag> tags;
  size_t d = 0;
  for (const corpus::RefTag& t : listed) {
    const bool delivers = d < delivering.size() && delivering[d] == t.offset;
    if (delivers) ++d;
    tags.push_back({t.unit_pos(), t.offset + 11 + t.data_size, delivers});
  }
  EXPECT_EQ(d, delivering.size()) << "payloads listed for no tag, or out of order";
  // A listing made of another version of the stream is stale.
  EXPECT_TRUE(!tags.empty() && tags.back().body_end + 4 == stream.size())
      << "the listings of " << f.name << " do not describe its stream";
  for (const corpus::RefTag& t : listed) {
    if (t.offset >= stream.size() || stream[t.offset] != t.type) {
      ADD_FAILURE() << "no tag of type " << t.type << " at " << t.offset << " in " << f.name;
      break;
    }
  }
  return tags;
}

// Samples among the first n that are not continuations of a partly
// delivered one.
size_t sample_starts(const std::vector<ApiSample>& samples, size_t n) {
  size_t starts = 0;
  for (size_t i = 0; i < n && i < samples.size(); ++i)
    if (i == 0 || (samples[i - 1].flags & FLV_SAMPLE_PARTIAL) == 0) ++starts;
  return starts;
}

class TruncationSweep : public testing::TestWithParam<SweepFixture> {};

TEST_P(TruncationSweep, CutAtEveryTagBoundaryAndAroundIt) {
  const SweepFixture& f = GetParam();
  const Bytes stream = load(f);
  ASSERT_FALSE(stream.empty());
  ApiScript script;  // open, then read everything
  script.create_flags = f.create_flags;
  script.buffer_grant = 0;
  script.steps = {{ApiOp::kQueries, 0, 0}, {ApiOp::kQueries, 1, 0}, {ApiOp::kDrain, 0, 0}};
  const ApiRun reference = flvtest::run_api_script(stream, script);
  ASSERT_EQ(reference.failure, "");
  const std::vector<Tag> tags = listed_tags(f, stream);
  ASSERT_FALSE(HasFailure());
  size_t deliverable = 0;
  for (const Tag& t : tags) deliverable += t.delivers ? 1 : 0;
  ASSERT_EQ(sample_starts(reference.samples, reference.samples.size()), deliverable)
      << "one sample per delivering tag";

  std::vector<uint64_t> cuts;
  for (const Tag& t : tags)
    for (int64_t d : {-1, 0, 1, 4, 5, 15, 16}) {
      const int64_t cut = static_cast<int64_t>(t.unit_pos) + d;
      if (cut > 0 && static_cast<uint64_t>(cut) < stream.size())
        cuts.push_back(static_cast<uint64_t>(cut));
    }
  for (const uint64_t cut : cuts) {
    const Bytes truncated(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
    const ApiRun run = flvtest::run_api_script(truncated, script);
    ASSERT_EQ(run.failure, "") << "cut at " << cut;
    if (run.create_result != FLV_OK) continue;  // the cut fell into what the open reads
    expect_reference_prefix(reference, run, [](const ApiSample&) { return true; });
    ASSERT_FALSE(HasFatalFailure()) << "cut at " << cut;
    // Every tag wholly before the cut is delivered.
    size_t whole = 0;
    for (const Tag& t : tags) whole += t.delivers && t.body_end <= cut ? 1 : 0;
    ASSERT_GE(sample_starts(run.samples, run.samples.size()), whole)
        << "cut at " << cut << " lost samples";
  }
}

// Truncation needs a well-formed stream to know its tags.
std::vector<SweepFixture> well_formed_fixtures() {
  std::vector<SweepFixture> out;
  for (const SweepFixture& f : kFixtures)
    // The cut model counts the classic tags that deliver a sample; enhanced
    // streams have tags of their own kinds (configurations, sequence ends).
    if (std::string(f.name) != "damaged_between_tags" && std::string(f.name) != "ring_growth" &&
        std::string(f.name).rfind("enhanced_", 0) != 0)
      out.push_back(f);
  return out;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, TruncationSweep, testing::ValuesIn(well_formed_fixtures()),
                         [](const testing::TestParamInfo<SweepFixture>& i) {
                           return std::string(i.param.name);
                         });

// ---- Live arrival ----

// The samples of a stream read from the file with whole buffers.
struct Delivered {
  uint32_t track, size, flags;
  uint64_t time_us, digest;
  bool operator==(const Delivered& o) const {
    return track == o.track && size == o.size && flags == o.flags && time_us == o.time_us &&
           digest == o.digest;
  }
};

uint64_t digest(const uint8_t* data, uint32_t size) {
  uint64_t h = 14695981039346656037ull;
  for (uint32_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
  return h;
}

// Reads the whole stream the way a host of a live stream does: whenever a
// call says the data is not there yet, `step` more bytes arrive, and the
// open is finished through the stream-information call. A file host reads
// with step 0. Result codes other than those of waiting fail the test.
std::vector<Delivered> read_arriving(const Bytes& stream, uint32_t step) {
  auto host = testhost::TestHost::from_memory(stream);
  const bool live = step != 0;
  if (live) {
    host.set_live(true);
    host.set_available(64);  // the header and the first units are there
  }
  std::vector<Delivered> out;
  FLVParserHandle h = nullptr;
  int32_t r = FLVCreateParser2(live ? FLV_OPEN_LIVE_BITS : 0u, host.stream_ops(), host.mem_ops(),
                               host.buffer_ops(), host.context(), &h);
  while (r == FLV_NEED_MORE_DATA && live && host.available() < stream.size() + step) {
    host.grow_available(step);
    FLVStreamInfo info;
    r = flv_parser_get_stream_info(h, &info);
  }
  EXPECT_EQ(r, FLV_OK) << "open";
  if (r == FLV_OK) {
    FLVEnableTrack(h, 0, 1);
    FLVEnableTrack(h, 1, 1);
    for (;;) {
      uint32_t track = 0, size = 0, flags = 0;
      uint8_t* buffer = nullptr;
      void* context = nullptr;
      uint64_t time_us = 0, reserved = 0;
      r = FLVGetFileNextSample(h, &track, &buffer, &context, &size, &time_us, &reserved, &flags);
      if (r == FLV_NEED_MORE_DATA && live && host.available() < stream.size() + step) {
        host.grow_available(step);
        continue;
      }
      if (r != FLV_OK) break;
      if (size > 0) out.push_back({track, size, flags, time_us, digest(buffer, size)});
    }
    // A live stream has no end it could know of: it waits for more.
    EXPECT_EQ(r, live ? FLV_NEED_MORE_DATA : FLV_END_OF_STREAM) << "end";
  }
  if (h != nullptr) {
    EXPECT_EQ(FLVDeleteParser(h), FLV_OK);
  }
  EXPECT_EQ(host.live_blocks(), 0u);
  return out;
}

class LiveArrival : public testing::TestWithParam<SweepFixture> {};

TEST_P(LiveArrival, EverySampleArrivesWhateverTheArrivalSteps) {
  const Bytes stream = load(GetParam());
  ASSERT_FALSE(stream.empty());
  const std::vector<Delivered> file = read_arriving(stream, 0);
  ASSERT_FALSE(file.empty());
  for (uint32_t step : {13u, 200u, 4096u}) {
    const std::vector<Delivered> live = read_arriving(stream, step);
    ASSERT_EQ(live.size(), file.size()) << step << "-byte arrivals";
    for (size_t i = 0; i < live.size(); ++i)
      ASSERT_EQ(live[i], file[i]) << "sample " << i << ", " << step << "-byte arrivals";
  }
}

// A live open completes once both tracks are found or 200 tags were
// examined: the streams here have both, or enough tags.
const SweepFixture kLiveFixtures[] = {
    {"aac_avc_indexed", "aac_avc_indexed", nullptr, 0, 0},
    {"mp3_h263", "mp3_h263_plain", nullptr, 0, 0},
    {"damaged_between_tags", "damaged_between_tags", nullptr, 0, 0},
    {"large_samples", "large_samples", nullptr, 0, 0},
    {"offset_and_midstream_script", "offset_and_midstream_script", nullptr, 0, 0},
    {"vp6_long_video_only", "vp6_long_video_only", nullptr, 0, 0},
    {"corpus_h264_index_yamdi", nullptr, "h264_index_yamdi.flv", 0, 0},
    {"corpus_flv1_custom8_mp3", nullptr, "flv1_custom8_mp3.flv", 0, 0},
    {"enhanced_hevc_aac", nullptr, "../enhanced/hevc_aac.flv", 0, 0},
    {"enhanced_mt_many_codecs", nullptr, "../enhanced/mt_many_codecs.flv", 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, LiveArrival, testing::ValuesIn(kLiveFixtures),
                         [](const testing::TestParamInfo<SweepFixture>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
