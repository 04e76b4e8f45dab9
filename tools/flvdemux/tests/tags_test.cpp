// flvdemux tags: the tag listing compared field by field with flvmeta's dump
// of the same files (corpus/refs/tool, made by corpus/make_tool_refs.sh),
// Enhanced FLV and multitrack headers against the files' own writer, and
// handmade script tags, damage and truncation.
#include <ctime>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "tool_test.h"

namespace {

using Json = nlohmann::json;
using tooltest::Flvdemux;
using tooltest::Outcome;

// With exceptions off, bad JSON comes back as a discarded value, which fails the test with the
// first 400 characters of the output instead of throwing. The expectation doesn't end the caller,
// so the value is returned either way.
Json parse(const std::string& text) {
  Json j = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  EXPECT_FALSE(j.is_discarded()) << text.substr(0, 400);
  return j;
}

// flvmeta's words for the header fields, as numbers.
const std::map<std::string, int> kVideoCodecs = {{"Sorenson H.263", 2},
                                                 {"Screen video", 3},
                                                 {"On2 VP6", 4},
                                                 {"On2 VP6 with alpha channel", 5},
                                                 {"Screen video version 2", 6},
                                                 {"AVC", 7}};
// Two wordings stand for 1 and two for 2, so the table works only from word to number; a number
// can't be turned back into one word.
const std::map<std::string, int> kFrameTypes = {{"keyframe", 1},
                                                {"seekable frame", 1},
                                                {"inter frame", 2},
                                                {"non-seekable frame", 2},
                                                {"disposable inter frame", 3},
                                                {"generated keyframe", 4},
                                                {"video info/command frame", 5}};
const std::map<std::string, int> kAvcPacketTypes = {
    {"AVC sequence header", 0}, {"AVC NALU", 1}, {"AVC sequence end", 2}};
// The numbers are the values of the sound format field itself, not positions in a list: 9 has no
// entry, and AAC is 10.
const std::map<std::string, int> kSoundFormats = {{"Linear PCM, platform endian", 0},
                                                  {"ADPCM", 1},
                                                  {"MP3", 2},
                                                  {"Linear PCM, little-endian", 3},
                                                  {"Nellymoser 16-kHz mono", 4},
                                                  {"Nellymoser 8-kHz mono", 5},
                                                  {"Nellymoser", 6},
                                                  {"G.711 A-law logarithmic PCM", 7},
                                                  {"G.711 mu-law logarithmic PCM", 8},
                                                  {"AAC", 10},
                                                  {"Speex", 11}};
const std::map<std::string, int> kSoundRates = {{"5.5", 0}, {"11", 1}, {"22", 2}, {"44", 3}};

// The word must be a JSON string, or get throws. An unknown word fails the test by name and gives
// -1, a number none of the tables holds, so the caller's comparison with a real field fails as
// well.
int lookup(const std::map<std::string, int>& table, const Json& word) {
  auto it = table.find(word.get<std::string>());
  EXPECT_NE(it, table.end()) << "flvmeta's " << word;
  return it == table.end() ? -1 : it->second;
}

// flvmeta prints an AMF0 date as UTC text ("2000-01-01T00:00:00").
std::string date_text(double ms) {
  // The division drops the milliseconds, as the text has whole seconds only: 946684800000 ms gives
  // 946684800 s, printed as 2000-01-01T00:00:00. The date's own timezone field plays no part here.
  const time_t seconds = static_cast<time_t>(ms / 1000);
  struct tm utc;
  gmtime_r(&seconds, &utc);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  return text;
}

// A decoded script value against flvmeta's: the same members in the same
// order, elements one by one, numbers to flvmeta's printed precision.
void expect_same_value(const Json& ours, const Json& theirs, const std::string& where) {
  SCOPED_TRACE(where);
  if (theirs.is_object()) {
    ASSERT_TRUE(ours.is_object());
    ASSERT_EQ(ours.size(), theirs.size());
    // nlohmann::json keeps object members sorted by key, so both iterators move in key order and
    // equal key sets pair up. The size check above keeps the first iterator from running past its
    // end, since the loop tests only the second.
    auto a = ours.begin();
    for (auto b = theirs.begin(); b != theirs.end(); ++a, ++b) {
      EXPECT_EQ(a.key(), b.key());
      expect_same_value(a.value(), b.value(), where + "." + b.key());
    }
  } else if (theirs.is_array()) {
    ASSERT_TRUE(ours.is_array());
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); ++i) {
      expect_same_value(ours[i], theirs[i], where + "[" + std::to_string(i) + "]");
    }
  } else if (theirs.is_number()) {
    ASSERT_TRUE(ours.is_number());
    const double b = theirs.get<double>();
    // The margin is relative, with a floor for small values: 1000000 may differ by 0.00001, while
    // anything up to 100, zero included, gets 1e-9.
    EXPECT_NEAR(ours.get<double>(), b, std::max(1e-9, std::fabs(b) * 1e-11));
  } else if (theirs.is_string() && ours.is_object() && ours.contains("date")) {
    EXPECT_EQ(date_text(ours["date"].get<double>()), theirs.get<std::string>());
  } else {
    // Booleans, nulls and ordinary strings must match exactly, type included.
    EXPECT_EQ(ours, theirs);
  }
}

// Goes through the reference dumps, finds the FLV file of the same name, lists it with the tool
// and compares header, tag count and then each tag. A failed ASSERT ends the whole test, so the
// dumps after it aren't looked at.
TEST_F(Flvdemux, TagListingIsFlvmetasDump) {
  namespace fs = std::filesystem;
  const std::string dir = corpus::corpus_dir();
  int files = 0;
  for (const fs::directory_entry& e : fs::directory_iterator(dir + "/refs/tool")) {
    std::string name = e.path().filename().string();
    const std::string suffix = ".flvmeta.json";
    // The length test comes first because the subtraction is unsigned and would wrap for a name
    // shorter than the suffix. A name that is nothing but the suffix is passed over too.
    if (name.size() <= suffix.size() || name.substr(name.size() - suffix.size()) != suffix) {
      continue;
    }
    name.resize(name.size() - suffix.size());
    std::string flv = dir + "/fixtures/" + name + ".flv";
    // The dump's name doesn't tell the directory, so fixtures is tried first and realworld second.
    // A file in neither makes the tool run fail at the status check.
    if (!fs::exists(flv)) flv = dir + "/realworld/" + name + ".flv";
    SCOPED_TRACE(name);
    ++files;
    const Json dump = parse(tooltest::read_text(e.path().string()));
    Outcome r = run({"tags", "--json", flv});
    ASSERT_EQ(r.status, 0) << r.err;
    const Json listing = parse(r.out);
    EXPECT_EQ(listing["header"]["version"], dump["version"]);
    EXPECT_EQ(listing["header"]["has_audio"], dump["hasAudio"]);
    EXPECT_EQ(listing["header"]["has_video"], dump["hasVideo"]);
    EXPECT_EQ(listing["end"], "end of file");
    const Json& tags = listing["tags"];
    // Has to be an ASSERT: the loop below uses one index for both arrays.
    ASSERT_EQ(tags.size(), dump["tags"].size());
    EXPECT_EQ(listing["count"], tags.size());
    for (size_t i = 0; i < tags.size(); ++i) {
      SCOPED_TRACE("tag " + std::to_string(i));
      const Json &a = tags[i], &b = dump["tags"][i];
      EXPECT_EQ(a["pos"], b["offset"]);
      EXPECT_EQ(a["data_size"], b["dataSize"]);
      // The listing has seconds and the dump whole milliseconds. Rounding takes out the
      // floating-point error, so 0.023 s compares as 23 even if the product falls just beside it.
      EXPECT_EQ(std::llround(a["timestamp"].get<double>() * 1000), b["timestamp"].get<int64_t>());
      EXPECT_EQ(a["size_field_ok"], true);
      const std::string type = b["type"];
      if (type == "video") {
        ASSERT_EQ(a["type"], "video");
        const Json& v = b["videoData"];
        EXPECT_EQ(a["codec_id"], lookup(kVideoCodecs, v["codecID"]));
        EXPECT_EQ(a["frame_type"], lookup(kFrameTypes, v["frameType"]));
        // The dump has this part for AVC tags only; for other codecs the comparison ends with
        // codec and frame type.
        if (v.contains("AVCData")) {
          EXPECT_EQ(a["packet_type"], lookup(kAvcPacketTypes, v["AVCData"]["packetType"]));
          if (v["AVCData"].contains("compositionTimeOffset")) {
            EXPECT_EQ(std::llround(a["composition_time"].get<double>() * 1000),
                      v["AVCData"]["compositionTimeOffset"].get<int64_t>());
          }
        }
      } else if (type == "audio") {
        ASSERT_EQ(a["type"], "audio");
        const Json& au = b["audioData"];
        EXPECT_EQ(a["sound_format"], lookup(kSoundFormats, au["format"]));
        EXPECT_EQ(a["sound_rate"], lookup(kSoundRates, au["rate"]));
        // The one-bit fields become 1 for the named word and 0 for any other, so unlike lookup
        // this doesn't report an unfamiliar word.
        EXPECT_EQ(a["sound_size"], au["size"] == "16" ? 1 : 0);
        EXPECT_EQ(a["sound_type"], au["type"] == "stereo" ? 1 : 0);
        if (au.contains("AACData")) {
          EXPECT_EQ(a["packet_type"], au["AACData"]["packetType"] == "AAC raw" ? 1 : 0);
        }
      } else {
        ASSERT_EQ(type, "scriptData");
        ASSERT_EQ(a["type"], "script");
        EXPECT_EQ(a["name"], b["scriptDataObject"]["name"]);
        // The message is evaluated only when the check fails, which is when the key exists;
        // reading a missing key of a const value would be undefined.
        EXPECT_FALSE(a.contains("script_problem")) << a["script_problem"];
        expect_same_value(a["value"], b["scriptDataObject"]["metadata"], "value");
      }
    }
  }
  // Keeps the test from passing on a directory with few or no dumps, where the loop would check
  // next to nothing.
  EXPECT_GE(files, 8);
}

// The Enhanced FLV headers as the corpus's writer (corpus/tools/eflv_mux.cpp)
// put them: FourCCs, the ModEx nanosecond offsets, and multitrack tags whose
// entries add up to the tag.
TEST_F(Flvdemux, TagListingShowsEnhancedAndMultitrackHeaders) {
  const std::string dir = corpus::corpus_dir() + "/enhanced/";
  Outcome nano = run({"tags", "--json", dir + "hevc_nano.flv"});
  ASSERT_EQ(nano.status, 0) << nano.err;
  int offsets = 0;
  // A copy, not a reference: the parsed document is a temporary that is gone after this statement.
  const Json nano_tags = parse(nano.out)["tags"];
  for (const Json& t : nano_tags) {
    if (t["type"] == "script") continue;
    EXPECT_EQ(t["enhanced"], true);
    EXPECT_TRUE(t["fourcc"] == "hvc1" || t["fourcc"] == "mp4a") << t;
    if (t.contains("nano_offset")) {
      ++offsets;
      // The offset is in nanoseconds and refines a millisecond timestamp, so it has to stay below
      // 1000000, one full millisecond.
      EXPECT_LT(t["nano_offset"], 1000000);
    }
  }
  EXPECT_GT(offsets, 0);

  Outcome mt = run({"tags", "--json", dir + "mt_many_codecs.flv"});
  ASSERT_EQ(mt.status, 0) << mt.err;
  int multitrack = 0;
  const Json mt_tags = parse(mt.out)["tags"];
  for (const Json& t : mt_tags) {
    if (!t.contains("multitrack")) continue;
    ++multitrack;
    EXPECT_EQ(t["multitrack"], "many tracks, many codecs");
    // Header byte, multitrack byte, then per track FourCC, id and size.
    uint64_t bytes = 2;
    // Each track adds 8 bytes of its own header to its data. Two tracks of 111 and 45 bytes
    // without composition times make 2 + 119 + 53 = 174, which must equal the tag's data size.
    for (const Json& track : t["tracks"]) {
      bytes += 4 + 1 + 3 + track["data_size"].get<uint64_t>();
      // Only video packets of type 1 have these 3 bytes here. They come once per track and aren't
      // part of the track's data_size, so they are added separately.
      if (t["type"] == "video" && t["packet_type"] == 1) {
        bytes += 3;  // the composition time
        EXPECT_TRUE(track["composition_time"].is_number());
      }
      const std::string fourcc = track["fourcc"];
      EXPECT_TRUE(fourcc == "hvc1" || fourcc == "avc1" || fourcc == "mp4a" || fourcc == "Opus")
          << fourcc;
    }
    EXPECT_EQ(t["data_size"], bytes) << t;
  }
  EXPECT_GT(multitrack, 0);
  Outcome text = run({"tags", dir + "mt_many_codecs.flv"});
  EXPECT_NE(text.out.find("keyframe, sequence start, multitrack (many tracks, many codecs): "
                          "track 0 hvc1 111 bytes; track 1 avc1 45 bytes\n"),
            std::string::npos)
      << text.out;
}

// Script tags other than onMetaData, arrays element by element, every AMF0
// kind, and what a cut or too deep value leaves.
TEST_F(Flvdemux, TagListingDecodesEveryScriptTag) {
  using flvtest::amf_number;
  using flvtest::amf_string;
  flvtest::FlvWriter w(0x04);
  w.script(flvtest::on_metadata({{"duration", amf_number(2)}, {"title", amf_string("x")}}));
  // onCuePoint: a name, then an object holding a strict array with a
  // number, a string, a boolean, a null and a date.
  tooltest::Bytes cue = {0x02, 0x00, 0x0a, 'o',  'n', 'C', 'u', 'e', 'P', 'o', 'i', 'n', 't',
                         0x03,                              // object
                         0x00, 0x04, 'l',  'i',  's', 't',  // "list":
                         0x0a, 0x00, 0x00, 0x00, 0x05};     // strict array of 5
  // The array header above promises five elements: these two, then the boolean, null and date
  // appended below. A change in their number needs a change in that count.
  tooltest::Bytes one = amf_number(1);
  tooltest::Bytes s = amf_string("b");
  cue.insert(cue.end(), one.begin(), one.end());
  cue.insert(cue.end(), s.begin(), s.end());
  // The date is a big-endian double, 946684800000 ms, followed by a 16-bit timezone, 0x003c or 60.
  cue.insert(cue.end(), {0x01, 0x01,                                                        // true
                         0x05,                                                              // null
                         0x0b, 0x42, 0x6b, 0x8d, 0x59, 0xf5, 0x80, 0x00, 0x00, 0x00, 0x3c,  // date
                         0x00, 0x00, 0x09});  // object end
  w.script(cue);
  // A strict array that says 1000 elements and holds one: cut, said so.
  w.script({0x02, 0x00, 0x03, 'c', 'u', 't', 0x0a, 0x00, 0x00, 0x03, 0xe8, 0x01, 0x01});
  // Arrays nested 100 deep: decoded to the limit, said so.
  tooltest::Bytes deep = {0x02, 0x00, 0x04, 'd', 'e', 'e', 'p'};
  // Each round opens a strict array of one element inside the one before; the null pushed
  // afterwards is the innermost value.
  for (int i = 0; i < 100; ++i) deep.insert(deep.end(), {0x0a, 0x00, 0x00, 0x00, 0x01});
  deep.push_back(0x05);
  w.script(deep);
  w.aac_header(0, flvtest::aac_config(2, 4, 2));
  tooltest::write_bytes(path("s.flv"), w.finish());

  Outcome r = run({"tags", "--json", path("s.flv")});
  // Two script bodies can't be fully decoded, yet the status is 0: the tags themselves are whole,
  // so the walk reaches the end of the file.
  ASSERT_EQ(r.status, 0) << r.err;
  const Json j = parse(r.out);
  ASSERT_EQ(j["tags"].size(), 5u);
  EXPECT_EQ(j["tags"][0]["name"], "onMetaData");
  EXPECT_EQ(j["tags"][0]["value"], Json({{"duration", 2.0}, {"title", "x"}}));
  const Json& c = j["tags"][1];
  EXPECT_EQ(c["name"], "onCuePoint");
  const Json& list = c["value"]["list"];
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0], 1.0);
  EXPECT_EQ(list[1], "b");
  EXPECT_EQ(list[2], true);
  EXPECT_TRUE(list[3].is_null());
  EXPECT_EQ(list[4]["date"], 946684800000.0);
  EXPECT_EQ(list[4]["timezone"], 60);
  EXPECT_FALSE(c.contains("script_problem"));
  const Json& cut = j["tags"][2];
  // The element decoded before the cut is kept. The problem names byte 6 because the string
  // marker, the two length bytes and "cut" fill bytes 0 to 5, which puts the array's marker at 6.
  EXPECT_EQ(cut["value"], Json::array({true}));
  EXPECT_EQ(cut["script_problem"],
            "a strict array of 1000 elements ends after 1 at byte 6 of the body");
  const Json& deep_tag = j["tags"][3];
  EXPECT_NE(deep_tag["script_problem"].get<std::string>().find("deeper than the limit"),
            std::string::npos);
  int depth = 0;
  // Follows the first element down and counts arrays that hold something. An empty array or any
  // other value ends the walk, so of the 100 nested arrays 64 are counted.
  for (const Json* v = &deep_tag["value"]; v->is_array() && !v->empty(); v = &(*v)[0]) ++depth;
  EXPECT_EQ(depth, 64);  // what lies deeper is not decoded

  Outcome text = run({"tags", path("s.flv")});
  ASSERT_EQ(text.status, 0) << text.err;
  for (const char* line :
       {"\"onCuePoint\"\n", "  list: (5 elements)\n", "    [1]: \"b\"\n",
        "(decoding stopped: a strict array of 1000 elements ends after 1 at "
        "byte 6 of the body)\n",
        "AAC, 44 kHz, 16-bit, stereo, sequence header\n", "# 5 tags; end of file\n"}) {
    EXPECT_NE(text.out.find(line), std::string::npos) << line << text.out;
  }
}

// A listing stops where the file stops being FLV, says where, and exits 1;
// what came before is listed.
TEST_F(Flvdemux, TagListingStopsAtDamageAndTruncation) {
  const std::string file = corpus::corpus_dir() + "/fixtures/h264_index_yamdi.flv";
  const tooltest::Bytes bytes = tooltest::read_bytes(file);
  // Cut inside the tag at byte 792 (2485 data bytes).
  tooltest::write_bytes(path("cut.flv"),
                        tooltest::Bytes(bytes.begin(), bytes.begin() + 792 + 11 + 100));
  // The cut file is 792 + 11 + 100 = 903 bytes long: the last tag's header is complete, but only
  // 100 bytes of its data are left.
  Outcome cut = run({"tags", "--json", path("cut.flv")});
  EXPECT_EQ(cut.status, 1);
  const Json j = parse(cut.out);
  // The three whole tags before byte 792 count; the cut one doesn't.
  EXPECT_EQ(j["count"], 3);
  EXPECT_EQ(j["end"],
            "the file ends inside the tag at byte 792 (100 of its 2485 data bytes are "
            "there)");
  // The same reason goes to standard error behind the program and file name, while standard output
  // remains a complete JSON document.
  EXPECT_EQ(cut.err, "flvdemux: " + path("cut.flv") + ": " + j["end"].get<std::string>() + "\n");

  tooltest::Bytes damaged = bytes;
  damaged[792] = 0x47;  // no FLV tag type
  tooltest::write_bytes(path("damaged.flv"), damaged);
  Outcome bad = run({"tags", path("damaged.flv")});
  EXPECT_EQ(bad.status, 1);
  // Type byte 71 is the 0x47 written above, in decimal.
  EXPECT_NE(bad.out.find("# 3 tags; the bytes at 792 are no FLV tag header (type byte 71)"),
            std::string::npos)
      << bad.out;

  tooltest::write_bytes(path("text.flv"), tooltest::Bytes{'h', 'e', 'l', 'l', 'o'});
  Outcome text = run({"tags", path("text.flv")});
  EXPECT_EQ(text.status, 1);
  // Without a signature there is nothing to list, so not even a summary line is printed, unlike
  // the damaged file above.
  EXPECT_EQ(text.out, "");
  EXPECT_EQ(text.err,
            "flvdemux: " + path("text.flv") + ": not an FLV file (no \"FLV\" signature)\n");
  // Standard input is listed as well.
  Outcome piped = run({"tags", "--json", "-"}, file);
  ASSERT_EQ(piped.status, 0) << piped.err;
  // Reading from descriptor 0 must find as many tags as opening the same file by name.
  EXPECT_EQ(parse(piped.out)["count"], parse(run({"tags", "--json", file}).out)["count"]);
  // An unknown format is a usage error with its own status, 2, distinct from the 1 for a damaged
  // file; the input here is intact.
  EXPECT_EQ(run({"tags", "--format", "xml", file}).status, 2);
}

}  // namespace
