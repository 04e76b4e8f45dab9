// Placeholder: replaced by the real implementation.
#include "sample/header_recovery.h"

#include "flv_parser.h"

namespace flv {

int32_t ring_mode_unit_read(FLVParser*, FLVTagHeader*) { return FLV_ERR_NOT_IMPLEMENTED; }
int32_t recover_header(FLVParser*, const uint8_t*, FLVTagHeader*) { return FLV_ERR_NOT_IMPLEMENTED; }

}  // namespace flv
