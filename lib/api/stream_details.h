// The extended stream information behind interface numbers 300 to 303
// (FLVGetTrackDetails, FLVGetStreamDetails, FLVGetMetadataEntry,
// FLVGetIndexEntry; see flv_parser.h). Handed out only through the query
// table, by the checked entry points of api/entry_points.h: no exported
// symbol. The handle and the output pointers are never null here; a
// structure smaller than its first version is refused.
#pragma once

#include <stdint.h>

#include "flv_parser.h"

namespace flv {

int32_t fill_track_details(FLVParserHandle handle, uint32_t track, FLVTrackDetails* details);
int32_t fill_stream_details(FLVParserHandle handle, FLVStreamDetails* details);
int32_t fill_metadata_entry(FLVParserHandle handle, uint32_t index, FLVMetadataEntry* entry);
int32_t fill_index_entry(FLVParserHandle handle, uint32_t index, uint64_t* file_pos,
                         uint32_t* time_ms);

}  // namespace flv
