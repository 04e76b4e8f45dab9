// Index writers differ in what their entries name. Most name the video
// keyframes; GStreamer's flvmux names every audio tag as well, and a seek
// led to an audio tag lands on whatever picture follows it. When a seek
// meets an entry that names no keyframe of the default video track, the
// index keeps only the entries that do.
#pragma once

#include <stdint.h>

#include "parser_record.h"

namespace flv {

// Looks at every entry and keeps, in their order, those that name a video
// keyframe; sets index_screened. A failing host seek ends the screening with
// its code, the entries not yet looked at kept. index_count may fall to 0.
// The stream is left anywhere.
int32_t screen_index(FLVParser* p);

}  // namespace flv
