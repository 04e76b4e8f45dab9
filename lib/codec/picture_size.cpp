// Placeholder: replaced by the real implementation.
#include "codec/picture_size.h"

#include "flv_parser.h"

namespace flv {

bool get_avc_sps_dimensions(const uint8_t*, uint32_t, PictureSize*) { return false; }
bool get_h263_picture_size(const uint8_t*, uint32_t, PictureSize*) { return false; }

}  // namespace flv
