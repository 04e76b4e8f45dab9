#include "container/tag_unit.h"

#include "flv_parser.h"
#include "io/byte_source.h"

namespace flv {

int32_t read_tag_unit(FLVParser* p, FLVTagHeader* header, uint8_t scratch[kTagUnitSize]) {
  if (int32_t r = read_bytes(&p->stream_ops, p, scratch, static_cast<int32_t>(kTagUnitSize));
      r != FLV_OK)
    return r;
  decode_tag_unit(scratch, header);
  // Stream id and data size are left to the callers, which walk on by the size.
  return is_tag_type(header->tag_type) ? FLV_OK : FLV_ERR_CORRUPT_STREAM;
}

}  // namespace flv
