// The ring of stream bytes read ahead of the logical position, used by header
// recovery to look for the next valid tag without seeking the host.
#pragma once

#include <stdint.h>

#include "parser_record.h"

namespace flv {

inline constexpr int32_t kRingInitialSize = 307200;
// The most the ring ever holds: the largest tag unit with its body (a 24-bit
// data size) and the unit that follows it, which confirms it during header
// recovery. The ring grows to it only as far as a tag needs.
inline constexpr int32_t kRingMaxSize = 15 + 0xFFFFFF + 15;

// Copies count held bytes out of the ring and drops them. 0, or
// FLV_ERR_BAD_PARAMETER for a null destination, count 0 or more than held.
int32_t ring_take(FLVParser* p, void* dst, uint32_t count);

// Allocates the ring (zero-filled), or grows it keeping the held bytes,
// unwrapped to index 0. 0; FLV_ERR_UNDEFINED when it already has at least
// size bytes; FLV_ERR_BAD_PARAMETER for a size not above 0 with no ring yet;
// FLV_ERR_NO_MEMORY, with the ring as it was.
int32_t ring_reserve(FLVParser* p, int32_t size);

// Reads count bytes from the host at its position into the ring (at most two
// host reads). 0; FLV_ERR_BAD_PARAMETER when the free space is smaller (or
// count is negative); FLV_ERR_READ_FAILED on a short host read, with the
// bytes that did arrive held in the ring, so the held bytes still follow the
// logical position and nothing is lost.
int32_t ring_load(FLVParser* p, int32_t count);

// Empties the ring, keeping its storage.
void ring_clear(FLVParser* p);

}  // namespace flv
