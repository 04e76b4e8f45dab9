// The commands. Each takes the arguments after its name and returns
// the exit status.
#pragma once

namespace flvdemux {

int run_info(int argc, char** argv, int first);
int run_packets(int argc, char** argv, int first);
int run_extract(int argc, char** argv, int first);
int run_check(int argc, char** argv, int first);
int run_tags(int argc, char** argv, int first);

extern const char kInfoHelp[];
extern const char kPacketsHelp[];
extern const char kExtractHelp[];
extern const char kCheckHelp[];
extern const char kTagsHelp[];

}  // namespace flvdemux
