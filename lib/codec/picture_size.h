// Picture sizes from the H.264 sequence parameter set and the Sorenson H.263
// picture header.
#pragma once

#include <stdint.h>

namespace flv {

struct PictureSize {
  uint32_t width;
  uint32_t height;
};

// payload: the sequence parameter set after its NAL unit header. False (and
// no size) when the set ends before the fields the size needs.
bool get_avc_sps_dimensions(const uint8_t* payload, uint32_t length, PictureSize* size);

// header: the picture header (the video tag body's second byte on). False
// for PictureSize 7 or when the header ends before the size fields.
bool get_h263_picture_size(const uint8_t* header, uint32_t length, PictureSize* size);

}  // namespace flv
