// A tag unit: the 4-byte PreviousTagSize field and the 11-byte tag header
// that follows it. A unit position is the stream position of its first byte.
#pragma once

#include <stdint.h>
#include <string.h>

#include "parser_record.h"

namespace flv {

inline constexpr uint32_t kTagUnitSize = 15;  // PreviousTagSize (4) + tag header (11)
inline constexpr uint32_t kTagHeaderSize = 11;
inline constexpr uint32_t kTagTypeAudio = 8;
inline constexpr uint32_t kTagTypeVideo = 9;
inline constexpr uint32_t kTagTypeScript = 18;

struct FLVTagHeader {
  uint32_t prev_tag_size;
  uint32_t tag_type;
  uint32_t data_size;
  uint32_t timestamp;  // full 32-bit time in ms
};

// Audio, video or script data: the tag types a stream is made of.
inline bool is_tag_type(uint32_t type) {
  return type == kTagTypeAudio || type == kTagTypeVideo || type == kTagTypeScript;
}

// Four bytes in memory as a big-endian number, in one load.
inline uint32_t load_be32(const uint8_t* b) {
  uint32_t v;
  memcpy(&v, b, sizeof v);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

// Fills header from 15 bytes in memory; does not judge validity.
inline void decode_tag_unit(const uint8_t unit[kTagUnitSize], FLVTagHeader* header) {
  header->prev_tag_size = load_be32(unit);
  const uint32_t type_and_size = load_be32(unit + 4);
  header->tag_type = type_and_size >> 24;
  header->data_size = type_and_size & 0xFFFFFF;
  // TimestampExtended (byte 11) is the high byte of the 32-bit time.
  const uint32_t time = load_be32(unit + 8);
  header->timestamp = (time >> 8) | (time << 24);
}

// Reads 15 bytes through the byte source and parses them. FLV_OK for tag type
// 8, 9 or 18; FLV_ERR_CORRUPT_STREAM for any other type (header filled);
// the read's result when fewer than 15 bytes could be read.
int32_t read_tag_unit(FLVParser* p, FLVTagHeader* header, uint8_t scratch[kTagUnitSize]);

// 1 when the unit is valid (type 8, 9 or 18, stream id 0, data size not 0),
// else 0. Fills header in every case.
inline int parse_tag_unit(const uint8_t unit[kTagUnitSize], FLVTagHeader* header) {
  decode_tag_unit(unit, header);
  const bool stream_id_zero = (load_be32(unit + 11) & 0xFFFFFF) == 0;
  return is_tag_type(header->tag_type) && stream_id_zero && header->data_size != 0 ? 1 : 0;
}

}  // namespace flv
