// Placeholder: replaced by the real implementation.
#include "sample/nal_output.h"

#include "flv_parser.h"

namespace flv {

int32_t parse_param_sets(FLVParser*) { return FLV_ERR_NOT_IMPLEMENTED; }
}  // namespace flv
extern "C" int32_t flv_parser_output_NAL_unit(FLVParserHandle, uint32_t, uint8_t**, void**, uint32_t*, uint32_t, uint32_t*) { return FLV_ERR_NOT_IMPLEMENTED; }
namespace flv {

}  // namespace flv
