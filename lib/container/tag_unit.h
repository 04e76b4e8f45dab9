// A tag unit: the 4-byte PreviousTagSize field and the 11-byte tag header
// that follows it. A unit position is the stream position of its first byte.
#pragma once

#include <stdint.h>
#include <string.h>

#include "parser_record.h"

namespace flv {

inline constexpr uint32_t kTagUnitSize = 15;   // PreviousTagSize (4) + tag header (11)
inline constexpr uint32_t kSizeFieldSize = 4;  // PreviousTagSize
inline constexpr uint32_t kTagHeaderSize = 11;
inline constexpr uint32_t kTagTypeOffset = 4;         // the unit's byte after the size field
inline constexpr uint32_t kHeaderStreamIdOffset = 8;  // in the tag header: three bytes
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

// A PreviousTagSize field in memory: the size of the tag before it, its
// 11-byte header included.
inline uint32_t decode_size_field(const uint8_t field[kSizeFieldSize]) { return load_be32(field); }

// The StreamID of a tag header whose byte i is header_byte(i): 0 in every
// valid tag. Reading through header_byte lets a header be judged where it
// lies, also across the ring's wrap.
template <typename ByteAt>
inline bool stream_id_zero_at(ByteAt header_byte) {
  return (header_byte(kHeaderStreamIdOffset) | header_byte(kHeaderStreamIdOffset + 1) |
          header_byte(kHeaderStreamIdOffset + 2)) == 0;
}

inline bool stream_id_zero(const uint8_t tag_header[kTagHeaderSize]) {
  return stream_id_zero_at([tag_header](uint32_t i) { return tag_header[i]; });
}

// Whether the unit whose byte at offset i is byte_at(i) can start a tag: a
// known tag type and stream id 0.
template <typename ByteAt>
inline bool type_and_stream_id_valid_at(ByteAt byte_at) {
  return is_tag_type(byte_at(kTagTypeOffset)) &&
         stream_id_zero_at([&byte_at](uint32_t i) { return byte_at(kSizeFieldSize + i); });
}

inline bool type_and_stream_id_valid(const uint8_t unit[kTagUnitSize]) {
  return type_and_stream_id_valid_at([unit](uint32_t i) { return unit[i]; });
}

// Fills the tag type, data size and time from the 11-byte tag header in
// memory (prev_tag_size is left as it is); does not judge validity.
inline void decode_tag_header(const uint8_t tag_header[kTagHeaderSize], FLVTagHeader* header) {
  const uint32_t type_and_size = load_be32(tag_header);
  header->tag_type = type_and_size >> 24;
  header->data_size = type_and_size & 0xFFFFFF;
  // TimestampExtended (byte 7) is the high byte of the 32-bit time.
  const uint32_t time = load_be32(tag_header + 4);
  header->timestamp = (time >> 8) | (time << 24);
}

// Fills header from 15 bytes in memory; does not judge validity.
inline void decode_tag_unit(const uint8_t unit[kTagUnitSize], FLVTagHeader* header) {
  header->prev_tag_size = decode_size_field(unit);
  decode_tag_header(unit + kSizeFieldSize, header);
}

// Reads 15 bytes through the byte source and parses them. FLV_OK for tag type
// 8, 9 or 18; FLV_ERR_CORRUPT_STREAM for any other type (header filled);
// the read's result when fewer than 15 bytes could be read.
int32_t read_tag_unit(FLVParser* p, FLVTagHeader* header, uint8_t scratch[kTagUnitSize]);

// 1 when the unit is valid (type 8, 9 or 18, stream id 0, data size not 0),
// else 0. Fills header in every case.
inline int parse_tag_unit(const uint8_t unit[kTagUnitSize], FLVTagHeader* header) {
  decode_tag_unit(unit, header);
  return type_and_stream_id_valid(unit) && header->data_size != 0 ? 1 : 0;
}

// The chain forward: the size field after a tag's body confirms the tag.
// Header recovery asks for the tag's exact size, as its writer put it there;
// the resynchronising scan and the seek walks built on it take any field at
// least that large. data_size has 24 bits, so neither sum wraps.
inline bool size_field_matches(uint32_t field, uint32_t data_size) {
  return field == data_size + kTagHeaderSize;
}
inline bool size_field_covers(uint32_t field, uint32_t data_size) {
  return field >= data_size + kTagHeaderSize;
}

// The chain backward: the unit at unit_pos holds in its size field the size
// of the tag before it, so that tag's unit starts tag_size + 4 bytes earlier.
// false when tag_size is too small for a tag header, or when that unit would
// start before floor.
inline bool previous_unit_pos(uint64_t unit_pos, uint32_t tag_size, uint64_t floor,
                              uint64_t* previous) {
  if (unit_pos < floor) return false;
  const uint64_t room = unit_pos - floor;
  if (tag_size < kTagHeaderSize || room < kSizeFieldSize || tag_size > room - kSizeFieldSize) {
    return false;
  }
  *previous = unit_pos - kSizeFieldSize - tag_size;
  return true;
}

// Whether the unit a step back reached is the tag the size field measured:
// a valid type and stream id, and a data size that gives tag_size. Fills
// header in every case. A break (damage, or size fields a writer left 0)
// ends a backward walk.
inline bool unit_has_tag_size(const uint8_t unit[kTagUnitSize], uint32_t tag_size,
                              FLVTagHeader* header) {
  decode_tag_unit(unit, header);
  return type_and_stream_id_valid(unit) && header->data_size + kTagHeaderSize == tag_size;
}

}  // namespace flv
