// Placeholder: replaced by the real implementation.
#include "io/byte_source.h"

#include "flv_parser.h"

namespace flv {

int32_t read_bytes(const FLVStreamOps*, FLVParser*, void*, int32_t) { return FLV_ERR_NOT_IMPLEMENTED; }
uint32_t read_byte(const FLVStreamOps*, FLVParser*) { return 0; }
uint32_t read_u32_be(const FLVStreamOps*, FLVParser*) { return 0; }
int32_t seek_stream(const FLVStreamOps*, FLVParser*, int64_t, int32_t) { return FLV_ERR_NOT_IMPLEMENTED; }
uint64_t logical_position(FLVParser*) { return 0; }

}  // namespace flv
