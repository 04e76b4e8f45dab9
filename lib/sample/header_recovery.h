// Header recovery through the ring buffer: both steps end with a valid tag
// unit consumed from the ring and its whole body held in the ring, or with a
// result code.
//
// No byte the host delivered is ever dropped: loads keep whatever a short
// host read brought, and a step that cannot finish yet (a live host has not
// delivered the bytes) returns FLV_NEED_MORE_DATA with the ring as it was, so
// the next call takes it up again at the same unit.
#pragma once

#include <stdint.h>

#include "container/tag_unit.h"
#include "parser_record.h"

namespace flv {

// The ring holds 15 bytes or more: supplies the unit at the ring head (going
// into recovery when it is not valid, when its body cannot lie inside the
// stream, or while the unit at the ring head is unconfirmed). FLV_NEED_MORE_DATA leaves the
// unit at the ring head.
int32_t ring_mode_unit_read(FLVParser* p, FLVTagHeader* header);

// Recovery from an invalid unit. unit is the 15 bytes just read from the
// host (they are pushed back into the ring), or null when the invalid unit is
// already at the ring head.
int32_t recover_header(FLVParser* p, const uint8_t* unit, FLVTagHeader* header);

// Puts count bytes back in front of the bytes the ring holds, so that they are
// the next ones consumed; allocates the ring when it has no storage yet.
// 0, FLV_ERR_NO_MEMORY, or FLV_ERR_UNDEFINED when the free space is smaller.
int32_t ring_unread(FLVParser* p, const uint8_t* bytes, uint32_t count);

// True when the host can hand over count bytes now (check_available); a host
// without that slot is taken to have every byte at hand.
bool host_has_bytes(FLVParser* p, uint32_t count);

// The 15 bytes of a valid unit (stream id 0) from its parsed header.
void encode_tag_unit(const FLVTagHeader* header, uint8_t unit[kTagUnitSize]);

}  // namespace flv
