// Command-line parsing shared by the commands: long options with a value
// ("--max 10" or "--max=10"), flags, one optional FILE, "--" ending options.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace flvdemux {

struct OptionDef {
  const char* name;   // "--max"
  const char* alias;  // "-o", or nullptr
  bool takes_value;
};

struct Args {
  std::map<std::string, std::string> values;  // by long name
  std::vector<std::string> flags;             // long names, in order given
  std::string file;                           // "" when none was given
  bool help = false;

  bool has(const std::string& name) const;
  bool flag(const std::string& name) const;
};

// Parses argv[first..argc). Returns an exit status; a usage error has been
// printed.
int parse_args(const std::string& command, int argc, char** argv, int first,
               const std::vector<OptionDef>& option_defs, Args* args);

// Whole decimal numbers only: "10", not "10x", "-1" or "".
bool parse_u64(const std::string& text, uint64_t* value);
bool parse_u32(const std::string& text, uint32_t* value);

// A time: seconds ("2.5", "2.5s"), milliseconds ("2500ms") or microseconds
// ("2500000us"); "end" is the all-ones time that asks for the end.
bool parse_time_us(const std::string& text, uint64_t* time_us);

}  // namespace flvdemux
