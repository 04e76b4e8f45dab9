#include "container/tag_unit.h"

#include "flv_parser.h"
#include "io/byte_source.h"

namespace flv {

namespace {

uint32_t be24(const uint8_t* b) {
  return (static_cast<uint32_t>(b[0]) << 16) | (static_cast<uint32_t>(b[1]) << 8) | b[2];
}

uint32_t be32(const uint8_t* b) { return (static_cast<uint32_t>(b[0]) << 24) | be24(b + 1); }

bool is_tag_type(uint32_t type) {
  return type == kTagTypeAudio || type == kTagTypeVideo || type == kTagTypeScript;
}

}  // namespace

void decode_tag_unit(const uint8_t unit[kTagUnitSize], FLVTagHeader* header) {
  header->prev_tag_size = be32(unit);
  header->tag_type = unit[4];
  header->data_size = be24(unit + 5);
  // TimestampExtended (byte 11) is the high byte of the 32-bit time.
  header->timestamp = (static_cast<uint32_t>(unit[11]) << 24) | be24(unit + 8);
}

int32_t read_tag_unit(FLVParser* p, FLVTagHeader* header, uint8_t scratch[kTagUnitSize]) {
  if (int32_t r = read_bytes(&p->stream_ops, p, scratch, static_cast<int32_t>(kTagUnitSize));
      r != FLV_OK)
    return r;
  decode_tag_unit(scratch, header);
  // Stream id and data size are left to the callers, which walk on by the size.
  return is_tag_type(header->tag_type) ? FLV_OK : FLV_ERR_CORRUPT_STREAM;
}

int parse_tag_unit(const uint8_t unit[kTagUnitSize], FLVTagHeader* header) {
  decode_tag_unit(unit, header);
  const bool stream_id_zero = unit[12] == 0 && unit[13] == 0 && unit[14] == 0;
  return is_tag_type(header->tag_type) && stream_id_zero && header->data_size != 0 ? 1 : 0;
}

}  // namespace flv
