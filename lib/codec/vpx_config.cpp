/*
 * Holds three independent readers: a VP8 key frame read at fixed byte offsets, a VP9 key frame
 * read bit by bit, and a vpcC record read through a byte view. Each one fills a local struct and
 * copies it out only on success, so a failed read leaves the caller's struct as it was. The VP9
 * reader lets several reads go by before it tests the overrun flag. The vpcC result points into
 * the record for its initialization data, so the record must stay alive as long as that pointer is
 * used.
 */
#include "codec/vpx_config.h"

#include "codec/bit_reader.h"
#include "codec/byte_view.h"

namespace flv {
namespace {

// VP8: a little-endian frame tag, then on a key frame the start code and the
// two sizes, little-endian 16 bits each (14 bits size, 2 bits scale).
constexpr uint32_t kVp8FrameTagSize = 3;
constexpr uint8_t kVp8StartCode[] = {0x9D, 0x01, 0x2A};
// 3 + 3 + 4 = 10 bytes. One size check against this covers every fixed-offset read in
// read_vp8_key_frame.
constexpr uint32_t kVp8KeyHeaderSize = kVp8FrameTagSize + sizeof(kVp8StartCode) + 4;
constexpr uint32_t kVp8SizeMask = 0x3FFF;

// VP9 uncompressed header.
constexpr uint32_t kVp9FrameMarker = 2;
constexpr uint32_t kVp9SyncCode = 0x498342;
constexpr uint32_t kVp9ColorSpaceRgb = 7;

// vpcC
constexpr uint32_t kVpcFullBoxHeaderSize = 4;  // version, 24 flag bits
constexpr uint32_t kVpcLatestVersion = 1;
constexpr uint32_t kVpcLastChromaSubsampling = 3;  // 4:4:4
constexpr uint32_t kUnspecified = 2;

uint32_t le16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | (uint32_t{p[1]} << 8); }

// color_config() of a key frame.
void read_vp9_color_config(BoundedBitReader* r, Vp9KeyFrame* f) {
  f->bit_depth = 8;
  // Profiles 0 and 1 spend no bit on the depth, so reading one for them would shift every later
  // field.
  if (f->profile >= 2) f->bit_depth = bounded_get_bits(r, 1) != 0 ? 12 : 10;
  f->color_space = bounded_get_bits(r, 3);
  // Profiles 0 and 2 carry no subsampling bits and keep the 4:2:0 values set below.
  const bool odd_profile = f->profile == 1 || f->profile == 3;  // signals its subsampling
  if (f->color_space != kVp9ColorSpaceRgb) {
    f->color_range = bounded_get_bits(r, 1) != 0;
    f->subsampling_x = 1;
    f->subsampling_y = 1;
    if (odd_profile) {
      f->subsampling_x = bounded_get_bits(r, 1);
      f->subsampling_y = bounded_get_bits(r, 1);
      bounded_skip_bits(r, 1);  // reserved_zero
    }
  } else {
    // The subsampling fields are not written here and keep the zeros of the caller's
    // value-initialised struct.
    f->color_range = true;                     // RGB is 4:4:4, full range
    if (odd_profile) bounded_skip_bits(r, 1);  // reserved_zero
  }
}

}  // namespace

bool read_vp8_key_frame(const uint8_t* frame, uint32_t size, Vp8KeyFrame* key_frame) {
  if (size < kVp8KeyHeaderSize) return false;
  const uint32_t tag = le16(frame) | (uint32_t{frame[2]} << 16);
  if ((tag & 1u) != 0) return false;  // key_frame is 0 for a key frame
  const uint8_t* start = frame + kVp8FrameTagSize;
  if (start[0] != kVp8StartCode[0] || start[1] != kVp8StartCode[1] ||
      start[2] != kVp8StartCode[2]) {
    return false;
  }
  // Size and scale share one field: 0x4280 is width 640 with scale 1.
  const uint32_t width_field = le16(start + 3);
  const uint32_t height_field = le16(start + 5);
  Vp8KeyFrame found{};
  found.version = (tag >> 1) & 7u;
  found.show_frame = ((tag >> 4) & 1u) != 0;
  found.width = width_field & kVp8SizeMask;
  found.height = height_field & kVp8SizeMask;
  found.horizontal_scale = width_field >> 14;
  found.vertical_scale = height_field >> 14;
  if (found.width == 0 || found.height == 0) return false;
  *key_frame = found;
  return true;
}

bool read_vp9_key_frame(const uint8_t* frame, uint32_t size, Vp9KeyFrame* key_frame) {
  BoundedBitReader r;
  bounded_init(&r, frame, size);
  Vp9KeyFrame found{};
  if (bounded_get_bits(&r, 2) != kVp9FrameMarker) return false;
  const uint32_t profile_low = bounded_get_bits(&r, 1);
  // The low bit comes first in the stream: bits 0 then 1 mean profile 2, not 1.
  found.profile = (bounded_get_bits(&r, 1) << 1) | profile_low;
  // This bit exists only in profile 3. Skipping it for another profile would misread the flags
  // that follow.
  if (found.profile == 3) bounded_skip_bits(&r, 1);  // reserved_zero
  if (bounded_get_bits(&r, 1) != 0) return false;    // show_existing_frame: no header
  if (bounded_get_bits(&r, 1) != 0) return false;    // frame_type 1 is a non-key frame
  found.show_frame = bounded_get_bits(&r, 1) != 0;
  bounded_skip_bits(&r, 1);  // error_resilient_mode
  // The sync code confirms the position before the colour fields, whose length depends on the
  // profile, are read.
  if (r.overrun || bounded_get_bits(&r, 24) != kVp9SyncCode) return false;
  read_vp9_color_config(&r, &found);
  // Sizes are stored minus one, so 1919 means 1920. The result runs from 1 to 65536 and is never
  // zero.
  found.width = bounded_get_bits(&r, 16) + 1;
  found.height = bounded_get_bits(&r, 16) + 1;
  // The render size defaults to the frame size and is replaced only when the flag below is set.
  found.render_width = found.width;
  found.render_height = found.height;
  if (bounded_get_bits(&r, 1) != 0) {  // render_and_frame_size_different
    found.render_width = bounded_get_bits(&r, 16) + 1;
    found.render_height = bounded_get_bits(&r, 16) + 1;
  }
  // Covers all reads since the sync code, including those in read_vp9_color_config. Values taken
  // from a frame that ended early are dropped here.
  if (r.overrun) return false;
  *key_frame = found;
  return true;
}

bool read_vpc_config(const uint8_t* record, uint32_t size, VpcConfig* config) {
  ByteView v = make_view(record, size);
  VpcConfig found{};
  uint32_t format = 0;
  uint32_t colour = 0;
  // The version is checked first because it decides how the bytes from format on are laid out.
  if (!v.read_u8(&found.version) || found.version > kVpcLatestVersion ||
      !v.skip(kVpcFullBoxHeaderSize - 1) || !v.read_u8(&found.profile) ||
      !v.read_u8(&found.level) || !v.read_u8(&format)) {
    return false;
  }
  // Both layouts keep the bit depth in the upper four bits, so this needs no version test.
  found.bit_depth = format >> 4;
  if (found.version == kVpcLatestVersion) {
    // bitDepth (4), chromaSubsampling (3), videoFullRangeFlag (1), then the
    // three colour bytes.
    found.chroma_subsampling = (format >> 1) & 7u;
    // For example, a format byte of 0x82 gives bit depth 8, chroma subsampling 1 and no full
    // range.
    found.video_full_range = (format & 1u) != 0;
    if (!v.read_u8(&found.colour_primaries) || !v.read_u8(&found.transfer_characteristics) ||
        !v.read_u8(&found.matrix_coefficients)) {
      return false;
    }
  } else {
    // bitDepth (4), colorSpace (4); chromaSubsampling (4), transferFunction
    // (3), videoFullRangeFlag (1). Its colour codes are not the ones above.
    if (!v.read_u8(&colour)) return false;
    found.chroma_subsampling = colour >> 4;
    found.video_full_range = (colour & 1u) != 0;
    // The older colour codes are not translated. All three fields report code 2, unspecified,
    // instead.
    found.colour_primaries = kUnspecified;
    found.transfer_characteristics = kUnspecified;
    found.matrix_coefficients = kUnspecified;
  }
  // Runs after both branches, since the field can hold up to 7 in one layout and 15 in the other.
  if (found.chroma_subsampling > kVpcLastChromaSubsampling) return false;  // reserved
  uint32_t init_size = 0;
  // The declared length must fit in what remains of the record, so the pointer and size handed out
  // stay inside it. Bytes beyond that length are ignored.
  if (!v.read_u16_be(&init_size) || !v.has(init_size)) return false;
  if (init_size > 0) found.codec_initialization_data = v.here();
  found.codec_initialization_data_size = init_size;
  *config = found;
  return true;
}

}  // namespace flv
