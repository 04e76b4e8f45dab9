// The entry points of the query table that have no exported symbol
// (interface numbers 300 to 303), checked as the exported ones are; defined
// in api/entry_points.cpp beside every exported definition.
#pragma once

#include <stdint.h>

#include "flv_parser.h"

namespace flv {

int32_t get_track_details(FLVParserHandle handle, uint32_t track, FLVTrackDetails* details);
int32_t get_stream_details(FLVParserHandle handle, FLVStreamDetails* details);
int32_t get_metadata_entry(FLVParserHandle handle, uint32_t index, FLVMetadataEntry* entry);
int32_t get_index_entry(FLVParserHandle handle, uint32_t index, uint64_t* file_pos,
                        uint32_t* time_ms);

}  // namespace flv
