// Finds the next plausible tag from an arbitrary stream position, confirmed
// by the size field that follows the tag's body.
#pragma once

#include <stdint.h>

#include "container/tag_unit.h"
#include "parser_record.h"

namespace flv {

// On success with *found 1 the stream stands at the found tag's unit position
// and header->prev_tag_size holds the confirming size field. FLV_OK with
// *found 0 when the stream was already past limit; FLV_ERR_SYNC_LOST when no
// tag was found before limit; the code of a failing read or seek.
int32_t resync_scan(FLVParser* p, FLVTagHeader* header, uint64_t limit, uint32_t* found);

// resync_scan, then the found tag's time relative to start_time_ms, which is
// also stored in video_time_ms and audio_time_ms.
int32_t scan_tag_time(FLVParser* p, uint32_t* time_ms, uint64_t limit, uint32_t* found);

}  // namespace flv
