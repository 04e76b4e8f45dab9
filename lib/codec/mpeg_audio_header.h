// The 4-byte header of an MPEG-1, MPEG-2 or MPEG-2.5 audio frame (layers I,
// II and III): the sample rate and channels a track reports, and the frame's
// size. Every read stays inside the bytes given; false means damaged, too
// short or no frame sync at the start, and leaves the output as the caller
// had it.
#pragma once

#include <stdint.h>

namespace flv {

inline constexpr uint32_t kMpegAudioHeaderSize = 4;

enum class MpegAudioVersion : uint8_t { kMpeg1, kMpeg2, kMpeg25 };

struct MpegAudioHeader {
  MpegAudioVersion version;
  uint32_t layer;  // 1, 2 or 3
  uint32_t sample_rate;
  uint32_t channels;      // 1 for single channel mode, else 2
  uint32_t channel_mode;  // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
  uint32_t bit_rate;      // bits per second; 0 for a free-format frame
  uint32_t frame_size;    // bytes, header and padding included; 0 for a free-format frame
  uint32_t samples_per_frame;
  bool padding;
  bool protection;  // a 16-bit CRC follows the header
};

// frame: from the 11-bit frame sync on. False for the reserved version,
// layer, bit rate index (15) or sample rate index (3).
bool read_mpeg_audio_header(const uint8_t* frame, uint32_t size, MpegAudioHeader* header);

}  // namespace flv
