// ffmpeg as the reference decoder of the tests: a byte stream written to a
// temporary file and decoded to a framemd5 listing.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace flvtest {

inline bool have_ffmpeg() { return std::system("command -v ffmpeg >/dev/null 2>&1") == 0; }

// The framemd5 listing of stream decoded as ffmpeg input format ("h264",
// "hevc", "aac"), bit-exact on one thread; options go after the input.
// label names the temporary file, with the process id, so that builds
// tested side by side do not share it. Empty when ffmpeg fails.
inline std::string ffmpeg_framemd5(const std::vector<uint8_t>& stream, const std::string& format,
                                   const std::string& label, const std::string& options) {
  const std::string path =
      testing::TempDir() + label + "_" + std::to_string(getpid()) + "." + format;
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
  }
  const std::string command = "ffmpeg -hide_banner -loglevel error -nostdin -threads 1 -f " +
                              format + " -i '" + path + "' " + options +
                              " -fflags +bitexact -flags +bitexact -f framemd5 - 2>/dev/null";
  std::string listing;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) listing.append(chunk, n);
    pclose(pipe);
  }
  std::remove(path.c_str());
  return listing;
}

}  // namespace flvtest
