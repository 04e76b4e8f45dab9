// The facts a codec knows and the FLV tag header cannot say, on the files of
// corpus/codec_facts (made by ffmpeg and GStreamer, two of them edited at
// tag level by corpus/make_codec_facts.sh): each track's classic answers and
// track details against what ffprobe reads from the same file (sample_rate,
// channels, extradata and its size, the picture size).
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "support/stream_info_refs.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Row = std::map<std::string, std::string>;

constexpr uint32_t kUntouched = 0xDEADBEEF;

std::string facts_dir() { return corpus::corpus_dir() + "/codec_facts"; }

std::vector<Row> rows(const std::string& path) {
  bool ok = false;
  std::vector<Row> out = corpus::read_csv_rows(path, &ok);
  EXPECT_TRUE(ok) << path;
  return out;
}

Bytes from_hex(const std::string& text) {
  Bytes out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

uint32_t number(const Row& row, const char* column) {
  const std::string& cell = row.at(column);
  return cell.empty() ? 0 : static_cast<uint32_t>(std::stoul(cell));
}

// The host codec and subtype ffprobe's codec name stands for; the subtype
// of Nellymoser tells the fixed-rate formats by their rate.
uint32_t host_audio_codec(const std::string& name, uint32_t rate, uint32_t* subtype) {
  if (name == "aac") {
    *subtype = FLV_AUDIO_SUBTYPE_AAC;
    return FLV_AUDIO_CODEC_AAC;
  }
  if (name == "speex") return FLV_AUDIO_CODEC_SPEEX;
  if (name == "pcm_alaw") return FLV_AUDIO_CODEC_G711_ALAW;
  if (name == "pcm_mulaw") return FLV_AUDIO_CODEC_G711_MULAW;
  if (name == "nellymoser") {
    if (rate == 16000) *subtype = FLV_AUDIO_SUBTYPE_NELLYMOSER_16K;
    if (rate == 8000) *subtype = FLV_AUDIO_SUBTYPE_NELLYMOSER_8K;
    return FLV_AUDIO_CODEC_NELLYMOSER;
  }
  ADD_FAILURE() << "no host codec for " << name;
  return FLV_AUDIO_CODEC_UNKNOWN;
}

struct FactsFixture {
  std::string name;
  std::string path;
  Row facts;    // ffprobe's codec_type, codec_name, sample_rate, channels, extradata_size
  Row streams;  // listing.py's columns, extradata as hex
};

std::vector<FactsFixture> load_fixtures() {
  std::vector<FactsFixture> out;
  for (const Row& m : rows(facts_dir() + "/manifest.csv")) {
    FactsFixture f;
    f.name = m.at("name");
    f.path = facts_dir() + "/" + m.at("file");
    const std::vector<Row> facts = rows(facts_dir() + "/refs/" + f.name + ".facts.csv");
    const std::vector<Row> streams = rows(facts_dir() + "/refs/" + f.name + ".streams.csv");
    if (facts.size() != 1 || streams.size() != 1) {
      ADD_FAILURE() << f.name << ": one stream expected";
      continue;
    }
    f.facts = facts[0];
    f.streams = streams[0];
    out.push_back(f);
  }
  EXPECT_GE(out.size(), 17u);
  return out;
}

void PrintTo(const FactsFixture& f, std::ostream* os) { *os << f.name; }

class CodecFacts : public testing::TestWithParam<FactsFixture> {};

TEST_P(CodecFacts, ClassicAnswersAndDetailsAreFfprobes) {
  const FactsFixture& f = GetParam();
  const Bytes extradata = from_hex(f.streams.at("extradata"));
  ASSERT_EQ(extradata.size(), number(f.facts, "extradata_size"));
  const bool audio = f.facts.at("codec_type") == "audio";
  for (uint32_t flags : {0u, FLV_OPEN_NAL_LENGTH}) {
    SCOPED_TRACE("flags " + std::to_string(flags));
    corpus::OpenParser parser(f.path, flags);
    ASSERT_EQ(parser.result(), FLV_OK);
    ASSERT_EQ(parser.track_count(), 1u);
    FLVParserHandle h = parser.handle();
    const corpus::Api& api = corpus::api();
    const FLVTrackDetails d = parser.track(0);
    const uint8_t* dsi = nullptr;
    uint32_t dsi_size = 99;
    ASSERT_EQ(api.decoder_info(h, 0, &dsi, &dsi_size), FLV_OK);
    const Bytes handed_out = dsi != nullptr ? Bytes(dsi, dsi + dsi_size) : Bytes{};
    uint32_t media = 0, codec = 0, subtype = kUntouched;
    ASSERT_EQ(api.track_type(h, 0, &media, &codec, &subtype), FLV_OK);
    if (audio) {
      const uint32_t want_rate = number(f.facts, "sample_rate");
      const uint32_t want_channels = number(f.facts, "channels");
      uint32_t want_subtype = kUntouched;
      EXPECT_EQ(codec, host_audio_codec(f.facts.at("codec_name"), want_rate, &want_subtype));
      EXPECT_EQ(subtype, want_subtype);
      uint32_t rate = 0, channels = 0;
      ASSERT_EQ(api.sample_rate(h, 0, &rate), FLV_OK);
      ASSERT_EQ(api.channels(h, 0, &channels), FLV_OK);
      EXPECT_EQ(rate, want_rate);
      EXPECT_EQ(channels, want_channels);
      EXPECT_EQ(d.sample_rate, want_rate);
      EXPECT_EQ(d.channels, want_channels);
      // The AudioSpecificConfig as stored; nothing for the other codecs.
      EXPECT_EQ(corpus::hex(handed_out), corpus::hex(extradata));
    } else {
      EXPECT_EQ(codec, FLV_VIDEO_CODEC_H264);
      uint32_t width = 0, height = 0;
      ASSERT_EQ(api.width(h, 0, &width), FLV_OK);
      ASSERT_EQ(api.height(h, 0, &height), FLV_OK);
      // The coded size in whole macroblocks (these streams are progressive).
      auto macroblocks = [](uint32_t n) { return (n + 15) / 16 * 16; };
      EXPECT_EQ(width, macroblocks(number(f.streams, "width")));
      EXPECT_EQ(height, macroblocks(number(f.streams, "height")));
      EXPECT_EQ(d.coded_width, width);
      EXPECT_EQ(d.coded_height, height);
      EXPECT_EQ(d.display_width, number(f.streams, "width"));
      EXPECT_EQ(d.display_height, number(f.streams, "height"));
      // NAL-length mode: the configuration record as stored, High-profile
      // fields included; start-code mode sends the sets in band instead.
      EXPECT_EQ(corpus::hex(handed_out),
                corpus::hex(flags == FLV_OPEN_NAL_LENGTH ? extradata : Bytes{}));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, CodecFacts, testing::ValuesIn(load_fixtures()),
                         [](const testing::TestParamInfo<FactsFixture>& info) {
                           return info.param.name;
                         });

// The HE-AAC signalling in the track details, against mediainfo's reading of
// the same configurations ("Yes (NBC)": hierarchical; "Yes (Explicit)": the
// backward-compatible sync extension).
TEST(HeAacDetails, SignallingIsMediainfos) {
  uint32_t checked = 0;
  for (const FactsFixture& f : load_fixtures()) {
    if (f.facts.at("codec_name") != "aac") continue;
    SCOPED_TRACE(f.name);
    const std::vector<Row> info = rows(facts_dir() + "/refs/" + f.name + ".mediainfo.csv");
    ASSERT_EQ(info.size(), 1u);
    const Row& m = info[0];
    auto signalled = [](const std::string& cell) { return cell.rfind("Yes", 0) == 0; };
    const bool sbr = signalled(m.at("sbr"));
    const bool ps = signalled(m.at("ps"));
    uint32_t want = FLV_AAC_SIGNALLING_NONE;
    if (sbr) {
      want = m.at("sbr").find("(NBC)") != std::string::npos
                 ? FLV_AAC_SIGNALLING_HIERARCHICAL
                 : FLV_AAC_SIGNALLING_BACKWARD_COMPATIBLE;
    }
    corpus::OpenParser parser(f.path, 0);
    ASSERT_EQ(parser.result(), FLV_OK);
    const FLVTrackDetails d = parser.track(0);
    ASSERT_EQ(d.struct_size, FLV_TRACK_DETAILS_V2_SIZE);
    EXPECT_EQ(d.aac_sbr, sbr ? 1u : 0u);
    EXPECT_EQ(d.aac_ps, ps ? 1u : 0u);
    EXPECT_EQ(d.aac_signalling, want);
    EXPECT_EQ(d.sample_rate, number(m, "sample_rate"));
    EXPECT_EQ(d.channels, number(m, "channels"));
    // The core runs at half the output rate under SBR; PS carries one channel.
    EXPECT_EQ(d.aac_core_sample_rate, sbr ? d.sample_rate / 2 : d.sample_rate);
    if (ps) {
      EXPECT_EQ(d.aac_core_channels, 1u);
    }
    ++checked;
  }
  EXPECT_EQ(checked, 5u);
}

// A host built with the first version's FLVTrackDetails gets its fields and
// nothing beyond them; the fields they share hold the same answers.
TEST(HeAacDetails, FirstVersionHostsGetTheFirstVersionsFields) {
  corpus::OpenParser parser(facts_dir() + "/aac_ps_sync.flv", 0);
  ASSERT_EQ(parser.result(), FLV_OK);
  const FLVTrackDetails whole = parser.track(0);
  ASSERT_EQ(whole.struct_size, FLV_TRACK_DETAILS_V2_SIZE);
  EXPECT_EQ(whole.aac_ps, 1u);
  EXPECT_EQ(whole.aac_signalling, FLV_AAC_SIGNALLING_BACKWARD_COMPATIBLE);
  EXPECT_EQ(whole.aac_core_sample_rate, 22050u);
  EXPECT_EQ(whole.aac_core_channels, 1u);
  uint8_t v1[FLV_TRACK_DETAILS_V2_SIZE];
  memset(v1, 0xAB, sizeof v1);
  FLVTrackDetails* first = reinterpret_cast<FLVTrackDetails*>(v1);
  first->struct_size = FLV_TRACK_DETAILS_V1_SIZE;
  ASSERT_EQ(corpus::extended_api().track_details(parser.handle(), 0, first), FLV_OK);
  EXPECT_EQ(first->struct_size, FLV_TRACK_DETAILS_V1_SIZE);
  EXPECT_EQ(
      memcmp(reinterpret_cast<const uint8_t*>(&whole) + 4, v1 + 4, FLV_TRACK_DETAILS_V1_SIZE - 4),
      0);
  for (size_t i = FLV_TRACK_DETAILS_V1_SIZE; i < sizeof v1; ++i) EXPECT_EQ(v1[i], 0xAB) << i;
}

}  // namespace
