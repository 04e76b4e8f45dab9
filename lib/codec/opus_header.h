// The Opus identification header ("OpusHead") that starts an Opus track: the
// channel count and mapping a decoder is set up with. Every read stays inside
// the bytes given; false means damaged or too short, and leaves the output as
// the caller had it.
#pragma once

#include <stdint.h>

namespace flv {

// An Opus decoder always runs at 48 kHz; the header's input rate is only the
// rate the source had.
inline constexpr uint32_t kOpusDecodeSampleRate = 48000;

struct OpusHeader {
  uint32_t version;
  uint32_t channel_count;
  uint32_t pre_skip;           // samples at 48 kHz to drop at the start
  uint32_t input_sample_rate;  // informational, 0 when unknown
  int32_t output_gain;         // Q7.8 dB
  uint32_t mapping_family;
  uint32_t stream_count;           // 1 for family 0
  uint32_t coupled_count;          // channel_count - 1 for family 0
  const uint8_t* channel_mapping;  // channel_count bytes in data; null for family 0
};

// header: the identification header from its "OpusHead" magic on. False for
// another magic, a version whose major part (upper four bits) is not 0, no
// channels, more than two channels in family 0, or a mapping table that is
// cut short or names a stream that does not exist.
bool read_opus_header(const uint8_t* header, uint32_t size, OpusHeader* opus);

}  // namespace flv
