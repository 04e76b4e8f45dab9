// flvdemux check as a pipeline gate: real files from GStreamer and ffmpeg,
// cut, damaged and empty ones, each with the problems and notes it must
// give and the exit status with and without --strict.
#include <nlohmann/json.hpp>

#include "tool_test.h"

namespace tooltest {
namespace {

using Json = nlohmann::json;

std::string corpus_file(const std::string& name) {
  return std::string(FLV_CORPUS_DIR) + "/" + name;
}

std::vector<std::string> kinds_of(const Json& list) {
  std::vector<std::string> out;
  for (const Json& f : list) out.push_back(f["kind"]);
  return out;
}

// Rows of an index listing (realworld.py index) whose tag is audio (8).
size_t audio_rows(const std::string& csv) {
  std::istringstream in(read_text(csv));
  std::string line;
  size_t audio = 0;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream fs(line);
    for (std::string field; std::getline(fs, field, ',');) fields.push_back(field);
    if (fields.size() >= 3 && fields[2] == "8") ++audio;
  }
  return audio;
}

size_t rows(const std::string& csv) {
  std::string text = read_text(csv);
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) - 1;
}

class Check : public Flvdemux {
 protected:
  // The file damaged as the case says, written into the test's directory.
  std::string prepared(const std::string& source, const std::string& damage) {
    if (damage.empty()) return source;
    Bytes bytes = read_bytes(source);
    if (damage == "cut") {
      bytes.resize(bytes.size() * 6 / 10);
    } else if (damage == "garbage") {
      bytes.insert(bytes.begin() + static_cast<long>(bytes.size() / 2), 300, 0xAA);
    }
    const std::string out = path(damage + ".flv");
    write_bytes(out, bytes);
    return out;
  }
};

TEST_F(Check, ProblemsFailTheGateAndNotesOnlyUnderStrict) {
  struct Case {
    std::string file, damage;
    int status, strict_status;
    std::vector<std::string> problems, notes;
  } cases[] = {
      // GStreamer's index names audio tags as well: its habit, a note.
      {"realworld/gst_flvmux.flv", "", 0, 3, {}, {"index_names_audio"}},
      // An audio-only index names audio tags, as it should: nothing at all.
      {"check/gst_mp3_index.flv", "", 0, 0, {}, {}},
      // A stream that starts at 9.9 s lasts its announced 2 s.
      {"fixtures/h264_ts_offset.flv", "", 0, 0, {}, {}},
      {"fixtures/h264_index_ffmpeg.flv", "", 0, 0, {}, {}},
      // The duration the library reports is the stream's extent where the
      // metadata's claim is not trusted; check still names the claim.
      {"realworld/duration_ffmpeg_indexed.flv", "", 0, 0, {}, {}},
      {"realworld/duration_yamdi.flv", "", 0, 0, {}, {}},
      {"realworld/duration_dump_ended.flv", "", 3, 3, {"truncated", "truncated"}, {}},
      {"realworld/duration_truncated.flv", "", 3, 3, {"damage", "truncated", "truncated"}, {}},
      // A header and no tags: a recording that never began.
      {"check/header_only.flv", "", 3, 3, {"no_tags"}, {}},
      // Cut inside a tag (that tag's rest is missing): shorter than its
      // onMetaData filesize and duration, its index beyond the end.
      {"realworld/gst_flvmux.flv",
       "cut",
       3,
       3,
       {"damage", "truncated", "truncated", "index_beyond_end", "index_summary"},
       {"index_names_audio"}},
      {"check/gst_mp3_index.flv",
       "cut",
       3,
       3,
       {"damage", "truncated", "index_beyond_end", "index_summary"},
       {}},
      // 300 bytes of garbage in the middle: skipped, the file size is off, and
      // the index entries after it point 300 bytes short.
      {"check/gst_mp3_index.flv",
       "garbage",
       3,
       3,
       {"damage", "file_size_mismatch", "index_not_keyframe", "index_summary"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " " + c.damage);
    const std::string file = prepared(corpus_file(c.file), c.damage);
    Outcome r = run({"check", "--json", file});
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    const Json j = Json::parse(r.out, nullptr, false);
    ASSERT_TRUE(j.is_object()) << r.out;
    EXPECT_EQ(kinds_of(j["problems"]), c.problems) << r.out;
    EXPECT_EQ(kinds_of(j["notes"]), c.notes) << r.out;
    EXPECT_EQ(j["clean"], c.status == 0);
    EXPECT_EQ(run({"check", "--strict", file}).status, c.strict_status);
    // A stream without video has no video keyframes to miss.
    Outcome text = run({"check", file});
    if (c.file.find("mp3") != std::string::npos) {
      EXPECT_EQ(text.out.find("video keyframe"), std::string::npos) << text.out;
    }
    EXPECT_EQ(text.out.find("problem: ") != std::string::npos, !c.problems.empty()) << text.out;
    EXPECT_EQ(text.out.find("\nno problems found") != std::string::npos, c.problems.empty())
        << text.out;
  }
}

// What the notes and the index count say, against the index listings made
// by the corpus scripts from the files' own bytes.
TEST_F(Check, IndexFindingsCountWhatTheIndexHolds) {
  Outcome r = run({"check", "--json", corpus_file("realworld/gst_flvmux.flv")});
  Json j = Json::parse(r.out, nullptr, false);
  const std::string gst_index = corpus_file("realworld/refs/gst_flvmux.index.csv");
  EXPECT_EQ(j["index_entries_checked"], rows(gst_index));
  ASSERT_EQ(j["notes"].size(), 1u) << r.out;
  EXPECT_EQ(j["notes"][0]["count"], audio_rows(gst_index));
  EXPECT_EQ(j["notes"][0]["first_entry"], 1);

  r = run({"check", "--json", corpus_file("check/gst_mp3_index.flv")});
  j = Json::parse(r.out, nullptr, false);
  const std::string mp3_index = corpus_file("check/gst_mp3_index.index.csv");
  EXPECT_EQ(j["index_entries_checked"], rows(mp3_index));
  EXPECT_EQ(audio_rows(mp3_index), rows(mp3_index));

  r = run({"check", "--strict", corpus_file("realworld/gst_flvmux.flv")});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.out.find("\nno problems found; 1 note, counted as problems by --strict\n"),
            std::string::npos)
      << r.out;

  r = run({"check", corpus_file("check/header_only.flv")});
  EXPECT_NE(r.out.find("problem: no tags: the stream ends after its FLV header\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("index         0 entries checked\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace tooltest
