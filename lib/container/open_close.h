// Create and destroy a parser: flv_parser_open and flv_parser_close are
// declared in flv_parser.h; this header names the file-header constants.
#pragma once

#include <stdint.h>

#include "flv_parser.h"
#include "parser_record.h"

namespace flv {

inline constexpr uint32_t kFileHeaderSize = 9;
inline constexpr uint8_t kHeaderFlagVideo = 0x01;
inline constexpr uint8_t kHeaderFlagAudio = 0x04;

// The open's steps after the probe: settles the duration, makes the zero
// seek and sets open_done. Called by the open, and by the stream-information
// call for an open that stopped at the probe. FLV_OK or the code of the
// duration scan or of the seek.
int32_t finish_open(FLVParser* p);

}  // namespace flv
