// info's and packets' JSON read back by a JSON parser and compared field by
// field with what ffprobe printed for the same files (corpus/refs/tool,
// made by corpus/make_tool_refs.sh): the fields ffprobe has carry its names,
// units and values.
#include <cmath>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "tool_test.h"

namespace {

using Json = nlohmann::json;
using tooltest::Flvdemux;
using tooltest::Outcome;

Json parse(const std::string& text) {
  Json j = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  EXPECT_FALSE(j.is_discarded()) << text.substr(0, 400);
  return j;
}

struct Reference {
  std::string name;
  std::string flv;           // the file
  std::string ffprobe_json;  // its listing
};

// Every file that has an ffprobe listing; the file is in fixtures/ or
// realworld/.
std::vector<Reference> references() {
  namespace fs = std::filesystem;
  const std::string dir = corpus::corpus_dir();
  std::vector<Reference> out;
  for (const fs::directory_entry& e : fs::directory_iterator(dir + "/refs/tool")) {
    const std::string file = e.path().filename().string();
    const std::string suffix = ".ffprobe.json";
    if (file.size() <= suffix.size() ||
        file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    const std::string name = file.substr(0, file.size() - suffix.size());
    for (const char* sub : {"/fixtures/", "/realworld/"}) {
      if (fs::exists(dir + sub + name + ".flv")) {
        out.push_back({name, dir + sub + name + ".flv", e.path().string()});
      }
    }
  }
  std::sort(out.begin(), out.end(),
            [](const Reference& a, const Reference& b) { return a.name < b.name; });
  return out;
}

double number(const Json& v) {
  return v.is_string() ? std::stod(v.get<std::string>()) : v.get<double>();
}

double rate_value(const std::string& fraction) {
  const size_t slash = fraction.find('/');
  const double den = std::stod(fraction.substr(slash + 1));
  return den == 0 ? 0 : std::stod(fraction.substr(0, slash)) / den;
}

// The track of info's JSON that is ffprobe's stream: the first of its kind
// (these files have at most one of each).
const Json* track_of(const Json& info, const std::string& codec_type) {
  for (const Json& t : info["tracks"]) {
    if (t["codec_type"] == codec_type) return &t;
  }
  return nullptr;
}

TEST_F(Flvdemux, InfoJsonHasFfprobesStreamFields) {
  const std::vector<Reference> refs = references();
  ASSERT_GE(refs.size(), 8u);
  for (const Reference& ref : refs) {
    SCOPED_TRACE(ref.name);
    const Json probe = parse(tooltest::read_text(ref.ffprobe_json));
    Outcome r = run({"info", "--json", ref.flv});
    ASSERT_EQ(r.status, 0) << r.err;
    const Json info = parse(r.out);
    for (const Json& s : probe["streams"]) {
      const std::string type = s["codec_type"];
      if (type != "audio" && type != "video") continue;
      SCOPED_TRACE(type);
      const Json* t = track_of(info, type);
      ASSERT_NE(t, nullptr);
      EXPECT_EQ((*t)["codec_name"], s["codec_name"]);
      if (s.contains("profile") && !(*t)["profile"].is_null()) {
        EXPECT_EQ((*t)["profile"], s["profile"]);
      }
      if (type == "video") {
        EXPECT_EQ((*t)["width"], s["width"]);
        EXPECT_EQ((*t)["height"], s["height"]);
        EXPECT_EQ((*t)["r_frame_rate"], s["r_frame_rate"]);
        // ffprobe writes onMetaData's framerate as a fraction of its own
        // choosing: the values agree, the spelling may not.
        EXPECT_NEAR(rate_value((*t)["avg_frame_rate"]), rate_value(s["avg_frame_rate"]),
                    rate_value(s["avg_frame_rate"]) * 1e-4);
        if (!(*t)["pix_fmt"].is_null()) {
          EXPECT_EQ((*t)["pix_fmt"], s["pix_fmt"]);
        }
        if (!(*t)["level"].is_null()) {
          EXPECT_EQ((*t)["level"], s["level"]);
        }
      } else {
        EXPECT_EQ((*t)["sample_rate"].get<double>(), number(s["sample_rate"]));
        EXPECT_EQ((*t)["channels"], s["channels"]);
        EXPECT_EQ((*t)["r_frame_rate"], "0/0");
      }
      // ffprobe has a bit rate where onMetaData gives one; flvdemux also
      // where it measured one.
      if (s.contains("bit_rate")) {
        EXPECT_EQ((*t)["bit_rate"].get<double>(), number(s["bit_rate"]));
      }
      EXPECT_NEAR((*t)["start_time"].get<double>(), number(s["start_time"]), 1e-9);
      uint64_t packets = 0;
      for (const Json& p : probe["packets"]) packets += p["stream_index"] == s["index"];
      EXPECT_EQ((*t)["nb_frames"], packets);
      // The classic answers stay, under their own key.
      EXPECT_TRUE((*t)["classic"].contains("bit_rate"));
      EXPECT_EQ((*t)["classic"]["duration"], (*t)["duration"]);
    }
  }
}

TEST_F(Flvdemux, PacketsJsonHasFfprobesPacketFields) {
  for (const Reference& ref : references()) {
    SCOPED_TRACE(ref.name);
    const Json probe = parse(tooltest::read_text(ref.ffprobe_json));
    Outcome info = run({"info", "--json", ref.flv});
    ASSERT_EQ(info.status, 0) << info.err;
    const Json tracks = parse(info.out);
    // The samples as the stream holds them: ffprobe's sizes.
    Outcome r = run({"packets", "--json", "--nal-length", ref.flv});
    ASSERT_EQ(r.status, 0) << r.err;
    const Json listing = parse(r.out);
    for (const Json& s : probe["streams"]) {
      const std::string type = s["codec_type"];
      if (type != "audio" && type != "video") continue;
      SCOPED_TRACE(type);
      const Json* t = track_of(tracks, type);
      ASSERT_NE(t, nullptr);
      std::vector<Json> ours, theirs;
      for (const Json& p : listing["packets"]) {
        if (p["track"] == (*t)["track"]) ours.push_back(p);
      }
      for (const Json& p : probe["packets"]) {
        if (p["stream_index"] == s["index"]) theirs.push_back(p);
      }
      ASSERT_EQ(ours.size(), theirs.size());
      for (size_t i = 0; i < ours.size(); ++i) {
        SCOPED_TRACE(i);
        const Json &a = ours[i], &b = theirs[i];
        EXPECT_EQ(a["codec_type"], b["codec_type"]);
        EXPECT_NEAR(a["pts_time"].get<double>(), number(b["pts_time"]), 1e-9);
        EXPECT_NEAR(a["dts_time"].get<double>(), number(b["dts_time"]), 1e-9);
        EXPECT_EQ(a["size"].get<double>(), number(b["size"]));
        EXPECT_EQ(a["pos"].get<double>(), number(b["pos"]));
        // ffprobe's durations come from the codec or the frame rate, these
        // from the time to the track's next sample: the same within the
        // millisecond timestamps, except for a last sample that is short.
        if (b.contains("duration_time") && i + 1 < ours.size()) {
          EXPECT_NEAR(a["duration_time"].get<double>(), number(b["duration_time"]), 0.0011);
        }
        if (type == "video") {
          EXPECT_EQ(a["keyframe"], b["flags"].get<std::string>()[0] == 'K');
        }
        EXPECT_TRUE(a["keyframe"].is_boolean());
      }
    }
  }
}

// The picture as shown at the top, the classic coded one under "classic";
// one unit per kind of field: seconds for times, "num/den" for rates.
TEST_F(Flvdemux, InfoJsonKeepsTheClassicAnswersApart) {
  const std::string file = corpus::corpus_dir() + "/fixtures/h264_1080.flv";
  Outcome r = run({"info", "--json", file});
  ASSERT_EQ(r.status, 0) << r.err;
  const Json j = parse(r.out);
  const Json& t = j["tracks"][0];
  EXPECT_EQ(t["width"], 1920);
  EXPECT_EQ(t["height"], 1080);
  EXPECT_EQ(t["classic"]["width"], 1920);
  EXPECT_EQ(t["classic"]["height"], 1088);
  EXPECT_EQ(t["classic"]["frame_rate"], "30/1");
  EXPECT_EQ(t["classic"]["bit_rate"], 0);
  EXPECT_EQ(t["r_frame_rate"], "25/1");
  EXPECT_EQ(t["extended"]["frame_rate"]["value"], "25/1");
  EXPECT_EQ(j["header"]["version"], 1);
  EXPECT_EQ(j["header"]["has_video"], true);
  EXPECT_EQ(j["header"]["has_audio"], false);
  EXPECT_EQ(j["frames_counted"], "FLV_END_OF_STREAM");
  EXPECT_TRUE(j["duration"].is_number_float());
  EXPECT_FALSE(j.contains("duration_us"));
  EXPECT_TRUE(j["live"].is_boolean());
  EXPECT_EQ(j["stream_info"]["has_index"], false);  // flags are booleans
  EXPECT_EQ(j["stream_info"]["header_has_video"], true);
  EXPECT_TRUE(j["stream_info"]["duration"].is_number_float());
  EXPECT_FALSE(j["stream_info"].contains("duration_ms"));
  EXPECT_EQ(t["extended"]["high_tier"], false);
  EXPECT_EQ(t["extended"]["interlaced"], false);
  EXPECT_TRUE(j["health"].contains("last_time"));
  EXPECT_FALSE(j["health"].contains("last_time_ms"));
  // The text says the same.
  Outcome text = run({"info", file});
  EXPECT_NE(text.out.find("FLV header    version 1, flags 0x01 (video), data offset 9\n"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("  frames         5\n"), std::string::npos) << text.out;
}

// ffprobe's packet of the same kind and decode time (these files start at
// time 0, so the plug-in's times are the tags').
const Json* probe_packet(const Json& probe, const Json& ours) {
  for (const Json& p : probe["packets"]) {
    if (p["codec_type"] == ours["codec_type"] &&
        std::fabs(number(p["dts_time"]) - ours["dts_time"].get<double>()) < 1e-9) {
      return &p;
    }
  }
  return nullptr;
}

// Positions after a seek and when stepping from keyframe to keyframe are
// ffprobe's too: a parser of the tool's own learns how the plug-in's times
// stand to the tags'.
TEST_F(Flvdemux, PacketPositionsFollowSeeksAndSteps) {
  const std::string dir = corpus::corpus_dir();
  const std::string file = dir + "/fixtures/h264_index_yamdi.flv";
  const Json probe = parse(tooltest::read_text(dir + "/refs/tool/h264_index_yamdi.ffprobe.json"));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--seek", "2", "--max", "5"},
        std::vector<std::string>{"--seek", "1.5", "--mode", "forward", "--max", "3"},
        std::vector<std::string>{"--sync", "forward"},
        std::vector<std::string>{"--seek", "3", "--sync", "backward"}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    std::vector<std::string> command = {"packets", "--json"};
    command.insert(command.end(), args.begin(), args.end());
    command.push_back(file);
    Outcome r = run(command);
    ASSERT_EQ(r.status, 0) << r.err;
    const Json j = parse(r.out);
    ASSERT_FALSE(j["packets"].empty());
    for (const Json& p : j["packets"]) {
      const Json* theirs = probe_packet(probe, p);
      ASSERT_NE(theirs, nullptr) << p;
      EXPECT_EQ(p["pos"].get<double>(), number((*theirs)["pos"])) << p;
    }
  }
}

// An encoder restart: the tags' times start again at 0, the plug-in's go
// on. The plug-in counts the jump; the positions follow it, as ffprobe
// lists them (corpus/realworld/refs).
TEST_F(Flvdemux, PacketPositionsFollowATimestampRestart) {
  const std::string dir = corpus::corpus_dir() + "/realworld/";
  std::map<std::string, std::vector<uint64_t>> expected;  // codec_type -> positions
  std::istringstream csv(tooltest::read_text(dir + "refs/ts_restart.packets.csv"));
  std::string line;
  std::getline(csv, line);
  while (std::getline(csv, line)) {
    std::vector<std::string> cells;
    std::stringstream cs(line);
    for (std::string c; std::getline(cs, c, ',');) cells.push_back(c);
    ASSERT_GE(cells.size(), 6u) << line;
    expected[cells[1]].push_back(std::stoull(cells[5]));
  }
  Outcome r = run({"packets", "--json", dir + "ts_restart.flv"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::vector<uint64_t>> got;
  size_t unplaced = 0;
  const Json listing = parse(r.out);
  for (const Json& p : listing["packets"]) {
    if (p["pos"].is_null()) {
      // The one sample no frame tag carries: the plug-in delivers the AVC
      // end of sequence before the restart as an empty sample.
      EXPECT_EQ(p["size"], 0) << p;
      ++unplaced;
      continue;
    }
    got[p["codec_type"]].push_back(p["pos"]);
  }
  EXPECT_LE(unplaced, 1u);
  EXPECT_EQ(got, expected);
}

// A sample whose tag cannot be told gets no position, not a wrong one:
// from standard input, and after bytes the tool's reader stops at.
TEST_F(Flvdemux, PacketPositionsAreNullWhereTheyCannotBeTold) {
  const std::string file = corpus::corpus_dir() + "/fixtures/h264_index_yamdi.flv";
  Outcome piped = run({"packets", "--json", "--max", "3", "-"}, file);
  ASSERT_EQ(piped.status, 0) << piped.err;
  const Json from_stdin = parse(piped.out);
  ASSERT_EQ(from_stdin["packets"].size(), 3u);
  for (const Json& p : from_stdin["packets"]) EXPECT_TRUE(p["pos"].is_null());

  // Bytes that are no tag before the third frame: the plug-in passes over
  // them and delivers the frame, whose tag the host's reader does not reach.
  flvtest::FlvWriter w(0x01);
  w.avc_header(0, flvtest::avc_config({flvtest::sps_1280x720()}, {flvtest::pps_small()}));
  const uint64_t first = w.avc_frame(0, true, flvtest::nal_payload({{0x65, 0x88, 0x84}}));
  const uint64_t second = w.avc_frame(40, false, flvtest::nal_payload({{0x41, 0x9a, 0x02}}));
  const uint64_t third = w.avc_frame(80, false, flvtest::nal_payload({{0x41, 0x9a, 0x04}}));
  w.avc_frame(120, false, flvtest::nal_payload({{0x41, 0x9a, 0x06}}));
  tooltest::Bytes file_bytes = w.finish();
  // The garbage goes after the second tag's PreviousTagSize, i.e. at the
  // third tag's unit position plus 4.
  file_bytes.insert(file_bytes.begin() + static_cast<long>(third + 4), 40, 0xEE);
  tooltest::write_bytes(path("h.flv"), file_bytes);
  Outcome r = run({"packets", "--json", path("h.flv")});
  ASSERT_EQ(r.status, 0) << r.err;
  const Json j = parse(r.out);
  ASSERT_EQ(j["packets"].size(), 4u) << r.out;
  // The writer gives unit positions; a tag header is 4 bytes on.
  EXPECT_EQ(j["packets"][0]["pos"], first + 4);
  EXPECT_EQ(j["packets"][1]["pos"], second + 4);
  EXPECT_TRUE(j["packets"][2]["pos"].is_null());
  EXPECT_TRUE(j["packets"][3]["pos"].is_null());
  EXPECT_EQ(j["packets"][0]["duration_time"], 0.04);
  EXPECT_EQ(j["packets"][3]["duration_time"], 0.04);  // the last: the spacing before it
}

}  // namespace
