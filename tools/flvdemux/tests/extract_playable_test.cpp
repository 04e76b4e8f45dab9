// Extracts of the codecs without a file format of their own (Sorenson H.263,
// screen video, Nellymoser, Speex, ADPCM, PCM, G.711) are single-track FLV
// files: ffprobe reads back the packets ffprobe lists for the original
// (sizes, times, MD5s, from the committed references) and ffmpeg decodes
// them to the frames it decodes from the original. Also: where extract
// writes (-o DIR/), what it refuses to overwrite, and a write that fails.
#include "tool_test.h"

namespace tooltest {
namespace {

bool have_ffmpeg() {
  return system("command -v ffprobe >/dev/null 2>&1 && command -v ffmpeg >/dev/null 2>&1") == 0;
}

corpus::Fixture fixture(const std::string& name) {
  for (const corpus::Fixture& f : corpus::load_manifest()) {
    if (f.name == name) return f;
  }
  ADD_FAILURE() << "no fixture " << name;
  return {};
}

struct ProbedPacket {
  std::string codec_type;
  int64_t dts_ms = 0;
  uint64_t size = 0;
  std::string md5;
  bool operator==(const ProbedPacket& o) const {
    return codec_type == o.codec_type && dts_ms == o.dts_ms && size == o.size && md5 == o.md5;
  }
};

std::ostream& operator<<(std::ostream& os, const ProbedPacket& p) {
  return os << "{" << p.codec_type << " " << p.dts_ms << " ms, " << p.size << " bytes, " << p.md5
            << "}";
}

// ffprobe's packets of one file, as the corpus references list them.
std::vector<ProbedPacket> probe_packets(Flvdemux& test, const std::string& file) {
  Outcome r = test.run_program(
      {"ffprobe", "-v", "error", "-show_packets", "-show_data_hash", "MD5", "-show_entries",
       "packet=codec_type,dts,size,data_hash", "-of", "csv=p=0", file},
      "/dev/null", false);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "") << file;
  std::vector<ProbedPacket> out;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f;
    std::stringstream fs(line);
    for (std::string field; std::getline(fs, field, ',');) f.push_back(field);
    if (f.size() != 4) {
      ADD_FAILURE() << "ffprobe line: " << line;
      continue;
    }
    const std::string md5 = f[3].rfind("MD5:", 0) == 0 ? f[3].substr(4) : f[3];
    out.push_back({f[0], std::stoll(f[1]), std::stoull(f[2]), md5});
  }
  return out;
}

// ffmpeg's decode of one stream kind ("a" or "v"): each frame's size and
// MD5 (the times are the packets', compared through ffprobe: ffmpeg shifts
// them by the other stream's start); an error on stderr is a failure.
std::string decode(Flvdemux& test, const std::string& file, const char* kind) {
  Outcome r = test.run_program({"ffmpeg", "-v", "error", "-nostdin", "-i", file, "-map",
                                std::string("0:") + kind, "-f", "framemd5", "-"},
                               "/dev/null", false);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "") << "decoding " << file;
  std::string frames;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    // stream, dts, pts, duration, size, hash: the last two
    size_t hash = line.rfind(','), size = line.rfind(',', hash - 1);
    frames += line.substr(size + 1) + "\n";
  }
  return frames;
}

TEST_F(Flvdemux, ExtractWritesEveryClassicCodecAsAnFlvFfmpegPlays) {
  struct Case {
    const char* fixture;
    const char* suffix;  // after PREFIX
    const char* kind;    // "audio" or "video"
  } cases[] = {
      {"flv1_cif", ".sorenson-h263.flv", "video"},
      {"flv1_custom8_mp3", ".sorenson-h263.flv", "video"},
      {"flashsv", ".screen-video.flv", "video"},
      {"flashsv2", ".screen-video-2.flv", "video"},
      {"nellymoser_8000", ".nellymoser-8-khz-mono.flv", "audio"},
      {"nellymoser_16000", ".nellymoser-16-khz-mono.flv", "audio"},
      {"nellymoser_22050", ".nellymoser.flv", "audio"},
      {"speex_16000", ".speex.flv", "audio"},
      {"adpcm_mono_22050", ".adpcm.flv", "audio"},
      {"adpcm_stereo_44100", ".adpcm.flv", "audio"},
      {"pcm_s16le_5512", ".pcm-little-endian.flv", "audio"},
      {"pcm_s16le_stereo_44100", ".pcm-little-endian.flv", "audio"},
      {"pcm_s16be_22050", ".pcm-platform-byte-order.flv", "audio"},
      {"pcm_u8_11025", ".pcm-platform-byte-order.flv", "audio"},
      {"g711_alaw", ".g711-a-law.flv", "audio"},
      {"g711_mulaw", ".g711-mu-law.flv", "audio"},
  };
  const bool tools = have_ffmpeg();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const corpus::Fixture f = fixture(c.fixture);
    const corpus::References refs = corpus::load_references(f);
    const std::string prefix = path(c.fixture);
    Outcome r = run({"extract", "-o", prefix, f.path});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string out = prefix + c.suffix;
    EXPECT_NE(r.out.find(" -> " + out + " (FLV, this track alone, "), std::string::npos) << r.out;
    // One tag per sample, the tag's body byte (or two, VP6) in front.
    const Bytes bytes = read_bytes(out);
    ASSERT_GE(bytes.size(), 13u);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 3), (Bytes{'F', 'L', 'V'}));
    if (!tools) continue;
    std::vector<ProbedPacket> want;
    for (const corpus::RefPacket& p : refs.packets) {
      if (p.codec_type == c.kind) want.push_back({p.codec_type, p.dts, p.size, p.md5});
    }
    EXPECT_EQ(probe_packets(*this, out), want);
    const char* kind = std::string(c.kind) == "audio" ? "a" : "v";
    EXPECT_EQ(decode(*this, out, kind), decode(*this, f.path, kind));
  }
  if (!tools) GTEST_SKIP() << "ffprobe or ffmpeg is not installed: the files were only written";
}

// VP6 and VP6 with alpha: no encoder makes them, so a handmade stream shows
// the bytes: the frame type and codec id rebuilt, VP6's adjustment byte put
// back as 0, VP6A's alpha offset kept (the parser delivers it).
TEST_F(Flvdemux, ExtractWritesVp6TagsAsFlvReadersExpectThem) {
  const Bytes key = {0x00, 0x78, 0x46, 0x0F, 0x14}, inter = {0x80, 0x11};
  for (uint8_t codec : {4, 5}) {
    SCOPED_TRACE(int{codec});
    flvtest::FlvWriter w(0x01);
    w.video(0, 1, codec, codec == 4 ? cat({{0x00}, key}) : key);
    w.video(40, 2, codec, codec == 4 ? cat({{0x00}, inter}) : inter);
    write_bytes(path("vp6.flv"), w.finish());
    Outcome r = run({"extract", "--force", "-o", path("vp6"), path("vp6.flv")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string out = path(codec == 4 ? "vp6.vp6.flv" : "vp6.vp6-with-alpha.flv");
    const uint8_t first = codec;
    auto tag = [&](uint32_t time_ms, uint8_t frame_type, const Bytes& payload) {
      Bytes body = {static_cast<uint8_t>(frame_type << 4 | first)};
      if (codec == 4) body.push_back(0x00);  // the adjustment
      body = cat({body, payload});
      const uint32_t size = static_cast<uint32_t>(body.size());
      Bytes header = {0x09,
                      static_cast<uint8_t>(size >> 16),
                      static_cast<uint8_t>(size >> 8),
                      static_cast<uint8_t>(size),
                      0,
                      static_cast<uint8_t>(time_ms >> 8),
                      static_cast<uint8_t>(time_ms),
                      0,
                      0,
                      0,
                      0};
      const uint32_t previous = size + 11;
      return cat({header,
                  body,
                  {static_cast<uint8_t>(previous >> 24), static_cast<uint8_t>(previous >> 16),
                   static_cast<uint8_t>(previous >> 8), static_cast<uint8_t>(previous)}});
    };
    EXPECT_EQ(
        read_bytes(out),
        cat({{'F', 'L', 'V', 1, 1, 0, 0, 0, 9, 0, 0, 0, 0}, tag(0, 1, key), tag(40, 2, inter)}))
        << r.out;
  }
}

TEST_F(Flvdemux, ExtractIntoADirectoryNamesFilesAfterTheInput) {
  const corpus::Fixture f = fixture("flv1_custom8_mp3");
  mkdir(path("out").c_str(), 0755);
  for (const std::string& dir : {path("out/"), path("out")}) {
    SCOPED_TRACE(dir);
    Outcome r = run({"extract", "--force", "-o", dir, f.path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" -> " + path("out/flv1_custom8_mp3.mp3") + " ("), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(" -> " + path("out/flv1_custom8_mp3.sorenson-h263.flv") + " ("),
              std::string::npos)
        << r.out;
  }
  Outcome piped = run({"extract", "-o", path("out/"), "-"}, fixture("aac_mono_22050").path);
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_NE(piped.out.find(" -> " + path("out/stdin.aac") + " ("), std::string::npos) << piped.out;
}

TEST_F(Flvdemux, ExtractRefusesToOverwriteWithoutForce) {
  const corpus::Fixture f = fixture("flv1_custom8_mp3");
  const std::string prefix = path("x");
  ASSERT_EQ(run({"extract", "-o", prefix, f.path}).status, 0);
  const Bytes mp3 = read_bytes(prefix + ".mp3");
  // Only the video file is in the way: nothing is written, not even the
  // MP3 file that was free.
  ASSERT_EQ(unlink((prefix + ".mp3").c_str()), 0);
  write_bytes(prefix + ".sorenson-h263.flv", {1, 2, 3});
  Outcome r = run({"extract", "-o", prefix, f.path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "flvdemux: " + prefix + ".sorenson-h263.flv: exists; give --force to " +
                       "overwrite it\n");
  EXPECT_EQ(r.out, "");
  EXPECT_NE(access((prefix + ".mp3").c_str(), F_OK), 0);
  EXPECT_EQ(read_bytes(prefix + ".sorenson-h263.flv"), (Bytes{1, 2, 3}));

  r = run({"extract", "--force", "-o", prefix, f.path});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_bytes(prefix + ".mp3"), mp3);

  // The input is never an output, --force or not.
  write_bytes(path("in.sorenson-h263.flv"), read_bytes(fixture("flv1_cif").path));
  r = run({"extract", "--force", "-o", path("in"), path("in.sorenson-h263.flv")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "flvdemux: " + path("in.sorenson-h263.flv") +
                       ": is the input file; choose another -o\n");
}

// A full disk: the output (a link to /dev/full) or stdout cannot take the
// bytes. Exit status 1, the file named.
TEST_F(Flvdemux, WriteErrorsExitOneNamingTheFile) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  const corpus::Fixture f = fixture("speex_16000");  // small: the error comes at close
  ASSERT_EQ(symlink("/dev/full", path("s.speex.flv").c_str()), 0);
  Outcome r = run({"extract", "--force", "-o", path("s"), f.path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "flvdemux: " + path("s.speex.flv") + ": cannot write: No space left on device\n");
  EXPECT_EQ(r.out, "");

  ASSERT_EQ(symlink("/dev/full", path("full").c_str()), 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"packets", f.path}, {"info", f.path}, {"check", f.path}}) {
    SCOPED_TRACE(args[0]);
    std::vector<std::string> command = {"sh", "-c", "exec \"$0\" \"$@\" >" + path("full")};
    // The shell starts the tool itself, so a cross build's emulator goes in front of it here.
    std::istringstream emulator(FLVDEMUX_EMULATOR);
    for (std::string word; emulator >> word;) command.push_back(word);
    command.push_back(FLVDEMUX_BIN);
    command.insert(command.end(), args.begin(), args.end());
    Outcome full = run_program(command, "/dev/null", false);
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "flvdemux: stdout: cannot write: No space left on device\n");
  }
}

}  // namespace
}  // namespace tooltest
