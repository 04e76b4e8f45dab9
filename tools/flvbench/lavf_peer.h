// FFmpeg's libavformat as the peer: av_read_frame over a custom AVIOContext
// on the same memory, or over the file through libavformat's own file
// protocol. Built only where pkg-config finds libavformat.
#pragma once

#include <cstdint>
#include <string>

namespace flvbench {

struct LavfResult {
  bool ok = false;
  uint64_t packets = 0;
  uint64_t bytes = 0;
  std::string error;
};

bool lavf_available();
std::string lavf_version();
LavfResult lavf_demux_memory(const uint8_t* data, uint64_t size);
LavfResult lavf_demux_file(const std::string& path);

}  // namespace flvbench
