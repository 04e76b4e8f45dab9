// The network-host section of the report: open to the first sample, seek to
// the middle, whole demux and the memory of an open, for the plug-in,
// libavformat and GStreamer's flvdemux on files ffmpeg makes at run time.
#pragma once

#include <string>

#include "plugin.h"

namespace flvbench {

// Makes its inputs in dir (or takes them from an earlier run there); prints
// a note and nothing else where ffmpeg is not installed.
void net_section(const Plugin& plugin, const std::string& dir, bool smoke, bool use_ffmpeg,
                 bool csv);

}  // namespace flvbench
