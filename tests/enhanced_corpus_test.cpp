// Every fixture of the Enhanced FLV corpus (corpus/make_enhanced.sh) read
// through the query table and the test host, checked against references
// taken from the ffmpeg-encoded sources: each delivered sample is the
// source's packet (size, MD5, keyframe flag, time), each track reports the
// source's codec, picture size, sample rate, channels and configuration,
// and the HEVC and H.264 start-code streams decode to the source's frames.
//
// Multitrack fixtures deliver their default tracks (trackId 0, else the
// lowest id, of each kind) as tracks 0 and 1; the other tracks are skipped.
#include "support/enhanced_corpus.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "flv_parser.h"
#include "md5.h"
#include "support/ffmpeg_decode.h"
#include "test_host.h"

namespace {

using corpus::Bytes;
using corpus::EnhancedFixture;
using corpus::EnhancedRefs;
using corpus::EnhancedTrackRef;

std::string fixture_name(const testing::TestParamInfo<EnhancedFixture>& info) {
  return info.param.name;
}

std::vector<EnhancedFixture> fixtures_where(bool (*keep)(const EnhancedFixture&)) {
  std::vector<EnhancedFixture> out;
  for (const EnhancedFixture& f : corpus::load_enhanced_manifest()) {
    if (keep(f)) out.push_back(f);
  }
  return out;
}

uint32_t audio_track(const EnhancedFixture&) { return 0; }
uint32_t video_track(const EnhancedFixture& f) { return f.has_audio() ? 1 : 0; }
uint32_t round_up(uint32_t value, uint32_t unit) { return (value + unit - 1) / unit * unit; }

constexpr uint32_t kUntouched = 0xEEEE;

template <typename Fn>
Fn entry(FLVInterfaceId id) {
  FLVEntryPoint fn = nullptr;
  EXPECT_EQ(VekParserQueryInterface(id, &fn), FLV_OK) << id;
  return reinterpret_cast<Fn>(fn);
}

// A parser opened over a fixture through the query table.
class OpenedParser {
 public:
  OpenedParser(const EnhancedFixture& f, uint32_t flags, uint32_t grant = 0)
      : host_(testhost::TestHost::from_file(f.path)) {
    host_.set_buffer_grant(grant);
    result_ = corpus::api().create2(flags, host_.stream_ops(), host_.mem_ops(), host_.buffer_ops(),
                                    host_.context(), &handle_);
  }
  ~OpenedParser() { close(); }
  int32_t result() const { return result_; }
  FLVParserHandle handle() const { return handle_; }
  void close() {
    if (handle_) corpus::api().destroy(handle_);
    handle_ = nullptr;
  }
  const testhost::TestHost& host() const { return host_; }

 private:
  testhost::TestHost host_;
  FLVParserHandle handle_ = nullptr;
  int32_t result_ = FLV_ERR_UNDEFINED;
};

// One sample with its parts joined, from FLVGetFileNextSample or the sync
// stepping call.
struct Got {
  int32_t result = FLV_ERR_UNDEFINED;
  uint32_t track = 0;
  uint64_t time_us = 0;
  uint32_t flags = 0;
  Bytes data;
};

template <typename Call>
Got join_parts(Call call) {
  Got got;
  for (int part = 0; part < 1000000; ++part) {
    uint32_t track = 0, size = 0, flags = 0;
    uint8_t* buffer = nullptr;
    void* buffer_context = nullptr;
    uint64_t time_us = 0, reserved = 0;
    got.result = call(&track, &buffer, &buffer_context, &size, &time_us, &reserved, &flags);
    if (got.result != FLV_OK) return got;
    if (part == 0) {
      got.track = track;
      got.time_us = time_us;
      got.flags = flags & ~FLV_SAMPLE_PARTIAL;
    }
    if (size) got.data.insert(got.data.end(), buffer, buffer + size);
    if (!(flags & FLV_SAMPLE_PARTIAL)) return got;
  }
  return got;
}

Got next_sample(FLVParserHandle h) {
  return join_parts([h](auto... args) { return corpus::api().next_sample(h, args...); });
}
FLVGetFileNextSyncSampleFn sync_entry() {
  static const auto sync = entry<FLVGetFileNextSyncSampleFn>(FLV_IF_GET_FILE_NEXT_SYNC_SAMPLE);
  return sync;
}
Got step_sync(FLVParserHandle h, uint32_t direction) {
  const FLVGetFileNextSyncSampleFn sync = sync_entry();
  return join_parts([h, direction, sync](auto... args) { return sync(h, direction, args...); });
}

class EnhancedCorpusTest : public testing::TestWithParam<EnhancedFixture> {
 protected:
  void SetUp() override { refs_ = corpus::load_enhanced_references(GetParam()); }
  EnhancedRefs refs_;
};

// ---- Track properties ----

TEST_P(EnhancedCorpusTest, TrackProperties) {
  const EnhancedFixture& f = GetParam();
  const corpus::Api& api = corpus::api();
  for (uint32_t flags : {0u, FLV_OPEN_NAL_LENGTH}) {
    SCOPED_TRACE(flags ? "NAL length mode" : "start-code mode");
    OpenedParser parser(f, flags);
    ASSERT_EQ(parser.result(), FLV_OK);
    FLVParserHandle h = parser.handle();

    // Every track: the default ones keep the classic numbers.
    uint32_t tracks = 99;
    ASSERT_EQ(api.num_tracks(h, &tracks), FLV_OK);
    EXPECT_EQ(tracks, f.audio_tracks + f.video_tracks);

    if (const EnhancedTrackRef* a = refs_.default_track("audio")) {
      const uint32_t at = audio_track(f);
      uint32_t media = 0, codec = 0, subtype = kUntouched, want_subtype = kUntouched;
      ASSERT_EQ(api.track_type(h, at, &media, &codec, &subtype), FLV_OK);
      EXPECT_EQ(media, FLV_MEDIA_AUDIO);
      EXPECT_EQ(codec, a->host_codec(&want_subtype)) << a->codec;
      EXPECT_EQ(subtype, want_subtype);
      // From the codec (ffprobe of the source), never from header bits the
      // enhanced header does not have.
      uint32_t rate = 0, channels = 0;
      ASSERT_EQ(api.sample_rate(h, at, &rate), FLV_OK);
      ASSERT_EQ(api.channels(h, at, &channels), FLV_OK);
      EXPECT_EQ(rate, a->sample_rate);
      EXPECT_EQ(channels, a->channels);
      // AudioSpecificConfig, Opus ID header, "fLaC" + STREAMINFO; AC-3,
      // E-AC-3 and MP3 have none. Audio is the same in both modes.
      const uint8_t* dsi = reinterpret_cast<const uint8_t*>(1);
      uint32_t dsi_size = 99;
      ASSERT_EQ(api.decoder_info(h, at, &dsi, &dsi_size), FLV_OK);
      EXPECT_EQ(corpus::hex(dsi ? Bytes(dsi, dsi + dsi_size) : Bytes{}), corpus::hex(a->dsi));
      if (a->dsi.empty()) {
        EXPECT_EQ(dsi, nullptr);
        EXPECT_EQ(dsi_size, 0u);
      }
    }

    if (const EnhancedTrackRef* v = refs_.default_track("video")) {
      const uint32_t vt = video_track(f);
      uint32_t media = 0, codec = 0, subtype = kUntouched;
      ASSERT_EQ(api.track_type(h, vt, &media, &codec, &subtype), FLV_OK);
      EXPECT_EQ(media, FLV_MEDIA_VIDEO);
      EXPECT_EQ(codec, v->host_codec(nullptr)) << v->codec;
      EXPECT_EQ(subtype, kUntouched);
      // The display size ffprobe reports (HEVC with its conformance window
      // applied); H.264 keeps the classic answer, the coded size in whole
      // macroblocks.
      uint32_t width = 0, height = 0;
      ASSERT_EQ(api.width(h, vt, &width), FLV_OK);
      ASSERT_EQ(api.height(h, vt, &height), FLV_OK);
      const bool h264 = v->codec_name == "h264";
      EXPECT_EQ(width, h264 ? round_up(v->width, 16) : v->width);
      EXPECT_EQ(height, h264 ? round_up(v->height, 16) : v->height);
      // hvcC / avcC in NAL length mode, none in start-code mode (the
      // parameter sets go in band); av1C and vpcC in both.
      const uint8_t* dsi = reinterpret_cast<const uint8_t*>(1);
      uint32_t dsi_size = 99;
      ASSERT_EQ(api.decoder_info(h, vt, &dsi, &dsi_size), FLV_OK);
      const Bytes want = v->nal_units() && flags == 0 ? Bytes{} : v->dsi;
      EXPECT_EQ(corpus::hex(dsi ? Bytes(dsi, dsi + dsi_size) : Bytes{}), corpus::hex(want));
      if (want.empty()) {
        EXPECT_EQ(dsi, nullptr);
        EXPECT_EQ(dsi_size, 0u);
      }
    }
    parser.close();
    EXPECT_EQ(parser.host().live_blocks(), 0u);
    EXPECT_EQ(parser.host().bad_frees(), 0u);
  }
}

// FLVStreamInfo carries the FourCC value as the codec id of an enhanced
// track (as onMetaData's videocodecid and audiocodecid do) and the legacy
// number otherwise.
TEST_P(EnhancedCorpusTest, StreamInformation) {
  const EnhancedFixture& f = GetParam();
  OpenedParser parser(f, 0);
  ASSERT_EQ(parser.result(), FLV_OK);
  FLVStreamInfo info;
  memset(&info, 0xEE, sizeof info);
  ASSERT_EQ(flv_parser_get_stream_info(parser.handle(), &info), FLV_OK);
  EXPECT_EQ(info.has_index, f.index ? 1u : 0u);
  EXPECT_EQ(info.header_has_audio, uint32_t(f.has_audio()));
  EXPECT_EQ(info.header_has_video, uint32_t(f.has_video()));
  EXPECT_EQ(info.reserved20, 0xEEEEEEEEu);
  if (const EnhancedTrackRef* v = refs_.default_track("video")) {
    EXPECT_EQ(info.video_codec_id, v->codec_id()) << v->codec;
  }
  if (const EnhancedTrackRef* a = refs_.default_track("audio")) {
    EXPECT_EQ(info.audio_codec_id, a->codec_id()) << a->codec;
  }
}

// ---- Every sample ----

// Reads the fixture and compares every sample with the sources' packets of
// the default tracks in file order: size and MD5 (unless rewritten into
// start codes), time (tag time - start) in µs plus the ModEx nanoseconds,
// FLV_SAMPLE_SYNC exactly on video keyframes, and the end of the stream
// after the last one. Returns the samples read.
std::vector<corpus::Sample> expect_samples_match(const EnhancedFixture& f, const EnhancedRefs& refs,
                                                 const corpus::ReadOptions& options) {
  const EnhancedTrackRef* v = refs.default_track("video");
  const bool rewritten_video = v && v->nal_units() && !(options.open_flags & FLV_OPEN_NAL_LENGTH);
  corpus::ReadResult got = corpus::read_all(f.as_fixture(), options);
  EXPECT_EQ(got.create_result, FLV_OK);
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(got.end_result, FLV_END_OF_STREAM);
  EXPECT_EQ(got.after_end_result, FLV_END_OF_STREAM);
  EXPECT_EQ(got.leaked_blocks, 0u);
  EXPECT_EQ(got.bad_frees, 0u);

  const std::vector<corpus::ExpectedSample> want =
      corpus::expected_default_samples(f, refs, options.enable_audio, options.enable_video);
  EXPECT_EQ(got.samples.size(), want.size());
  int mismatches = 0;
  for (size_t i = 0; i < std::min(got.samples.size(), want.size()) && mismatches < 5; ++i) {
    const corpus::Sample& s = got.samples[i];
    const corpus::ExpectedSample& w = want[i];
    const bool rewritten = rewritten_video && w.track == video_track(f);
    const bool same = s.track == w.track && s.time_us == w.time_us && s.flags == w.flags &&
                      s.part_error.empty() &&
                      (rewritten || (s.data.size() == w.size &&
                                     testhost::md5_hex(s.data.data(), s.data.size()) == w.md5));
    EXPECT_TRUE(same) << "sample " << i << " (tag at " << w.tag_offset << "): track " << s.track
                      << "/" << w.track << ", time " << s.time_us << "/" << w.time_us
                      << " us, flags " << s.flags << "/" << w.flags << ", size " << s.data.size()
                      << "/" << w.size << " " << s.part_error;
    if (!same) ++mismatches;
  }
  return got.samples;
}

// NAL length mode delivers every payload as the source stored it; in
// start-code mode so does every codec without NAL units.
TEST_P(EnhancedCorpusTest, SamplesMatchTheSources) {
  const EnhancedFixture& f = GetParam();
  corpus::ReadOptions options;
  options.open_flags = FLV_OPEN_NAL_LENGTH;
  expect_samples_match(f, refs_, options);
  SCOPED_TRACE("start-code mode");
  options.open_flags = 0;
  expect_samples_match(f, refs_, options);
}

TEST_P(EnhancedCorpusTest, SamplesArriveWholeInSmallBuffers) {
  const EnhancedFixture& f = GetParam();
  for (uint32_t grant : {1000u, 1u}) {
    SCOPED_TRACE("buffers of " + std::to_string(grant) + " bytes");
    corpus::ReadOptions options;
    options.open_flags = FLV_OPEN_NAL_LENGTH;
    options.buffer_grant = grant;
    expect_samples_match(f, refs_, options);
  }
}

TEST_P(EnhancedCorpusTest, OnlyTheEnabledTrackIsDelivered) {
  const EnhancedFixture& f = GetParam();
  if (!f.has_audio() || !f.has_video()) GTEST_SKIP() << "one kind of track";
  for (bool audio : {true, false}) {
    SCOPED_TRACE(audio ? "audio only" : "video only");
    corpus::ReadOptions options;
    options.open_flags = FLV_OPEN_NAL_LENGTH;
    options.enable_audio = audio;
    options.enable_video = !audio;
    for (const corpus::Sample& s : expect_samples_match(f, refs_, options)) {
      EXPECT_EQ(s.track, audio ? audio_track(f) : video_track(f));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Enhanced, EnhancedCorpusTest,
                         testing::ValuesIn(corpus::load_enhanced_manifest()), fixture_name);

// ---- HEVC and H.264 in start-code mode ----

// The parameter sets of the track's configuration record.
bool parameter_sets(const EnhancedTrackRef& t, std::vector<Bytes>* sets, uint32_t* length_size) {
  return corpus::record_parameter_sets(t.codec_name, t.extradata, sets, length_size);
}

using flvtest::have_ffmpeg;

// Decodes a raw HEVC or H.264 byte stream with ffmpeg; the framemd5 hashes.
std::vector<std::string> decode_with_ffmpeg(const Bytes& stream, const std::string& format,
                                            const std::string& name) {
  const std::string listing =
      flvtest::ffmpeg_framemd5(stream, format, "enhanced_" + name, "-fps_mode passthrough");
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < listing.size()) {
    size_t end = listing.find('\n', pos);
    if (end == std::string::npos) end = listing.size();
    const std::string line = listing.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty() || line[0] == '#') continue;
    std::string md5 = line.substr(line.rfind(',') + 1);
    md5.erase(0, md5.find_first_not_of(' '));
    out.push_back(md5);
  }
  return out;
}

class EnhancedStartCodeTest : public EnhancedCorpusTest {};

// Every NAL unit behind a 00 00 00 01 start code, the parameter sets of the
// configuration record (HEVC: VPS, SPS, PPS) once in front of the first
// frame, as for classic AVC; the NAL length mode payloads (checked against
// the sources' MD5s) rewritten that way give the expected bytes. When ffmpeg
// is installed, the stream decodes to the source's frames.
TEST_P(EnhancedStartCodeTest, StartCodeStreamDecodesToTheSourceFrames) {
  const EnhancedFixture& f = GetParam();
  const uint32_t vt = video_track(f);
  const EnhancedTrackRef* v = refs_.default_track("video");
  ASSERT_NE(v, nullptr);
  std::vector<Bytes> sets;
  uint32_t length_size = 0;
  ASSERT_TRUE(parameter_sets(*v, &sets, &length_size));

  // Video alone: the audio track is checked by the tests above.
  corpus::ReadOptions start_code_mode;
  start_code_mode.enable_audio = false;
  corpus::ReadOptions length_mode = start_code_mode;
  length_mode.open_flags = FLV_OPEN_NAL_LENGTH;
  const std::vector<corpus::Sample> payloads = expect_samples_match(f, refs_, length_mode);
  const std::vector<corpus::Sample> got = expect_samples_match(f, refs_, start_code_mode);
  ASSERT_EQ(got.size(), payloads.size());

  Bytes whole;
  bool first_frame = true;
  int mismatches = 0;
  for (size_t i = 0; i < got.size() && mismatches < 5; ++i) {
    if (payloads[i].track != vt) continue;
    Bytes want;
    if (first_frame && !payloads[i].data.empty()) {
      for (const Bytes& set : sets) {
        want.insert(want.end(), {0, 0, 0, 1});
        want.insert(want.end(), set.begin(), set.end());
      }
      first_frame = false;
    }
    ASSERT_TRUE(corpus::length_prefixed_to_annexb(payloads[i].data, length_size, &want));
    if (got[i].data != want) {
      ++mismatches;
      ADD_FAILURE() << "video sample " << i << ": " << got[i].data.size() << " bytes, expected "
                    << want.size();
    }
    whole.insert(whole.end(), got[i].data.begin(), got[i].data.end());
  }
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed: the decode is not checked";
  const std::string format = v->codec_name == "hevc" ? "hevc" : "h264";
  EXPECT_EQ(decode_with_ffmpeg(whole, format, f.name),
            refs_.frame_md5.at(std::make_pair(v->kind, v->track_id)));
}

INSTANTIATE_TEST_SUITE_P(Enhanced, EnhancedStartCodeTest,
                         testing::ValuesIn(fixtures_where([](const EnhancedFixture& f) {
                           return f.video == "hvc1" || f.video == "12" || f.video == "avc1" ||
                                  f.video == "7";
                         })),
                         fixture_name);

// ---- Keyframes: stepping and seeking through the onMetaData index ----

class EnhancedKeyframeTest : public EnhancedCorpusTest {
 protected:
  // The default video track's keyframes.
  std::vector<corpus::EnhancedSampleRef> keyframes() const {
    std::vector<corpus::EnhancedSampleRef> out;
    if (const EnhancedTrackRef* v = refs_.default_track("video")) {
      for (const corpus::EnhancedSampleRef& s : refs_.samples_of(*v)) {
        if (s.keyframe) out.push_back(s);
      }
    }
    return out;
  }
};

// Forward from the open's position, each call lands on the next keyframe of
// the default video track (the one the index names), then the end of the
// stream.
TEST_P(EnhancedKeyframeTest, SyncSteppingVisitsEveryKeyframe) {
  const EnhancedFixture& f = GetParam();
  const std::vector<corpus::EnhancedSampleRef> keys = keyframes();
  ASSERT_GE(keys.size(), 2u);
  OpenedParser parser(f, FLV_OPEN_NAL_LENGTH, 700);  // keyframes arrive in parts
  ASSERT_EQ(parser.result(), FLV_OK);
  corpus::api().enable(parser.handle(), video_track(f), 1);
  if (f.has_audio()) corpus::api().enable(parser.handle(), audio_track(f), 1);
  for (size_t k = 1; k < keys.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "forward to keyframe " << k);
    const Got got = step_sync(parser.handle(), 1);
    ASSERT_EQ(got.result, FLV_OK);
    EXPECT_EQ(got.track, video_track(f));
    EXPECT_EQ(got.time_us, keys[k].time_us(f.start_ms));
    EXPECT_EQ(got.flags, FLV_SAMPLE_SYNC);
    EXPECT_EQ(testhost::md5_hex(got.data.data(), got.data.size()), keys[k].md5);
  }
  EXPECT_EQ(step_sync(parser.handle(), 1).result, FLV_END_OF_STREAM);
}

// A seek to each keyframe's time through the onMetaData index lands on it:
// the first video sample read after it is that keyframe.
TEST_P(EnhancedKeyframeTest, SeekThroughTheIndexLandsOnEachKeyframe) {
  const EnhancedFixture& f = GetParam();
  static const auto seek = entry<FLVSeekFn>(FLV_IF_SEEK);
  OpenedParser parser(f, FLV_OPEN_NAL_LENGTH);
  ASSERT_EQ(parser.result(), FLV_OK);
  corpus::api().enable(parser.handle(), video_track(f), 1);
  if (f.has_audio()) corpus::api().enable(parser.handle(), audio_track(f), 1);
  for (const corpus::EnhancedSampleRef& key : keyframes()) {
    SCOPED_TRACE(testing::Message() << "seek to " << key.time_us(f.start_ms) << " us");
    uint64_t time_us = key.time_us(f.start_ms);
    ASSERT_EQ(seek(parser.handle(), video_track(f), &time_us, FLV_SEEK_AT_OR_BEFORE), FLV_OK);
    EXPECT_EQ(time_us, key.time_us(f.start_ms));
    Got got;
    for (int i = 0; i < 100; ++i) {
      got = next_sample(parser.handle());
      if (got.result != FLV_OK || got.track == video_track(f)) break;
    }
    ASSERT_EQ(got.result, FLV_OK);
    EXPECT_EQ(got.track, video_track(f));
    EXPECT_EQ(got.flags, FLV_SAMPLE_SYNC);
    EXPECT_EQ(testhost::md5_hex(got.data.data(), got.data.size()), key.md5);
  }
}

INSTANTIATE_TEST_SUITE_P(Enhanced, EnhancedKeyframeTest,
                         testing::ValuesIn(fixtures_where([](const EnhancedFixture& f) {
                           return f.index;
                         })),
                         fixture_name);

}  // namespace
