// Create and destroy a parser: flv_parser_open and flv_parser_close are
// declared in flv_parser.h; this header names the file-header constants.
#pragma once

#include <stdint.h>

#include "flv_parser.h"

namespace flv {

inline constexpr uint32_t kFileHeaderSize = 9;
inline constexpr uint8_t kHeaderFlagVideo = 0x01;
inline constexpr uint8_t kHeaderFlagAudio = 0x04;

}  // namespace flv
