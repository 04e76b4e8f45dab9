// Placeholder: replaced by the real implementation.
#include "container/tag_unit.h"

#include "flv_parser.h"

namespace flv {

void decode_tag_unit(const uint8_t*, FLVTagHeader*) {}
int32_t read_tag_unit(FLVParser*, FLVTagHeader*, uint8_t*) { return FLV_ERR_NOT_IMPLEMENTED; }
int parse_tag_unit(const uint8_t*, FLVTagHeader*) { return 0; }

}  // namespace flv
