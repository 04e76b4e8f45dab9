#include "codec/av1_config.h"

#include "codec/bit_reader.h"
#include "codec/byte_view.h"

namespace flv {
namespace {

constexpr uint32_t kConfigMarkerVersion1 = 0x81;  // marker bit 1, version 1
constexpr uint32_t kMaxProfile = 2;
constexpr uint32_t kProfessionalProfile = 2;
constexpr uint32_t kHighProfile = 1;
constexpr uint32_t kMaxLeb128Bytes = 8;
constexpr uint32_t kMaxUvlcZeros = 32;  // a longer code has no value bits
constexpr uint32_t kTierLevelFrom = 8;  // seq_level_idx above 7 carries a tier bit
// Colour description values that mean sRGB: no subsampling, full range.
constexpr uint32_t kPrimariesBt709 = 1;
constexpr uint32_t kTransferSrgb = 13;
constexpr uint32_t kMatrixIdentity = 0;
constexpr uint32_t kUnspecified = 2;

// uvlc(): only the bits are consumed. Each turn of the zero count takes a bit,
// so the walk ends within the data; the count saturates where it stops
// mattering.
void skip_uvlc(BoundedBitReader* r) {
  uint32_t zeros = 0;
  while (bounded_get_bits(r, 1) == 0 && !r->overrun) {
    if (zeros < kMaxUvlcZeros) ++zeros;
  }
  if (zeros < kMaxUvlcZeros) bounded_skip_bits(r, zeros);
}

// leb128(): at most eight bytes, and the value must fit 32 bits.
bool read_leb128(ByteView* v, uint32_t* value) {
  uint64_t sum = 0;
  for (uint32_t i = 0; i < kMaxLeb128Bytes; ++i) {
    uint32_t byte = 0;
    if (!v->read_u8(&byte)) return false;
    sum |= static_cast<uint64_t>(byte & 0x7Fu) << (7 * i);
    if ((byte & 0x80u) == 0) {
      if (sum > 0xFFFFFFFFu) return false;
      *value = static_cast<uint32_t>(sum);
      return true;
    }
  }
  return false;
}

// The fields from the top of the header to the frame size: timing and
// decoder model information and the operating points, of which the first
// gives the level and tier.
void read_operating_points(BoundedBitReader* r, Av1SequenceHeader* h) {
  bool decoder_model_info_present = false;
  uint32_t buffer_delay_length = 0;
  if (bounded_get_bits(r, 1) != 0) {                // timing_info_present_flag
    bounded_skip_bits(r, 64);                       // num_units_in_display_tick, time_scale
    if (bounded_get_bits(r, 1) != 0) skip_uvlc(r);  // equal_picture_interval
    decoder_model_info_present = bounded_get_bits(r, 1) != 0;
    if (decoder_model_info_present) {
      buffer_delay_length = bounded_get_bits(r, 5) + 1;
      bounded_skip_bits(r, 32 + 5 + 5);  // decoding tick, two length fields
    }
  }
  const bool initial_display_delay_present = bounded_get_bits(r, 1) != 0;
  const uint32_t operating_points = bounded_get_bits(r, 5) + 1;
  for (uint32_t i = 0; i < operating_points && !r->overrun; ++i) {
    bounded_skip_bits(r, 12);  // operating_point_idc
    const uint32_t level = bounded_get_bits(r, 5);
    const uint32_t tier = level >= kTierLevelFrom ? bounded_get_bits(r, 1) : 0;
    if (i == 0) {
      h->seq_level_idx_0 = level;
      h->seq_tier_0 = tier;
    }
    if (decoder_model_info_present && bounded_get_bits(r, 1) != 0) {
      bounded_skip_bits(r, 2 * buffer_delay_length + 1);  // two delays, low_delay_mode_flag
    }
    if (initial_display_delay_present && bounded_get_bits(r, 1) != 0) {
      bounded_skip_bits(r, 4);  // initial_display_delay_minus_1
    }
  }
}

// Tool enables between the frame size and the colour configuration.
void skip_tool_flags(BoundedBitReader* r, bool reduced) {
  if (!reduced && bounded_get_bits(r, 1) != 0) {  // frame_id_numbers_present_flag
    bounded_skip_bits(r, 4 + 3);                  // the two frame id lengths
  }
  bounded_skip_bits(r, 3);  // 128x128 superblock, filter intra, intra edge filter
  if (!reduced) {
    bounded_skip_bits(r, 4);  // interintra, masked compound, warped motion, dual filter
    const bool order_hint = bounded_get_bits(r, 1) != 0;
    if (order_hint) bounded_skip_bits(r, 2);  // jnt_comp, ref_frame_mvs
    uint32_t force_screen_content = 2;        // SELECT_SCREEN_CONTENT_TOOLS
    if (bounded_get_bits(r, 1) == 0) force_screen_content = bounded_get_bits(r, 1);
    if (force_screen_content > 0 && bounded_get_bits(r, 1) == 0) {  // seq_choose_integer_mv
      bounded_skip_bits(r, 1);                                      // seq_force_integer_mv
    }
    if (order_hint) bounded_skip_bits(r, 3);  // order_hint_bits_minus_1
  }
  bounded_skip_bits(r, 3);  // superres, cdef, restoration
}

void read_color_config(BoundedBitReader* r, Av1SequenceHeader* h) {
  const bool high_bitdepth = bounded_get_bits(r, 1) != 0;
  h->bit_depth = high_bitdepth ? 10 : 8;
  if (h->seq_profile == kProfessionalProfile && high_bitdepth && bounded_get_bits(r, 1) != 0) {
    h->bit_depth = 12;  // twelve_bit
  }
  h->mono_chrome = h->seq_profile != kHighProfile && bounded_get_bits(r, 1) != 0;
  h->color_primaries = kUnspecified;
  h->transfer_characteristics = kUnspecified;
  h->matrix_coefficients = kUnspecified;
  if (bounded_get_bits(r, 1) != 0) {  // color_description_present_flag
    h->color_primaries = bounded_get_bits(r, 8);
    h->transfer_characteristics = bounded_get_bits(r, 8);
    h->matrix_coefficients = bounded_get_bits(r, 8);
  }
  if (h->mono_chrome) {
    h->color_range = bounded_get_bits(r, 1) != 0;
    h->subsampling_x = 1;
    h->subsampling_y = 1;
    return;  // no separate_uv_delta_q
  }
  if (h->color_primaries == kPrimariesBt709 && h->transfer_characteristics == kTransferSrgb &&
      h->matrix_coefficients == kMatrixIdentity) {
    h->color_range = true;
  } else {
    h->color_range = bounded_get_bits(r, 1) != 0;
    if (h->seq_profile == 0) {
      h->subsampling_x = 1;
      h->subsampling_y = 1;
    } else if (h->seq_profile == kProfessionalProfile) {
      h->subsampling_x = 1;  // 4:2:2 below 12 bits
      if (h->bit_depth == 12) {
        h->subsampling_x = bounded_get_bits(r, 1);
        h->subsampling_y = h->subsampling_x != 0 ? bounded_get_bits(r, 1) : 0;
      }
    }
    if (h->subsampling_x != 0 && h->subsampling_y != 0) {
      bounded_skip_bits(r, 2);  // chroma_sample_position
    }
  }
  bounded_skip_bits(r, 1);  // separate_uv_delta_q
}

}  // namespace

bool read_av1_config(const uint8_t* record, uint32_t size, Av1Config* config) {
  if (size < kAv1ConfigFixedSize || record[0] != kConfigMarkerVersion1) return false;
  Av1Config found{};
  found.seq_profile = record[1] >> 5;
  found.seq_level_idx_0 = record[1] & 0x1Fu;
  const uint32_t flags = record[2];
  found.seq_tier_0 = flags >> 7;
  const bool high_bitdepth = (flags & 0x40u) != 0;
  const bool twelve_bit = (flags & 0x20u) != 0;
  found.bit_depth = !high_bitdepth ? 8 : twelve_bit ? 12 : 10;
  found.monochrome = (flags & 0x10u) != 0;
  found.chroma_subsampling_x = (flags >> 3) & 1u;
  found.chroma_subsampling_y = (flags >> 2) & 1u;
  found.chroma_sample_position = flags & 3u;
  found.initial_presentation_delay_present = (record[3] & 0x10u) != 0;
  found.initial_presentation_delay_minus_one = record[3] & 0x0Fu;
  if (size > kAv1ConfigFixedSize) {
    found.config_obus = record + kAv1ConfigFixedSize;
    found.config_obus_size = size - kAv1ConfigFixedSize;
  }
  *config = found;
  return true;
}

bool read_av1_sequence_header(const uint8_t* payload, uint32_t size, Av1SequenceHeader* header) {
  BoundedBitReader r;
  bounded_init(&r, payload, size);
  Av1SequenceHeader h{};
  h.seq_profile = bounded_get_bits(&r, 3);
  h.still_picture = bounded_get_bits(&r, 1) != 0;
  h.reduced_still_picture_header = bounded_get_bits(&r, 1) != 0;
  if (r.overrun || h.seq_profile > kMaxProfile) return false;
  if (h.reduced_still_picture_header) {
    h.seq_level_idx_0 = bounded_get_bits(&r, 5);
  } else {
    read_operating_points(&r, &h);
  }
  const uint32_t width_bits = bounded_get_bits(&r, 4) + 1;
  const uint32_t height_bits = bounded_get_bits(&r, 4) + 1;
  // Up to 16 bits each: the sum stays in 32 bits.
  h.max_frame_width = bounded_get_bits(&r, width_bits) + 1;
  h.max_frame_height = bounded_get_bits(&r, height_bits) + 1;
  skip_tool_flags(&r, h.reduced_still_picture_header);
  read_color_config(&r, &h);
  if (r.overrun) return false;
  *header = h;
  return true;
}

bool find_av1_sequence_header(const uint8_t* obus, uint32_t size, const uint8_t** payload,
                              uint32_t* payload_size) {
  ByteView v = make_view(obus, size);
  // Each OBU takes at least its header byte, so the walk ends.
  while (v.left() > 0) {
    uint32_t header = 0;
    v.read_u8(&header);
    if ((header & 0x80u) != 0) return false;  // obu_forbidden_bit
    const uint32_t type = (header >> 3) & 0x0Fu;
    if ((header & 0x04u) != 0 && !v.skip(1)) return false;  // obu_extension_header
    uint32_t obu_size = v.left();
    if ((header & 0x02u) != 0 && !read_leb128(&v, &obu_size)) return false;
    ByteView obu{};
    if (!v.sub(obu_size, &obu)) return false;
    if (type == kAv1SequenceHeaderObu) {
      *payload = obu.data;
      *payload_size = obu.size;
      return true;
    }
  }
  return false;
}

bool read_av1_sequence_header_in_obus(const uint8_t* obus, uint32_t size,
                                      Av1SequenceHeader* header) {
  const uint8_t* payload = nullptr;
  uint32_t payload_size = 0;
  return find_av1_sequence_header(obus, size, &payload, &payload_size) &&
         read_av1_sequence_header(payload, payload_size, header);
}

}  // namespace flv
