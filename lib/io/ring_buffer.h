// The ring of stream bytes read ahead of the logical position, used by header
// recovery to look for the next valid tag without seeking the host.
#pragma once

#include <stdint.h>
#include <string.h>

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
// unwrapped to index 0 (also out of the record's own storage). 0; FLV_ERR_UNDEFINED when it already
// has at least size bytes; FLV_ERR_BAD_PARAMETER for a size not above 0 with no ring yet;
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

// Copies count held bytes starting offset bytes after the ring head, without
// consuming them; offset + count never exceeds the bytes held.
void ring_peek(const FLVParser* p, uint32_t offset, uint8_t* dst, uint32_t count);

// How many held bytes follow the ring head in one piece of the storage.
inline uint32_t ring_head_span(const FLVParser* p) {
  const uint32_t to_end = static_cast<uint32_t>(p->ring_size - p->ring_read);
  const uint32_t held = static_cast<uint32_t>(p->ring_fill);
  return held < to_end ? held : to_end;
}

// Drops count held bytes (at most ring_fill) from the ring head.
inline void ring_drop(FLVParser* p, uint32_t count) {
  const int32_t n = static_cast<int32_t>(count);
  const int32_t read = p->ring_read + n;
  p->ring_read = read < p->ring_size ? read : read - p->ring_size;
  p->ring_fill -= n;
}

// Copies up to 16 bytes by at most two fixed-size moves each way, which the
// compiler makes plain loads and stores (the two may overlap).
inline void copy_short(uint8_t* dst, const uint8_t* src, uint32_t n) {
  if (n >= 8) {
    memcpy(dst, src, 8);
    memcpy(dst + n - 8, src + n - 8, 8);
  } else if (n >= 4) {
    memcpy(dst, src, 4);
    memcpy(dst + n - 4, src + n - 4, 4);
  } else {
    for (uint32_t i = 0; i < n; ++i) dst[i] = src[i];
  }
}

// The ring's bytes: a host block, or until the first one the record's own
// storage (ring null, ring_size kRingLocalSize). ring_size 0: no ring yet.
inline uint8_t* ring_storage(FLVParser* p) { return p->ring != nullptr ? p->ring : p->ring_local; }
inline const uint8_t* ring_storage(const FLVParser* p) {
  return p->ring != nullptr ? p->ring : p->ring_local;
}

// Where the held bytes start.
inline const uint8_t* ring_head(const FLVParser* p) { return ring_storage(p) + p->ring_read; }

// ring_take of count bytes (1 to ring_head_span) that follow the ring head in
// one piece, without its checks.
inline void ring_take_head(FLVParser* p, uint8_t* dst, uint32_t count) {
  const uint8_t* from = ring_head(p);
  constexpr uint32_t kShortCopy = 16;
  if (count <= kShortCopy) {
    copy_short(dst, from, count);
  } else {
    memcpy(dst, from, count);
  }
  ring_drop(p, count);
}

// Makes the ring hold at least need bytes ahead of the logical position by
// one host read that brings, as far as the host has them now, up to want
// bytes held (need <= want <= kRingLocalSize - kRingPushBackRoom), never
// reading ahead into the last 4 bytes of a stream of known size (its final
// size field), and without check_available only on a stream of known size.
// The ring starts on the record's own storage. FLV_OK;
// FLV_NEED_MORE_DATA when the host does not have the missing bytes yet
// (nothing is read); FLV_ERR_READ_FAILED on a short read, every byte that
// came held.
int32_t ring_read_ahead(FLVParser* p, uint32_t need, uint32_t want);

// The one host read of a read-ahead, with no question to the host first: up
// to count more bytes (at most the free space) after the held bytes, which
// move to the storage's start first. The bytes that came are held as read
// ahead; returns how many.
uint32_t ring_read_more(FLVParser* p, uint32_t count);

// Room a read-ahead leaves free, so that a tag unit taken from the ring can
// be put back in front of the held bytes.
inline constexpr uint32_t kRingPushBackRoom = 15;

}  // namespace flv
