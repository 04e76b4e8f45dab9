// What the track queries say about an opened stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "session.h"

namespace flvdemux {

struct TrackInfo {
  uint32_t number = 0;
  bool is_audio = false;
  uint32_t media_type = 0;
  uint32_t codec = 0;  // the host codec number
  uint32_t subtype = 0;
  bool has_subtype = false;  // FLVGetTrackType wrote a subtype
  uint64_t duration_us = 0;
  uint32_t bit_rate = 0;
  uint32_t sample_rate = 0, channels = 0;               // audio
  uint32_t width = 0, height = 0, rate = 0, scale = 0;  // video
  std::vector<uint8_t> decoder_info;                    // a copy: the parser owns its own
  std::string codec_name() const;
};

struct StreamDescription {
  bool seekable = false;
  uint64_t duration_us = 0;
  std::vector<TrackInfo> tracks;
};

// Asks every track query. Returns FLV_OK, or the first failing code with
// the query that failed in *what.
int32_t describe_stream(const Session& session, StreamDescription* description, std::string* what);

}  // namespace flvdemux
