// Time seek through the keyframe index or by proportion, and the video tag
// search that verifies and repairs the index once. flv_parser_seek and
// flv_parser_get_current_position are declared in flv_parser.h.
#pragma once

#include <stdint.h>

#include "container/tag_unit.h"
#include "parser_record.h"

namespace flv {

// Finds the first video tag at or after unit position pos; sets keyframe_pos
// and video_time_ms, and verifies the index at the first keyframe.
int32_t locate_video_tag(FLVParser* p, uint64_t pos);

// Sets *found when a tag unit starts exactly at pos: a known tag type, stream
// id 0, and the size field after the body at least as large as the tag; the
// unit goes to header. The resynchronising scan finds the same tags except
// the stream's last one, which it passes over. A failing host seek is
// returned; a short read is no unit. The stream is left anywhere.
int32_t confirmed_unit_at(FLVParser* p, uint64_t pos, FLVTagHeader* header, bool* found);

}  // namespace flv
