// The pieces behind the extended track answers: the colorInfo reader (HDR
// mastering display and light level in the units the header documents), the
// frame-rate fractions, the H.264 and HEVC SPS readers on the sources'
// parameter sets, and what the measurement walk does to the host's stream.
#include "container/track_details.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/avc_sps.h"
#include "codec/codec_table.h"
#include "codec/hevc_config.h"
#include "codec/hevc_sps_vui.h"
#include "codec/picture_size.h"
#include "container/color_info.h"
#include "support/corpus.h"
#include "support/enhanced_corpus.h"
#include "support/flv_writer.h"
#include "support/stream_info_refs.h"

namespace {

using corpus::OpenParser;
using flvtest::amf_number;
using flvtest::Bytes;

// An HDR10 grade as colorInfo states it (the BT.2020 primaries, D65).
Bytes hdr_color_info() {
  return flvtest::color_info({{"bitDepth", amf_number(10)},
                              {"colorPrimaries", amf_number(9)},
                              {"transferCharacteristics", amf_number(16)},
                              {"matrixCoefficients", amf_number(9)}},
                             {{"maxFall", amf_number(400)}, {"maxCLL", amf_number(1000)}},
                             {{"redX", amf_number(0.708)},
                              {"redY", amf_number(0.292)},
                              {"greenX", amf_number(0.170)},
                              {"greenY", amf_number(0.797)},
                              {"blueX", amf_number(0.131)},
                              {"blueY", amf_number(0.046)},
                              {"whitePointX", amf_number(0.3127)},
                              {"whitePointY", amf_number(0.3290)},
                              {"maxLuminance", amf_number(1000)},
                              {"minLuminance", amf_number(0.0050)}});
}

TEST(ColorInfo, ConfigurationMasteringDisplayAndLightLevel) {
  // The packet as a writer sends it: the [name, value] pair alone.
  const Bytes packet = hdr_color_info();
  flv::ColorInfo info{};
  ASSERT_TRUE(flv::read_color_info(packet.data(), static_cast<uint32_t>(packet.size()), &info));
  EXPECT_TRUE(info.has_config);
  EXPECT_EQ(info.bit_depth, 10u);
  EXPECT_EQ(info.color_primaries, 9u);
  EXPECT_EQ(info.transfer_characteristics, 16u);
  EXPECT_EQ(info.matrix_coefficients, 9u);
  ASSERT_TRUE(info.has_mastering);
  EXPECT_EQ(info.mastering_x[0], 35400u);  // 0.708 in units of 0.00002
  EXPECT_EQ(info.mastering_y[0], 14600u);
  EXPECT_EQ(info.mastering_x[1], 8500u);
  EXPECT_EQ(info.mastering_y[1], 39850u);
  EXPECT_EQ(info.mastering_x[2], 6550u);
  EXPECT_EQ(info.mastering_y[2], 2300u);
  EXPECT_EQ(info.white_x, 15635u);
  EXPECT_EQ(info.white_y, 16450u);
  EXPECT_EQ(info.max_luminance, 10000000u);  // 1000 cd/m2 in units of 0.0001
  EXPECT_EQ(info.min_luminance, 50u);
  ASSERT_TRUE(info.has_light_level);
  EXPECT_EQ(info.max_cll, 1000u);
  EXPECT_EQ(info.max_fall, 400u);

  // Every shorter prefix is refused or reads less; none reads past the end.
  for (size_t n = 0; n < packet.size(); ++n) {
    flv::ColorInfo cut{};
    std::vector<uint8_t> prefix(packet.begin(), packet.begin() + static_cast<long>(n));
    EXPECT_FALSE(flv::read_color_info(prefix.data(), static_cast<uint32_t>(n), &cut)) << n;
  }
  // An Undefined colorInfo resets: found, with nothing set.
  const Bytes reset = flvtest::concat({flvtest::amf_string("colorInfo"), {6}});
  flv::ColorInfo none{};
  ASSERT_TRUE(flv::read_color_info(reset.data(), static_cast<uint32_t>(reset.size()), &none));
  EXPECT_FALSE(none.has_config || none.has_mastering || none.has_light_level);
  EXPECT_EQ(none.color_primaries, 2u);
}

// The whole path: a colorInfo packet before the configuration reaches the
// track's answer through the measurement walk.
TEST(ColorInfo, ReachesTheTrackDetails) {
  flvtest::FlvWriter w(0x01);
  const Bytes hvcc = [] {
    const auto fixtures = corpus::load_enhanced_manifest();
    for (const corpus::EnhancedFixture& f : fixtures) {
      if (f.name == "hevc_ac3") {
        return corpus::load_enhanced_references(f).default_track("video")->config;
      }
    }
    return Bytes{};
  }();
  ASSERT_FALSE(hvcc.empty());
  w.ex_video_metadata(0, flvtest::kFourCcHevc, hdr_color_info());
  w.ex_video_start(0, flvtest::kFourCcHevc, hvcc);
  w.ex_video_frame(0, flvtest::kFourCcHevc, true, 0, {0, 0, 0, 2, 0x26, 0x01});
  w.ex_video_frame(40, flvtest::kFourCcHevc, false, 0, {0, 0, 0, 2, 0x02, 0x01});
  OpenParser parser(w.finish(), 0);
  ASSERT_EQ(parser.result(), FLV_OK);
  const FLVTrackDetails d = parser.track(0);
  EXPECT_EQ(d.color_source, FLV_SOURCE_COLOR_INFO);
  EXPECT_EQ(d.color_primaries, 9u);
  EXPECT_EQ(d.hdr_source, FLV_SOURCE_COLOR_INFO);
  EXPECT_EQ(d.hdr_present, FLV_HDR_MASTERING_DISPLAY | FLV_HDR_LIGHT_LEVEL);
  EXPECT_EQ(d.mastering_x[1], 8500u);
  EXPECT_EQ(d.max_luminance, 10000000u);
  EXPECT_EQ(d.max_cll, 1000u);
  EXPECT_EQ(d.frame_rate_num, 25u);  // measured: 40 ms apart
  EXPECT_EQ(d.frame_rate_source, FLV_SOURCE_MEASURED);
}

TEST(FrameRate, CommonRatesAndThousandths) {
  struct Case {
    double fps;
    uint32_t num, den;
  } cases[] = {
      {25, 25, 1},
      {25.02, 25, 1},
      {30, 30, 1},
      {29.97, 30000, 1001},
      {29.97002997, 30000, 1001},
      {23.976, 24000, 1001},
      {59.94, 60000, 1001},
      {50, 50, 1},
      {25.7575757576, 12879, 500},
      {12.5, 25, 2},
      {0.5, 1, 2},
  };
  for (const Case& c : cases) {
    uint32_t num = 0, den = 0;
    ASSERT_TRUE(flv::frame_rate_fraction(c.fps, &num, &den)) << c.fps;
    EXPECT_EQ(num, c.num) << c.fps;
    EXPECT_EQ(den, c.den) << c.fps;
  }
  uint32_t num = 7, den = 7;
  EXPECT_FALSE(flv::frame_rate_fraction(0, &num, &den));
  EXPECT_FALSE(flv::frame_rate_fraction(-25, &num, &den));
  EXPECT_FALSE(flv::frame_rate_fraction(NAN, &num, &den));
  EXPECT_FALSE(flv::frame_rate_fraction(5000, &num, &den));
}

// The SPS of every H.264 fixture: the coded size is the classic reader's,
// the shown size ffprobe's.
TEST(AvcSps, EveryCorpusSetAgreesWithTheClassicReaderAndFfprobe) {
  uint32_t checked = 0;
  for (const corpus::Fixture& f : corpus::load_manifest()) {
    if (!f.is_h264()) continue;
    SCOPED_TRACE(f.name);
    const corpus::References refs = corpus::load_references(f);
    const corpus::RefStream* s = refs.stream("video");
    ASSERT_NE(s, nullptr);
    corpus::AvcConfig avc;
    ASSERT_TRUE(corpus::parse_avc_config(s->extradata, &avc));
    const Bytes& sps = avc.sps.at(0);
    flv::AvcSps parsed{};
    ASSERT_TRUE(flv::read_avc_sps(sps.data(), static_cast<uint32_t>(sps.size()), &parsed));
    flv::PictureSize coded{};
    ASSERT_TRUE(
        flv::get_avc_sps_dimensions(sps.data() + 1, static_cast<uint32_t>(sps.size() - 1), &coded));
    EXPECT_EQ(parsed.coded_width, coded.width);
    EXPECT_EQ(parsed.coded_height, coded.height);
    EXPECT_EQ(parsed.width, s->width);
    EXPECT_EQ(parsed.height, s->height);
    EXPECT_EQ(parsed.frame_mbs_only, !f.interlaced);
    // Every cut of the set reads as damaged or gives the same picture.
    for (size_t n = 1; n < sps.size(); ++n) {
      flv::AvcSps cut{};
      if (flv::read_avc_sps(sps.data(), static_cast<uint32_t>(n), &cut)) {
        EXPECT_EQ(cut.width, parsed.width) << n;
      }
    }
    ++checked;
  }
  EXPECT_GE(checked, 10u);
}

// The VUI of the HDR source's SPS (BT.2020, PQ, limited range) and of the
// corpus's HEVC sources (no colour description, limited range).
TEST(HevcSpsVui, TheSourcesColourDescription) {
  std::vector<corpus::EnhancedFixture> fixtures = corpus::stream_info_enhanced_fixtures();
  bool ok = false;
  const auto tracks = corpus::read_csv_rows(
      corpus::stream_info_dir() + "/hdr/refs/" + fixtures.at(0).name + ".tracks.csv", &ok);
  ASSERT_TRUE(ok);
  Bytes hvcc;
  for (const auto& t : tracks) {
    if (t.at("kind") != "video") continue;
    const std::string& hex = t.at("extradata");
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      hvcc.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
  }
  ASSERT_FALSE(hvcc.empty());
  flv::NalArrayReader r = flv::hevc_nal_units(hvcc.data(), static_cast<uint32_t>(hvcc.size()));
  flv::NalArrayUnit unit{};
  bool found = false;
  while (flv::next_nal_array_unit(&r, &unit) == flv::NalArrayStep::kUnit) {
    if (flv::nal_unit_type(flv::NalArrayLayout::kHevc, unit) != flv::kHevcSpsType) continue;
    flv::VuiSignal vui{};
    ASSERT_TRUE(flv::read_hevc_sps_vui(unit.data, unit.size, &vui));
    EXPECT_TRUE(vui.colour_present);
    EXPECT_EQ(vui.colour_primaries, 9u);
    EXPECT_EQ(vui.transfer_characteristics, 16u);
    EXPECT_EQ(vui.matrix_coefficients, 9u);
    EXPECT_TRUE(vui.signal_present);
    EXPECT_FALSE(vui.full_range);
    for (uint32_t n = 0; n < unit.size; ++n) {
      flv::VuiSignal cut{};
      flv::read_hevc_sps_vui(unit.data, n, &cut);  // never reads past n bytes
    }
    found = true;
  }
  EXPECT_TRUE(found);
}

// The walk reads the first tags and puts the stream back: the samples a
// host reads after asking are the ones it would have read anyway, also when
// it asks in the middle of a sample delivered in parts.
TEST(MeasurementWalk, LeavesTheReaderWhereItStood) {
  for (const corpus::Fixture& f : corpus::load_manifest()) {
    if (!f.has_video()) continue;
    SCOPED_TRACE(f.name);
    auto samples = [&](bool ask_midway) {
      OpenParser parser(f.path, 0, 300);
      std::vector<std::string> out;
      const uint32_t tracks = parser.track_count();
      for (uint32_t t = 0; t < tracks; ++t) corpus::api().enable(parser.handle(), t, 1);
      for (int n = 0; n < 100000; ++n) {
        if (ask_midway && n == 7) parser.track(0);
        uint32_t track = 0, size = 0, flags = 0;
        uint8_t* buffer = nullptr;
        void* context = nullptr;
        uint64_t time_us = 0, reserved = 0;
        const int32_t r = corpus::api().next_sample(parser.handle(), &track, &buffer, &context,
                                                    &size, &time_us, &reserved, &flags);
        out.push_back(std::to_string(r) + " " + std::to_string(track) + " " +
                      std::to_string(time_us) + " " + std::to_string(flags) + " " +
                      std::to_string(size));
        if (r == FLV_END_OF_STREAM) break;
      }
      const FLVStreamDetails s = parser.stream();
      EXPECT_EQ(s.survey_tags != 0, ask_midway);
      return out;
    };
    EXPECT_EQ(samples(true), samples(false));
  }
}

// One SPS reader answers both: on every file of every corpus, each H.264
// track's classic picture size is the coded size of its track details, in
// both output modes (the set comes from the record or the in-band sets).
TEST(AvcSps, ClassicSizeIsTheDetailsCodedSizeOnEveryCorpusFile) {
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(corpus::corpus_dir())) {
    if (e.is_regular_file() && e.path().extension() == ".flv") files.push_back(e.path().string());
  }
  std::sort(files.begin(), files.end());
  uint32_t checked = 0;
  for (const std::string& path : files) {
    for (uint32_t flags : {0u, FLV_OPEN_NAL_LENGTH}) {
      SCOPED_TRACE(path + " flags " + std::to_string(flags));
      OpenParser parser(path, flags);
      if (parser.result() != FLV_OK) continue;
      for (uint32_t t = 0; t < parser.track_count(); ++t) {
        const FLVTrackDetails d = parser.track(t);
        const bool h264 = d.codec_id == 7 || d.codec_id == flv::fourcc("avc1");
        if (d.media_type != FLV_MEDIA_VIDEO || !h264) continue;
        uint32_t width = 0, height = 0;
        ASSERT_EQ(corpus::api().width(parser.handle(), t, &width), FLV_OK);
        ASSERT_EQ(corpus::api().height(parser.handle(), t, &height), FLV_OK);
        ASSERT_EQ(d.size_source, FLV_SOURCE_BITSTREAM);
        EXPECT_EQ(width, d.coded_width);
        EXPECT_EQ(height, d.coded_height);
        ++checked;
      }
    }
  }
  EXPECT_GE(checked, 40u);
}

}  // namespace
