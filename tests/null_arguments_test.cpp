// Null arguments: every exported entry point that takes the parser handle
// refuses a null handle and every null output with FLV_ERR_BAD_PARAMETER,
// writes none of its other outputs then, and leaves the parser as it was.
// One table over every entry point, run on a real file opened as a host
// would open it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "flv_parser.h"
#include "support/corpus.h"
#include "test_host.h"

namespace {

constexpr uint32_t kUnset32 = 0xA5A5A5A5u;
constexpr uint64_t kUnset64 = 0xA5A5A5A5A5A5A5A5ull;

// Output storage of one call, every slot filled with a marker first.
struct Outputs {
  uint32_t u[4] = {kUnset32, kUnset32, kUnset32, kUnset32};
  uint64_t t[2] = {kUnset64, kUnset64};
  uint8_t byte = 0xA5;
  uint8_t* buffer = &byte;
  void* context_value = nullptr;
  void* context = &context_value;
  const uint8_t* data = &byte;
  FLVStreamInfo info{};
  Outputs() { std::memset(&info, 0xA5, sizeof info); }

  bool untouched() const {
    for (uint32_t v : u)
      if (v != kUnset32) return false;
    for (uint64_t v : t)
      if (v != kUnset64) return false;
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&info);
    for (size_t i = 0; i < sizeof info; ++i)
      if (raw[i] != 0xA5) return false;
    return buffer == &byte && data == &byte && context == &context_value && byte == 0xA5;
  }
};

// One entry point: how many pointer outputs it has, and a call in which the
// handle is h and output i is null when bit i of null_mask is set.
struct Entry {
  const char* name;
  uint32_t outputs;
  std::function<int32_t(FLVParserHandle h, uint32_t null_mask, Outputs& o)> call;
};

template <typename T>
T* maybe(uint32_t mask, uint32_t bit, T* p) {
  return (mask >> bit & 1u) != 0 ? nullptr : p;
}

std::vector<Entry> entries() {
  // Track 0 is the audio track and track 1 the video track of the fixture;
  // each query is asked for a track it accepts, so that only the null
  // argument can be what it refuses.
  return {
      {"FLVIsSeekable", 1,
       [](FLVParserHandle h, uint32_t m, Outputs& o) {
         return FLVIsSeekable(h, maybe(m, 0, &o.u[0]));
       }},
      {"FLVGetDuration", 1,
       [](FLVParserHandle h, uint32_t m, Outputs& o) {
         return FLVGetDuration(h, maybe(m, 0, &o.t[0]));
       }},
      {"FLVGetNumTracks", 1,
       [](FLVParserHandle h, uint32_t m, Outputs& o) {
         return FLVGetNumTracks(h, maybe(m, 0, &o.u[0]));
       }},
      {"FLVGetTrackType", 3,
       [](FLVParserHandle h, uint32_t m, Outputs& o) {
         return FLVGetTrackType(h, 0, maybe(m, 0, &o.u[0]), maybe(m, 1, &o.u[1]),
                                maybe(m, 2, &o.u[2]));
       }},
      {"FLVGetTrackDuration", 1,
       [](FLVParserHandle h, uint32_t m, Outputs& o) {
         return FLVGetTrackDuration(h, 1, maybe(m, 0, &o.t[0]));
       }},
      {"FLVGetBitRate", 1,
       [](FLVParserHandle h, uint32_t m, Outputs& o) {
         return FLVGetBitRate(h, 0, maybe(m, 0, &o.u[0]));
       }},
      {"FLVGetDecoderSpecificInfo", 2,
       [](FLVParserHandle h, uint32_t m, Outputs& o) {
         return FLVGetDecoderSpecificInfo(h, 0, maybe(m, 0, &o.data), maybe(m, 1, &o.u[0]));
       }},
      {"FLVGetVideoFrameWidth", 1,
       [](FLVParserHandle h, uint32_t m, Outputs& o) {
         return FLVGetVideoFrameWidth(h, 1, maybe(m, 0, &o.u[0]));
       }},
      {"FLVGetVideoFrameHeight", 1,
       [](FLVParserHandle h, uint32_t m, Outputs& o) {
         return FLVGetVideoFrameHeight(h, 1, maybe(m, 0, &o.u[0]));
       }},
      {"FLVGetVideoFrameRate", 2,
       [](FLVParserHandle h, uint32_t m, Outputs& o) {
         return FLVGetVideoFrameRate(h, 1, maybe(m, 0, &o.u[0]), maybe(m, 1, &o.u[1]));
       }},
      {"FLVGetAudioNumChannels", 1,
       [](FLVParserHandle h, uint32_t m, Outputs& o) {
         return FLVGetAudioNumChannels(h, 0, maybe(m, 0, &o.u[0]));
       }},
      {"FLVGetAudioSampleRate", 1,
       [](FLVParserHandle h, uint32_t m, Outputs& o) {
         return FLVGetAudioSampleRate(h, 0, maybe(m, 0, &o.u[0]));
       }},
      {"FLVGetReadMode", 1,
       [](FLVParserHandle h, uint32_t m, Outputs& o) {
         return FLVGetReadMode(h, maybe(m, 0, &o.u[0]));
       }},
      {"FLVSetReadMode", 0,
       [](FLVParserHandle h, uint32_t, Outputs&) { return FLVSetReadMode(h, 0); }},
      {"FLVEnableTrack", 0,
       [](FLVParserHandle h, uint32_t, Outputs&) { return FLVEnableTrack(h, 0, 1); }},
      {"flv_parser_get_stream_info", 1,
       [](FLVParserHandle h, uint32_t m, Outputs& o) {
         return flv_parser_get_stream_info(h, maybe(m, 0, &o.info));
       }},
      {"FLVGetFileNextSample", 7,
       [](FLVParserHandle h, uint32_t m, Outputs& o) {
         return FLVGetFileNextSample(h, maybe(m, 0, &o.u[0]), maybe(m, 1, &o.buffer),
                                     maybe(m, 2, &o.context), maybe(m, 3, &o.u[1]),
                                     maybe(m, 4, &o.t[0]), maybe(m, 5, &o.t[1]),
                                     maybe(m, 6, &o.u[2]));
       }},
      // Below the entry point the track output may be null (internal callers
      // pass none); every other output is checked.
      {"flv_parser_get_file_next_sample", 5,
       [](FLVParserHandle h, uint32_t m, Outputs& o) {
         return flv_parser_get_file_next_sample(h, &o.u[3], maybe(m, 0, &o.buffer),
                                                maybe(m, 1, &o.context), maybe(m, 2, &o.u[1]),
                                                maybe(m, 3, &o.t[0]), maybe(m, 4, &o.u[2]));
       }},
      {"flv_parser_output_history_buffer", 5,
       [](FLVParserHandle h, uint32_t m, Outputs& o) {
         return flv_parser_output_history_buffer(h, &o.u[3], maybe(m, 0, &o.buffer),
                                                 maybe(m, 1, &o.context), maybe(m, 2, &o.u[1]),
                                                 maybe(m, 3, &o.t[0]), maybe(m, 4, &o.u[2]));
       }},
      {"flv_parser_output_NAL_unit", 4,
       [](FLVParserHandle h, uint32_t m, Outputs& o) {
         return flv_parser_output_NAL_unit(h, 1, maybe(m, 0, &o.buffer), maybe(m, 1, &o.context),
                                           maybe(m, 2, &o.u[1]), 0, maybe(m, 3, &o.u[2]));
       }},
      {"FLVGetFileNextSyncSample", 7,
       [](FLVParserHandle h, uint32_t m, Outputs& o) {
         return FLVGetFileNextSyncSample(h, 1, maybe(m, 0, &o.u[0]), maybe(m, 1, &o.buffer),
                                         maybe(m, 2, &o.context), maybe(m, 3, &o.u[1]),
                                         maybe(m, 4, &o.t[0]), maybe(m, 5, &o.t[1]),
                                         maybe(m, 6, &o.u[2]));
       }},
      {"FLVSeek", 1,
       [](FLVParserHandle h, uint32_t m, Outputs& o) {
         return FLVSeek(h, 0, maybe(m, 0, &o.t[0]), FLV_SEEK_AT_OR_BEFORE);
       }},
      {"flv_parser_seek", 0,
       [](FLVParserHandle h, uint32_t, Outputs&) { return flv_parser_seek(h, 0, 0); }},
      {"flv_parser_get_current_position", 1,
       [](FLVParserHandle h, uint32_t m, Outputs& o) {
         return flv_parser_get_current_position(h, 1, maybe(m, 0, &o.t[0]));
       }},
      {"flv_parser_seekduration", 1,
       [](FLVParserHandle h, uint32_t m, Outputs& o) {
         return flv_parser_seekduration(h, maybe(m, 0, &o.u[0]));
       }},
      {"FLVDeleteParser", 0,
       [](FLVParserHandle h, uint32_t, Outputs&) { return FLVDeleteParser(h); }},
      {"flv_parser_close", 0,
       [](FLVParserHandle h, uint32_t, Outputs&) { return flv_parser_close(h); }},
  };
}

// Every sample of the open parser, as (track, time, size) triples.
std::vector<std::string> read_everything(FLVParserHandle h) {
  std::vector<std::string> out;
  for (int i = 0; i < 100000; ++i) {
    uint32_t track = 0, size = 0, flags = 0;
    uint8_t* buffer = nullptr;
    void* context = nullptr;
    uint64_t time_us = 0, reserved = 0;
    const int32_t r =
        FLVGetFileNextSample(h, &track, &buffer, &context, &size, &time_us, &reserved, &flags);
    if (r != FLV_OK) break;
    out.push_back(std::to_string(track) + "@" + std::to_string(time_us) + ":" +
                  std::to_string(size));
  }
  return out;
}

struct Opened {
  testhost::TestHost host;
  FLVParserHandle handle = nullptr;
};

std::unique_ptr<Opened> open_fixture(const corpus::Bytes& file) {
  auto o = std::make_unique<Opened>(Opened{testhost::TestHost::from_memory(file), nullptr});
  EXPECT_EQ(FLVCreateParser2(0, o->host.stream_ops(), o->host.mem_ops(), o->host.buffer_ops(),
                             o->host.context(), &o->handle),
            FLV_OK);
  EXPECT_EQ(FLVEnableTrack(o->handle, 0, 1), FLV_OK);
  EXPECT_EQ(FLVEnableTrack(o->handle, 1, 1), FLV_OK);
  return o;
}

TEST(NullArguments, EveryEntryPointRefusesANullHandleOrOutput) {
  const corpus::Bytes file =
      corpus::read_file(corpus::corpus_dir() + "/fixtures/h264_index_yamdi.flv");
  ASSERT_FALSE(file.empty());
  std::vector<std::string> expected;
  {
    auto o = open_fixture(file);
    expected = read_everything(o->handle);
    EXPECT_EQ(FLVDeleteParser(o->handle), FLV_OK);
  }
  ASSERT_GT(expected.size(), 10u);

  auto o = open_fixture(file);
  ASSERT_NE(o->handle, nullptr);
  o->host.reset_counters();
  for (const Entry& e : entries()) {
    SCOPED_TRACE(e.name);
    Outputs none;
    EXPECT_EQ(e.call(nullptr, 0, none), FLV_ERR_BAD_PARAMETER) << "null handle";
    EXPECT_TRUE(none.untouched()) << "null handle: an output was written";
    for (uint32_t i = 0; i < e.outputs; ++i) {
      Outputs o_i;
      EXPECT_EQ(e.call(o->handle, 1u << i, o_i), FLV_ERR_BAD_PARAMETER) << "output " << i;
      EXPECT_TRUE(o_i.untouched()) << "null output " << i << ": another output was written";
    }
  }
  // No refusal reached the host or moved the reader: it delivers the whole
  // stream as a parser that never saw them.
  const testhost::HostCounters& c = o->host.counters();
  EXPECT_EQ(c.reads + c.seeks + c.mallocs + c.frees + c.buffer_requests, 0u);
  EXPECT_EQ(read_everything(o->handle), expected);
  EXPECT_EQ(FLVDeleteParser(o->handle), FLV_OK);
  EXPECT_EQ(o->host.live_blocks(), 0u);
}

// The exported operations without a handle never write through a null
// pointer either.
TEST(NullArguments, OperationsWithoutAHandle) {
  EXPECT_EQ(VekParserQueryInterface(FLV_IF_SEEK, nullptr), FLV_ERR_BAD_PARAMETER);
  EXPECT_EQ(flv_parser_streamnum_from_type(nullptr, 8), -1);  // a track number: none
  EXPECT_EQ(flv_parser_convertaudiotype(10, nullptr), FLV_AUDIO_CODEC_AAC);
  EXPECT_EQ(flv_parser_convertvideotype(4, nullptr), FLV_VIDEO_CODEC_VP6);
  EXPECT_EQ(flv_parser_convertvideotype(5, nullptr), FLV_VIDEO_CODEC_VP6);
  auto host = testhost::TestHost::from_memory({});
  EXPECT_EQ(flv_parser_open(nullptr, 0, host.stream_ops(), host.mem_ops(), host.buffer_ops(),
                            host.context()),
            FLV_ERR_BAD_PARAMETER);
  EXPECT_EQ(FLVCreateParser2(0, host.stream_ops(), host.mem_ops(), host.buffer_ops(),
                             host.context(), nullptr),
            FLV_ERR_BAD_PARAMETER);
  EXPECT_EQ(host.live_blocks(), 0u);
}

}  // namespace
