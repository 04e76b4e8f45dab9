/*
 * Decodes an H.264 sequence parameter set by copying its payload, unescaped, into a stack buffer
 * and walking the fields in stream order. Most fields have variable length, so even unwanted
 * values must be consumed to find the next one. read_avc_sps checks the NAL header and takes only
 * a whole result from read_avc_sps_payload, which does the walk and tells how far it got. Reads
 * past the end give 0 and set a sticky flag, so overrun is tested after groups of fields. Results
 * gather in a local and reach the caller's struct only on success.
 */
#include "codec/avc_sps.h"

#include "codec/rbsp.h"
#include "wrapping_math.h"

namespace flv {
namespace {

// The fields up to the VUI's colour description end well inside this many
// unescaped bytes; scaling matrices are the longest part (about 100 bytes).
constexpr uint32_t kSpsRbspBytes = 512;
constexpr uint32_t kNalTypeMask = 0x1F;
constexpr uint32_t kMaxSpsId = 31;
constexpr uint32_t kMaxChromaFormat = 3;
constexpr uint32_t kChroma420 = 1;
constexpr uint32_t kChroma444 = 3;
// Admits depths from 8 to 14 bits.
constexpr uint32_t kMaxBitDepthMinus8 = 6;
constexpr uint32_t kMacroblockSize = 16;
// Also keeps the size arithmetic in 32 bits: at most 65536 * 2 * 16 = 2097152 luma rows.
constexpr uint32_t kMaxMbs = 1u << 16;  // beyond any level's picture
constexpr uint32_t kMaxRefFramesInCycle = 255;

// Profiles whose SPS carries the chroma format, bit depths and scaling lists.
bool has_chroma_fields(uint32_t profile_idc) {
  // A profile missing from this list would have its chroma fields read as the frame number and
  // order count fields, shifting everything after them.
  switch (profile_idc) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135:
      return true;
    default:
      return false;
  }
}

// scaling_list(): only the bits are consumed.
void skip_scaling_list(BoundedBitReader* r, uint32_t entries) {
  uint32_t last_scale = 8;
  uint32_t next_scale = 8;
  for (uint32_t j = 0; j < entries && !r->overrun; ++j) {
    // Once next_scale is 0 the stream holds no more deltas for this list, so the remaining entries
    // must consume nothing.
    if (next_scale != 0) {
      const int32_t delta = bounded_se(r);
      next_scale = wrapping_scale_step(last_scale, delta);
    }
    if (next_scale != 0) last_scale = next_scale;
  }
}

// The shown size: the coded size less the cropping, in crop units.
bool crop(uint32_t coded, uint32_t unit, uint32_t first, uint32_t second, uint32_t* shown) {
  // Computed in 64 bits because the crop values are unchecked ue(v) codes, up to 0xFFFFFFFF each.
  // For 1088 coded rows, unit 2 and offsets 0 and 4, cut is 8 and 1080 rows are shown.
  const uint64_t cut = static_cast<uint64_t>(unit) * (static_cast<uint64_t>(first) + second);
  // Guarantees that the subtraction cannot wrap and that at least one sample remains.
  if (cut >= coded) return false;
  *shown = coded - static_cast<uint32_t>(cut);
  return true;
}

}  // namespace

bool read_avc_sps(const uint8_t* nal_unit, uint32_t size, AvcSps* sps) {
  // The mask drops the reference bits, so header bytes 0x67 and 0x27 both pass as type 7.
  if (size < 2 || (nal_unit[0] & kNalTypeMask) != kAvcSpsType) return false;
  AvcSps found{};
  // kCodedSize is refused too; its partial result stays in found and the caller's struct is
  // untouched.
  if (read_avc_sps_payload(nal_unit + 1, size - 1, &found) != AvcSpsExtent::kWhole) return false;
  *sps = found;
  return true;
}

AvcSpsExtent read_avc_sps_payload(const uint8_t* payload, uint32_t size, AvcSps* sps) {
  uint8_t rbsp[kSpsRbspBytes];
  BoundedBitReader r;
  bounded_init(&r, rbsp, copy_rbsp(payload, size, rbsp, kSpsRbspBytes));

  AvcSps found{};
  found.profile_idc = bounded_get_bits(&r, 8);
  found.constraint_flags = bounded_get_bits(&r, 8);
  found.level_idc = bounded_get_bits(&r, 8);
  const uint32_t sps_id = bounded_ue(&r);
  // An overrun read yields 0, which would pass as a valid id, so the flag is tested as well.
  if (r.overrun || sps_id > kMaxSpsId) return AvcSpsExtent::kDamaged;
  found.chroma_format_idc = kChroma420;
  found.bit_depth_luma = 8;
  found.bit_depth_chroma = 8;
  if (has_chroma_fields(found.profile_idc)) {
    found.chroma_format_idc = bounded_ue(&r);
    if (found.chroma_format_idc > kMaxChromaFormat) return AvcSpsExtent::kDamaged;
    if (found.chroma_format_idc == kChroma444) {
      found.separate_colour_plane = bounded_get_bits(&r, 1) != 0;
    }
    const uint32_t luma_minus8 = bounded_ue(&r);
    const uint32_t chroma_minus8 = bounded_ue(&r);
    // Tested before 8 is added: an oversized code, 0xFFFFFFFF, would otherwise wrap to a depth of
    // 7.
    if (luma_minus8 > kMaxBitDepthMinus8 || chroma_minus8 > kMaxBitDepthMinus8)
      return AvcSpsExtent::kDamaged;
    found.bit_depth_luma = luma_minus8 + 8;
    found.bit_depth_chroma = chroma_minus8 + 8;
    bounded_skip_bits(&r, 1);            // qpprime_y_zero_transform_bypass_flag
    if (bounded_get_bits(&r, 1) != 0) {  // seq_scaling_matrix_present_flag
      // Six 4x4 lists come first, then 8x8 lists: six for 4:4:4, two for the other formats.
      const uint32_t lists = found.chroma_format_idc == kChroma444 ? 12 : 8;
      for (uint32_t i = 0; i < lists && !r.overrun; ++i) {
        if (bounded_get_bits(&r, 1) != 0) skip_scaling_list(&r, i < 6 ? 16 : 64);
      }
    }
  }
  bounded_ue(&r);  // log2_max_frame_num_minus4
  const uint32_t poc_type = bounded_ue(&r);
  if (poc_type == 0) {
    bounded_ue(&r);  // log2_max_pic_order_cnt_lsb_minus4
  } else if (poc_type == 1) {
    bounded_skip_bits(&r, 1);  // delta_pic_order_always_zero_flag
    bounded_se(&r);            // offset_for_non_ref_pic
    bounded_se(&r);            // offset_for_top_to_bottom_field
    const uint32_t cycle = bounded_ue(&r);
    if (cycle > kMaxRefFramesInCycle) return AvcSpsExtent::kDamaged;
    for (uint32_t i = 0; i < cycle && !r.overrun; ++i) bounded_se(&r);
  }
  bounded_ue(&r);            // max_num_ref_frames
  bounded_skip_bits(&r, 1);  // gaps_in_frame_num_value_allowed_flag
  const uint32_t width_mbs_minus1 = bounded_ue(&r);
  const uint32_t height_map_units_minus1 = bounded_ue(&r);
  found.frame_mbs_only = bounded_get_bits(&r, 1) != 0;
  // Covers every read since the id check. The range tests also stop an oversized code from
  // wrapping to 0 when 1 is added.
  if (r.overrun || width_mbs_minus1 >= kMaxMbs || height_map_units_minus1 >= kMaxMbs) {
    return AvcSpsExtent::kDamaged;
  }
  const uint32_t width_mbs = width_mbs_minus1 + 1;
  const uint32_t height_map_units = height_map_units_minus1 + 1;
  // When fields are allowed, a map unit spans two macroblock rows: 34 units give 34 * 2 * 16 =
  // 1088 rows.
  const uint32_t field_factor = found.frame_mbs_only ? 1 : 2;
  found.coded_width = width_mbs * kMacroblockSize;
  found.coded_height = height_map_units * field_factor * kMacroblockSize;
  found.width = found.coded_width;
  found.height = found.coded_height;

  if (!found.frame_mbs_only) bounded_skip_bits(&r, 1);  // mb_adaptive_frame_field_flag
  bounded_skip_bits(&r, 1);                             // direct_8x8_inference_flag
  uint32_t cropping[4] = {};                            // left, right, top, bottom
  if (bounded_get_bits(&r, 1) != 0) {
    for (uint32_t& c : cropping) c = bounded_ue(&r);
  }
  // Crop units count chroma samples (luma samples without chroma arrays),
  // and field pairs when fields are coded.
  const uint32_t chroma_array_type = found.separate_colour_plane ? 0 : found.chroma_format_idc;
  uint32_t unit_x = 1;
  uint32_t unit_y = 1;
  if (chroma_array_type == 1 || chroma_array_type == 2) unit_x = 2;
  if (chroma_array_type == 1) unit_y = 2;
  // Interlaced 4:2:0 gives a vertical unit of 4, so a bottom crop of 2 turns 1088 rows into 1080.
  unit_y *= field_factor;
  uint32_t shown_width = 0;
  uint32_t shown_height = 0;
  // Both axes go through locals, so a failure in either leaves the coded size in both width and
  // height.
  if (r.overrun || !crop(found.coded_width, unit_x, cropping[0], cropping[1], &shown_width) ||
      !crop(found.coded_height, unit_y, cropping[2], cropping[3], &shown_height)) {
    *sps = found;
    return AvcSpsExtent::kCodedSize;
  }
  found.width = shown_width;
  found.height = shown_height;

  if (bounded_get_bits(&r, 1) != 0 && !r.overrun) {  // vui_parameters_present_flag
    BoundedBitReader vui_reader = r;
    // A failed VUI read leaves vui_present false, and the set still counts as whole.
    found.vui_present = read_vui_signal(&vui_reader, &found.vui);
  }
  *sps = found;
  return AvcSpsExtent::kWhole;
}

}  // namespace flv
