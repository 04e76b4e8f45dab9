// VP8 and VP9: the picture size and format from a key frame's header, and the
// VPCodecConfigurationRecord (vpcC) that starts an enhanced VP8 or VP9 track.
// Every read stays inside the bytes given; false means damaged, too short or
// not a key frame, and leaves the output as the caller had it.
#pragma once

#include <stdint.h>

namespace flv {

struct Vp8KeyFrame {
  uint32_t width;  // the 14-bit sizes: what players report
  uint32_t height;
  uint32_t horizontal_scale;  // upscaling the decoder leaves to the renderer
  uint32_t vertical_scale;
  uint32_t version;  // the frame tag's profile
  bool show_frame;
};

// frame: a VP8 frame from its 3-byte frame tag on. False for an inter frame,
// a missing start code or a zero size.
bool read_vp8_key_frame(const uint8_t* frame, uint32_t size, Vp8KeyFrame* key_frame);

struct Vp9KeyFrame {
  uint32_t profile;    // 0 to 3
  uint32_t bit_depth;  // 8, 10 or 12
  uint32_t color_space;
  bool color_range;  // full range
  uint32_t subsampling_x;
  uint32_t subsampling_y;
  uint32_t width;  // frame_width_minus_1 + 1: the size players report
  uint32_t height;
  uint32_t render_width;  // the intended display size, the frame size unless signalled
  uint32_t render_height;
  bool show_frame;
};

// frame: a VP9 frame (or the first frame of a superframe) from its
// uncompressed header on. False for anything but a key frame (a shown
// existing frame, an inter or intra-only frame), a wrong marker or sync
// code, or a header that ends before the render size.
bool read_vp9_key_frame(const uint8_t* frame, uint32_t size, Vp9KeyFrame* key_frame);

struct VpcConfig {
  uint32_t version;  // of the full box header: 1, or 0 for the draft layout
  uint32_t profile;
  uint32_t level;  // 10 times the level, e.g. 31 for 3.1
  uint32_t bit_depth;
  uint32_t chroma_subsampling;  // 0 4:2:0 vertical, 1 4:2:0 colocated, 2 4:2:2, 3 4:4:4
  bool video_full_range;
  uint32_t colour_primaries;  // version 1 only (2, unspecified, for version 0)
  uint32_t transfer_characteristics;
  uint32_t matrix_coefficients;
  const uint8_t* codec_initialization_data;  // points into the record; null when empty
  uint32_t codec_initialization_data_size;
};

// record: the vpcC payload from its version and flags on. False for a
// version above 1, or when a field or the initialization data runs past the
// record.
bool read_vpc_config(const uint8_t* record, uint32_t size, VpcConfig* config);

}  // namespace flv
