// The leading fields of the video usability information that H.264 and HEVC
// sequence parameter sets share (the syntax is the same up to the chroma
// location): the sample aspect ratio and the colour description.
#pragma once

#include <stdint.h>

#include "codec/bit_reader.h"

namespace flv {

// ITU-T H.273 "unspecified", which a stream without a colour description has.
inline constexpr uint32_t kColourUnspecified = 2;

struct VuiSignal {
  uint32_t sar_width;  // 0/0 when not signalled
  uint32_t sar_height;
  bool colour_present;  // colour_description_present_flag
  uint32_t colour_primaries;
  uint32_t transfer_characteristics;
  uint32_t matrix_coefficients;
  bool signal_present;  // video_signal_type_present_flag
  bool full_range;      // video_full_range_flag
};

// Reads from aspect_ratio_info_present_flag up to the chroma location (not
// included). False when the data ends first (r->overrun).
bool read_vui_signal(BoundedBitReader* r, VuiSignal* vui);

}  // namespace flv
