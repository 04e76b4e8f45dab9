// Duration by a scan of the stream's tail: flv_parser_seekduration is
// declared in flv_parser.h.
#pragma once

#include <stdint.h>

#include "parser_record.h"

namespace flv {

inline constexpr uint64_t kTailFirstStep = 64000;
inline constexpr uint64_t kTailLeastStart = 2001;
inline constexpr uint64_t kTailMargin = 2000;
inline constexpr uint32_t kTailMaxWindows = 101;

// The duration scan behind flv_parser_seekduration: the largest tag time,
// relative to start_time_ms, in the last window that holds a confirmable
// tag. FLV_OK (with 0 when none is found) or the code of a failing seek.
int32_t scan_tail_duration(FLVParser* p, uint32_t* duration_ms);

// The largest timestamp (absolute) of the audio and video tags among the
// stream's last few, found backwards from its end through the size fields
// in front of each tag, every tag confirmed by its own header. A few reads,
// where the scan reads a whole window. false when the tail does not chain
// (a cut or damaged end, writers that leave the size fields 0); the stream
// is left anywhere.
bool last_tag_time(FLVParser* p, uint32_t* timestamp);

// The largest timestamp (absolute) of the audio and video tags the stream
// holds whole, walking forwards from the first tag the resynchronising scan
// confirms in the stream's last 64000 bytes: the extent of a stream cut
// inside a tag or inside its final size field, whose tail does not chain
// backwards. false when that window holds no confirmable tag; the stream is
// left anywhere.
bool last_whole_tag_time(FLVParser* p, uint32_t* timestamp);

}  // namespace flv
