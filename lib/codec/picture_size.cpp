// Picture sizes from headers already in memory; every read goes through the
// bounded cursor, and a header that ends early gives no size.
#include "codec/picture_size.h"

#include "codec/bit_reader.h"
#include "wrapping_math.h"

namespace flv {
namespace {

constexpr uint32_t kMacroblockSize = 16;
constexpr uint32_t kHighProfiles = 100;  // profile_idc from here on carries chroma fields
constexpr uint32_t kChroma444 = 3;

// scaling_list(): only the bits are consumed, the values are not kept.
void skip_scaling_list(BoundedBitReader* r, uint32_t entries) {
  uint32_t last_scale = 8;
  uint32_t next_scale = 8;
  for (uint32_t j = 0; j < entries && !r->overrun; ++j) {
    if (next_scale != 0) {
      const int32_t delta = bounded_se(r);
      next_scale = wrapping_scale_step(last_scale, delta);
    }
    if (next_scale != 0) last_scale = next_scale;
  }
}

// H.263 PictureSize codes 2 to 6.
constexpr PictureSize kH263Sizes[5] = {{352, 288}, {176, 144}, {128, 96}, {320, 240}, {160, 120}};

}  // namespace

bool get_avc_sps_dimensions(const uint8_t* payload, uint32_t length, PictureSize* size) {
  BoundedBitReader r;
  bounded_init(&r, payload, length);

  const uint32_t profile_idc = bounded_get_bits(&r, 8);
  bounded_skip_bits(&r, 16);  // constraint flags, reserved bits, level_idc
  bounded_ue(&r);             // seq_parameter_set_id

  if (profile_idc >= kHighProfiles) {
    const uint32_t chroma_format_idc = bounded_ue(&r);
    if (chroma_format_idc == kChroma444) bounded_skip_bits(&r, 1);  // separate_colour_plane_flag
    bounded_ue(&r);                                                 // bit_depth_luma_minus8
    bounded_ue(&r);                                                 // bit_depth_chroma_minus8
    bounded_skip_bits(&r, 1);            // qpprime_y_zero_transform_bypass_flag
    if (bounded_get_bits(&r, 1) != 0) {  // seq_scaling_matrix_present_flag
      const uint32_t lists = chroma_format_idc == kChroma444 ? 12 : 8;
      for (uint32_t i = 0; i < lists && !r.overrun; ++i) {
        if (bounded_get_bits(&r, 1) != 0) skip_scaling_list(&r, i < 6 ? 16 : 64);
      }
    }
  }

  bounded_ue(&r);  // log2_max_frame_num_minus4
  const uint32_t pic_order_cnt_type = bounded_ue(&r);
  if (pic_order_cnt_type == 0) {
    bounded_ue(&r);  // log2_max_pic_order_cnt_lsb_minus4
  } else if (pic_order_cnt_type == 1) {
    bounded_skip_bits(&r, 1);  // delta_pic_order_always_zero_flag
    bounded_ue(&r);            // offset_for_non_ref_pic (se, same bits)
    bounded_ue(&r);            // offset_for_top_to_bottom_field (se, same bits)
    const uint32_t cycle = bounded_ue(&r);
    // Each code takes at least one bit, so the overrun test ends the loop
    // within the data however large the count is.
    for (uint32_t i = 0; i < cycle && !r.overrun; ++i) bounded_ue(&r);  // offset_for_ref_frame
  }

  bounded_ue(&r);            // max_num_ref_frames
  bounded_skip_bits(&r, 1);  // gaps_in_frame_num_value_allowed_flag
  const uint32_t width_in_mbs_minus1 = bounded_ue(&r);
  const uint32_t height_in_map_units_minus1 = bounded_ue(&r);
  const uint32_t frame_mbs_only_flag = bounded_get_bits(&r, 1);
  if (r.overrun) return false;

  // No cropping. A size beyond 32 bits is a damaged set: no size.
  const uint64_t width = (uint64_t{width_in_mbs_minus1} + 1u) * kMacroblockSize;
  const uint64_t height =
      (2u - frame_mbs_only_flag) * (uint64_t{height_in_map_units_minus1} + 1u) * kMacroblockSize;
  if (width > UINT32_MAX || height > UINT32_MAX) return false;
  size->width = static_cast<uint32_t>(width);
  size->height = static_cast<uint32_t>(height);
  return true;
}

bool get_h263_picture_size(const uint8_t* header, uint32_t length, PictureSize* size) {
  BoundedBitReader r;
  bounded_init(&r, header, length);
  bounded_skip_bits(&r, 30);  // PictureStartCode, Version, TemporalReference
  const uint32_t code = bounded_get_bits(&r, 3);
  if (r.overrun || code == 7) return false;

  PictureSize found;
  if (code <= 1) {
    const uint32_t field_bits = code == 0 ? 8 : 16;  // custom size follows
    found.width = bounded_get_bits(&r, field_bits);
    found.height = bounded_get_bits(&r, field_bits);
    if (r.overrun) return false;
  } else {
    found = kH263Sizes[code - 2];
  }
  *size = found;
  return true;
}

}  // namespace flv
