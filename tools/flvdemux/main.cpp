// flvdemux: looks into FLV files through the lib_flv_parser_arm11_elinux
// plug-in, loaded and driven the way a media framework drives it.
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "session.h"

namespace {

// Printed to stderr when the command is missing and to stdout when help is asked for. The commands
// and exit statuses listed here are plain text, so they have to be kept in step by hand with the
// dispatch in main and with the exit constants.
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
    "\n"
    "FILE '-' reads standard input as a live stream; without FILE the bundled\n"
    "sample corpus/sample.flv is used. '--plugin PATH' loads another build of the\n"
    "plug-in (default: the one built beside the tool).\n"
    "\n"
    "  flvdemux COMMAND --help   options of a command\n"
    "\n"
    "Exit status: 0 done, 1 the stream or the plug-in failed, 2 bad usage, 3 check\n"
    "found problems.\n";

}  // namespace

// Picks the command by exact, case-sensitive match and returns its result as the exit status. A
// new command needs a line in the dispatch, one in the help topics and one in kMainHelp.
int main(int argc, char** argv) {
  using namespace flvdemux;
  if (argc < 2) {
    fputs(kMainHelp, stderr);
    return kExitUsage;
  }
  std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    // Only the word "help" takes a topic; "--help info" ignores the second word and prints the
    // main text.
    if (command == "help" && argc > 2) {
      std::string topic = argv[2];
      // The comma operator prints the text, then yields kExitOk as the value returned.
      if (topic == "info") return fputs(kInfoHelp, stdout), kExitOk;
      if (topic == "packets") return fputs(kPacketsHelp, stdout), kExitOk;
      if (topic == "extract") return fputs(kExtractHelp, stdout), kExitOk;
      if (topic == "check") return fputs(kCheckHelp, stdout), kExitOk;
      return report_usage_error("", "no command '" + topic + "'");
    }
    fputs(kMainHelp, stdout);
    return kExitOk;
  }
  // argv[2] is the first argument behind the command name, hence the 2 passed to each command.
  if (command == "info") return run_info(argc, argv, 2);
  if (command == "packets") return run_packets(argc, argv, 2);
  if (command == "extract") return run_extract(argc, argv, 2);
  if (command == "check") return run_check(argc, argv, 2);
  return report_usage_error("",
                            "no command '" + command + "'; use info, packets or extract, or check");
}
