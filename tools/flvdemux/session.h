// One parser over one input, hosted by the test host: the tool's part of a
// media framework. The plug-in is reached only through the Plugin table.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "network.h"
#include "plugin.h"
#include "stdin_host.h"
#include "test_host.h"

namespace flvdemux {

constexpr int kExitOk = 0;
constexpr int kExitStreamError = 1;
constexpr int kExitUsage = 2;

struct Input {
  std::string path;     // "-" for standard input
  std::string display;  // the name used in messages
  // Read as a live stream: standard input, or a pipe or device named as FILE.
  bool is_live = false;
  uint64_t size = 0;  // bytes of a file; 0 for standard input
  // The file starts with "FLV" (unknown, false, for standard input): tells a
  // damaged FLV stream from something else.
  bool flv_signature = false;
  bool is_url = false;
  // An HTTP URL whose server serves ranges: read as a file through it.
  std::shared_ptr<RangeSource> remote;
};

// Reads count bytes at offset of a file input (a local file or a remote
// one); false when they are not all there.
bool read_input_at(const Input& input, uint64_t offset, uint8_t* out, size_t count);

// Prints "flvdemux: NAME: WHAT (CODE NAME N: MESSAGE)" on stderr and returns
// the stream-error exit status.
int report_stream_error(const Plugin* plugin, const std::string& name, const std::string& what,
                        int32_t code);
int report_stream_error(const std::string& name, const std::string& what);
// Prints "flvdemux COMMAND: WHAT (see flvdemux COMMAND --help)" and returns
// the usage exit status.
int report_usage_error(const std::string& command, const std::string& what);

// A whole sample, its parts put back together.
struct Sample {
  uint32_t track = 0;
  uint64_t time_us = 0;  // the decode time
  // The presentation time the plug-in reported (a parser created with
  // FLV_OPEN_PRESENTATION_TIME; 0 otherwise).
  uint64_t pts_us = 0;
  uint32_t flags = 0;  // of the first part, FLV_SAMPLE_PARTIAL cleared
  uint32_t parts = 0;  // deliveries it took
  std::vector<uint8_t> bytes;
};

enum class Step { kNone, kForward, kBackward };

class Session {
 public:
  Session(const Plugin& plugin, Input input);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Opens the input (checked by the tool first, so that a missing file is
  // told with the system's reason) and creates a parser. Returns an exit
  // status; on failure the message has been printed.
  int open(uint32_t open_flags, uint32_t buffer_grant);

  FLVParserHandle handle() const { return handle_; }
  const Plugin& plugin() const { return plugin_; }
  const Input& input() const { return input_; }
  // Bytes the host has handed to the parser so far (progress).
  uint64_t host_position() const;

  // Reads the next whole sample in file order, or the next keyframe when
  // stepping. Returns FLV_OK with *sample filled; FLV_END_OF_STREAM or
  // FLV_START_OF_STREAM at the end of the walk (also when standard input ran
  // dry: a live stream just stops); any other code is a failure.
  int32_t next_sample(Step step, Sample* sample);

  // Deletes the parser and warns when host memory was left behind.
  void close();

 private:
  const Plugin& plugin_;
  Input input_;
  // Files go through the test host; standard input through its own host.
  std::optional<testhost::TestHost> file_host_;
  std::optional<StdinHost> stdin_host_;
  std::unique_ptr<UrlFeed> feed_;  // a URL read forward; feeds stdin_host_
  FLVParserHandle handle_ = nullptr;
};

// Resolves FILE: "-" is standard input; "" is standard input too when it
// is a pipe, a socket or a redirected file (read as that file), else the
// bundled sample; a FILE that is no regular file (a named pipe, /dev/stdin)
// is read like standard input. Returns an exit status; on failure the
// message has been printed.
int resolve_input(const std::string& command, const std::string& file, Input* input);

// The stream-information record of a file, read through a parser of its own
// (the record's probe may move the stream, so a parser that delivers
// samples never asks). Empty for standard input or when it cannot be read.
std::optional<FLVStreamInfo> read_stream_info(const Plugin& plugin, const Input& input);

// Where the bundled sample is (relative to the working directory when it
// lies below it); "" when it is missing.
std::string bundled_sample_path();

// Prints a command's help on stdout, "@SAMPLE@" replaced by the bundled
// sample's path, so that an installed tool names its installed sample.
void print_help(const char* text, FILE* out = stdout);

// The plug-in named by --plugin, or the one built beside the tool.
int load_requested_plugin(const std::string& path, Plugin* plugin);

}  // namespace flvdemux
