// Keyframe stepping, behind FLVGetFileNextSyncSample (api/entry_points.cpp).
#pragma once

#include <stdint.h>

#include "parser_record.h"

namespace flv {

// Steps to the next (direction 1) or previous keyframe of the default video
// track and delivers it, with its presentation time through *reserved_out
// when the open asked for it. No pointer is null.
int32_t sync_sample_entry(FLVParser* p, uint32_t direction, uint32_t* track, uint8_t** buffer,
                          void** buffer_context, uint32_t* size, uint64_t* time_us,
                          uint64_t* reserved_out, uint32_t* flags);

}  // namespace flv
