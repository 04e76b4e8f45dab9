/*
 * Reads HEVC decoder configuration at two levels: the byte-aligned record with its arrays of NAL
 * units, and the bit-packed SPS inside one of those units. hevc_nal_units gives the shared array
 * cursor its starting point, and the record check, the start-code writer and the SPS search all
 * walk the units through it. The SPS parser first strips emulation-prevention bytes into a stack
 * buffer, then decodes fields in stream order, because a variable-length field moves whatever
 * follows it. Results are built in a local struct and copied out once the checks have passed.
 */
#include "codec/hevc_config.h"

#include "codec/bit_reader.h"
#include "codec/byte_view.h"
#include "codec/rbsp.h"

namespace flv {
namespace {

constexpr uint32_t kProfileOffset = 1;  // profile_space, tier, profile_idc
constexpr uint32_t kCompatibilityOffset = 2;
constexpr uint32_t kLevelOffset = 12;
constexpr uint32_t kChromaFormatOffset = 16;
constexpr uint32_t kBitDepthLumaOffset = 17;
constexpr uint32_t kBitDepthChromaOffset = 18;
constexpr uint32_t kLengthSizeOffset = 21;  // lengthSizeMinusOne, low 2 bits
constexpr uint32_t kArrayCountOffset = 22;

constexpr uint32_t kMaxSpsId = 15;
constexpr uint32_t kMaxChromaFormat = 3;
constexpr uint32_t kChroma444 = 3;
// Allows depths up to 16 bits; the record's own 3-bit depth fields stop at 15.
constexpr uint32_t kMaxBitDepthMinus8 = 8;
// The fields read end well inside this many unescaped bytes even at their
// longest (seven sub-layers, every code at 32 bits): about 190.
constexpr uint32_t kSpsPrefixBytes = 256;

// General profile fields after the first byte: compatibility flags (32),
// progressive/interlaced/non-packed/frame-only (4), constraint bits (43) and
// the inbld/reserved bit (1).
constexpr uint32_t kProfileTailBits = 32 + 4 + 43 + 1;
// One byte of space, tier and profile plus the 80 tail bits.
constexpr uint32_t kSubLayerProfileBits = 88;
constexpr uint32_t kLevelBits = 8;
constexpr uint32_t kMaxSubLayerSlots = 8;  // reserved 2-bit slots fill up to eight

uint32_t low_bits(const uint8_t* record, uint32_t offset, uint32_t mask) {
  return record[offset] & mask;
}

// profile_tier_level(1, max_sub_layers_minus1): the general fields are kept,
// the sub-layer ones only passed over.
void read_profile_tier_level(BoundedBitReader* r, uint32_t max_sub_layers_minus1, HevcSps* sps) {
  sps->profile_space = bounded_get_bits(r, 2);
  sps->tier_flag = bounded_get_bits(r, 1);
  sps->profile_idc = bounded_get_bits(r, 5);
  sps->profile_compatibility_flags = bounded_get_bits(r, 32);
  bounded_skip_bits(r, kProfileTailBits - 32);
  sps->level_idc = bounded_get_bits(r, kLevelBits);

  bool profile_present[kMaxSubLayerSlots] = {};
  bool level_present[kMaxSubLayerSlots] = {};
  // The presence flags of all sub-layers come before the first sub-layer's data, so they are
  // stored here and acted on in a second loop. With two entries, 4 flag bits and 12 reserved bits
  // are read, 16 together; with none, both are absent.
  for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
    profile_present[i] = bounded_get_bits(r, 1) != 0;
    level_present[i] = bounded_get_bits(r, 1) != 0;
  }
  if (max_sub_layers_minus1 > 0) {
    bounded_skip_bits(r, 2 * (kMaxSubLayerSlots - max_sub_layers_minus1));  // reserved_zero_2bits
  }
  for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
    // The profile part must go before the level, and either can be missing on its own; a wrong
    // skip would shift the SPS id and the picture size after it.
    if (profile_present[i]) bounded_skip_bits(r, kSubLayerProfileBits);
    if (level_present[i]) bounded_skip_bits(r, kLevelBits);
  }
}

// SubWidthC and SubHeightC: the conformance window counts chroma samples.
void chroma_units(uint32_t chroma_format_idc, bool separate_planes, uint32_t* sub_width,
                  uint32_t* sub_height) {
  *sub_width = 1;
  *sub_height = 1;
  if (separate_planes) return;  // each plane coded as monochrome
  // 4:2:0 gives 2 and 2, 4:2:2 gives 2 and 1; monochrome and 4:4:4 keep 1 and 1.
  if (chroma_format_idc == 1 || chroma_format_idc == 2) *sub_width = 2;
  if (chroma_format_idc == 1) *sub_height = 2;
}

// The coded size less the window; false when the window leaves nothing.
bool apply_window(uint32_t coded, uint32_t unit, uint32_t first, uint32_t second, uint32_t* shown) {
  // The sum is taken in 64 bits because two large 32-bit offsets could wrap to a small cut and
  // pass the test. For a coded height of 1088 with unit 2 and offsets 0 and 4, the cut is 8 and
  // 1080 remains. A coded size of 0 fails too, since 0 >= 0.
  const uint64_t cut = static_cast<uint64_t>(unit) * (static_cast<uint64_t>(first) + second);
  if (cut >= coded) return false;
  *shown = coded - static_cast<uint32_t>(cut);
  return true;
}

}  // namespace

NalArrayReader hevc_nal_units(const uint8_t* record, uint32_t size) {
  ByteView view = make_view(record, size);
  // On success the view stands on the numOfArrays byte and is handed over with that position.
  if (!view.skip(kArrayCountOffset)) {
    return NalArrayReader{view, NalArrayLayout::kHevc, 0, 0, 0, true};
  }
  return nal_array_reader(NalArrayLayout::kHevc, view);
}

bool read_hevc_config(const uint8_t* record, uint32_t size, HevcConfig* config) {
  // The fixed-offset reads below have no checks of their own and depend on this one.
  if (size < kHevcRecordFixedSize) return false;
  HevcConfig found{};
  found.configuration_version = record[0];
  // One byte holds three fields: 0x21 gives space 0, tier 1 and profile 1.
  found.profile_space = record[kProfileOffset] >> 6;
  found.tier_flag = (record[kProfileOffset] >> 5) & 1u;
  found.profile_idc = low_bits(record, kProfileOffset, 0x1F);
  ByteView compatibility = make_view(record + kCompatibilityOffset, 4);
  compatibility.read_u32_be(&found.profile_compatibility_flags);
  found.level_idc = record[kLevelOffset];
  found.chroma_format_idc = low_bits(record, kChromaFormatOffset, 3);
  found.bit_depth_luma = low_bits(record, kBitDepthLumaOffset, 7) + 8;
  found.bit_depth_chroma = low_bits(record, kBitDepthChromaOffset, 7) + 8;
  found.nal_length_size = low_bits(record, kLengthSizeOffset, 3) + 1;
  found.array_count = record[kArrayCountOffset];

  // Walking the arrays serves three ends: it proves that the units fit, counts the parameter sets
  // and finds where the record stops. The counts go by the type in the array header, not by the
  // header of the unit itself.
  NalArrayReader r = hevc_nal_units(record, size);
  NalArrayUnit unit{};
  for (;;) {
    const NalArrayStep step = next_nal_array_unit(&r, &unit);
    if (step == NalArrayStep::kTruncated) return false;
    if (step == NalArrayStep::kEnd) break;
    if (unit.array_type == kHevcVpsType) found.vps_count += 1;
    if (unit.array_type == kHevcSpsType) found.sps_count += 1;
    if (unit.array_type == kHevcPpsType) found.pps_count += 1;
  }
  // The cursor has passed the last array, so bytes trailing the record are left out of this size.
  found.record_size = r.record.pos;
  *config = found;
  return true;
}

AnnexBResult get_hevc_param_sets(const uint8_t* record, uint32_t size, bool with_prefix_sei,
                                 uint8_t* sets, uint32_t capacity, uint32_t* sets_size) {
  // A set of types with one bit per NAL type; 64 bits are needed because the prefix SEI type is
  // 39.
  uint64_t types =
      nal_type_bit(kHevcVpsType) | nal_type_bit(kHevcSpsType) | nal_type_bit(kHevcPpsType);
  if (with_prefix_sei) types |= nal_type_bit(kHevcPrefixSeiType);
  return write_annex_b_units(hevc_nal_units(record, size), types, sets, capacity, sets_size);
}

bool read_hevc_sps(const uint8_t* nal_unit, uint32_t size, HevcSps* sps) {
  uint8_t rbsp[kSpsPrefixBytes];
  BoundedBitReader r;
  // The reader is bounded by the number of bytes copy_rbsp reports, so a short unit shows up as an
  // overrun, not as a read of unset buffer bytes.
  bounded_init(&r, rbsp, copy_rbsp(nal_unit, size, rbsp, kSpsPrefixBytes));

  bounded_skip_bits(&r, 1);  // forbidden_zero_bit
  const uint32_t type = bounded_get_bits(&r, 6);
  const uint32_t layer_id = bounded_get_bits(&r, 6);
  bounded_skip_bits(&r, 3);  // nuh_temporal_id_plus1
  // The four fields above make up the two header bytes: 0x42 0x01 gives type 33 and layer 0.
  if (r.overrun || type != kHevcSpsType || layer_id != 0) return false;

  HevcSps found{};
  bounded_skip_bits(&r, 4);  // sps_video_parameter_set_id
  const uint32_t max_sub_layers_minus1 = bounded_get_bits(&r, 3);
  bounded_skip_bits(&r, 1);  // sps_temporal_id_nesting_flag
  found.max_sub_layers = max_sub_layers_minus1 + 1;
  read_profile_tier_level(&r, max_sub_layers_minus1, &found);

  const uint32_t sps_id = bounded_ue(&r);
  found.chroma_format_idc = bounded_ue(&r);
  // The chroma format is checked before it is used, because its value decides whether the next bit
  // is a plane flag or already part of the width.
  if (r.overrun || sps_id > kMaxSpsId || found.chroma_format_idc > kMaxChromaFormat) return false;
  if (found.chroma_format_idc == kChroma444) {
    found.separate_colour_plane = bounded_get_bits(&r, 1) != 0;
  }
  found.coded_width = bounded_ue(&r);
  found.coded_height = bounded_ue(&r);
  // Without the window flag the zeros stay, and the shown size equals the coded one.
  uint32_t window[4] = {};             // left, right, top, bottom, in chroma units
  if (bounded_get_bits(&r, 1) != 0) {  // conformance_window_flag
    for (uint32_t& offset : window) offset = bounded_ue(&r);
  }
  const uint32_t bit_depth_luma_minus8 = bounded_ue(&r);
  const uint32_t bit_depth_chroma_minus8 = bounded_ue(&r);
  if (r.overrun || bit_depth_luma_minus8 > kMaxBitDepthMinus8 ||
      bit_depth_chroma_minus8 > kMaxBitDepthMinus8) {
    return false;
  }
  found.bit_depth_luma = bit_depth_luma_minus8 + 8;
  found.bit_depth_chroma = bit_depth_chroma_minus8 + 8;

  uint32_t sub_width = 1;
  uint32_t sub_height = 1;
  chroma_units(found.chroma_format_idc, found.separate_colour_plane, &sub_width, &sub_height);
  if (!apply_window(found.coded_width, sub_width, window[0], window[1], &found.width) ||
      !apply_window(found.coded_height, sub_height, window[2], window[3], &found.height)) {
    return false;
  }
  *sps = found;
  return true;
}

bool read_hevc_config_sps(const uint8_t* record, uint32_t size, HevcSps* sps) {
  HevcConfig config{};
  // Checking the whole record first means that damage in a later array also rejects it, even if
  // the SPS came earlier.
  if (!read_hevc_config(record, size, &config)) return false;
  NalArrayReader r = hevc_nal_units(record, size);
  NalArrayUnit unit{};
  while (next_nal_array_unit(&r, &unit) == NalArrayStep::kUnit) {
    if (nal_unit_type(NalArrayLayout::kHevc, unit) == kHevcSpsType) {
      // The first SPS settles the outcome: if it cannot be read, later ones are not tried.
      return read_hevc_sps(unit.data, unit.size, sps);
    }
  }
  return false;
}

}  // namespace flv
