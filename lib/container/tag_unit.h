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

// Fills header from 15 bytes in memory; does not judge validity.
void decode_tag_unit(const uint8_t unit[kTagUnitSize], FLVTagHeader* header);

// Reads 15 bytes through the byte source and parses them. FLV_OK for tag type
// 8, 9 or 18; FLV_ERR_CORRUPT_STREAM for any other type (header filled);
// the read's result when fewer than 15 bytes could be read.
int32_t read_tag_unit(FLVParser* p, FLVTagHeader* header, uint8_t scratch[kTagUnitSize]);

// 1 when the unit is valid (type 8, 9 or 18, stream id 0, data size not 0),
// else 0. Fills header in every case.
int parse_tag_unit(const uint8_t unit[kTagUnitSize], FLVTagHeader* header);

}  // namespace flv
