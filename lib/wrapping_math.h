// The few places where arithmetic is meant to wrap, named, so that every
// other operation in the library may be checked for overflow (the overflow
// and Android builds trap on a wrap). Each helper says why it wraps.
#pragma once

#include <stdint.h>

#if defined(__clang__)
#define FLV_WRAPS \
  __attribute__(( \
      no_sanitize("unsigned-integer-overflow", "signed-integer-overflow", "implicit-conversion")))
#else
#define FLV_WRAPS
#endif

namespace flv {

// A stream position moved by a signed distance, modulo 2^64. Keyframe index
// positions come from untrusted metadata and may be anything; the repaired
// position is checked against the stream before it is used.
FLV_WRAPS inline uint64_t wrapping_offset(uint64_t position, int64_t distance) {
  return position + static_cast<uint64_t>(distance);
}

// The signed distance from b to a, modulo 2^64, for the same positions.
FLV_WRAPS inline int64_t wrapping_distance(uint64_t a, uint64_t b) {
  return static_cast<int64_t>(a - b);
}

// An absolute time of the stream's own 32-bit millisecond clock: the start
// time plus a relative time wraps as the tag timestamps themselves do (after
// 49.7 days), and the seek compares in that clock.
FLV_WRAPS inline uint32_t wrapping_add_ms(uint32_t absolute, uint32_t relative) {
  return absolute + relative;
}

// An H.264 scaling-list step: the next scale is (last + delta) modulo 256,
// as the standard defines it.
FLV_WRAPS inline uint32_t wrapping_scale_step(uint32_t last_scale, int32_t delta) {
  return (last_scale + static_cast<uint32_t>(delta)) & 0xFFu;
}

}  // namespace flv
