// End-to-end tests of what flvdemux reads when no FILE is given, how it
// names itself, and what it says when keyframe stepping cannot go on.
#include <algorithm>
#include <regex>
#include <thread>

#include "tool_test.h"

namespace tooltest {
namespace {

std::string fixture_path(const std::string& name) {
  return std::string(FLV_CORPUS_DIR) + "/fixtures/" + name + ".flv";
}

// Without FILE: standard input when it is a pipe or a redirected file, the
// bundled sample when it is a device such as /dev/null.
TEST_F(Flvdemux, WithoutFileStandardInputIsReadWhenItHoldsAStream) {
  const std::string file = fixture_path("h264_index_ffmpeg");
  Outcome named = run({"packets", "--csv", file});
  ASSERT_EQ(named.status, 0) << named.err;

  Outcome redirected = run({"packets", "--csv"}, file);
  ASSERT_EQ(redirected.status, 0) << redirected.err;
  EXPECT_EQ(parse_csv(redirected.out), parse_csv(named.out));
  // A redirected file is read as a file: the seek through its index works.
  Outcome seek = run({"packets", "--seek", "2", "--max", "1"}, file);
  ASSERT_EQ(seek.status, 0) << seek.err;
  EXPECT_NE(seek.out.find("at 2.000 s"), std::string::npos) << seek.out;

  const std::string fifo = path("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const Bytes bytes = read_bytes(file);
  std::thread writer([&] { write_bytes(fifo, bytes); });  // blocks until the tool opens it
  Outcome piped = run({"packets", "--csv"}, fifo);
  writer.join();
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(parse_csv(piped.out), parse_csv(named.out));

  Outcome sample = run({"packets", "--csv", std::string(FLV_CORPUS_DIR) + "/sample.flv"});
  Outcome bundled = run({"packets", "--csv"}, "/dev/null");
  ASSERT_EQ(bundled.status, 0) << bundled.err;
  EXPECT_EQ(parse_csv(bundled.out), parse_csv(sample.out));
}

TEST_F(Flvdemux, VersionAndHelpNameWhatTheToolUses) {
  Outcome r = run({"--version"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  std::getline(lines, line);
  EXPECT_TRUE(std::regex_match(line, std::regex("flvdemux [0-9]+\\.[0-9]+\\.[0-9]+"))) << line;
  std::getline(lines, line);
  EXPECT_EQ(line.find("plug-in " + std::string(FLV_PLUGIN_PATH) + ": FLV_PARSER"), 0u) << line;
  std::getline(lines, line);
  EXPECT_EQ(line.find("sample  "), 0u) << line;
  EXPECT_NE(line.find("sample.flv"), std::string::npos) << line;
  const std::string sample_line = line;

  // Each help names the sample the tool found, not a placeholder.
  for (const char* command : {"info", "packets", "extract", "check"}) {
    Outcome help = run({command, "--help"});
    EXPECT_EQ(help.out.find("@SAMPLE@"), std::string::npos) << command;
    std::string joined = help.out;
    std::replace(joined.begin(), joined.end(), '\n', ' ');
    EXPECT_NE(joined.find("bundled sample " + sample_line.substr(8)), std::string::npos)
        << command << ": " << help.out;
  }
}

TEST_F(Flvdemux, KeyframeSteppingSaysWhyItCannotGoOn) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out_has, err;
  } cases[] = {
      // Backward from the start: nothing to step to, so it is refused at once.
      {{"packets", "--sync", "backward", fixture_path("h264_index_ffmpeg")},
       2,
       "",
       "flvdemux packets: --sync backward steps back from a --seek TIME; from the start of the "
       "stream there is no keyframe before (see flvdemux packets --help)\n"},
      // A seek that lands on the first keyframe: an empty, correct answer.
      {{"packets", "--seek", "0.5", "--sync", "backward", fixture_path("h264_index_ffmpeg")},
       0,
       "# seek to 0.500 s",
       "flvdemux: " + fixture_path("h264_index_ffmpeg") +
           ": note: stepping backward from 0.500 s found no earlier keyframe\n"},
      // Without an index the keyframes are found among the tags.
      {{"packets", "--sync", "forward", fixture_path("h264_index_none")}, 0, "3000000", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[2] + " " + c.args.back());
    Outcome r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err.find(c.err), 0u) << r.err;
    if (!c.out_has.empty()) {
      EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
    }
  }
  // A live stream cannot seek, so it cannot step.
  Outcome r = run({"packets", "--sync", "forward", "-"}, fixture_path("h264_index_ffmpeg"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("flvdemux: stdin: stepping to keyframe 1 failed: a live stream cannot seek "
                       "to a keyframe (FLV_ERR_CANNOT_SEEK -21"),
            0u)
      << r.err;
}

}  // namespace
}  // namespace tooltest
