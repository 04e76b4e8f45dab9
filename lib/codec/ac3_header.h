// The header of an AC-3 or E-AC-3 sync frame: sample rate, channels and frame
// size. Every read stays inside the bytes given; false means damaged, too
// short or no sync word at the start, and leaves the output as the caller had
// it.
#pragma once

#include <stdint.h>

namespace flv {

struct Ac3FrameHeader {
  bool enhanced;  // E-AC-3 (bsid 11 to 16)
  uint32_t bsid;
  uint32_t sample_rate;
  uint32_t channels;           // of the coding mode, plus the LFE channel
  uint32_t frame_size;         // bytes of this sync frame, header included
  uint32_t bit_rate;           // bits per second
  uint32_t samples_per_frame;  // 1536 for AC-3; 256 per audio block for E-AC-3
  uint32_t acmod;
  bool lfeon;
  uint32_t stream_type;   // E-AC-3 strmtyp: 0 independent, 1 dependent, 2 converted AC-3
  uint32_t substream_id;  // E-AC-3 substreamid
};

// frame: from the sync word 0B 77 on. For E-AC-3 the channels are those of
// this substream alone: a dependent substream's extra channels are its own.
bool read_ac3_frame_header(const uint8_t* frame, uint32_t size, Ac3FrameHeader* header);

}  // namespace flv
