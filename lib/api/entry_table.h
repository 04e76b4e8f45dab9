// The query table behind VekParserQueryInterface, and the version text.
#pragma once

#include <stdint.h>

#include "flv_parser.h"

namespace flv {

// The exported entry point of an interface number, or null for a number
// without one.
FLVEntryPoint find_entry_point(int32_t interface_id);

// "<tag>  build on <date> <time>", fixed when the library was built.
const char* version_text();

inline constexpr char kComponentTag[] = "FLV_PARSER_ARM11_01.10.03";
inline constexpr uint32_t kVersionTextCapacity = 64;

struct VersionText {
  char text[kVersionTextCapacity];
};

// "<tag>  build on <Mon> <day> <year> <hh:mm:ss>" from the compiler's
// __DATE__ ("Sep  6 2022": the day is space-padded) and __TIME__; the day
// loses its padding. Built at compile time.
constexpr VersionText make_version_text(const char* date, const char* time) {
  VersionText v{};
  uint32_t n = 0;
  auto put = [&](char c) {
    if (n + 1 < kVersionTextCapacity) v.text[n++] = c;
  };
  for (const char* s = kComponentTag; *s != '\0'; ++s) put(*s);
  for (const char* s = "  build on "; *s != '\0'; ++s) put(*s);
  // __DATE__ is "Mmm dd yyyy"; position 4 is a space for days 1 to 9.
  for (uint32_t i = 0; date[i] != '\0'; ++i) {
    if (i == 4 && date[i] == ' ') continue;
    put(date[i]);
  }
  put(' ');
  for (const char* s = time; *s != '\0'; ++s) put(*s);
  v.text[n] = '\0';
  return v;
}

}  // namespace flv
