// FFmpeg's libavformat as the peer: av_read_frame over a custom AVIOContext
// on the same memory, or over the file through libavformat's own file
// protocol. Built only where pkg-config finds libavformat.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net_cost.h"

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
// The network host's figures: avformat_open_input and the first
// av_read_frame over a counting AVIOContext, a backward seek to
// duration_ms / 2 (none when it is 0) and the next packet, the whole demux.
// Memory is the C heap's growth over the open (glibc's mallinfo2).
NetRun lavf_net_run(const std::vector<uint8_t>& bytes, uint64_t duration_ms);

}  // namespace flvbench
