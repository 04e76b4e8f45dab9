// Time seek through the keyframe index or by proportion, and the video tag
// search that verifies and repairs the index once. flv_parser_seek and
// flv_parser_get_current_position are declared in flv_parser.h.
#pragma once

#include <stdint.h>

#include "parser_record.h"

namespace flv {

// Finds the first video tag at or after unit position pos; sets keyframe_pos
// and video_time_ms, and verifies the index at the first keyframe.
int32_t locate_video_tag(FLVParser* p, uint64_t pos);

}  // namespace flv
