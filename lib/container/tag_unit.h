// A tag unit: the 4-byte PreviousTagSize field and the 11-byte tag header
// that follows it. A unit position is the stream position of its first byte.
#pragma once

#include <stdint.h>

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

// Fills header from 15 bytes in memory; does not judge validity.
inline void decode_tag_unit(const uint8_t unit[kTagUnitSize], FLVTagHeader* header) {
  header->prev_tag_size = (static_cast<uint32_t>(unit[0]) << 24) |
                          (static_cast<uint32_t>(unit[1]) << 16) |
                          (static_cast<uint32_t>(unit[2]) << 8) | unit[3];
  header->tag_type = unit[4];
  header->data_size =
      (static_cast<uint32_t>(unit[5]) << 16) | (static_cast<uint32_t>(unit[6]) << 8) | unit[7];
  // TimestampExtended (byte 11) is the high byte of the 32-bit time.
  header->timestamp = (static_cast<uint32_t>(unit[11]) << 24) |
                      (static_cast<uint32_t>(unit[8]) << 16) |
                      (static_cast<uint32_t>(unit[9]) << 8) | unit[10];
}

// Reads 15 bytes through the byte source and parses them. FLV_OK for tag type
// 8, 9 or 18; FLV_ERR_CORRUPT_STREAM for any other type (header filled);
// the read's result when fewer than 15 bytes could be read.
int32_t read_tag_unit(FLVParser* p, FLVTagHeader* header, uint8_t scratch[kTagUnitSize]);

// 1 when the unit is valid (type 8, 9 or 18, stream id 0, data size not 0),
// else 0. Fills header in every case.
inline int parse_tag_unit(const uint8_t unit[kTagUnitSize], FLVTagHeader* header) {
  decode_tag_unit(unit, header);
  const bool stream_id_zero = (unit[12] | unit[13] | unit[14]) == 0;
  return is_tag_type(header->tag_type) && stream_id_zero && header->data_size != 0 ? 1 : 0;
}

}  // namespace flv
