// The FLAC stream description that starts a FLAC track: the STREAMINFO
// metadata block, given as the stream's "fLaC" marker followed by metadata
// blocks, as the metadata blocks alone, or as the bare 34-byte STREAMINFO
// body. Every read stays inside the bytes given; false means damaged or too
// short, and leaves the output as the caller had it.
#pragma once

#include <stdint.h>

namespace flv {

inline constexpr uint32_t kFlacStreamInfoSize = 34;

struct FlacStreamInfo {
  uint32_t min_block_size;  // in samples
  uint32_t max_block_size;
  uint32_t min_frame_size;  // in bytes, 0 when unknown
  uint32_t max_frame_size;
  uint32_t sample_rate;
  uint32_t channels;         // 1 to 8
  uint32_t bits_per_sample;  // 1 to 32
  uint64_t total_samples;    // per channel, 0 when unknown
  uint8_t md5[16];           // of the decoded samples, all 0 when unknown
};

// False when the first metadata block is not a STREAMINFO block of at least
// 34 bytes that fits the data, or its sample rate is 0.
bool read_flac_stream_info(const uint8_t* data, uint32_t size, FlacStreamInfo* info);

}  // namespace flv
