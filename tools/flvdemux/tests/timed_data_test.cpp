// The timed-data tracks in the tool: `info` lists them, `extract` writes
// subtitles as SubRip (the file ffmpeg writes of the same FLV, with ffmpeg's
// end times) and cue points as JSON lines, and `check` reports a script tag
// it cannot decode.
#include <nlohmann/json.hpp>

#include "tool_test.h"

namespace {

using flvtest::AmfProperty;
using flvtest::concat;
using tooltest::Bytes;

class TimedData : public tooltest::Flvdemux {};

std::string timed_fixture(const std::string& name) {
  return std::string(FLV_CORPUS_DIR) + "/timed/" + name;
}

// AAC and AVC frames with two cue points and a script tag whose value is
// cut inside its first member.
Bytes cue_stream() {
  flvtest::FlvWriter w;
  w.aac_header(0, flvtest::aac_config(2, 4, 2));
  w.avc_header(0, flvtest::avc_config({flvtest::sps_1280x720()}, {flvtest::pps_small()}));
  auto cue = [](const std::string& name, double time, const std::vector<AmfProperty>& params) {
    return concat({flvtest::amf_string("onCuePoint"),
                   flvtest::amf_object({{"name", flvtest::amf_string(name)},
                                        {"time", flvtest::amf_number(time)},
                                        {"type", flvtest::amf_string("event")},
                                        {"parameters", flvtest::amf_object(params)}})});
  };
  for (uint32_t i = 0; i < 10; ++i) {
    const uint32_t ts = i * 100;
    if (i == 3) w.script(cue("splice", 0.3, {{"scte35", flvtest::amf_string("/DAl")}}), ts);
    if (i == 5)
      w.script(concat({flvtest::amf_string("onCuePoint"), Bytes{0x03, 0x00, 0x09, 'n'}}), ts);
    if (i == 7) w.script(cue("chapter 2", 0.7, {}), ts);
    w.avc_frame(ts, i % 5 == 0, flvtest::nal_payload({{0x65, 0x88, static_cast<uint8_t>(i)}}));
    w.aac_frame(ts, {0x21, static_cast<uint8_t>(i)});
  }
  return w.finish();
}

TEST_F(TimedData, ExtractWritesTheSubRipFfmpegWrites) {
  tooltest::Outcome r =
      run({"extract", "--srt-end", "start", "-o", path("subs"), timed_fixture("ffmpeg_subs.flv")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tooltest::read_text(path("subs.srt")),
            tooltest::read_text(timed_fixture("ffmpeg_subs.out.srt")));
  // By default each text lasts until the next one, the last one 4 s.
  r = run({"extract", "-o", path("next"), timed_fixture("ffmpeg_subs.flv")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string srt = tooltest::read_text(path("next.srt"));
  EXPECT_NE(srt.find("00:00:00,546 --> 00:00:01,546\nHello, world\n"), std::string::npos) << srt;
  EXPECT_NE(srt.find("00:00:02,646 --> 00:00:06,646\nlast one\n"), std::string::npos) << srt;
}

TEST_F(TimedData, InfoListsTheTimedTracks) {
  const tooltest::Outcome r = run({"info", "--format", "json", timed_fixture("ffmpeg_subs.flv")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"codec_type\":\"subtitle\""), std::string::npos) << r.out;
}

TEST_F(TimedData, CuePointsBecomeJsonLinesAndCheckReportsTheBrokenTag) {
  tooltest::write_bytes(path("cues.flv"), cue_stream());
  tooltest::Outcome r = run({"extract", "-o", path("out"), path("cues.flv")});
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(tooltest::read_text(path("out.cues.jsonl")));
  std::vector<nlohmann::json> cues;
  for (std::string line; std::getline(lines, line);) cues.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(cues.size(), 2u);
  EXPECT_DOUBLE_EQ(cues[0]["time"].get<double>(), 0.3);
  EXPECT_EQ(
      cues[0]["cue"],
      (nlohmann::json{
          {"name", "splice"}, {"time", "0.3"}, {"type", "event"}, {"parameters.scte35", "/DAl"}}));
  EXPECT_EQ(cues[1]["cue"]["name"], "chapter 2");

  r = run({"check", "--format", "json", path("cues.flv")});
  EXPECT_EQ(r.status, 3) << r.out;
  const nlohmann::json report = nlohmann::json::parse(r.out);
  std::vector<std::string> kinds;
  for (const auto& p : report["problems"]) kinds.push_back(p["kind"]);
  EXPECT_EQ(kinds, std::vector<std::string>{"script_undecodable"}) << r.out;
}

}  // namespace
