// The resumable stream probe: learns the tracks, codecs, configuration and
// first positions and times before any sample is delivered.
#pragma once

#include <stdint.h>

#include "parser_record.h"

namespace flv {

inline constexpr uint32_t kProbeMaxTags = 200;

// Walks tag units from probe_pos. FLV_OK, FLV_NEED_MORE_DATA (probe_pos at
// the tag that could not be read yet), or a failure code.
int32_t flv_parser_probe(FLVParser* p);

}  // namespace flv
