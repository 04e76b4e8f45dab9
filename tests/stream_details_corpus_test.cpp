// The extended track answers (FLVGetTrackDetails) on real files, each
// checked against an independent reader: ffprobe's listing of the classic
// fixtures, and of the ffmpeg-encoded sources of the Enhanced FLV fixtures
// (corpus/make_stream_info.sh); flvmeta's onMetaData dump for the frame and
// bit rates the metadata gives; ffprobe's packet sizes and times for the
// measured rates.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "support/enhanced_corpus.h"
#include "support/stream_info_refs.h"

namespace {

using corpus::EnhancedFixture;
using corpus::Fixture;
using corpus::OpenParser;
using corpus::ProbeStream;

uint32_t round_up(uint32_t value, uint32_t unit) { return (value + unit - 1) / unit * unit; }

// ffprobe's profile names, as the standards number them.
struct ProfileName {
  const char* codec;
  const char* name;
  uint32_t number;
};
constexpr ProfileName kProfiles[] = {
    {"h264", "Baseline", 66}, {"h264", "Constrained Baseline", 66},
    {"h264", "Main", 77},     {"h264", "High", 100},
    {"h264", "High 10", 110}, {"h264", "High 4:4:4 Predictive", 244},
    {"hevc", "Main", 1},      {"hevc", "Main 10", 2},
    {"av1", "Main", 0},       {"av1", "High", 1},
    {"vp9", "Profile 0", 0},  {"vp9", "Profile 2", 2},
    {"aac", "LC", 2},         {"aac", "HE-AAC", 5},
};

bool profile_number(const std::string& codec, const std::string& name, uint32_t* number) {
  for (const ProfileName& p : kProfiles) {
    if (codec == p.codec && name == p.name) {
      *number = p.number;
      return true;
    }
  }
  return false;
}

// The pixel format ffprobe names, from the chroma format and bit depth.
std::string pixel_format(const FLVTrackDetails& d) {
  static const char* const kBase[] = {"gray", "yuv420p", "yuv422p", "yuv444p"};
  std::string base = d.chroma_format < 4 ? kBase[d.chroma_format] : "?";
  return d.bit_depth_luma == 8 ? base : base + std::to_string(d.bit_depth_luma) + "le";
}

uint32_t range_of(const std::string& ffprobe_range) {
  if (ffprobe_range == "tv") return FLV_COLOR_RANGE_LIMITED;
  if (ffprobe_range == "pc") return FLV_COLOR_RANGE_FULL;
  return FLV_COLOR_RANGE_UNKNOWN;
}

// "30000/1001" as numerator and denominator.
void fraction(const std::string& text, uint32_t* num, uint32_t* den) {
  const size_t slash = text.find('/');
  *num = static_cast<uint32_t>(std::stoul(text.substr(0, slash)));
  *den = static_cast<uint32_t>(std::stoul(text.substr(slash + 1)));
}

// What every video track is checked for, against its ffprobe stream.
void expect_video(const FLVTrackDetails& d, const ProbeStream& s) {
  const std::string codec = s.get("codec_name");
  SCOPED_TRACE(codec);
  EXPECT_EQ(d.media_type, FLV_MEDIA_VIDEO);
  EXPECT_EQ(d.display_width, s.number("width"));
  EXPECT_EQ(d.display_height, s.number("height"));
  const bool interlaced = s.get("field_order") != "progressive" && !s.get("field_order").empty();
  if (codec == "h264") {
    // Whole macroblocks; field pairs of them when fields are coded.
    EXPECT_EQ(d.coded_width, round_up(s.number("width"), 16));
    EXPECT_EQ(d.coded_height, round_up(s.number("height"), interlaced ? 32 : 16));
    EXPECT_EQ(d.interlaced, interlaced ? 1u : 0u);
  } else if (codec == "hevc") {
    EXPECT_EQ(d.coded_width, s.number("coded_width"));
    EXPECT_EQ(d.coded_height, s.number("coded_height"));
  }
  uint32_t profile = 0;
  if (profile_number(codec, s.get("profile"), &profile)) {
    EXPECT_EQ(d.codec_source, FLV_SOURCE_BITSTREAM);
    EXPECT_EQ(d.profile, profile) << s.get("profile");
    if (s.get("profile") == "Constrained Baseline") {
      EXPECT_NE(d.profile_constraints & 0x40, 0u);
    }
  }
  if (codec == "h264" || codec == "hevc" || codec == "av1") {
    EXPECT_EQ(d.level, s.number("level"));
  }
  if (!s.get("pix_fmt").empty() && d.codec_source != FLV_SOURCE_NONE) {
    EXPECT_EQ(pixel_format(d), s.get("pix_fmt"));
  }
  if (codec == "h264" || codec == "hevc") {
    EXPECT_EQ(d.color_range, range_of(s.get("color_range")));
    const std::string sar = s.get("sample_aspect_ratio");
    if (d.sample_aspect_den != 0) {
      EXPECT_EQ(std::to_string(d.sample_aspect_num) + ":" + std::to_string(d.sample_aspect_den),
                sar);
    }
  }
  if (d.color_source != FLV_SOURCE_NONE || !s.get("color_primaries").empty()) {
    EXPECT_EQ(d.color_primaries, corpus::h273_primaries(s.get("color_primaries")));
    EXPECT_EQ(d.transfer_characteristics, corpus::h273_transfer(s.get("color_transfer")));
    EXPECT_EQ(d.matrix_coefficients, corpus::h273_matrix(s.get("color_space")));
  }
}

void expect_audio(const FLVTrackDetails& d, const ProbeStream& s) {
  SCOPED_TRACE(s.get("codec_name"));
  EXPECT_EQ(d.media_type, FLV_MEDIA_AUDIO);
  EXPECT_EQ(d.sample_rate, s.number("sample_rate"));
  EXPECT_EQ(d.channels, s.number("channels"));
  uint32_t object_type = 0;
  if (s.get("codec_name") == "aac" && profile_number("aac", s.get("profile"), &object_type)) {
    EXPECT_EQ(d.aac_object_type, object_type);
    EXPECT_EQ(d.profile, object_type);
  }
}

// Payload bytes over the frames' span with one mean frame duration, as the
// rate of the frames the measurement walk met.
struct FrameTimes {
  uint64_t bytes = 0;
  uint32_t frames = 0;
  int64_t first_ms = 0, last_ms = 0;
  void add(int64_t ms, uint32_t size) {
    if (frames == 0) first_ms = ms;
    last_ms = ms;
    ++frames;
    bytes += size;
  }
  uint32_t bit_rate() const {
    const double span = double(last_ms - first_ms) * frames / (frames - 1);
    return static_cast<uint32_t>(std::floor(bytes * 8000.0 / span + 0.5));
  }
};

// ---- Classic fixtures: ffprobe reads the FLV itself ----

std::vector<Fixture> classic_fixtures() {
  std::vector<Fixture> all = corpus::load_manifest();
  for (const Fixture& f : corpus::stream_info_fixtures()) all.push_back(f);
  return all;
}

class ClassicDetails : public testing::TestWithParam<Fixture> {};

TEST_P(ClassicDetails, TracksAgreeWithFfprobeAndFlvmeta) {
  const Fixture& f = GetParam();
  const std::vector<ProbeStream> streams = corpus::load_probe_streams(probe_streams_path(f));
  OpenParser parser(f.path, 0);
  ASSERT_EQ(parser.result(), FLV_OK);
  // flvmeta's dump where the corpus has one; the fixtures of stream_info have
  // no onMetaData or only ffmpeg's.
  corpus::References refs;
  const bool corpus_fixture = f.path.find("/stream_info/") == std::string::npos;
  if (corpus_fixture) refs = corpus::load_references(f);
  bool ok = false;
  const auto packets = corpus::read_csv_rows(corpus::packets_path(f), &ok);
  ASSERT_TRUE(ok);

  for (const ProbeStream& s : streams) {
    const bool video = s.kind() == "video";
    if ((video && !f.has_video()) || (!video && !f.has_audio())) continue;
    const uint32_t track = video ? corpus::video_track(f) : corpus::audio_track(f);
    int32_t r = FLV_ERR_UNDEFINED;
    const FLVTrackDetails d = parser.track(track, &r);
    ASSERT_EQ(r, FLV_OK);
    if (video) {
      expect_video(d, s);
    } else {
      expect_audio(d, s);
    }

    // Rates: onMetaData's where flvmeta lists them, else the frames'.
    FrameTimes frames;
    for (const auto& p : packets) {
      if (p.at("codec_type") == s.kind()) {
        frames.add(std::stoll(p.at("dts")), static_cast<uint32_t>(std::stoul(p.at("size"))));
      }
    }
    // ffprobe reports a bit rate for an FLV stream only from onMetaData's
    // data rate (in 1024 bits); without one the rate is measured.
    if (!s.get("bit_rate").empty()) {
      EXPECT_EQ(d.bit_rate_source, FLV_SOURCE_METADATA);
      EXPECT_EQ(d.bit_rate, s.number("bit_rate"));
    } else if (frames.frames >= 2 && frames.last_ms > frames.first_ms) {
      EXPECT_EQ(d.bit_rate_source, FLV_SOURCE_MEASURED);
      EXPECT_NEAR(d.bit_rate, frames.bit_rate(), 1.0);
    }
    if (!video) continue;
    // The rate is the stream's own, as ffprobe's r_frame_rate, whatever
    // onMetaData's framerate claims (yamdi and flvmeta compute theirs as
    // frames over duration: 25.76 for 25 fps); a claim that disagrees with
    // it is not the source.
    uint32_t num = 0, den = 0;
    fraction(s.get("r_frame_rate"), &num, &den);
    ASSERT_NE(den, 0u);
    EXPECT_NE(d.frame_rate_source, FLV_SOURCE_NONE);
    EXPECT_EQ(d.frame_rate_num, num);
    EXPECT_EQ(d.frame_rate_den, den);
    const auto meta_fps = refs.meta.number("framerate");
    const double fps = double(num) / den;
    if (meta_fps && (*meta_fps < fps * 0.998 || *meta_fps > fps * 1.002)) {
      EXPECT_EQ(d.frame_rate_source, FLV_SOURCE_MEASURED) << "claimed " << *meta_fps;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, ClassicDetails, testing::ValuesIn(classic_fixtures()),
                         [](const auto& info) { return info.param.name; });

// The answers that explain the classic ones: 1080 rows shown of 1088 coded,
// 25 frames a second where the classic query says 30.
TEST(ClassicDetails, SideBySideWithTheClassicAnswers) {
  Fixture f;
  for (const Fixture& each : corpus::load_manifest()) {
    if (each.name == "h264_1080") f = each;
  }
  ASSERT_FALSE(f.path.empty());
  OpenParser parser(f.path, 0);
  ASSERT_EQ(parser.result(), FLV_OK);
  uint32_t width = 0, height = 0, rate = 0, scale = 0, bit_rate = 1;
  corpus::api().width(parser.handle(), 0, &width);
  corpus::api().height(parser.handle(), 0, &height);
  FLVGetVideoFrameRateFn frame_rate = nullptr;
  FLVGetBitRateFn get_bit_rate = nullptr;
  FLVEntryPoint e = nullptr;
  VekParserQueryInterface(FLV_IF_GET_VIDEO_FRAME_RATE, &e);
  frame_rate = reinterpret_cast<FLVGetVideoFrameRateFn>(e);
  VekParserQueryInterface(FLV_IF_GET_BIT_RATE, &e);
  get_bit_rate = reinterpret_cast<FLVGetBitRateFn>(e);
  frame_rate(parser.handle(), 0, &rate, &scale);
  get_bit_rate(parser.handle(), 0, &bit_rate);
  EXPECT_EQ(width, 1920u);
  EXPECT_EQ(height, 1088u);
  EXPECT_EQ(rate, 30u);
  EXPECT_EQ(scale, 1u);
  EXPECT_EQ(bit_rate, 0u);
  const FLVTrackDetails d = parser.track(0);
  EXPECT_EQ(d.display_width, 1920u);
  EXPECT_EQ(d.display_height, 1080u);
  EXPECT_EQ(d.coded_height, 1088u);
  EXPECT_EQ(d.frame_rate_num, 25u);
  EXPECT_EQ(d.frame_rate_den, 1u);
}

// ---- Enhanced FLV fixtures: ffprobe of their sources ----

std::vector<EnhancedFixture> enhanced_fixtures() {
  std::vector<EnhancedFixture> all = corpus::load_enhanced_manifest();
  for (const EnhancedFixture& f : corpus::stream_info_enhanced_fixtures()) all.push_back(f);
  return all;
}

corpus::EnhancedRefs enhanced_refs(const EnhancedFixture& f) {
  if (f.path.find("/stream_info/hdr/") == std::string::npos) {
    return corpus::load_enhanced_references(f);
  }
  // The HDR fixture's references lie beside it: the samples are all that is
  // needed here.
  corpus::EnhancedRefs refs;
  bool ok = false;
  for (const auto& row : corpus::read_csv_rows(
           corpus::stream_info_dir() + "/hdr/refs/" + f.name + ".samples.csv", &ok)) {
    corpus::EnhancedSampleRef r;
    r.kind = row.at("kind");
    r.track_id = static_cast<uint32_t>(std::stoul(row.at("track_id")));
    r.ts_ms = static_cast<uint32_t>(std::stoul(row.at("ts_ms")));
    r.size = static_cast<uint32_t>(std::stoul(row.at("size")));
    refs.samples.push_back(r);
  }
  EXPECT_TRUE(ok);
  return refs;
}

class EnhancedDetails : public testing::TestWithParam<EnhancedFixture> {};

TEST_P(EnhancedDetails, EveryTrackAgreesWithItsSource) {
  const EnhancedFixture& f = GetParam();
  const std::vector<ProbeStream> streams = corpus::load_probe_streams(probe_streams_path(f));
  const corpus::EnhancedRefs refs = enhanced_refs(f);
  OpenParser parser(f.path, 0);
  ASSERT_EQ(parser.result(), FLV_OK);
  const uint32_t count = parser.track_count();
  ASSERT_EQ(count, f.video_tracks + f.audio_tracks);
  uint32_t matched = 0;
  for (uint32_t track = 0; track < count; ++track) {
    SCOPED_TRACE("track " + std::to_string(track));
    int32_t r = FLV_ERR_UNDEFINED;
    const FLVTrackDetails d = parser.track(track, &r);
    ASSERT_EQ(r, FLV_OK);
    const std::string kind = d.media_type == FLV_MEDIA_VIDEO ? "video" : "audio";
    const ProbeStream* s = nullptr;
    for (const ProbeStream& each : streams) {
      if (each.kind() == kind && each.track_id() == d.track_id) s = &each;
    }
    ASSERT_NE(s, nullptr) << kind << " track id " << d.track_id;
    ++matched;
    if (kind == "video") {
      expect_video(d, *s);
      uint32_t num = 0, den = 0;
      fraction(s->get("r_frame_rate"), &num, &den);
      EXPECT_NE(d.frame_rate_source, FLV_SOURCE_NONE);
      EXPECT_EQ(d.frame_rate_num, num);
      EXPECT_EQ(d.frame_rate_den, den);
    } else {
      expect_audio(d, *s);
    }
    // No data rates in these files' metadata: measured over the frames.
    FrameTimes frames;
    for (const corpus::EnhancedSampleRef& p : refs.samples) {
      if (p.kind == kind && p.track_id == d.track_id) frames.add(p.ts_ms, p.size);
    }
    EXPECT_EQ(d.bit_rate_source, FLV_SOURCE_MEASURED);
    EXPECT_NEAR(d.bit_rate, frames.bit_rate(), 1.0);
  }
  EXPECT_EQ(matched, count);
}

INSTANTIATE_TEST_SUITE_P(Corpus, EnhancedDetails, testing::ValuesIn(enhanced_fixtures()),
                         [](const auto& info) { return info.param.name; });

// colorInfo wins over the VUI and says the same as the source: BT.2020
// primaries and matrix, PQ transfer, 10 bits.
TEST(EnhancedDetails, ColorInfoOfTheHdrFixture) {
  const std::vector<EnhancedFixture> fixtures = corpus::stream_info_enhanced_fixtures();
  ASSERT_EQ(fixtures.size(), 1u);
  const std::vector<ProbeStream> streams =
      corpus::load_probe_streams(probe_streams_path(fixtures[0]));
  ASSERT_FALSE(streams.empty());
  const ProbeStream& video = streams[0];
  ASSERT_EQ(video.kind(), "video");
  OpenParser parser(fixtures[0].path, 0);
  ASSERT_EQ(parser.result(), FLV_OK);
  const FLVTrackDetails d = parser.track(1);
  EXPECT_EQ(d.color_source, FLV_SOURCE_COLOR_INFO);
  EXPECT_EQ(d.color_primaries, corpus::h273_primaries(video.get("color_primaries")));
  EXPECT_EQ(d.transfer_characteristics, corpus::h273_transfer(video.get("color_transfer")));
  EXPECT_EQ(d.matrix_coefficients, corpus::h273_matrix(video.get("color_space")));
  EXPECT_EQ(d.color_primaries, 9u);
  EXPECT_EQ(d.transfer_characteristics, 16u);
  EXPECT_EQ(d.bit_depth_luma, 10u);
  EXPECT_EQ(d.hdr_present, 0u);  // the muxer writes colorConfig alone
}

}  // namespace
