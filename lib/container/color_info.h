// The colorInfo object of an Enhanced FLV video metadata packet (AMF0
// [name, value] pairs held in memory): the colour configuration and the HDR
// mastering display and light level. Every read stays inside the bytes given.
#pragma once

#include <stdint.h>

namespace flv {

struct ColorInfo {
  bool has_config;  // colorConfig with at least one of its numbers
  uint32_t bit_depth;
  uint32_t color_primaries;  // ITU-T H.273; 2 (unspecified) when not given
  uint32_t transfer_characteristics;
  uint32_t matrix_coefficients;
  bool has_mastering;       // hdrMdcv
  uint32_t mastering_x[3];  // red, green, blue, in units of 0.00002
  uint32_t mastering_y[3];
  uint32_t white_x;
  uint32_t white_y;
  uint32_t max_luminance;  // units of 0.0001 cd/m2
  uint32_t min_luminance;
  bool has_light_level;  // hdrCll
  uint32_t max_cll;      // cd/m2
  uint32_t max_fall;
};

// False when the packet holds no colorInfo object (an Undefined or empty
// colorInfo resets the colour state: it reads as found, with nothing set).
bool read_color_info(const uint8_t* data, uint32_t size, ColorInfo* info);

}  // namespace flv
