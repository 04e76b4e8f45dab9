// Placeholder: replaced by the real implementation.
#include "container/probe.h"

#include "flv_parser.h"

namespace flv {

int32_t flv_parser_probe(FLVParser*) { return FLV_ERR_NOT_IMPLEMENTED; }

}  // namespace flv
