// Placeholder: replaced by the real implementation.
#include "seek/tail_scan.h"

#include "flv_parser.h"


extern "C" int32_t flv_parser_seekduration(FLVParserHandle, uint32_t*) { return FLV_ERR_NOT_IMPLEMENTED; }
