/*
 * Parses the record front to back with a byte cursor: the fixed fields first, then the NAL unit
 * arrays through the shared array reader. Both the validating read and the unit cursor start from
 * the same fixed-field pass, which leaves its view on the array count. The start-code output is
 * built on that unit cursor.
 */
#include "codec/vvc_config.h"

#include "codec/byte_view.h"

namespace flv {
namespace {

constexpr uint32_t kSubProfileSize = 4;  // general_sub_profile_idc

// Each step clears the lowest set bit, so 6 (binary 110) takes two steps and gives 2.
uint32_t count_set_bits(uint32_t value) {
  uint32_t count = 0;
  for (; value != 0; value &= value - 1) ++count;
  return count;
}

// VvcPTLRecord(num_sublayers); every part of it is whole bytes.
bool read_ptl_record(ByteView* v, uint32_t num_sublayers, VvcConfig* config) {
  uint32_t constraint_bytes = 0;
  uint32_t profile = 0;
  if (!v->read_u8(&constraint_bytes) || !v->read_u8(&profile) || !v->read_u8(&config->level_idc)) {
    return false;
  }
  constraint_bytes &= 0x3F;  // num_bytes_constraint_info
  config->profile_idc = profile >> 1;
  config->tier_flag = profile & 1u;
  // The frame-only and multi-layer flags open the constraint bytes.
  if (constraint_bytes == 0 || !v->skip(constraint_bytes)) return false;

  // With 0 or 1 sub-layers there is no flag byte, and the test also keeps the subtraction below
  // from wrapping.
  if (num_sublayers > 1) {
    // ptl_sublayer_level_present_flag for the sub-layers below the highest,
    // from the top bit down, then reserved zero bits to the byte's end.
    uint32_t flags = 0;
    if (!v->read_u8(&flags)) return false;
    const uint32_t flag_count = num_sublayers - 1;
    // The count came from 3 bits, so flag_count is 1 to 6 and the shift 2 to 7. Three sub-layers
    // with flags 0xC0 give 0xC0 >> 6 = 3, two bits set, so two level bytes are skipped.
    const uint32_t present = flags >> (8 - flag_count);
    if (!v->skip(count_set_bits(present))) return false;  // sublayer_level_idc
  }
  uint32_t sub_profiles = 0;
  if (!v->read_u8(&sub_profiles)) return false;
  return v->skip(sub_profiles * kSubProfileSize);
}

// Everything before num_of_arrays; *at_count is left at num_of_arrays.
bool read_fixed_fields(const uint8_t* record, uint32_t size, VvcConfig* config,
                       ByteView* at_count) {
  ByteView v = make_view(record, size);
  uint32_t first = 0;
  if (!v.read_u8(&first)) return false;
  config->nal_length_size = ((first >> 1) & 3u) + 1;  // after 5 reserved bits
  config->ptl_present = (first & 1u) != 0;
  // Without this part the fields it would fill keep the zeros the callers initialise them to, and
  // the array count follows directly.
  if (config->ptl_present) {
    uint32_t layers = 0;
    uint32_t depth = 0;
    if (!v.read_u16_be(&layers) || !v.read_u8(&depth)) return false;
    // For example, 0x0091 gives ols_idx 1, one sub-layer and chroma format 1.
    config->ols_idx = layers >> 7;
    config->num_sublayers = (layers >> 4) & 7u;
    config->chroma_format_idc = layers & 3u;  // after constant_frame_rate (2 bits)
    config->bit_depth = (depth >> 5) + 8;
    if (!read_ptl_record(&v, config->num_sublayers, config)) return false;
    uint32_t avg_frame_rate = 0;
    if (!v.read_u16_be(&config->max_picture_width) || !v.read_u16_be(&config->max_picture_height) ||
        !v.read_u16_be(&avg_frame_rate)) {
      return false;
    }
  }
  *at_count = v;
  return true;
}

}  // namespace

NalArrayReader vvc_nal_units(const uint8_t* record, uint32_t size) {
  VvcConfig config{};
  ByteView at_count{};
  if (!read_fixed_fields(record, size, &config, &at_count)) {
    // The final true marks the reader as truncated, so a damaged header is not mistaken for a
    // record without arrays.
    return NalArrayReader{at_count, NalArrayLayout::kVvc, 0, 0, 0, true};
  }
  return nal_array_reader(NalArrayLayout::kVvc, at_count);
}

bool read_vvc_config(const uint8_t* record, uint32_t size, VvcConfig* config) {
  VvcConfig found{};
  ByteView at_count{};
  if (!read_fixed_fields(record, size, &found, &at_count) || !at_count.has(1)) return false;
  // Peeked without advancing, because the array reader below starts from the same view and needs
  // the count itself.
  found.array_count = at_count.here()[0];

  NalArrayReader r = nal_array_reader(NalArrayLayout::kVvc, at_count);
  NalArrayUnit unit{};
  for (;;) {
    const NalArrayStep step = next_nal_array_unit(&r, &unit);
    if (step == NalArrayStep::kTruncated) return false;
    if (step == NalArrayStep::kEnd) break;
    // Counts units, not arrays: one SPS array holding two units adds 2.
    if (unit.array_type == kVvcSpsType) found.sps_count += 1;
  }
  found.record_size = r.record.pos;
  *config = found;
  return true;
}

AnnexBResult get_vvc_param_sets(const uint8_t* record, uint32_t size, bool with_prefix_sei,
                                uint8_t* sets, uint32_t capacity, uint32_t* sets_size) {
  // One bit per wanted NAL unit type; units of other types are left out of the output.
  uint64_t types = nal_type_bit(kVvcOpiType) | nal_type_bit(kVvcDciType) |
                   nal_type_bit(kVvcVpsType) | nal_type_bit(kVvcSpsType) |
                   nal_type_bit(kVvcPpsType) | nal_type_bit(kVvcPrefixApsType);
  if (with_prefix_sei) types |= nal_type_bit(kVvcPrefixSeiType);
  return write_annex_b_units(vvc_nal_units(record, size), types, sets, capacity, sets_size);
}

}  // namespace flv
