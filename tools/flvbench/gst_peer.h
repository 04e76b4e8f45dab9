// GStreamer's flvdemux as a peer of the network host: an appsrc in
// random-access mode feeds it in pull mode, each range it asks for counted.
// Built only where pkg-config finds GStreamer's app library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net_cost.h"

namespace flvbench {

bool gst_available();
std::string gst_version();
// Open to the first buffer, a key-unit seek to duration_ms / 2 (none when it
// is 0) to the first buffer after it, and the whole demux to the end.
NetRun gst_net_run(const std::vector<uint8_t>& bytes, uint64_t duration_ms);

}  // namespace flvbench
