// The extended answers about one track (FLVTrackDetails): what the codec
// configuration the parser holds says (profile, level, formats, the picture
// as shown, colour), what onMetaData says (frame rate, bit rates) and what
// the measurement walk measured. Reads no stream data.
#pragma once

#include <stdint.h>

#include "flv_parser.h"
#include "parser_record.h"

namespace flv {

// Fills every field of *d (struct_size included) for the track in row.
void describe_track(const FLVParser* p, uint32_t row, FLVTrackDetails* d);

// A frame rate in frames per second as a fraction: a common rate when it
// lies within 0.2% of one, else in thousandths. False for no rate (0, NaN,
// or beyond 1000 frames a second).
bool frame_rate_fraction(double fps, uint32_t* num, uint32_t* den);

}  // namespace flv
