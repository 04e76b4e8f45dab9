// Placeholder: replaced by the real implementation.
#include "seek/time_seek.h"

#include "flv_parser.h"

namespace flv {

int32_t locate_video_tag(FLVParser*, uint64_t) { return FLV_ERR_NOT_IMPLEMENTED; }
}  // namespace flv
extern "C" int32_t flv_parser_seek(FLVParserHandle, uint32_t, uint32_t) { return FLV_ERR_NOT_IMPLEMENTED; }
extern "C" int32_t flv_parser_get_current_position(FLVParserHandle, uint32_t, uint64_t*) { return FLV_ERR_NOT_IMPLEMENTED; }
namespace flv {

}  // namespace flv
