// The colour description and aspect ratio of an HEVC sequence parameter set:
// the walk over everything before its VUI (short-term reference picture
// sets included) that the picture-size reader of hevc_config.h stops short
// of. Every read stays inside the bytes given.
#pragma once

#include <stdint.h>

#include "codec/vui.h"

namespace flv {

// nal_unit: a whole SPS NAL unit with its two header bytes (emulation-
// prevention bytes in place). False when the set has no VUI, is of another
// type or layer, or is damaged or too short before the VUI's colour fields.
bool read_hevc_sps_vui(const uint8_t* nal_unit, uint32_t size, VuiSignal* vui);

}  // namespace flv
