// The real-world corpus (corpus/make_realworld.sh): fixtures other writers
// made or that were joined and patched at tag level, with the references
// ffprobe and ffmpeg made of them. Helpers for the tests that check the
// library against them; every expected value comes from these listings or
// from the fixture's own bytes, never from the library.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "flv_parser.h"
#include "md5.h"
#include "support/corpus.h"
#include "support/ffmpeg_decode.h"
#include "support/sample_reader.h"
#include "test_host.h"

namespace realworld {

using Bytes = std::vector<uint8_t>;

inline std::string dir() { return corpus::corpus_dir() + "/realworld"; }

inline Bytes fixture(const std::string& name) {
  Bytes b = corpus::read_file(dir() + "/" + name + ".flv");
  EXPECT_FALSE(b.empty()) << name;
  return b;
}

inline std::vector<std::vector<std::string>> csv(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(path);
  EXPECT_TRUE(bool(in)) << path;
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::stringstream s(line);
    std::string cell;
    while (std::getline(s, cell, ',')) cells.push_back(cell);
    rows.push_back(cells);
  }
  return rows;
}

// ffprobe -show_packets: audio and video packets in file order.
struct Packet {
  std::string kind;  // "audio" or "video"
  int64_t dts_ms = 0, pts_ms = 0;
  uint32_t size = 0;
  bool keyframe = false;
  std::string md5;
  uint64_t pos = 0;  // the tag header's position
};

inline std::vector<Packet> packets(const std::string& name) {
  std::vector<Packet> out;
  for (const auto& r : csv(dir() + "/refs/" + name + ".packets.csv")) {
    if (r.size() < 8 || (r[1] != "audio" && r[1] != "video")) continue;
    out.push_back({r[1], std::stoll(r[2]), std::stoll(r[3]),
                   static_cast<uint32_t>(std::stoul(r[4])), r[6].front() == 'K', r[7],
                   std::stoull(r[5])});
  }
  return out;
}

// ffprobe's landing after a seek: the first packet of the stream it reads.
struct Seek {
  uint32_t target_ms;
  std::string stream;  // "v" or "a"
  int64_t pts_ms, dts_ms;
};

inline std::vector<Seek> seeks(const std::string& name) {
  std::vector<Seek> out;
  for (const auto& r : csv(dir() + "/refs/" + name + ".seeks.csv")) {
    if (r.size() < 4) continue;
    out.push_back(
        {static_cast<uint32_t>(std::stoul(r[0])), r[1], std::stoll(r[2]), std::stoll(r[3])});
  }
  return out;
}

// The hashes of a framemd5 listing.
inline std::vector<std::string> framemd5_hashes(std::istream& in) {
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::string md5 = line.substr(line.rfind(',') + 1);
    md5.erase(0, md5.find_first_not_of(' '));
    out.push_back(md5);
  }
  return out;
}

// refs/NAME.KIND.framemd5, or refs/NAME.recordingK.KIND.framemd5.
inline std::vector<std::string> framemd5(const std::string& name, const std::string& kind) {
  std::ifstream in(dir() + "/refs/" + name + "." + kind + ".framemd5");
  EXPECT_TRUE(bool(in)) << name << " " << kind;
  return framemd5_hashes(in);
}

using flvtest::have_ffmpeg;

// Decodes bytes of the given ffmpeg input format ("h264", "aac") as the
// references were made (no rescaling of video); the framemd5 hashes.
inline std::vector<std::string> decode(const Bytes& stream, const std::string& format,
                                       const std::string& name) {
  const std::string video = format == "h264" ? "-fps_mode passthrough -autoscale 0" : "";
  std::istringstream in(flvtest::ffmpeg_framemd5(stream, format, "realworld_" + name, video));
  return framemd5_hashes(in);
}

// The fixture's tags, from its own bytes.
inline std::vector<flvtest::TagInfo> tags(const Bytes& file) { return flvtest::walk_tags(file); }

// The bodies of the fixture's AVC sequence headers (the records from byte 5
// on) and of its AAC sequence headers (the AudioSpecificConfig from byte 2
// on), in file order.
inline std::vector<Bytes> avc_records(const Bytes& file) {
  std::vector<Bytes> out;
  for (const auto& t : tags(file)) {
    if (t.type == 9 && t.data_size > 5 && (file[t.body_pos()] & 15) == 7 &&
        file[t.body_pos() + 1] == 0)
      out.emplace_back(file.begin() + static_cast<ptrdiff_t>(t.body_pos() + 5),
                       file.begin() + static_cast<ptrdiff_t>(t.end()));
  }
  return out;
}

inline std::vector<Bytes> aac_configs(const Bytes& file) {
  std::vector<Bytes> out;
  for (const auto& t : tags(file)) {
    if (t.type == 8 && t.data_size > 2 && (file[t.body_pos()] >> 4) == 10 &&
        file[t.body_pos() + 1] == 0)
      out.emplace_back(file.begin() + static_cast<ptrdiff_t>(t.body_pos() + 2),
                       file.begin() + static_cast<ptrdiff_t>(t.end()));
  }
  return out;
}

// A parser over the fixture, both tracks enabled; delete on destruction.
struct Open {
  testhost::TestHost host;
  FLVParserHandle h = nullptr;
  int32_t result = FLV_ERR_UNDEFINED;
  explicit Open(const Bytes& file, uint32_t flags = 0)
      : host(testhost::TestHost::from_memory(file)) {
    result = FLVCreateParser2(flags, host.stream_ops(), host.mem_ops(), host.buffer_ops(),
                              host.context(), &h);
    FLVEnableTrack(h, 0, 1);
    FLVEnableTrack(h, 1, 1);
  }
  ~Open() {
    if (h != nullptr) FLVDeleteParser(h);
    EXPECT_EQ(host.live_blocks(), 0u);
  }

  struct Got {
    int32_t result;
    flvtest::Sample sample;
  };
  // The next whole sample (its parts joined), or the result that ended it.
  Got next() {
    flvtest::SampleJoiner joiner;
    for (int i = 0; i < 1'000'000; ++i) {
      uint32_t track = 0, size = 0, flags = 0;
      uint8_t* buffer = nullptr;
      void* context = nullptr;
      uint64_t time_us = 0, reserved = 0;
      const int32_t r =
          FLVGetFileNextSample(h, &track, &buffer, &context, &size, &time_us, &reserved, &flags);
      if (r != FLV_OK) return {r, {}};
      joiner.add_part(track, buffer, size, time_us, flags);
      if (!joiner.in_sample() && !joiner.samples().empty()) return {FLV_OK, joiner.samples()[0]};
    }
    return {FLV_ERR_UNDEFINED, {}};
  }
  std::vector<flvtest::Sample> all() {
    std::vector<flvtest::Sample> out;
    for (Got g = next(); g.result == FLV_OK; g = next()) out.push_back(g.sample);
    return out;
  }
  Bytes decoder_info(uint32_t track) {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    if (FLVGetDecoderSpecificInfo(h, track, &data, &size) != FLV_OK || data == nullptr) return {};
    return Bytes(data, data + size);
  }
};

inline std::string md5(const Bytes& b) { return testhost::md5_hex(b.data(), b.size()); }

// Samples that carry bytes: ffprobe lists no packet for an empty AVC end of
// sequence, which each recording of a joined file ends with.
inline std::vector<flvtest::Sample> with_bytes(const std::vector<flvtest::Sample>& samples) {
  std::vector<flvtest::Sample> out;
  for (const flvtest::Sample& s : samples)
    if (!s.data.empty()) out.push_back(s);
  return out;
}

}  // namespace realworld
