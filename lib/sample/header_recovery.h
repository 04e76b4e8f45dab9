// Header recovery through the ring buffer: both steps end with a valid tag
// unit consumed from the ring and its whole body held in the ring, or with a
// result code.
#pragma once

#include <stdint.h>

#include "container/tag_unit.h"
#include "parser_record.h"

namespace flv {

// The ring holds 15 bytes or more: supplies the unit at the ring head (going
// into recovery when it is not valid).
int32_t ring_mode_unit_read(FLVParser* p, FLVTagHeader* header);

// Recovery from an invalid unit. unit is the 15 bytes just read from the
// host (they are pushed back into the ring), or null when the invalid unit is
// already at the ring head.
int32_t recover_header(FLVParser* p, const uint8_t* unit, FLVTagHeader* header);

}  // namespace flv
