// The timed-data tracks of a parser created with FLV_OPEN_TIMED_DATA
// (subtitles, captions, cue points) as the tool names and writes them:
// subtitles as SubRip, cue points as JSON lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace flvdemux {

bool is_timed_media(uint32_t media_type);
std::string timed_codec_name(uint32_t codec);

// A subtitle event: its time and text ("" clears the text shown).
struct TextEvent {
  uint64_t time_us = 0;
  std::string text;
};

// How a SubRip cue ends: at the next event (the last one
// kSubRipLastCueUs after its start), or at its own start, as ffmpeg
// writes an FLV's texts, which carry no end.
enum class SubRipEnd { kNextEvent, kAtStart };
inline constexpr uint64_t kSubRipLastCueUs = 4'000'000;

// The SubRip file of the events: one cue per non-empty text, numbered from 1.
std::string subrip_file(const std::vector<TextEvent>& events, SubRipEnd end);

// One JSON line for a cue record (key=value lines, \\ \n \r escaped):
// {"time": seconds, "cue": {key: value, ...}}, values as text.
std::string cue_json_line(uint64_t time_us, const std::vector<uint8_t>& record, bool truncated);

}  // namespace flvdemux
