/*
 * Sorts a command line into one file, valued options and flags, using the caller's option table,
 * and converts option text to integers or microseconds. parse_args reports usage errors itself and
 * keeps values as strings. The number readers only return false, which leaves the message to their
 * caller.
 */
#include "args.h"

#include <algorithm>

#include "session.h"

namespace flvdemux {

bool Args::has(const std::string& name) const { return values.count(name) != 0; }
bool Args::flag(const std::string& name) const {
  return std::find(flags.begin(), flags.end(), name) != flags.end();
}

int parse_args(const std::string& command, int argc, char** argv, int first,
               const std::vector<OptionDef>& option_defs, Args* args) {
  bool options_done = false;
  bool have_file = false;
  for (int i = first; i < argc; ++i) {
    std::string arg = argv[i];
    if (!options_done && arg == "--") {
      options_done = true;
      continue;
    }
    // Parsing goes on after a help request, so a later usage error is still reported.
    if (!options_done && (arg == "--help" || arg == "-h")) {
      args->help = true;
      continue;
    }
    // A lone "-" counts as a file name, and so does everything after "--". The empty test must
    // come before arg[0] is examined.
    if (options_done || arg == "-" || arg.empty() || arg[0] != '-') {
      if (have_file) return report_usage_error(command, "more than one FILE: '" + arg + "'");
      args->file = arg;
      have_file = true;
      if (arg.empty()) return report_usage_error(command, "empty FILE name");
      continue;
    }
    std::string name = arg, value;
    bool inline_value = false;
    // Only long options split, at the first '=': "--out=a=b" yields the value "a=b", whereas
    // "-o=x" is looked up whole.
    if (size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      inline_value = true;
    }
    const OptionDef* def = nullptr;
    for (const OptionDef& s : option_defs) {
      if (name == s.name || (s.alias != nullptr && name == s.alias)) def = &s;
    }
    if (def == nullptr) return report_usage_error(command, "unknown option '" + name + "'");
    if (!def->takes_value) {
      if (inline_value) return report_usage_error(command, name + " takes no value");
      args->flags.push_back(def->name);
      continue;
    }
    if (!inline_value) {
      if (i + 1 >= argc) return report_usage_error(command, name + " needs a value");
      // The next argument is taken whatever it looks like, even if it starts with a dash.
      value = argv[++i];
    }
    // Values are keyed by the defined name, not the typed one, so an option given once by alias
    // and once in full counts as a repeat.
    if (args->has(def->name)) return report_usage_error(command, name + " given twice");
    args->values[def->name] = value;
  }
  return kExitOk;
}

bool parse_u64(const std::string& text, uint64_t* value) {
  // UINT64_MAX has 20 digits; longer text is refused even when it only has leading zeros.
  if (text.empty() || text.size() > 20) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, as the product could wrap: at 1844674407370955161 a further 5
    // still fits and a 6 does not.
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  *value = v;
  return true;
}

bool parse_u32(const std::string& text, uint32_t* value) {
  uint64_t v;
  if (!parse_u64(text, &v) || v > UINT32_MAX) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

bool parse_time_us(const std::string& text, uint64_t* time_us) {
  if (text == "end") {
    *time_us = UINT64_MAX;
    return true;
  }
  std::string number = text;
  uint64_t scale = 1000000;  // seconds by default
  auto strip = [&](const char* suffix, uint64_t unit) {
    size_t n = std::char_traits<char>::length(suffix);
    if (number.size() > n && number.compare(number.size() - n, n, suffix) == 0) {
      number.resize(number.size() - n);
      scale = unit;
      return true;
    }
    return false;
  };
  // "s" must come last because "us" and "ms" end in it too. The first match ends the chain, so
  // "250ms" leaves "250" with a scale of 1000.
  strip("us", 1) || strip("ms", 1000) || strip("s", 1000000);
  // Fixed-point: the whole part, then at most as many fraction digits as the
  // unit can resolve, so that "2.5" is exactly 2500000 us.
  size_t dot = number.find('.');
  std::string whole = number.substr(0, dot);
  std::string fraction = dot == std::string::npos ? "" : number.substr(dot + 1);
  // A lone "." is refused, but "5." and ".5" both pass, the missing side counting as zero.
  if (whole.empty() && fraction.empty()) return false;
  uint64_t w = 0, f = 0, f_scale = 1;
  if (!whole.empty() && !parse_u64(whole, &w)) return false;
  if (dot != std::string::npos && !fraction.empty() && !parse_u64(fraction, &f)) return false;
  if (dot != std::string::npos && fraction.empty() && whole.empty()) return false;
  // f_scale becomes ten to the number of fraction digits. "1.25ms" gives f = 25 and f_scale = 100,
  // hence 1 * 1000 + 25 * 10 = 1250.
  for (size_t i = 0; i < fraction.size(); ++i) {
    if (f_scale >= scale) return false;  // finer than a microsecond
    f_scale *= 10;
  }
  // Keeping one whole unit spare leaves room for the fraction, and no number can then equal the
  // UINT64_MAX that stands for "end".
  if (w > UINT64_MAX / scale - 1) return false;
  *time_us = w * scale + f * (scale / f_scale);
  return true;
}

}  // namespace flvdemux
