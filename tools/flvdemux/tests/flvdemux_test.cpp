// End-to-end tests of flvdemux: the built tool is run as a user runs it, on
// handmade streams whose every byte is known and on the corpus, and its
// output, files and exit status are checked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "adts.h"
#include "md5.h"
#include "support/corpus.h"
#include "support/flv_writer.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawnp so that the child
// gets the environment of the tests.
extern char** environ;

namespace {

using flvtest::Bytes;

// The result of one finished program. A status of -1 means that it was never started, and 128 or
// more can mean that a signal ended it.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// A file that cannot be opened reads as an empty string, without a failure of its own, so the
// comparison made by the caller is what notices it.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Bytes read_bytes(const std::string& path) {
  std::string text = read_text(path);
  return Bytes(text.begin(), text.end());
}

// Replaces a file that is already there.
void write_bytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Gives each test a temporary directory of its own for its inputs, the files the tool writes and
// the captured output. Each run overwrites the captured output of the one before, but an Outcome
// holds copies, so a test can compare several runs.
class Flvdemux : public testing::Test {
 public:
  void SetUp() override {
    std::string base = testing::TempDir() + "flvdemux_XXXXXX";
    // mkdtemp replaces the six X in place, so it needs a writable, null-terminated copy of the
    // name.
    std::vector<char> name(base.begin(), base.end());
    name.push_back('\0');
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its
    // directory.
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    dir_ = name.data();
  }
  void TearDown() override {
    // The quotes keep a temporary directory with spaces in its name one argument for the shell.
    std::string command = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(system(command.c_str()), 0);
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // Runs the tool with stdin from stdin_path (or /dev/null), stdout and
  // stderr into files.
  Outcome run(const std::vector<std::string>& args, const std::string& stdin_path = "/dev/null") {
    std::vector<std::string> command = {FLVDEMUX_BIN};
    command.insert(command.end(), args.begin(), args.end());
    return run_program(command, stdin_path);
  }

  // emulated: a program of this build (run under the cross build's
  // emulator), not one of the machine's own such as ffprobe.
  Outcome run_program(const std::vector<std::string>& command, const std::string& stdin_path,
                      bool emulated = true) {
    // Files rather than pipes take the output, so a child that writes a lot cannot block on a full
    // pipe while the test waits for it. It also means that the tool's stderr is no terminal.
    std::string out_path = path("stdout"), err_path = path("stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, stdin_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // A cross build's programs run under the emulator the tests run under.
    std::vector<std::string> argv_strings;
    // Splits the emulator command at white space into leading arguments. An empty string gives no
    // words, and the program itself is then argv[0].
    std::istringstream emulator(emulated ? FLVDEMUX_EMULATOR : "");
    for (std::string word; emulator >> word;) argv_strings.push_back(word);
    argv_strings.insert(argv_strings.end(), command.begin(), command.end());
    std::vector<char*> argv;
    // These pointers lead into argv_strings, which must be complete by now, since adding to it
    // could move the strings. posix_spawnp wants the list closed by a null pointer.
    for (std::string& a : argv_strings) argv.push_back(a.data());
    argv.push_back(nullptr);
    Outcome r;
    pid_t pid;
    // The p form searches PATH for a name without a slash, which a call for plain ffprobe relies
    // on. Errors come back as the return value, not in errno.
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      ADD_FAILURE() << "cannot run " << argv[0];
      return r;
    }
    int wait_status = 0;
    // The output files are complete once the child has ended, so they are read after this wait.
    waitpid(pid, &wait_status, 0);
    // A signal is reported as a shell does it: signal 11 gives 128 + 11 = 139, which cannot pass
    // for the statuses 0, 1 and 2 the tests expect.
    r.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    r.out = read_text(out_path);
    r.err = read_text(err_path);
    return r;
  }

  // The test's directory as mkdtemp named it, without a slash at the end, which is why path() adds
  // one.
  std::string dir_;
};

// ---- Listings ----

struct Packet {
  uint32_t track;
  uint64_t time_us;
  uint64_t size;
  std::string flags;
  std::string md5;
  bool operator==(const Packet& o) const {
    return track == o.track && time_us == o.time_us && size == o.size && flags == o.flags &&
           md5 == o.md5;
  }
};

// Lets gtest print a differing packet in readable form. It has to stay in the namespace of Packet
// to be found.
std::ostream& operator<<(std::ostream& os, const Packet& p) {
  return os << "{track " << p.track << ", " << p.time_us << " us, " << p.size << " bytes, "
            << p.flags << ", " << p.md5 << "}";
}

// Parses `packets --format csv` output.
std::vector<Packet> parse_csv(const std::string& text) {
  std::vector<Packet> packets;
  std::istringstream in(text);
  std::string line;
  bool header = true;
  while (std::getline(in, line)) {
    if (header) {
      EXPECT_EQ(line, "track,time_us,time_s,size,flags,md5");
      header = false;
      continue;
    }
    std::vector<std::string> fields;
    std::stringstream fs(line);
    std::string field;
    while (std::getline(fs, field, ',')) fields.push_back(field);
    // A malformed row fails the test but does not stop the parse, so the remaining rows can still
    // be compared.
    if (fields.size() != 6) {
      ADD_FAILURE() << "bad csv line: " << line;
      continue;
    }
    // fields[2], the time in seconds, is passed over.
    packets.push_back({static_cast<uint32_t>(std::stoul(fields[0])), std::stoull(fields[1]),
                       std::stoull(fields[3]), fields[4], fields[5]});
  }
  return packets;
}

// Uses the digest code of the tool itself, which the Md5 test below checks against known digests.
std::string md5(const Bytes& b) { return flvdemux::md5_hex(b.data(), b.size()); }

std::string hex(const Bytes& b) {
  std::string out;
  // Room for two hex digits and the terminating null that snprintf writes.
  char digits[3];
  for (uint8_t x : b) {
    snprintf(digits, sizeof digits, "%02x", x);
    out += digits;
  }
  return out;
}

// Builds a new buffer from copies, so a variable may be appended to itself, as in out = cat({out,
// more}).
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The expected streams use this four-byte form in front of each NAL unit. Annex B also knows one
// of three bytes, which would not match.
const Bytes kStartCode = {0, 0, 0, 1};

// Equality of two byte streams that tells where they part, instead of
// printing megabytes.
testing::AssertionResult same_bytes(const Bytes& got, const Bytes& want) {
  // If one stream is the beginning of the other, i stops at the shorter length: 10 bytes got
  // against 12 wanted, equal so far, are reported as differing at byte 10.
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  if (i == got.size() && i == want.size()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "got " << got.size() << " bytes, want " << want.size()
                                     << "; first difference at byte " << i;
}

// ---- A handmade stream: AAC LC 44.1 kHz stereo and H.264 ----
//
// Tags in file order (timestamps in ms):
//   AAC sequence header, AVC sequence header,
//   video key 0 [IDR, SEI], audio 0, video 40 [P], audio 23, video 80 [P],
//   audio 46 (one frame bigger than a small host buffer).
struct Handmade {
  Bytes file;
  Bytes sps = flvtest::sps_1280x720();
  Bytes pps = flvtest::pps_small();
  // The low five bits of the first byte are the NAL unit type: 0x65 gives 5 (IDR slice), 0x06
  // gives 6 (SEI) and 0x41 gives 1 (other slice). Frame 0 holds two units, so joining several in
  // one sample is tested as well.
  std::vector<Bytes> video_nals[3] = {{{0x65, 0x88, 0x84, 0x00, 0x33}, {0x06, 0x05, 0x01, 0x80}},
                                      {{0x41, 0x9a, 0x02, 0x11}},
                                      {{0x41, 0x9a, 0x04, 0x22, 0x33, 0x44}}};
  uint32_t video_ts[3] = {0, 40, 80};
  // The frames have 6, 3 and 300 bytes, 309 together. The last is larger than the buffer of 100
  // bytes that a test below sets.
  std::vector<Bytes> audio_frames = {
      {0x21, 0x10, 0x04, 0x60, 0x8c, 0x1c}, {0x21, 0x10, 0x05}, Bytes(300, 0x5a)};
  // An AAC frame of 1024 samples lasts 1024 / 44100 s, about 23.2 ms, given here in whole
  // milliseconds.
  uint32_t audio_ts[3] = {0, 23, 46};

  // The body runs after the members above have been initialised, so file can be built from them
  // although it is declared first. The order of the calls is the file order that packets()
  // repeats.
  Handmade() {
    flvtest::FlvWriter w(0x05);
    w.aac_header(0, flvtest::aac_config(2, 4, 2));
    w.avc_header(0, flvtest::avc_config({sps}, {pps}));
    w.avc_frame(video_ts[0], true, flvtest::nal_payload(video_nals[0]));
    w.aac_frame(audio_ts[0], audio_frames[0]);
    w.avc_frame(video_ts[1], false, flvtest::nal_payload(video_nals[1]));
    w.aac_frame(audio_ts[1], audio_frames[1]);
    w.avc_frame(video_ts[2], false, flvtest::nal_payload(video_nals[2]));
    w.aac_frame(audio_ts[2], audio_frames[2]);
    file = w.finish();
  }

  // The H.264 sample as the stream holds it (NAL-length mode) ...
  Bytes length_prefixed(int i) const { return flvtest::nal_payload(video_nals[i]); }
  // ... and in start-code mode, parameter sets in front of the first frame.
  Bytes annex_b(int i) const {
    // The parameter sets go in front of frame 0 alone, once for the whole stream.
    Bytes out = i == 0 ? cat({kStartCode, sps, kStartCode, pps}) : Bytes{};
    for (const Bytes& nal : video_nals[i]) out = cat({out, kStartCode, nal});
    return out;
  }

  // Expected listing, audio track 0 and video track 1, in file order.
  std::vector<Packet> packets(bool nal_length, bool split_audio_frame_2) const {
    // Sizes and digests are taken from the sample as delivered, so the same frame has a different
    // digest in the two H.264 modes. The ull suffix makes the step from milliseconds to
    // microseconds a 64-bit product.
    auto video = [&](int i) {
      Bytes b = nal_length ? length_prefixed(i) : annex_b(i);
      return Packet{1, video_ts[i] * 1000ull, b.size(), i == 0 ? "K-" : "--", md5(b)};
    };
    // P in the second flag place marks a sample put back together from parts. Size and digest stay
    // those of the whole frame.
    auto audio = [&](int i, bool split) {
      return Packet{0, audio_ts[i] * 1000ull, audio_frames[i].size(), split ? "-P" : "--",
                    md5(audio_frames[i])};
    };
    // The order in which the constructor writes the tags, which is not sorted by track.
    return {video(0),        audio(0, false), video(1),
            audio(1, false), video(2),        audio(2, split_audio_frame_2)};
  }
};

// The ADTS header of an AAC LC, 44.1 kHz, stereo frame, spelled out bit by
// bit rather than computed by the tool's writer.
Bytes adts_lc_44100_stereo(size_t payload) {
  // The length field counts the 7 header bytes too. For a payload of 6 it is 13: the fourth byte
  // is 0x80, the fifth 13 >> 3 = 1, and the sixth (13 & 7) << 5 | 0x1F = 0xBF.
  uint32_t length = static_cast<uint32_t>(payload + 7);
  return {0xFF,
          0xF1,  // sync, MPEG-4, layer 0, no CRC
          0x50,  // profile 1 (LC), frequency index 4 (44100), private 0, channels high bit 0
          static_cast<uint8_t>(0x80 | (length >> 11)),  // channels 2 low bits, length top
          static_cast<uint8_t>(length >> 3),
          static_cast<uint8_t>(((length & 7) << 5) | 0x1F),  // length low bits, fullness top
          0xFC};                                             // fullness low bits, 1 block
}

// ---- Usage and help ----

TEST_F(Flvdemux, BadUsageExitsTwoWithOneLine) {
  // The file names in these cases do not exist in the test, so status 2 instead of 1 also shows
  // that the arguments are refused before a file is opened.
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "Usage: flvdemux COMMAND"},
      {{"frobnicate"}, "flvdemux: no command 'frobnicate'; use info, packets or extract"},
      {{"info", "--bogus"}, "flvdemux info: unknown option '--bogus' (see flvdemux info --help)"},
      {{"packets", "--max", "ten"}, "flvdemux packets: --max needs a sample count, not 'ten'"},
      {{"packets", "--max"}, "flvdemux packets: --max needs a value"},
      {{"packets", "--format", "xml"}, "flvdemux packets: --format must be text, csv or json"},
      {{"packets", "--mode", "nearest"}, "flvdemux packets: --mode needs --seek"},
      {{"packets", "--seek", "soon"}, "flvdemux packets: --seek needs a time"},
      {{"packets", "--seek", "1", "--mode", "sideways"}, "flvdemux packets: --mode must be"},
      {{"packets", "--sync", "up"}, "flvdemux packets: --sync must be forward or backward"},
      {{"packets", "--buffer-size", "0"}, "flvdemux packets: --buffer-size needs a byte count"},
      {{"packets", "--json", "--csv"}, "flvdemux packets: give one of --format, --json, --csv"},
      {{"packets", "a.flv", "b.flv"}, "flvdemux packets: more than one FILE: 'b.flv'"},
      {{"extract", "x.flv"}, "flvdemux extract: needs -o PREFIX"},
      {{"info", "--json=yes"}, "flvdemux info: --json takes no value"},
  };
  for (const Case& c : cases) {
    Outcome r = run(c.args);
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    EXPECT_EQ(r.status, 2);
    // The message must stand at the very start of stderr. What follows it is left open, so a case
    // can give just the telling part.
    EXPECT_EQ(r.err.find(c.message), 0u) << r.err;
    // Without arguments the tool prints its usage text, which may run over several lines, so the
    // rule of one line is not applied to that case.
    if (!c.args.empty()) {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_EQ(r.out, "");
  }
}

// Help that was asked for is a result: it goes to stdout with status 0, unlike the usage message
// for a bad call, which goes to stderr with status 2.
TEST_F(Flvdemux, EveryCommandHasHelp) {
  for (const char* command : {"info", "packets", "extract"}) {
    for (const char* help : {"--help", "-h"}) {
      Outcome r = run({command, help});
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out.find(std::string("Usage: flvdemux ") + command), 0u) << r.out;
      EXPECT_EQ(r.err, "");
    }
  }
  Outcome r = run({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Commands:"), std::string::npos);
}

// ---- Bad files ----

TEST_F(Flvdemux, BadFilesExitOneWithTheFileTheStepAndTheResult) {
  // These 12 bytes are enough for the 9-byte FLV header but lack its signature, which gives the
  // corrupt result.
  write_bytes(path("text.flv"), Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'});
  // The right signature, but the data ends after 5 of the header's 9 bytes, so it is a failed read
  // and not a corrupt stream.
  write_bytes(path("short.flv"), Bytes{'F', 'L', 'V', 1, 5});
  // On Linux a directory can be opened for reading and fails later, on the read, so the tool needs
  // an answer of its own for it.
  mkdir(path("folder.flv").c_str(), 0755);
  struct Case {
    std::string file;
    std::string message;
  } cases[] = {
      {path("text.flv"), "flvdemux: " + path("text.flv") +
                             ": not an FLV stream (FLV_ERR_CORRUPT_STREAM -20: Corrupt stream)\n"},
      {path("short.flv"), "flvdemux: " + path("short.flv") +
                              ": too short for an FLV stream (FLV_ERR_READ_FAILED -11: Read file "
                              "failed)\n"},
      {path("missing.flv"),
       "flvdemux: " + path("missing.flv") + ": cannot open: No such file or directory\n"},
      {path("folder.flv"), "flvdemux: " + path("folder.flv") + ": cannot open: is a directory\n"},
  };
  for (const Case& c : cases) {
    for (const char* command : {"info", "packets"}) {
      SCOPED_TRACE(std::string(command) + " " + c.file);
      Outcome r = run({command, c.file});
      EXPECT_EQ(r.status, 1);
      // Compares the whole of stderr including the line end, so a second message would fail here.
      EXPECT_EQ(r.err, c.message);
    }
  }
  // Piped input has no path, so the message names stdin in its place.
  Outcome piped = run({"packets", "-"}, path("text.flv"));
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.err,
            "flvdemux: stdin: not an FLV stream (FLV_ERR_CORRUPT_STREAM -20: Corrupt "
            "stream)\n");
}

TEST_F(Flvdemux, MissingPluginIsAStreamError) {
  // The option itself is well formed, so the failed load is status 1 and not bad usage. The text
  // after the colon is not compared.
  Outcome r = run({"info", "--plugin", path("nothing.so")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("flvdemux: " + path("nothing.so") + ": cannot load the plug-in: "), 0u)
      << r.err;
}

// ---- The helpers the tool frames output with ----

TEST(Md5, KnownDigestsAlsoWhenFedInParts) {
  // The 56 bytes of one case need the 0x80 byte and the 8-byte length behind them, 65 in all, one
  // more than a 64-byte block. The 80 digits of the last case cross a block boundary with the data
  // itself.
  struct Case {
    std::string text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},  // padding spills a block
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(flvdemux::md5_hex(c.text.data(), c.text.size()), c.digest) << c.text;
    flvdemux::Md5 parts;
    // Feeding single bytes makes the digest collect its blocks across calls. For the empty text
    // update is not called at all, so a fresh object must already give the right digest.
    for (char ch : c.text) parts.update(&ch, 1);
    EXPECT_EQ(parts.hex_digest(), c.digest) << c.text;
  }
}

TEST(Adts, HeaderFromTheAudioSpecificConfig) {
  // 12 10 is 00010 0100 0010 000 in bits: object type 2, frequency index 4, 2 channels. ADTS
  // stores the object type less one, hence profile 1. In 2B 92 08 00 the type is 5 (SBR), and the
  // type of the core, 2, comes after the second frequency index. F8 starts with 11111, the escape,
  // and 17 80 holds index 15, which announces a frequency written out.
  struct Case {
    Bytes config;
    bool ok;
    uint32_t profile, frequency_index, channels;
  } cases[] = {
      {{0x12, 0x10}, true, 1, 4, 2},                     // LC, 44100, stereo
      {{0x11, 0x88}, true, 1, 3, 1},                     // LC, 48000, mono
      {{0x2B, 0x92, 0x08, 0x00}, true, 1, 7, 2},         // SBR over LC at 22050: framed as LC
      {{0x12}, false, 0, 0, 0},                          // too short
      {{0xF8, 0x80, 0x00}, false, 0, 0, 0},              // escaped object type 32+
      {{0x17, 0x80, 0x00, 0x00, 0x10}, false, 0, 0, 0},  // explicit frequency
  };
  for (const Case& c : cases) {
    flvdemux::AdtsParams p;
    std::string why;
    ASSERT_EQ(flvdemux::adts_params_from_config(c.config.data(), c.config.size(), &p, &why), c.ok)
        << flvtest::Bytes(c.config).size() << " " << why;
    // The parameters are not looked at after a refusal, so nothing is promised about what they
    // then hold.
    if (!c.ok) continue;
    EXPECT_EQ(p.profile, c.profile);
    EXPECT_EQ(p.sampling_frequency_index, c.frequency_index);
    EXPECT_EQ(p.channel_configuration, c.channels);
  }
  flvdemux::AdtsParams lc{1, 4, 2};
  uint8_t header[flvdemux::kAdtsHeaderSize];
  // The two ends of the range and two sizes between. A payload of 371 gives a length of 378, split
  // into 378 >> 3 = 0x2F and (378 & 7) << 5 | 0x1F = 0x5F.
  for (size_t payload : {size_t{0}, size_t{6}, size_t{371}, flvdemux::kAdtsMaxPayload}) {
    flvdemux::write_adts_header(lc, payload, header);
    EXPECT_EQ(Bytes(header, header + 7), adts_lc_44100_stereo(payload)) << payload;
  }
}

// ---- Packets ----

TEST_F(Flvdemux, PacketsListEverySampleInFileOrderInBothH264Modes) {
  Handmade h;
  write_bytes(path("h.flv"), h.file);
  for (bool nal_length : {false, true}) {
    SCOPED_TRACE(nal_length ? "NAL length" : "start codes");
    std::vector<std::string> args = {"packets", "--format", "csv", path("h.flv")};
    // The option comes after the file name here, so this also needs the tool to accept options
    // behind FILE.
    if (nal_length) args.push_back("--nal-length");
    Outcome r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The rows must agree in order and number too. Between the two modes the video rows alone
    // change.
    EXPECT_EQ(parse_csv(r.out), h.packets(nal_length, false));
  }
}

TEST_F(Flvdemux, SmallHostBuffersGiveTheSameSamplesPutBackTogether) {
  Handmade h;
  write_bytes(path("h.flv"), h.file);
  Outcome r = run({"packets", "--csv", "--buffer-size", "100", path("h.flv")});
  ASSERT_EQ(r.status, 0) << r.err;
  // Only the 300-byte audio frame exceeds 100 bytes: three parts, one MD5.
  EXPECT_EQ(parse_csv(r.out), h.packets(false, true));
}

TEST_F(Flvdemux, TextAndJsonCarryTheSameSamples) {
  Handmade h;
  write_bytes(path("h.flv"), h.file);
  Outcome text = run({"packets", path("h.flv")});
  ASSERT_EQ(text.status, 0) << text.err;
  Outcome json = run({"packets", "--json", path("h.flv")});
  ASSERT_EQ(json.status, 0) << json.err;
  std::vector<Packet> expected = h.packets(false, false);
  std::istringstream lines(text.out);
  std::string line;
  std::getline(lines, line);
  // Position 1 and not 0: the heading is set in by one space.
  EXPECT_EQ(line.find("track"), 1u) << line;  // the column header
  for (const Packet& p : expected) {
    // Takes one line for each expected packet, so the check after the loop that no line is left
    // completes the comparison.
    ASSERT_TRUE(std::getline(lines, line));
    std::istringstream fields(line);
    uint32_t track;
    uint64_t time_us, size;
    std::string seconds, flags, digest;
    fields >> track >> time_us >> seconds >> size >> flags >> digest;
    EXPECT_EQ((Packet{track, time_us, size, flags, digest}), p) << line;
    // The JSON is searched for each digest and for its closing count, without parsing it, so the
    // order of its samples is not tested here.
    EXPECT_NE(json.out.find("\"md5\":\"" + p.md5 + "\""), std::string::npos);
  }
  EXPECT_FALSE(std::getline(lines, line)) << line;
  EXPECT_NE(json.out.find("\"count\":6,\"end\":\"FLV_END_OF_STREAM\""), std::string::npos)
      << json.out;
}

TEST_F(Flvdemux, MaxAndTrackSelectSamples) {
  Handmade h;
  write_bytes(path("h.flv"), h.file);
  Outcome first_two = run({"packets", "--csv", "--max", "2", path("h.flv")});
  ASSERT_EQ(first_two.status, 0) << first_two.err;
  std::vector<Packet> all = h.packets(false, false);
  // The first two rows are video 0 and audio 0, so the limit counts samples over both tracks and
  // not for each track.
  EXPECT_EQ(parse_csv(first_two.out), std::vector<Packet>(all.begin(), all.begin() + 2));

  Outcome audio = run({"packets", "--csv", "--track", "0", path("h.flv")});
  ASSERT_EQ(audio.status, 0) << audio.err;
  std::vector<Packet> audio_only;
  for (const Packet& p : all) {
    if (p.track == 0) audio_only.push_back(p);
  }
  EXPECT_EQ(parse_csv(audio.out), audio_only);

  // Tracks count from 0, so a file with two has tracks 0 and 1. The number can be judged only once
  // the file is open, yet it still counts as bad usage with status 2.
  Outcome no_track = run({"packets", "--track", "2", path("h.flv")});
  EXPECT_EQ(no_track.status, 2);
  EXPECT_EQ(no_track.err.find("flvdemux packets: " + path("h.flv") + " has no track 2 (it has 2)"),
            0u)
      << no_track.err;
}

TEST_F(Flvdemux, StdinGivesTheSamePacketsAsTheFile) {
  Handmade h;
  write_bytes(path("h.flv"), h.file);
  // Compared in NAL-length mode because there the samples hold no parameter sets. In start-code
  // mode the first video sample of a live stream may lack them, and the two listings could differ.
  Outcome file = run({"packets", "--csv", "--nal-length", path("h.flv")});
  ASSERT_EQ(file.status, 0) << file.err;
  Outcome piped = run({"packets", "--csv", "--nal-length", "-"}, path("h.flv"));
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(parse_csv(piped.out), parse_csv(file.out));
}

// ---- Extract ----

TEST_F(Flvdemux, ExtractWritesAnnexBAndAdtsStreams) {
  Handmade h;
  write_bytes(path("h.flv"), h.file);
  // The parameter sets come from annex_b(0), so they stand once, at the start of the file.
  Bytes h264 = cat({h.annex_b(0), h.annex_b(1), h.annex_b(2)});
  Bytes aac;
  for (const Bytes& frame : h.audio_frames)
    aac = cat({aac, adts_lc_44100_stereo(frame.size()), frame});
  // With a buffer of 3 bytes the 300-byte frame takes 100 parts, while the ADTS header in front of
  // it must still give the full length, 307. The parts have to join without anything between them.
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string stdin_path;
  } cases[] = {
      {"file", {}, ""},
      {"small_buffers", {"--buffer-size", "3"}, ""},
      // A live stream starts after the tags the probe examined, so in
      // start-code mode its H.264 may lack the in-band parameter sets: only
      // the audio is compared.
      {"stdin", {}, path("h.flv")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string prefix = path(std::string("out_") + c.name);
    std::vector<std::string> args = {"extract", "-o", prefix};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(c.stdin_path.empty() ? path("h.flv") : "-");
    Outcome r = c.stdin_path.empty() ? run(args) : run(args, c.stdin_path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");  // no progress bar: stderr is not a terminal
    // One byte comparison for the three cases: neither the buffer size nor the kind of input may
    // change the audio file.
    EXPECT_EQ(read_bytes(prefix + ".aac"), aac);
    if (c.stdin_path.empty()) {
      EXPECT_EQ(read_bytes(prefix + ".h264"), h264);
    }
    // The byte count includes the headers: 3 * 7 + 309 = 330.
    std::string summary = "track 0 AAC -> " + prefix + ".aac (ADTS, 3 samples, " +
                          std::to_string(aac.size()) + " bytes)";
    EXPECT_EQ(r.out.find("extracted "), 0u) << r.out;
    EXPECT_NE(r.out.find(summary), std::string::npos) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  }
}

TEST_F(Flvdemux, ExtractNamesACodecItWritesRaw) {
  // MP3 audio and Sorenson H.263 video: MP3 as it is, H.263 raw.
  flvtest::FlvWriter w(0x05);
  Bytes mp3_frame = {0xFF, 0xFB, 0x90, 0x64, 0x00, 0x01, 0x02};
  Bytes h263_picture = {0x00, 0x00, 0x84, 0x00, 0x1C, 0x05, 0x50};
  w.audio(0, 0x2F, mp3_frame);  // MP3, 44 kHz, 16 bit, stereo
  // In FLV's numbering 1 is the frame type of a key frame and 2 the codec id of Sorenson H.263.
  w.video(0, 1, 2, h263_picture);
  w.audio(26, 0x2F, mp3_frame);
  write_bytes(path("m.flv"), w.finish());
  Outcome r = run({"extract", "-o", path("m"), path("m.flv")});
  ASSERT_EQ(r.status, 0) << r.err;
  // MP3 frames carry their own headers, so the two payloads of 7 bytes are simply put one after
  // the other.
  EXPECT_EQ(read_bytes(path("m.mp3")), cat({mp3_frame, mp3_frame}));
  EXPECT_EQ(read_bytes(path("m.sorenson-h263.raw")), h263_picture);
  EXPECT_NE(r.out.find("track 1 Sorenson H.263 -> " + path("m.sorenson-h263.raw") +
                       " (raw payloads, 1 samples, 7 bytes)"),
            std::string::npos)
      << r.out;
}

TEST_F(Flvdemux, ExtractIntoAMissingDirectoryFails) {
  Handmade h;
  write_bytes(path("h.flv"), h.file);
  // The tool does not create the directories of its prefix. That is a failure of the run, status
  // 1, not bad usage.
  Outcome r = run({"extract", "-o", path("no/such/dir/out"), path("h.flv")});
  EXPECT_EQ(r.status, 1);
  // The message names the output file, so the prefix is followed by a dot. Which extension comes
  // next, and so which track fails first, is left open.
  EXPECT_EQ(r.err.find("flvdemux: " + path("no/such/dir/out") + "."), 0u) << r.err;
  EXPECT_NE(r.err.find(": cannot create: No such file or directory"), std::string::npos) << r.err;
}

// ---- Info ----

TEST_F(Flvdemux, InfoReportsTracksCodecsAndDecoderInformation) {
  Handmade h;
  write_bytes(path("h.flv"), h.file);
  Outcome r = run({"info", path("h.flv")});
  ASSERT_EQ(r.status, 0) << r.err;
  // Each text is searched with a line end behind it, so it must close its line. The frame rate
  // reads 30/1 although the frames are 40 ms apart, 25 a second: this line does not depend on the
  // stream.
  for (const char* expected :
       {"stream        seekable", "tracks        2", "track 0       audio",
        "  codec          AAC (FLV sound format 10, host codec 6, subtype 2)",
        "  sample rate    44100 Hz", "  channels       2", "  decoder info   2 bytes: 12 10",
        "track 1       video", "  codec          H.264 (FLV codec id 7, host codec 6)",
        "  picture        1280x720", "  frame rate     30/1"}) {
    EXPECT_NE(r.out.find(std::string(expected) + "\n"), std::string::npos) << expected << "\n"
                                                                           << r.out;
  }
  // In NAL-length mode the decoder information of the video track is the configuration record, so
  // it can be compared with the one the writer put into the file.
  Outcome json = run({"info", "--json", "--nal-length", path("h.flv")});
  ASSERT_EQ(json.status, 0) << json.err;
  Bytes record = flvtest::avc_config({h.sps}, {h.pps});
  EXPECT_NE(json.out.find("\"hex\":\"" + hex(record) + "\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"type\":\"audio\",\"codec\":{\"name\":\"AAC\",\"flv\":10,\"host\":6,"
                          "\"subtype\":2}"),
            std::string::npos)
      << json.out;
  Outcome piped = run({"info", "-"}, path("h.flv"));
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_NE(piped.out.find("stream        live (not seekable)\n"), std::string::npos) << piped.out;
}

// ---- The host guide's example ----

TEST_F(Flvdemux, HostExampleDeliversTheSameSamples) {
  Handmade h;
  write_bytes(path("h.flv"), h.file);
  // Goes through run_program because the example is a program of its own, which takes the plug-in
  // and the file as arguments.
  Outcome r = run_program({HOST_EXAMPLE_BIN, FLV_PLUGIN_PATH, path("h.flv")}, "/dev/null");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string expected;
  // The listing in start-code mode is expected, as from packets without options, so the size of
  // the first video sample includes the parameter sets.
  for (const Packet& p : h.packets(false, false)) {
    expected += "track " + std::to_string(p.track) + " time_us " + std::to_string(p.time_us) +
                " size " + std::to_string(p.size) + (p.flags[0] == 'K' ? " keyframe" : "") + "\n";
  }
  EXPECT_EQ(r.out, expected);
}

// ---- The corpus ----

corpus::Fixture fixture_named(const std::string& name) {
  for (const corpus::Fixture& f : corpus::load_manifest()) {
    if (f.name == name) return f;
  }
  ADD_FAILURE() << "no fixture " << name;
  return {};
}

// What `packets --csv` must print for a fixture: one row per reference
// packet. H.264 is listed with its NAL length fields, as the references
// hash the tag payloads.
std::vector<Packet> reference_packets(const corpus::Fixture& f) {
  corpus::ReadOptions options;
  options.open_flags = f.is_h264() ? FLV_OPEN_NAL_LENGTH : 0;
  std::vector<Packet> out;
  for (const corpus::ExpectedSample& e :
       corpus::expected_samples(f, corpus::load_references(f), options)) {
    // The second flag is always a dash, so this listing fits runs in which no sample has to be put
    // together from parts.
    out.push_back({e.track, e.time_us, e.size, (e.flags & FLV_SAMPLE_SYNC) ? "K-" : "--", e.md5});
  }
  return out;
}

// One fixture of each kind of stream: H.264 with AAC, a timestamp offset,
// Sorenson H.263 with MP3, audio alone in several formats, screen video,
// and a stream that was written to a pipe.
const char* const kListedFixtures[] = {"sample",
                                       "h264_baseline_aac_stereo44",
                                       "h264_ts_offset",
                                       "h264_piped",
                                       "flv1_custom8_mp3",
                                       "mp3_stereo_44100",
                                       "aac_index_flvmeta",
                                       "pcm_s16le_22050",
                                       "nellymoser_8000",
                                       "speex_16000",
                                       "flashsv2"};

TEST_F(Flvdemux, PacketsMatchTheCorpusReferences) {
  for (const char* name : kListedFixtures) {
    SCOPED_TRACE(name);
    corpus::Fixture f = fixture_named(name);
    std::vector<std::string> args = {"packets", "--csv", f.path};
    // The same condition as in reference_packets. The two must agree, or the sizes and digests of
    // the H.264 samples would be compared across modes.
    if (f.is_h264()) args.push_back("--nal-length");
    Outcome r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<Packet> listed = parse_csv(r.out), expected = reference_packets(f);
    ASSERT_EQ(listed.size(), expected.size());
    // A fatal assertion stops at the first sample that differs. One shift early in a long file
    // would otherwise fail for each sample after it.
    for (size_t i = 0; i < listed.size(); ++i) ASSERT_EQ(listed[i], expected[i]) << "sample " << i;
  }
}

TEST_F(Flvdemux, StdinGivesTheSamePacketsAsTheFileOnTheCorpus) {
  // Streams whose first audio and video tags are codec headers: a live
  // stream is delivered from the first tag after those the probe examined,
  // which then are no samples.
  for (const char* name : {"sample", "h264_baseline_aac_stereo44", "h264_piped"}) {
    SCOPED_TRACE(name);
    corpus::Fixture f = fixture_named(name);
    Outcome file = run({"packets", "--csv", "--nal-length", f.path});
    ASSERT_EQ(file.status, 0) << file.err;
    Outcome piped = run({"packets", "--csv", "--nal-length", "-"}, f.path);
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(parse_csv(piped.out), parse_csv(file.out));
  }
}

// The bytes extract must write, cut from the fixture at the tag offsets
// flvmeta listed: Annex B from the length-prefixed payloads with the
// configuration record's parameter sets in front, ADTS from the
// AudioSpecificConfig and the raw AAC frames.
struct ExpectedStreams {
  Bytes h264, aac;
  // Counted along with the bytes so that they can be held against the number of frames ffprobe
  // decodes.
  uint64_t video_frames = 0, audio_frames = 0;
};

// The frames are cut out with the reference offsets and not by the demuxer under test. The ADTS
// headers do come from the tool's own writer, which the Adts test checks against a header spelled
// out by hand. A fixture without video or audio leaves that stream empty.
ExpectedStreams expected_streams(const corpus::Fixture& f) {
  ExpectedStreams e;
  corpus::References refs = corpus::load_references(f);
  Bytes file = corpus::read_file(f.path);
  corpus::AvcConfig avc;
  if (const corpus::RefStream* v = refs.stream("video")) {
    EXPECT_TRUE(corpus::parse_avc_config(v->extradata, &avc));
    // Sequence parameter sets go first, then the picture parameter sets that refer to them, each
    // behind its start code.
    for (const Bytes& ps : avc.sps) e.h264 = cat({e.h264, kStartCode, ps});
    for (const Bytes& ps : avc.pps) e.h264 = cat({e.h264, kStartCode, ps});
  }
  flvdemux::AdtsParams adts;
  if (const corpus::RefStream* a = refs.stream("audio")) {
    std::string why;
    EXPECT_TRUE(
        flvdemux::adts_params_from_config(a->extradata.data(), a->extradata.size(), &adts, &why))
        << why;
  }
  for (const corpus::RefTag& tag : refs.tags) {
    // Types 8 and 9 are audio and video. Script tags and codec headers hold no frames, and the
    // parameter sets were already written above.
    if ((tag.type != 8 && tag.type != 9) || tag.is_codec_header()) continue;
    size_t skip = tag.type == 9 ? 5 : 2;  // AVC: frame and packet bytes, composition time
    // The tag header is 11 bytes, and data_size counts the skipped bytes too. A video tag at
    // offset 1000 with a data_size of 105 gives bytes 1016 up to 1116, a payload of 100.
    Bytes payload(file.begin() + static_cast<long>(tag.offset + 11 + skip),
                  file.begin() + static_cast<long>(tag.offset + 11 + tag.data_size));
    if (tag.type == 9) {
      // Appends to the stream in place. The width of the length fields comes from the
      // configuration record, so that has to be parsed before this loop.
      EXPECT_TRUE(corpus::length_prefixed_to_annexb(payload, avc.nal_length_size, &e.h264));
      ++e.video_frames;
    } else {
      uint8_t header[flvdemux::kAdtsHeaderSize];
      flvdemux::write_adts_header(adts, payload.size(), header);
      e.aac = cat({e.aac, Bytes(header, header + sizeof header), payload});
      ++e.audio_frames;
    }
  }
  return e;
}

// ffprobe's codec name and decoded frame count of a file; empty when it
// cannot tell.
std::pair<std::string, uint64_t> probe_with_ffprobe(Flvdemux& test, const std::string& file) {
  // The last argument is false because ffprobe belongs to the machine and must not run under the
  // emulator of a cross build.
  Outcome r = test.run_program({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                "stream=codec_name,nb_read_frames", "-of", "csv=p=0", file},
                               "/dev/null", false);
  std::string line = r.out.substr(0, r.out.find('\n'));
  size_t comma = line.find(',');
  // Covers a failed run, a program that could not be started (status -1) and output without a
  // comma. An output line such as h264,25 becomes the pair h264 and 25.
  if (r.status != 0 || comma == std::string::npos) return {"", 0};
  return {line.substr(0, comma), std::stoull(line.substr(comma + 1))};
}

// Asks the shell, which searches PATH as run_program does when it starts ffprobe.
bool have_ffprobe() { return system("command -v ffprobe >/dev/null 2>&1") == 0; }

TEST_F(Flvdemux, ExtractWritesTheCorpusAsAnnexBAndAdts) {
  for (const char* name :
       {"sample", "h264_baseline_aac_stereo44", "h264_high_aac_stereo48", "aac_mono_22050"}) {
    SCOPED_TRACE(name);
    corpus::Fixture f = fixture_named(name);
    ExpectedStreams e = expected_streams(f);
    std::string prefix = path(name);
    Outcome r = run({"extract", "-o", prefix, f.path});
    ASSERT_EQ(r.status, 0) << r.err;
    if (f.has_video()) {
      // The byte comparison does not depend on ffprobe, so it is made on machines without it too.
      EXPECT_TRUE(same_bytes(read_bytes(prefix + ".h264"), e.h264));
    }
    if (f.has_audio()) {
      EXPECT_TRUE(same_bytes(read_bytes(prefix + ".aac"), e.aac));
    }
    if (!have_ffprobe()) continue;  // the bytes are checked; reading them back needs ffmpeg
    if (f.has_video()) {
      // The frame count must match as well as the codec name, so a stream that a decoder
      // recognises but reads in part still fails.
      EXPECT_EQ(probe_with_ffprobe(*this, prefix + ".h264"),
                std::make_pair(std::string("h264"), e.video_frames));
    }
    if (f.has_audio()) {
      EXPECT_EQ(probe_with_ffprobe(*this, prefix + ".aac"),
                std::make_pair(std::string("aac"), e.audio_frames));
    }
  }
}

TEST_F(Flvdemux, ExtractedMp3ReadsBackWithEveryFrame) {
  corpus::Fixture f = fixture_named("mp3_stereo_44100");
  corpus::References refs = corpus::load_references(f);
  Outcome r = run({"extract", "-o", path("mp3"), f.path});
  ASSERT_EQ(r.status, 0) << r.err;
  Bytes file = corpus::read_file(f.path), expected;
  for (const corpus::RefTag& tag : refs.tags) {
    if (tag.type != 8) continue;
    // The payload starts 12 bytes into the tag: 11 of tag header and one for the sound format. AAC
    // has a packet type byte after that, which MP3 lacks, so nothing more is skipped.
    expected =
        cat({expected, Bytes(file.begin() + static_cast<long>(tag.offset + 12),
                             file.begin() + static_cast<long>(tag.offset + 11 + tag.data_size))});
  }
  EXPECT_TRUE(same_bytes(read_bytes(path("mp3.mp3")), expected));
  // The skip stands after the byte comparison, so the part that needs no outside program has been
  // done by then.
  if (!have_ffprobe()) GTEST_SKIP() << "ffprobe is not installed: the bytes alone were checked";
  // Expects one MP3 frame for each reference packet, so a frame lost or split in writing shows as
  // a different count.
  EXPECT_EQ(probe_with_ffprobe(*this, path("mp3.mp3")),
            std::make_pair(std::string("mp3"), static_cast<uint64_t>(refs.packets.size())));
}

}  // namespace
