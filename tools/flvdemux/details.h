// The plug-in's extended answers (interface numbers 300 to 303), asked the
// way a host asks them, and the names people know their numbers by.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "session.h"

namespace flvdemux {

struct MetadataEntry {
  std::string name;
  uint32_t type = 0;
  uint32_t depth = 0;
  uint32_t count = 0;
  double number = 0;
  bool has_text = false;
  std::string text;
  bool truncated = false;
};

struct ExtendedInfo {
  bool available = false;  // the plug-in hands out the extended interfaces
  // Per host track; struct_size 0 where the query failed.
  std::vector<FLVTrackDetails> tracks;
  bool stream_ok = false;
  FLVStreamDetails stream{};
  std::vector<MetadataEntry> metadata;
};

// Asks every extended query of an opened session with track_count tracks.
// The first track query may make the plug-in's measurement walk.
void read_extended(const Session& session, size_t track_count, ExtendedInfo* info);

// Reads the stream details again (after samples were read).
bool read_stream_details(const Session& session, FLVStreamDetails* details);

// "number", "boolean", "string", "object", "ECMA array", "strict array", ...
std::string amf_type_name(uint32_t type);
// "onMetaData" (FLV_SOURCE_METADATA), "measured", "bitstream", "colorInfo",
// "tag header"; "unknown" for none.
std::string source_name(uint32_t source);
// Short keys for JSON: "metadata", "measured", "bitstream", "color_info",
// "tag_header", null for none (an empty string).
std::string source_key(uint32_t source);
// The codec's profile as named by its standard ("High", "Main 10", "LC").
std::string profile_name(const FLVTrackDetails& d);
// "3.1" from the level number of the codec.
std::string level_name(const FLVTrackDetails& d);
// ITU-T H.273 code points by the names ffprobe prints ("bt709", "smpte2084").
std::string primaries_name(uint32_t code);
std::string transfer_name(uint32_t code);
std::string matrix_name(uint32_t code);
// "tv" (limited), "pc" (full), "unknown".
std::string range_name(uint32_t range);
// "4:2:0", "4:4:4", "gray" ...
std::string chroma_name(uint32_t chroma_format);
// The pixel format ffprobe would name: "yuv420p", "yuv420p10le", "gray".
std::string pixel_format_name(const FLVTrackDetails& d);
// "25/1" or "30000/1001".
std::string fraction_text(uint32_t num, uint32_t den);

}  // namespace flvdemux
