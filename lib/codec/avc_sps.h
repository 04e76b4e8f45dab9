// The H.264 sequence parameter set read whole enough for a host's questions:
// profile, level, chroma format and bit depths, the coded picture and the
// picture shown (frame cropping applied), field coding, and the VUI's
// aspect ratio and colour description. Every read stays inside the bytes
// given; false means damaged or too short, and leaves the output as the
// caller had it.
#pragma once

#include <stdint.h>

#include "codec/vui.h"

namespace flv {

inline constexpr uint32_t kAvcSpsType = 7;

struct AvcSps {
  uint32_t profile_idc;
  uint32_t constraint_flags;  // constraint_set0_flag is the top bit
  uint32_t level_idc;
  uint32_t chroma_format_idc;  // 1 (4:2:0) unless a high profile says otherwise
  bool separate_colour_plane;
  uint32_t bit_depth_luma;
  uint32_t bit_depth_chroma;
  uint32_t coded_width;  // whole macroblocks
  uint32_t coded_height;
  uint32_t width;  // the frame cropping applied
  uint32_t height;
  bool frame_mbs_only;
  bool vui_present;
  VuiSignal vui;  // when vui_present
};

// How far a set could be read.
enum class AvcSpsExtent : uint8_t {
  kDamaged,    // ends before the coded size, or a field out of range: nothing written
  kCodedSize,  // read through frame_mbs_only_flag; the cropping is missing or
               // leaves no picture, so the shown size is the coded size
  kWhole,      // everything up to the VUI (which may still be missing)
};

// payload: the set after its NAL unit header byte, from profile_idc on
// (emulation-prevention bytes in place). The one walk of the SPS: the
// classic picture size and the track details both ask it.
AvcSpsExtent read_avc_sps_payload(const uint8_t* payload, uint32_t size, AvcSps* sps);

// nal_unit: a whole SPS NAL unit, its header byte included, as a
// configuration record or a stream holds it. False for another NAL unit
// type, out-of-range fields, or cropping that leaves no picture (anything
// short of kWhole). The VUI is optional: a set that ends inside it still
// gives everything before it (vui_present false).
bool read_avc_sps(const uint8_t* nal_unit, uint32_t size, AvcSps* sps);

}  // namespace flv
