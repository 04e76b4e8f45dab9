// The resumable stream probe: learns the tracks, codecs, configuration and
// first positions and times before any sample is delivered.
#pragma once

#include <stdint.h>

#include "flv_parser.h"
#include "parser_record.h"

namespace flv {

inline constexpr uint32_t kProbeMaxTags = 200;
// How far past the first 200 tags an announced kind is looked for.
inline constexpr uint32_t kLateTrackWindowMs = FLV_LATE_TRACK_WINDOW_MS;
inline constexpr uint64_t kLateTrackWindowBytes = FLV_LATE_TRACK_WINDOW_BYTES;

// Walks tag units from probe_pos. FLV_OK, FLV_NEED_MORE_DATA (probe_pos at
// the tag that could not be read yet), or a failure code.
int32_t flv_parser_probe(FLVParser* p);

}  // namespace flv
