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
  bool is_timed = false;  // subtitles, captions or cue points (FLV_OPEN_TIMED_DATA)
  uint32_t media_type = 0;
  uint32_t codec = 0;  // the host codec number
  uint32_t subtype = 0;
  bool has_subtype = false;  // FLVGetTrackType wrote a subtype
  uint64_t duration_us = 0;
  uint32_t bit_rate = 0;
  uint32_t sample_rate = 0, channels = 0;               // audio
  uint32_t width = 0, height = 0, rate = 0, scale = 0;  // video
  std::vector<uint8_t> decoder_info;                    // a copy: the parser owns its own
  // The first track of its media type: the one the stream-information
  // record describes (audio 0 and video 1 when both exist).
  bool is_first_of_kind = false;
  std::string codec_name() const;
};

struct StreamDescription {
  bool seekable = false;
  uint64_t duration_us = 0;
  std::vector<TrackInfo> tracks;
};

// The FLV number of the track's codec (a classic number or a FourCC value)
// from the stream-information record, which describes the first track of
// each kind; false for the other tracks and without a record.
bool flv_codec_number(const TrackInfo& track, const FLVStreamInfo* info, uint32_t* number);

// The codec's readable name: from its FLV number where that is known (it
// tells PCM byte orders and G.711 apart), else from the host codec number.
std::string readable_codec_name(const TrackInfo& track, const FLVStreamInfo* info);

// Asks every track query. Returns FLV_OK, or the first failing code with
// the query that failed in *what.
int32_t describe_stream(const Session& session, StreamDescription* description, std::string* what);

}  // namespace flvdemux
