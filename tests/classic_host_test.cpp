// A host that uses only the classic interface numbers and create flags sees
// exactly what it saw before the additions: every answer of every classic
// query, every sample (track, time, flags, size, MD5, and the spare output),
// the stream-information record, seeks and keyframe steps, over every
// fixture of both corpora, digested and compared with the digests that the
// shipped library of the commit before the additions gave
// (tests/data/classic_host.md5, written by tests/make_classic_golden.sh).
//
// The listing is made through the shared library loaded with dlopen, so
// that the generator can run the same code against the older build:
// FLV_CLASSIC_GOLDEN_PLUGIN names that build and FLV_CLASSIC_GOLDEN_OUT the
// file the digests go to.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "md5.h"
#include "support/corpus.h"
#include "support/enhanced_corpus.h"
#include "test_host.h"

namespace {

struct Classic {
  void* library = nullptr;
  decltype(&VekParserQueryInterface) query = nullptr;
  int32_t (*stream_info)(FLVParserHandle, FLVStreamInfo*) = nullptr;

  template <typename Fn>
  Fn get(int32_t id) const {
    FLVEntryPoint e = nullptr;
    query(id, &e);
    return reinterpret_cast<Fn>(e);
  }
};

bool load(const std::string& path, Classic* c) {
  c->library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (c->library == nullptr) return false;
  c->query = reinterpret_cast<decltype(&VekParserQueryInterface)>(
      dlsym(c->library, "VekParserQueryInterface"));
  c->stream_info = reinterpret_cast<int32_t (*)(FLVParserHandle, FLVStreamInfo*)>(
      dlsym(c->library, "flv_parser_get_stream_info"));
  return c->query != nullptr;
}

// Everything a classic host can observe of one stream opened with flags.
void listing(const Classic& c, const std::string& path, uint32_t flags, std::ostream& out) {
  testhost::TestHost host = testhost::TestHost::from_file(path);
  FLVParserHandle h = nullptr;
  const int32_t created = c.get<FLVCreateParser2Fn>(FLV_IF_CREATE_PARSER2)(
      flags, host.stream_ops(), host.mem_ops(), host.buffer_ops(), host.context(), &h);
  out << "create " << created << "\n";
  if (created != FLV_OK) {
    if (h != nullptr) c.get<FLVDeleteParserFn>(FLV_IF_DELETE_PARSER)(h);
    return;
  }
  uint32_t seekable = 0, tracks = 0;
  uint64_t duration = 0;
  out << "seekable " << c.get<FLVIsSeekableFn>(FLV_IF_IS_SEEKABLE)(h, &seekable) << " " << seekable
      << "\n";
  out << "duration " << c.get<FLVGetDurationFn>(FLV_IF_GET_DURATION)(h, &duration) << " "
      << duration << "\n";
  out << "tracks " << c.get<FLVGetNumTracksFn>(FLV_IF_GET_NUM_TRACKS)(h, &tracks) << " " << tracks
      << "\n";
  // Every track number up to two past the last: refusals are answers too.
  for (uint32_t t = 0; t < tracks + 2; ++t) {
    uint32_t media = 0, codec = 0, subtype = 77, rate = 0, scale = 0, bit_rate = 9, width = 0,
             height = 0, channels = 0, sample_rate = 0;
    uint64_t track_duration = 0;
    const uint8_t* dsi = nullptr;
    uint32_t dsi_size = 0;
    out << "track " << t;
    out << " type "
        << c.get<FLVGetTrackTypeFn>(FLV_IF_GET_TRACK_TYPE)(h, t, &media, &codec, &subtype) << " "
        << media << " " << codec << " " << subtype;
    out << " duration "
        << c.get<FLVGetTrackDurationFn>(FLV_IF_GET_TRACK_DURATION)(h, t, &track_duration) << " "
        << track_duration;
    out << " bitrate " << c.get<FLVGetBitRateFn>(FLV_IF_GET_BIT_RATE)(h, t, &bit_rate) << " "
        << bit_rate;
    out << " dsi "
        << c.get<FLVGetDecoderSpecificInfoFn>(FLV_IF_GET_DECODER_SPECIFIC_INFO)(h, t, &dsi,
                                                                                &dsi_size)
        << " " << (dsi != nullptr ? testhost::md5_hex(dsi, dsi_size) : "-") << " " << dsi_size;
    out << " size " << c.get<FLVGetVideoFrameWidthFn>(FLV_IF_GET_VIDEO_FRAME_WIDTH)(h, t, &width)
        << " " << c.get<FLVGetVideoFrameHeightFn>(FLV_IF_GET_VIDEO_FRAME_HEIGHT)(h, t, &height)
        << " " << width << "x" << height;
    out << " rate "
        << c.get<FLVGetVideoFrameRateFn>(FLV_IF_GET_VIDEO_FRAME_RATE)(h, t, &rate, &scale) << " "
        << rate << "/" << scale;
    out << " audio "
        << c.get<FLVGetAudioNumChannelsFn>(FLV_IF_GET_AUDIO_NUM_CHANNELS)(h, t, &channels) << " "
        << c.get<FLVGetAudioSampleRateFn>(FLV_IF_GET_AUDIO_SAMPLE_RATE)(h, t, &sample_rate) << " "
        << channels << " " << sample_rate << "\n";
    c.get<FLVEnableTrackFn>(FLV_IF_ENABLE_TRACK)(h, t, 1);
  }
  auto next = c.get<FLVGetFileNextSampleFn>(FLV_IF_GET_FILE_NEXT_SAMPLE);
  auto read = [&](uint32_t max) {
    for (uint32_t n = 0; n < max; ++n) {
      uint32_t track = 0, size = 0, sample_flags = 0;
      uint8_t* buffer = nullptr;
      void* context = nullptr;
      uint64_t time_us = 0, reserved = 5;
      const int32_t r =
          next(h, &track, &buffer, &context, &size, &time_us, &reserved, &sample_flags);
      out << r << " " << track << " " << time_us << " " << sample_flags << " " << size << " "
          << reserved << " " << (buffer != nullptr ? testhost::md5_hex(buffer, size) : "-") << "\n";
      if (r == FLV_END_OF_STREAM) break;
    }
  };
  read(100000);
  // A seek back and a few samples, then keyframe steps.
  uint64_t target = 1000000;
  out << "seek " << c.get<FLVSeekFn>(FLV_IF_SEEK)(h, 0, &target, FLV_SEEK_AT_OR_BEFORE) << " "
      << target << "\n";
  read(5);
  auto sync = c.get<FLVGetFileNextSyncSampleFn>(FLV_IF_GET_FILE_NEXT_SYNC_SAMPLE);
  for (int n = 0; n < 3; ++n) {
    uint32_t track = 0, size = 0, sample_flags = 0;
    uint8_t* buffer = nullptr;
    void* context = nullptr;
    uint64_t time_us = 0, reserved = 5;
    const int32_t r =
        sync(h, 1, &track, &buffer, &context, &size, &time_us, &reserved, &sample_flags);
    out << "sync " << r << " " << track << " " << time_us << " " << sample_flags << " " << size
        << " " << reserved << "\n";
  }
  if (c.stream_info != nullptr) {
    FLVStreamInfo info;
    memset(&info, 0xCD, sizeof info);
    const int32_t r = c.stream_info(h, &info);
    out << "info " << r << " "
        << testhost::md5_hex(reinterpret_cast<const uint8_t*>(&info), sizeof info) << "\n";
  }
  out << "delete " << c.get<FLVDeleteParserFn>(FLV_IF_DELETE_PARSER)(h) << " " << host.live_blocks()
      << "\n";
}

std::map<std::string, std::string> fixtures() {
  std::map<std::string, std::string> out;
  for (const corpus::Fixture& f : corpus::load_manifest()) out[f.name] = f.path;
  for (const corpus::EnhancedFixture& f : corpus::load_enhanced_manifest()) {
    out["enhanced/" + f.name] = f.path;
  }
  return out;
}

std::string digest(const Classic& c, const std::string& path) {
  std::ostringstream text;
  for (uint32_t flags : {0u, FLV_OPEN_NAL_LENGTH}) {
    text << "flags " << flags << "\n";
    listing(c, path, flags, text);
  }
  const std::string s = text.str();
  return testhost::md5_hex(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

TEST(ClassicHost, SeesWhatTheLibraryBeforeTheAdditionsShowed) {
  const char* golden_plugin = std::getenv("FLV_CLASSIC_GOLDEN_PLUGIN");
  const char* golden_out = std::getenv("FLV_CLASSIC_GOLDEN_OUT");
  Classic c;
  ASSERT_TRUE(load(golden_plugin != nullptr ? golden_plugin : FLV_PLUGIN_PATH, &c)) << dlerror();
  if (golden_plugin != nullptr && golden_out != nullptr) {
    std::ofstream out(golden_out);
    for (const auto& [name, path] : fixtures()) out << name << " " << digest(c, path) << "\n";
    GTEST_SKIP() << "digests written to " << golden_out;
  }
  std::ifstream in(std::string(FLV_TESTS_DIR) + "/data/classic_host.md5");
  ASSERT_TRUE(in);
  std::map<std::string, std::string> golden;
  for (std::string name, md5; in >> name >> md5;) golden[name] = md5;
  const auto all = fixtures();
  EXPECT_EQ(golden.size(), all.size());
  for (const auto& [name, path] : all) {
    SCOPED_TRACE(name);
    ASSERT_EQ(golden.count(name), 1u);
    EXPECT_EQ(digest(c, path), golden[name]);
  }
}

}  // namespace
