// VVC configuration: the VvcDecoderConfigurationRecord held in memory (its
// fixed fields and profile, tier and level record, its NAL unit arrays, and
// their start-code form). Every read stays inside the bytes given; false (or
// kTruncated) means damaged or too short, and leaves the outputs as the
// caller had them.
#pragma once

#include <stdint.h>

#include "codec/nal_unit_arrays.h"

namespace flv {

// NAL unit types the record and the in-band parameter sets deal in.
inline constexpr uint32_t kVvcOpiType = 12;
inline constexpr uint32_t kVvcDciType = 13;
inline constexpr uint32_t kVvcVpsType = 14;
inline constexpr uint32_t kVvcSpsType = 15;
inline constexpr uint32_t kVvcPpsType = 16;
inline constexpr uint32_t kVvcPrefixApsType = 17;
inline constexpr uint32_t kVvcPrefixSeiType = 23;

struct VvcConfig {
  uint32_t record_size;      // where the last array ends: the record's true length
  uint32_t nal_length_size;  // LengthSizeMinusOne + 1
  bool ptl_present;          // the fields below up to max_picture_height are known
  uint32_t ols_idx;
  uint32_t num_sublayers;
  uint32_t chroma_format_idc;  // 0 monochrome, 1 4:2:0, 2 4:2:2, 3 4:4:4
  uint32_t bit_depth;          // bit_depth_minus8 + 8
  uint32_t profile_idc;        // general_profile_idc
  uint32_t tier_flag;
  uint32_t level_idc;          // general_level_idc
  uint32_t max_picture_width;  // the largest coded picture, before any cropping
  uint32_t max_picture_height;
  uint32_t array_count;  // num_of_arrays
  uint32_t sps_count;    // units in SPS arrays
};

// The fixed fields, the profile record and a walk of every array: false when
// any field, count, length or unit runs past the record, or the profile
// record declares no constraint bytes (its two flags need one).
bool read_vvc_config(const uint8_t* record, uint32_t size, VvcConfig* config);

// A cursor over every NAL unit of the record's arrays, in record order
// (truncated at once when the fields before them do not fit).
NalArrayReader vvc_nal_units(const uint8_t* record, uint32_t size);

// The record's parameter sets in start-code form, in record order: every
// OPI, DCI, VPS, SPS, PPS and prefix APS and, with with_prefix_sei, every
// prefix SEI. Suffix APS and SEI never go in front of a picture. See
// write_annex_b_units for the outcomes.
AnnexBResult get_vvc_param_sets(const uint8_t* record, uint32_t size, bool with_prefix_sei,
                                uint8_t* sets, uint32_t capacity, uint32_t* sets_size);

}  // namespace flv
