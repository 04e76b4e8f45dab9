// Placeholder: replaced by the real implementation.
#include "sample/next_sample.h"

#include "flv_parser.h"

namespace flv {

int32_t track_from_tag_type(const FLVParser*, uint32_t) { return -1; }
}  // namespace flv
extern "C" int32_t flv_parser_get_file_next_sample(FLVParserHandle, uint32_t*, uint8_t**, void**, uint32_t*, uint64_t*, uint32_t*) { return FLV_ERR_NOT_IMPLEMENTED; }
extern "C" int32_t flv_parser_output_history_buffer(FLVParserHandle, uint32_t*, uint8_t**, void**, uint32_t*, uint64_t*, uint32_t*) { return FLV_ERR_NOT_IMPLEMENTED; }
extern "C" int32_t FLVGetFileNextSample(FLVParserHandle, uint32_t*, uint8_t**, void**, uint32_t*, uint64_t*, uint64_t*, uint32_t*) { return FLV_ERR_NOT_IMPLEMENTED; }
namespace flv {

}  // namespace flv
