// Placeholder: replaced by the real implementation.
#include "io/ring_buffer.h"

#include "flv_parser.h"

namespace flv {

int32_t ring_take(FLVParser*, void*, uint32_t) { return FLV_ERR_NOT_IMPLEMENTED; }
int32_t ring_reserve(FLVParser*, int32_t) { return FLV_ERR_NOT_IMPLEMENTED; }
int32_t ring_load(FLVParser*, int32_t) { return FLV_ERR_NOT_IMPLEMENTED; }
void ring_clear(FLVParser*) {}

}  // namespace flv
