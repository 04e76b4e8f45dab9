// The extended answers in flvdemux: info's JSON read back by a JSON parser
// and compared with ffprobe and flvmeta, its text labels, packets' decode
// and presentation times against ffprobe's, and check on clean, damaged,
// cut and joined fixtures.
#include <nlohmann/json.hpp>

#include "tool_test.h"

namespace {

using Json = nlohmann::json;
using tooltest::Flvdemux;
using tooltest::Outcome;

// Takes the first manifest entry with exactly this name. On a miss it records a non-fatal failure
// and returns a default Fixture, so the calling test runs on with empty fields. ADD_FAILURE is
// used because gtest's fatal assertions need a function that returns void.
corpus::Fixture fixture(const std::string& name) {
  for (const corpus::Fixture& f : corpus::load_manifest()) {
    if (f.name == name) return f;
  }
  ADD_FAILURE() << "no fixture " << name;
  return {};
}

// With exceptions turned off the parser hands back a discarded value for malformed text. The
// helper then fails the test and prints the whole text, where a throw would end the test without
// showing what the tool wrote.
Json parse(const std::string& text) {
  Json j = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  EXPECT_FALSE(j.is_discarded()) << text;
  return j;
}

TEST_F(Flvdemux, InfoJsonReadsBackWithTheExtendedAnswers) {
  const corpus::Fixture f = fixture("h264_1080");
  Outcome r = run({"info", "--format", "json", f.path});
  ASSERT_EQ(r.status, 0) << r.err;
  const Json j = parse(r.out);
  ASSERT_TRUE(j.is_object());
  const Json& t = j["tracks"][0];
  EXPECT_EQ(t["classic"]["height"], 1088);  // the classic answer stays, under its own key
  EXPECT_EQ(t["classic"]["frame_rate"], "30/1");
  const Json& x = t["extended"];
  EXPECT_EQ(x["display"]["width"], 1920);
  EXPECT_EQ(x["display"]["height"], 1080);
  EXPECT_EQ(x["coded"]["height"], 1088);
  EXPECT_EQ(x["frame_rate"]["value"], "25/1");
  EXPECT_EQ(x["frame_rate"]["source"], "metadata");
  EXPECT_EQ(x["profile"]["name"], "Main");  // ffprobe's profile of the fixture
  EXPECT_EQ(x["level"]["number"], 40);
  EXPECT_EQ(x["pix_fmt"], "yuv420p");
  EXPECT_EQ(j["health"]["damage_count"], 0);
  // Every onMetaData entry, as flvmeta dumps them.
  const corpus::References refs = corpus::load_references(f);
  ASSERT_EQ(j["metadata"].size(), refs.meta.values.size());
  for (const Json& e : j["metadata"]) {
    const std::string name = e["name"];
    ASSERT_TRUE(refs.meta.has(name)) << name;
    EXPECT_DOUBLE_EQ(e["value"].get<double>(), *refs.meta.number(name)) << name;
  }
  EXPECT_EQ(run({"info", "--json", f.path}).out, r.out);
}

// Every fixture's JSON is valid, whatever its metadata holds; its tracks
// report ffprobe's picture size as shown.
TEST_F(Flvdemux, InfoJsonOfEveryFixtureParses) {
  for (const corpus::Fixture& f : corpus::load_manifest()) {
    SCOPED_TRACE(f.name);
    Outcome r = run({"info", "--format", "json", f.path});
    ASSERT_EQ(r.status, 0) << r.err;
    const Json j = parse(r.out);
    const corpus::References refs = corpus::load_references(f);
    const corpus::RefStream* video = refs.stream("video");
    if (video == nullptr || !f.is_h264()) continue;
    for (const Json& t : j["tracks"]) {
      if (t["codec_type"] != "video") continue;
      EXPECT_EQ(t["extended"]["display"]["width"], video->width);
      EXPECT_EQ(t["extended"]["display"]["height"], video->height);
    }
  }
}

// Bytes that are no UTF-8 in a metadata string still make valid JSON.
TEST_F(Flvdemux, InfoJsonIsValidWithInvalidUtf8Metadata) {
  flvtest::FlvWriter w(0x04);
  // The bytes 0xFF and 0xFE never occur in UTF-8, and 0x01 is a control character that JSON allows
  // in a string as an escape but not as it is, so one value tests both. The escape \x01 ends
  // before z because z is no hex digit.
  w.script(flvtest::on_metadata({{"title", flvtest::amf_string(std::string("a\xff\xfe\x01z"))}}));
  w.aac_header(0, flvtest::aac_config(2, 4, 2));
  w.aac_frame(0, {0x21, 0x10, 0x04});
  tooltest::write_bytes(path("bad.flv"), w.finish());
  Outcome r = run({"info", "--json", path("bad.flv")});
  ASSERT_EQ(r.status, 0) << r.err;
  const Json j = parse(r.out);
  ASSERT_EQ(j["metadata"].size(), 1u);
  EXPECT_EQ(j["metadata"][0]["type"], "string");
  const std::string value = j["metadata"][0]["value"];
  // The ends of the string must survive. What stands in for the bytes between them is left open.
  EXPECT_EQ(value.front(), 'a');
  EXPECT_EQ(value.back(), 'z');
}

TEST_F(Flvdemux, InfoTextLabelsWhatDiffersFromTheClassicAnswers) {
  Outcome r = run({"info", fixture("h264_1080").path});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* expected :
       {"  picture        1920x1088\n", "  frame rate     30/1\n",
        "    picture shown  1920x1080 (codec configuration); the classic 1920x1088 is the coded "
        "picture (whole macroblocks), this one has the cropping applied\n",
        "    frame rate     25/1 (onMetaData); the classic 30/1 is fixed whatever the stream\n",
        "    profile        Main (77), level 4.0 (40)\n",
        "  framerate                        number       25\n"}) {
    // The expected strings carry their indentation and line end, so a value followed by further
    // text on its line does not match.
    EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
  }
  EXPECT_EQ(run({"info", "--format", "yaml"}).status, 2);
  // Both options ask for JSON, yet giving the two together is bad usage with status 2.
  EXPECT_EQ(run({"info", "--format", "json", "--json"}).status, 2);
}

// dts and pts as ffprobe reports them, in every format.
TEST_F(Flvdemux, PacketsCarryDtsAndPts) {
  const corpus::Fixture f = fixture("h264_index_ffmpeg");
  const corpus::References refs = corpus::load_references(f);
  // The references keep the times stored in the file, while the tool counts from the start of the
  // stream, so the start is taken off both dts and pts before comparing.
  const uint32_t start = corpus::start_time_ms(refs);
  Outcome csv = run({"packets", "--csv", "--pts", "--nal-length", f.path});
  ASSERT_EQ(csv.status, 0) << csv.err;
  std::istringstream lines(csv.out);
  std::string line;
  std::getline(lines, line);
  // --pts puts its two columns behind the six usual ones, so a reader that goes by position still
  // finds the old columns.
  EXPECT_EQ(line, "track,time_us,time_s,size,flags,md5,dts_us,pts_us");
  std::vector<std::pair<uint64_t, uint64_t>> times;  // dts, pts
  while (std::getline(lines, line)) {
    std::vector<std::string> cells;
    std::stringstream cs(line);
    // getline yields no cell after a trailing comma, so a row with an empty pts_us has 7 cells and
    // fails the count below.
    for (std::string c; std::getline(cs, c, ',');) cells.push_back(c);
    ASSERT_EQ(cells.size(), 8u) << line;
    // The classic time_us is the decode time, so columns 1 and 6 must hold the same text.
    EXPECT_EQ(cells[1], cells[6]);
    times.emplace_back(std::stoull(cells[6]), std::stoull(cells[7]));
  }
  ASSERT_EQ(times.size(), refs.packets.size());
  for (size_t i = 0; i < times.size(); ++i) {
    // Milliseconds become microseconds: a packet 40 ms after the start is expected at 40000. The
    // product is made in 64 bits, as 32 bits would wrap after about 71 minutes.
    EXPECT_EQ(times[i].first, uint64_t(refs.packets[i].dts - start) * 1000) << i;
    EXPECT_EQ(times[i].second, uint64_t(refs.packets[i].pts - start) * 1000) << i;
  }
  Outcome json = run({"packets", "--json", "--pts", "--nal-length", f.path});
  ASSERT_EQ(json.status, 0) << json.err;
  const Json j = parse(json.out);
  ASSERT_EQ(j["packets"].size(), times.size());
  for (size_t i = 0; i < times.size(); ++i) {
    EXPECT_EQ(j["packets"][i]["dts_us"], times[i].first);
    EXPECT_EQ(j["packets"][i]["pts_us"], times[i].second);
  }
  // No --pts here: the text listing has both columns without being asked.
  Outcome text = run({"packets", "--max", "3", f.path});
  ASSERT_EQ(text.status, 0) << text.err;
  std::istringstream text_lines(text.out);
  std::getline(text_lines, line);
  EXPECT_NE(line.find("dts_us"), std::string::npos);
  EXPECT_NE(line.find("pts_us"), std::string::npos);
  for (int i = 0; i < 3 && std::getline(text_lines, line); ++i) {
    std::istringstream fields(line);
    std::string track, dts, seconds, size, flags, md5, pts;
    // Splitting at white space makes the column padding irrelevant. The decode time is the second
    // column and the presentation time follows the digest.
    fields >> track >> dts >> seconds >> size >> flags >> md5 >> pts;
    EXPECT_EQ(std::stoull(pts), times[static_cast<size_t>(i)].second) << line;
  }
}

TEST_F(Flvdemux, CheckFindsNothingInCleanFiles) {
  for (const char* name : {"h264_index_ffmpeg", "h264_index_yamdi", "aac_stereo_44100"}) {
    SCOPED_TRACE(name);
    Outcome r = run({"check", fixture(name).path});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("no problems found"), std::string::npos) << r.out;
    Outcome json = run({"check", "--format", "json", fixture(name).path});
    EXPECT_EQ(json.status, 0);
    const Json j = parse(json.out);
    // A clean file still has a problems member, an empty list, so a script can loop over it
    // without testing for it first.
    EXPECT_EQ(j["clean"], true);
    EXPECT_TRUE(j["problems"].empty());
  }
}

// Gives the kinds in the order reported, with repeats kept.
std::vector<std::string> kinds(const Json& j) {
  std::vector<std::string> out;
  for (const Json& p : j["problems"]) out.push_back(p["kind"]);
  return out;
}

bool has(const std::vector<std::string>& v, const std::string& kind) {
  return std::find(v.begin(), v.end(), kind) != v.end();
}

// Damage at a known position, a cut file, two files joined: each told with
// its positions and times, and exit status 3.
TEST_F(Flvdemux, CheckReportsDamageTruncationAndJoins) {
  const corpus::Fixture f = fixture("h264_index_ffmpeg");
  const corpus::References refs = corpus::load_references(f);
  const tooltest::Bytes file = corpus::read_file(f.path);

  const uint64_t at = refs.tags[refs.tags.size() / 2].unit_pos();
  tooltest::Bytes damaged(file.begin(), file.begin() + static_cast<long>(at));
  damaged.insert(damaged.end(), 500, 0xAA);
  damaged.insert(damaged.end(), file.begin() + static_cast<long>(at), file.end());
  tooltest::write_bytes(path("damaged.flv"), damaged);
  Outcome r = run({"check", "--json", path("damaged.flv")});
  EXPECT_EQ(r.status, 3) << r.err;
  Json j = parse(r.out);
  ASSERT_TRUE(has(kinds(j), "damage")) << r.out;
  for (const Json& p : j["problems"]) {
    if (p["kind"] != "damage") continue;
    EXPECT_EQ(p["bytes_skipped"], 500);
    EXPECT_EQ(p["first_position"], at);
  }
  EXPECT_TRUE(has(kinds(j), "file_size_mismatch"));  // onMetaData's filesize is the original's

  tooltest::Bytes cut(file.begin(), file.begin() + static_cast<long>(file.size() * 6 / 10));
  tooltest::write_bytes(path("cut.flv"), cut);
  r = run({"check", "--json", path("cut.flv")});
  EXPECT_EQ(r.status, 3);
  j = parse(r.out);
  EXPECT_TRUE(has(kinds(j), "truncated")) << r.out;
  EXPECT_TRUE(has(kinds(j), "index_beyond_end")) << r.out;

  tooltest::Bytes joined = file;
  joined.insert(joined.end(), file.begin(), file.end());
  tooltest::write_bytes(path("joined.flv"), joined);
  r = run({"check", path("joined.flv")});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.out.find("problem: damaged data: 13 bytes skipped in 1 place, the first at byte " +
                       std::to_string(file.size() - 4)),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("timestamp jumps"), std::string::npos) << r.out;
  // The second copy's times (back by 4 s) continue each track's timeline:
  // no delivered sample is earlier than the one before.
  EXPECT_EQ(r.out.find("earlier than the one before"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("codec configurations after the first frames"), std::string::npos) << r.out;
}

// An index entry that points at an audio tag (GStreamer's habit: a note) is
// told apart from one at a video frame that is no keyframe (a problem) and
// from one beyond the end.
TEST_F(Flvdemux, CheckReportsIndexEntriesThatMissTheirKeyframe) {
  const tooltest::Bytes config =
      flvtest::avc_config({flvtest::sps_1280x720()}, {flvtest::pps_small()});
  const tooltest::Bytes frame = flvtest::nal_payload({{0x65, 0x88, 0x84}});
  // First pass to learn the positions the index names.
  struct Positions {
    uint64_t key0 = 0, audio = 0, inter = 0;
  };
  auto write = [&](const std::vector<double>& positions, const std::vector<double>& times) {
    flvtest::FlvWriter out(0x05);
    out.script(flvtest::on_metadata({{"duration", flvtest::amf_number(2)},
                                     {"keyframes", flvtest::keyframes_object(positions, times)}}));
    out.aac_header(0, flvtest::aac_config(2, 4, 2));
    out.avc_header(0, config);
    Positions p;
    p.key0 = out.avc_frame(0, true, frame);
    out.aac_frame(0, {0x21, 0x10, 0x04});
    p.audio = out.aac_frame(1000, {0x21, 0x10, 0x05});
    out.avc_frame(1000, true, frame);
    p.inter = out.avc_frame(1500, false, frame);
    return std::make_pair(out.finish(), p);
  };
  // The writer returns unit positions; onMetaData names the tag headers, 4
  // bytes on.
  const Positions at = write({0, 0}, {0, 1}).second;
  const std::vector<double> key_and_audio = {double(at.key0 + 4), double(at.audio + 4)};
  tooltest::write_bytes(path("index.flv"), write(key_and_audio, {0, 1}).first);
  Outcome r = run({"check", "--json", path("index.flv")});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  Json j = parse(r.out);
  EXPECT_TRUE(j["problems"].empty()) << r.out;
  ASSERT_EQ(j["notes"].size(), 1u) << r.out;
  EXPECT_EQ(j["notes"][0]["kind"], "index_names_audio");
  EXPECT_EQ(j["notes"][0]["first_entry"], 1);
  EXPECT_EQ(run({"check", "--strict", path("index.flv")}).status, 3);

  // A third entry, at the inter frame; the longer index moves the tags, so
  // their positions are learnt again.
  const Positions at3 = write({0, 0, 0}, {0, 1, 1.5}).second;
  tooltest::write_bytes(
      path("inter.flv"),
      write({double(at3.key0 + 4), double(at3.audio + 4), double(at3.inter + 4)}, {0, 1, 1.5})
          .first);
  r = run({"check", "--json", path("inter.flv")});
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  j = parse(r.out);
  EXPECT_TRUE(has(kinds(j), "index_not_keyframe")) << r.out;
  EXPECT_FALSE(has(kinds(j), "index_beyond_end")) << r.out;
  for (const Json& p : j["problems"]) {
    if (p["kind"] == "index_not_keyframe") {
      EXPECT_EQ(p["entry"], 2);
    }
  }
}

}  // namespace
