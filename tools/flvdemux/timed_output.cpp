/*
 * Renders timed data as text: a list of text events becomes one SubRip string, and a raw cue
 * record becomes one JSON line. The functions share no state and write no files; they return
 * strings, with times formatted by subrip_time and cue values decoded by unescape.
 */
#include "timed_output.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "flv_parser.h"

namespace flvdemux {
namespace {

// "HH:MM:SS,mmm", milliseconds truncated as ffmpeg's SubRip writer does.
std::string subrip_time(uint64_t us) {
  // Hours don't wrap at 24: 3723004999 us is 3723004 ms, printed as 01:02:03,004.
  const uint64_t ms = us / 1000;
  char text[32];
  std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu,%03llu",
                static_cast<unsigned long long>(ms / 3'600'000),
                static_cast<unsigned long long>(ms / 60'000 % 60),
                static_cast<unsigned long long>(ms / 1000 % 60),
                static_cast<unsigned long long>(ms % 1000));
  return text;
}

std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A backslash at the very end is kept; before a character other than n or r it is just
    // dropped.
    if (s[i] == '\\' && i + 1 < s.size()) {
      const char c = s[++i];
      out += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

bool is_timed_media(uint32_t media_type) {
  return media_type == FLV_MEDIA_TEXT || media_type == FLV_MEDIA_TIMED_METADATA;
}

std::string timed_codec_name(uint32_t codec) {
  switch (codec) {
    case FLV_DATA_CODEC_UTF8_TEXT:
      return "subtitles (UTF-8 text)";
    case FLV_DATA_CODEC_CEA_CAPTIONS:
      return "captions (CEA-608/708)";
    case FLV_DATA_CODEC_CUE_RECORD:
      return "cue points";
    default:
      return "unknown timed data " + std::to_string(codec);
  }
}

std::string subrip_file(const std::vector<TextEvent>& events, SubRipEnd end) {
  std::string out;
  uint64_t number = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    const TextEvent& e = events[i];
    if (e.text.empty()) continue;  // clears the text before it: no cue
    uint64_t end_us = e.time_us;
    if (end == SubRipEnd::kNextEvent) {
      // An empty next event still sets the end: A at 1 s, empty at 3 s and B at 5 s give cues 1-3
      // s and 5-9 s.
      end_us = i + 1 < events.size() ? events[i + 1].time_us : e.time_us + kSubRipLastCueUs;
    }
    out += std::to_string(++number) + "\n" + subrip_time(e.time_us) + " --> " +
           subrip_time(end_us) + "\n" + e.text + "\n\n";
  }
  return out;
}

std::string cue_json_line(uint64_t time_us, const std::vector<uint8_t>& record, bool truncated) {
  nlohmann::ordered_json cue = nlohmann::ordered_json::object();
  const std::string text(record.begin(), record.end());
  size_t at = 0;
  while (at < text.size()) {
    size_t line_end = text.find('\n', at);
    if (line_end == std::string::npos) line_end = text.size();  // a cut record's last line
    const std::string line = text.substr(at, line_end - at);
    at = line_end + 1;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // Unescaping only after the split keeps an escaped newline inside its value; a repeated key
    // keeps the last value.
    cue[line.substr(0, eq)] = unescape(line.substr(eq + 1));
  }
  nlohmann::ordered_json j;
  j["time"] = static_cast<double>(time_us) / 1e6;
  j["cue"] = cue;
  if (truncated) j["truncated"] = true;
  // Indent -1 gives a single line; the replace handler substitutes U+FFFD for invalid UTF-8, which
  // would otherwise throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace flvdemux
