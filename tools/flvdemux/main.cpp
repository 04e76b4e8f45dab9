// flvdemux: looks into FLV files through the lib_flv_parser_arm11_elinux
// plug-in, loaded and driven the way a media framework drives it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "session.h"

namespace {

// Text for no command, --help and help without a topic; a command added to run_command needs its
// line here too.
const char kMainHelp[] =
    "Usage: flvdemux COMMAND [options] [FILE]\n"
    "\n"
    "Looks into an FLV file through the lib_flv_parser_arm11_elinux plug-in, which\n"
    "it loads the way a media framework does (dlopen, then VekParserQueryInterface).\n"
    "\n"
    "Commands:\n"
    "  info      the plug-in's view of the stream: tracks, codecs, sizes, rates\n"
    "  packets   one line per sample: track, time, size, flags, MD5\n"
    "  extract   write each track as a playable file (.h264, .aac, .mp3, ...)\n"
    "  check     read the whole stream and report damage, truncation, jumps,\n"
    "            index entries that are wrong (exit status 3 when it finds any)\n"
    "  tags      every tag as the file holds it: position, type, size, time,\n"
    "            header fields; script tags decoded in full (read by the tool)\n"
    "\n"
    "FILE may be an http:// or https:// URL (read as a file where the server\n"
    "serves byte ranges, else as a live stream) or an rtmp:// URL (live).\n"
    "FILE '-' reads standard input as a live stream; without FILE, standard input\n"
    "when it is a pipe or a file, else the bundled sample @SAMPLE@.\n"
    "'--plugin PATH' loads another build of the plug-in (default: the one built\n"
    "beside the tool, or installed with it).\n"
    "\n"
    "  flvdemux COMMAND --help   options of a command\n"
    "  flvdemux --version        the tool's version, the plug-in's and the sample's\n"
    "\n"
    "Exit status: 0 done, 1 the stream or the plug-in failed, 2 bad usage, 3 check\n"
    "found problems.\n";

// The tool's version; the plug-in's version text where it loads.
int print_version() {
  printf("flvdemux %s\n", FLVDEMUX_VERSION);
  flvdemux::Plugin plugin;
  std::string error;
  const std::string where = flvdemux::default_plugin_path();
  // The tests run in this order because each needs the one before: a path to load, a loaded
  // plug-in, then a version function to call. A failure at any step prints the same line below,
  // and the text in error is not shown.
  if (!where.empty() && flvdemux::load_plugin(where, &plugin, &error) &&
      plugin.version_info != nullptr) {
    printf("plug-in %s: %s\n", where.c_str(), plugin.version_info());
  } else {
    printf("plug-in not found beside the tool\n");
  }
  const std::string sample = flvdemux::bundled_sample_path();
  printf("sample  %s\n", sample.empty() ? "missing" : sample.c_str());
  // A missing plug-in or sample is reported in the output but does not change the exit status.
  return flvdemux::kExitOk;
}

// Declared here so that main can call it ahead of its definition; both unnamed namespace blocks
// are the same namespace within one source file.
int run_command(int argc, char** argv);

}  // namespace

// What a command printed must have reached stdout: a full disk or a closed
// pipe is a failure, not a silent success.
int main(int argc, char** argv) {
  // The status is held back until stdout has been checked, so a command that returned success can
  // still end as a stream error.
  int status = run_command(argc, argv);
  // fflush reports a failure to write what is still buffered; ferror catches one that happened
  // earlier, while the command was printing, which a final flush with nothing left to write would
  // not show.
  if (fflush(stdout) != 0 || ferror(stdout)) {
    if (errno == EPIPE) return flvdemux::kExitStreamError;  // the reader went away: no message
    fprintf(stderr, "flvdemux: stdout: cannot write: %s\n", strerror(errno));
    return flvdemux::kExitStreamError;
  }
  return status;
}

namespace {

int run_command(int argc, char** argv) {
  using namespace flvdemux;
  // From here on argv[1] exists. The help goes to stderr because this is a usage error, while help
  // that was asked for goes to print_help's default stream.
  if (argc < 2) {
    print_help(kMainHelp, stderr);
    return kExitUsage;
  }
  std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    // Only the word help takes a topic: "help info" prints the options of info, but "--help info"
    // prints the main text.
    if (command == "help" && argc > 2) {
      std::string topic = argv[2];
      // The comma operator drops whatever print_help gives and returns kExitOk.
      if (topic == "info") return print_help(kInfoHelp), kExitOk;
      if (topic == "packets") return print_help(kPacketsHelp), kExitOk;
      if (topic == "extract") return print_help(kExtractHelp), kExitOk;
      if (topic == "check") return print_help(kCheckHelp), kExitOk;
      if (topic == "tags") return print_help(kTagsHelp), kExitOk;
      return report_usage_error("", "no command '" + topic + "'");
    }
    print_help(kMainHelp);
    return kExitOk;
  }
  if (command == "--version" || command == "-V") return print_version();
  // The 2 is the index of the first argument after the command's name, which is argv[1].
  if (command == "info") return run_info(argc, argv, 2);
  if (command == "packets") return run_packets(argc, argv, 2);
  if (command == "extract") return run_extract(argc, argv, 2);
  if (command == "check") return run_check(argc, argv, 2);
  if (command == "tags") return run_tags(argc, argv, 2);
  return report_usage_error(
      "", "no command '" + command + "'; use info, packets or extract, check or tags");
}

}  // namespace
