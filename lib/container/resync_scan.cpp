// Placeholder: replaced by the real implementation.
#include "container/resync_scan.h"

#include "flv_parser.h"

namespace flv {

int32_t resync_scan(FLVParser*, FLVTagHeader*, uint64_t, uint32_t*) { return FLV_ERR_NOT_IMPLEMENTED; }
int32_t scan_tag_time(FLVParser*, uint32_t*, uint64_t, uint32_t*) { return FLV_ERR_NOT_IMPLEMENTED; }

}  // namespace flv
