// The colorInfo object of an Enhanced FLV video metadata packet (AMF0
// [name, value] pairs held in memory): the colour configuration and the HDR
// mastering display and light level. Every read stays inside the bytes given.
#pragma once

#include <stdint.h>

#include "flv_parser.h"
#include "parser_extensions.h"

namespace flv {

// What the packet gives, as FLV_HDR_* bits: the HDR parts it carries.
inline uint32_t hdr_parts(const ColorInfo& c) {
  return (c.has_mastering ? FLV_HDR_MASTERING_DISPLAY : 0u) |
         (c.has_light_level ? FLV_HDR_LIGHT_LEVEL : 0u);
}

// Whether the packet gave anything: a colour configuration or an HDR part.
inline bool gives_color(const ColorInfo& c) { return c.has_config || hdr_parts(c) != 0; }

// False when the packet holds no colorInfo object (an Undefined or empty
// colorInfo resets the colour state: it reads as found, with nothing set).
bool read_color_info(const uint8_t* data, uint32_t size, ColorInfo* info);

}  // namespace flv
