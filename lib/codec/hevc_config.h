// HEVC configuration: the HEVCDecoderConfigurationRecord held in memory (its
// fixed fields, its NAL unit arrays, their start-code form) and the picture
// size and format from a sequence parameter set. Every read stays inside the
// bytes given; false (or kTruncated) means damaged or too short, and leaves
// the outputs as the caller had them.
#pragma once

#include <stdint.h>

#include "codec/nal_unit_arrays.h"

namespace flv {

// NAL unit types the record and the in-band parameter sets deal in.
inline constexpr uint32_t kHevcVpsType = 32;
inline constexpr uint32_t kHevcSpsType = 33;
inline constexpr uint32_t kHevcPpsType = 34;
inline constexpr uint32_t kHevcPrefixSeiType = 39;
inline constexpr uint32_t kHevcSuffixSeiType = 40;

// configurationVersion through numOfArrays.
inline constexpr uint32_t kHevcRecordFixedSize = 23;

struct HevcConfig {
  uint32_t record_size;      // where the last array ends: the record's true length
  uint32_t nal_length_size;  // lengthSizeMinusOne + 1 (1, 2 or 4 when valid; 3 is reported as is)
  uint32_t configuration_version;
  uint32_t profile_space;  // general_profile_space
  uint32_t tier_flag;      // general_tier_flag
  uint32_t profile_idc;    // general_profile_idc
  uint32_t profile_compatibility_flags;
  uint32_t level_idc;  // general_level_idc: 30 times the level
  uint32_t chroma_format_idc;
  uint32_t bit_depth_luma;  // bitDepthLumaMinus8 + 8
  uint32_t bit_depth_chroma;
  uint32_t array_count;  // numOfArrays
  uint32_t vps_count;    // units in arrays of each type
  uint32_t sps_count;
  uint32_t pps_count;
};

// The fixed fields and a walk of every array: false when the record is
// shorter than its fixed fields or any count, length or unit runs past it.
// The configuration version is not checked (writers before the standard put
// 0 there).
bool read_hevc_config(const uint8_t* record, uint32_t size, HevcConfig* config);

// A cursor over every NAL unit of the record's arrays, in record order
// (truncated at once when the fixed fields do not fit).
NalArrayReader hevc_nal_units(const uint8_t* record, uint32_t size);

// The record's parameter sets in start-code form, in record order: every
// VPS, SPS and PPS and, with with_prefix_sei, every prefix SEI (the stream's
// declarative messages, such as the HDR mastering display and light level).
// Suffix SEI never go in front of a picture. See write_annex_b_units for the
// outcomes.
AnnexBResult get_hevc_param_sets(const uint8_t* record, uint32_t size, bool with_prefix_sei,
                                 uint8_t* sets, uint32_t capacity, uint32_t* sets_size);

struct HevcSps {
  uint32_t width;  // the display size: the conformance window applied
  uint32_t height;
  uint32_t coded_width;  // pic_width_in_luma_samples
  uint32_t coded_height;
  uint32_t max_sub_layers;  // sps_max_sub_layers_minus1 + 1
  uint32_t profile_space;
  uint32_t tier_flag;
  uint32_t profile_idc;
  uint32_t profile_compatibility_flags;
  uint32_t level_idc;
  uint32_t chroma_format_idc;  // 0 monochrome, 1 4:2:0, 2 4:2:2, 3 4:4:4
  bool separate_colour_plane;
  uint32_t bit_depth_luma;
  uint32_t bit_depth_chroma;
};

// nal_unit: a whole SPS NAL unit, its two header bytes included, as a record
// or a stream holds it (emulation-prevention bytes in place). False for
// another type, for a layer other than the base layer (whose SPS may omit the
// profile), for out-of-range fields, and for a conformance window that leaves
// no picture.
bool read_hevc_sps(const uint8_t* nal_unit, uint32_t size, HevcSps* sps);

// The first SPS of a record that read_hevc_config accepts.
bool read_hevc_config_sps(const uint8_t* record, uint32_t size, HevcSps* sps);

}  // namespace flv
