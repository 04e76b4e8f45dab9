// The plug-in as the benchmark drives it: the shared library loaded with
// dlopen, every entry point taken from VekParserQueryInterface, so the
// figures are those of the library a host ships.
#pragma once

#include <string>

#include "flv_parser.h"

namespace flvbench {

struct Plugin {
  void* library = nullptr;
  FLVCreateParser2Fn create_parser2 = nullptr;
  FLVDeleteParserFn delete_parser = nullptr;
  FLVGetNumTracksFn get_num_tracks = nullptr;
  FLVGetDurationFn get_duration = nullptr;
  FLVEnableTrackFn enable_track = nullptr;
  FLVGetFileNextSampleFn get_file_next_sample = nullptr;
  FLVSeekFn seek = nullptr;

  Plugin() = default;
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;
  ~Plugin();
};

// Loads the library at path; false with a one-line reason in *error.
bool load_plugin(const std::string& path, Plugin* plugin, std::string* error);

// The plug-in this build made, found beside the executable first (a moved
// build tree), then where the build put it.
std::string default_plugin_path();

}  // namespace flvbench
