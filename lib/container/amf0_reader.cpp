// Placeholder: replaced by the real implementation.
#include "container/amf0_reader.h"

#include "flv_parser.h"

namespace flv {

int32_t parse_script_tag(FLVParser*, uint64_t) { return FLV_ERR_NOT_IMPLEMENTED; }
int32_t read_amf_name(FLVParser*) { return -1; }
int32_t read_amf_value(FLVParser*, uint64_t, uint32_t) { return -1; }

}  // namespace flv
