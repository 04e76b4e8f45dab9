// AV1 configuration: the AV1CodecConfigurationRecord (av1C) held in memory,
// the walk over a run of OBUs (its configOBUs, or a temporal unit) to the
// sequence header, and the sequence header's picture size and format. Every
// read stays inside the bytes given; false means damaged or too short, and
// leaves the output as the caller had it.
#pragma once

#include <stdint.h>

namespace flv {

// marker, version, profile and level, format flags, presentation delay.
inline constexpr uint32_t kAv1ConfigFixedSize = 4;
inline constexpr uint32_t kAv1SequenceHeaderObu = 1;

struct Av1Config {
  uint32_t seq_profile;  // 0 Main, 1 High, 2 Professional
  uint32_t seq_level_idx_0;
  uint32_t seq_tier_0;
  uint32_t bit_depth;  // 8, 10 or 12, from high_bitdepth and twelve_bit
  bool monochrome;
  uint32_t chroma_subsampling_x;
  uint32_t chroma_subsampling_y;
  uint32_t chroma_sample_position;
  bool initial_presentation_delay_present;
  uint32_t initial_presentation_delay_minus_one;
  const uint8_t* config_obus;  // points into the record; null when it has none
  uint32_t config_obus_size;
};

// False when the record is shorter than its fixed fields or its first byte is
// not marker 1 with version 1 (a layout nothing here knows).
bool read_av1_config(const uint8_t* record, uint32_t size, Av1Config* config);

struct Av1SequenceHeader {
  uint32_t seq_profile;
  bool still_picture;
  bool reduced_still_picture_header;
  uint32_t seq_level_idx_0;  // of operating point 0
  uint32_t seq_tier_0;
  uint32_t max_frame_width;  // max_frame_width_minus_1 + 1: the size players report
  uint32_t max_frame_height;
  uint32_t bit_depth;  // 8, 10 or 12
  bool mono_chrome;
  uint32_t subsampling_x;
  uint32_t subsampling_y;
  uint32_t color_primaries;  // 2 (unspecified) when the header gives none
  uint32_t transfer_characteristics;
  uint32_t matrix_coefficients;
  bool color_range;  // full range
};

// payload: a sequence header OBU's payload (after its OBU header and size).
// False when it ends before the colour configuration does, or for a profile
// above 2.
bool read_av1_sequence_header(const uint8_t* payload, uint32_t size, Av1SequenceHeader* header);

// Walks the OBUs in obus (each with its header, optional extension byte and
// optional leb128 size; one without a size runs to the end) to the first
// sequence header and gives its payload, which points into obus. False when
// there is none, or an OBU before it is damaged or runs past the data.
bool find_av1_sequence_header(const uint8_t* obus, uint32_t size, const uint8_t** payload,
                              uint32_t* payload_size);

// find_av1_sequence_header, then read_av1_sequence_header.
bool read_av1_sequence_header_in_obus(const uint8_t* obus, uint32_t size,
                                      Av1SequenceHeader* header);

}  // namespace flv
