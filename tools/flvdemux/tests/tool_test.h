// Shared by the end-to-end tests of flvdemux: runs the built tool as a user
// runs it and reads back what it printed and wrote; a handmade stream whose
// every byte is known; the listing parser.
#pragma once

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
#include "annexb.h"
#include "md5.h"
#include "support/corpus.h"
#include "support/flv_writer.h"

extern char** environ;

namespace tooltest {

using flvtest::Bytes;

struct Outcome {
  int status = -1;
  std::string out, err;
};

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline Bytes read_bytes(const std::string& path) {
  std::string text = read_text(path);
  return Bytes(text.begin(), text.end());
}

inline void write_bytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

class Flvdemux : public testing::Test {
 public:
  void SetUp() override {
    std::string base = testing::TempDir() + "flvdemux_XXXXXX";
    std::vector<char> name(base.begin(), base.end());
    name.push_back('\0');
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    dir_ = name.data();
  }
  void TearDown() override {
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
    std::istringstream emulator(emulated ? FLVDEMUX_EMULATOR : "");
    for (std::string word; emulator >> word;) argv_strings.push_back(word);
    argv_strings.insert(argv_strings.end(), command.begin(), command.end());
    std::vector<char*> argv;
    for (std::string& a : argv_strings) argv.push_back(a.data());
    argv.push_back(nullptr);
    Outcome r;
    pid_t pid;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      ADD_FAILURE() << "cannot run " << argv[0];
      return r;
    }
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    r.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    r.out = read_text(out_path);
    r.err = read_text(err_path);
    return r;
  }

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

inline std::ostream& operator<<(std::ostream& os, const Packet& p) {
  return os << "{track " << p.track << ", " << p.time_us << " us, " << p.size << " bytes, "
            << p.flags << ", " << p.md5 << "}";
}

// Parses `packets --format csv` output.
inline std::vector<Packet> parse_csv(const std::string& text) {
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
    if (fields.size() != 6) {
      ADD_FAILURE() << "bad csv line: " << line;
      continue;
    }
    packets.push_back({static_cast<uint32_t>(std::stoul(fields[0])), std::stoull(fields[1]),
                       std::stoull(fields[3]), fields[4], fields[5]});
  }
  return packets;
}

// "2.000": seconds as the tool prints them.
inline std::string seconds_text(uint64_t time_us) {
  char text[32];
  snprintf(text, sizeof text, "%llu.%03llu", static_cast<unsigned long long>(time_us / 1000000),
           static_cast<unsigned long long>(time_us % 1000000 / 1000));
  return text;
}

inline std::string md5(const Bytes& b) { return testhost::md5_hex(b.data(), b.size()); }

inline std::string hex(const Bytes& b) {
  std::string out;
  char digits[3];
  for (uint8_t x : b) {
    snprintf(digits, sizeof digits, "%02x", x);
    out += digits;
  }
  return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline const Bytes kStartCode = {0, 0, 0, 1};

// Equality of two byte streams that tells where they part, instead of
// printing megabytes.
inline testing::AssertionResult same_bytes(const Bytes& got, const Bytes& want) {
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
  std::vector<Bytes> video_nals[3] = {{{0x65, 0x88, 0x84, 0x00, 0x33}, {0x06, 0x05, 0x01, 0x80}},
                                      {{0x41, 0x9a, 0x02, 0x11}},
                                      {{0x41, 0x9a, 0x04, 0x22, 0x33, 0x44}}};
  uint32_t video_ts[3] = {0, 40, 80};
  std::vector<Bytes> audio_frames = {
      {0x21, 0x10, 0x04, 0x60, 0x8c, 0x1c}, {0x21, 0x10, 0x05}, Bytes(300, 0x5a)};
  uint32_t audio_ts[3] = {0, 23, 46};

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
    Bytes out = i == 0 ? cat({kStartCode, sps, kStartCode, pps}) : Bytes{};
    for (const Bytes& nal : video_nals[i]) out = cat({out, kStartCode, nal});
    return out;
  }

  // Expected listing, audio track 0 and video track 1, in file order.
  std::vector<Packet> packets(bool nal_length, bool split_audio_frame_2) const {
    auto video = [&](int i) {
      Bytes b = nal_length ? length_prefixed(i) : annex_b(i);
      return Packet{1, video_ts[i] * 1000ull, b.size(), i == 0 ? "K-" : "--", md5(b)};
    };
    auto audio = [&](int i, bool split) {
      return Packet{0, audio_ts[i] * 1000ull, audio_frames[i].size(), split ? "-P" : "--",
                    md5(audio_frames[i])};
    };
    return {video(0),        audio(0, false), video(1),
            audio(1, false), video(2),        audio(2, split_audio_frame_2)};
  }
};

// The ADTS header of an AAC LC, 44.1 kHz, stereo frame, spelled out bit by
// bit rather than computed by the tool's writer.
inline Bytes adts_lc_44100_stereo(size_t payload) {
  uint32_t length = static_cast<uint32_t>(payload + 7);
  return {0xFF,
          0xF1,  // sync, MPEG-4, layer 0, no CRC
          0x50,  // profile 1 (LC), frequency index 4 (44100), private 0, channels high bit 0
          static_cast<uint8_t>(0x80 | (length >> 11)),  // channels 2 low bits, length top
          static_cast<uint8_t>(length >> 3),
          static_cast<uint8_t>(((length & 7) << 5) | 0x1F),  // length low bits, fullness top
          0xFC};                                             // fullness low bits, 1 block
}

}  // namespace tooltest
