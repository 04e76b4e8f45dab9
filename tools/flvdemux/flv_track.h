// A single-track FLV file for codecs that have no file format of their own
// that players open (Sorenson H.263, screen video, VP6, Nellymoser, Speex,
// ADPCM, PCM, G.711): the FLV header, then each sample in a tag of its own
// whose first body byte is rebuilt from the track's FLV numbers, as FLV
// writers write it. ffmpeg and other FLV readers then read the samples back
// as the stream held them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace flvdemux {

struct FlvTrackFormat {
  bool is_audio = false;
  // The first byte of every audio tag body (SoundFormat, SoundRate,
  // SoundSize, SoundType); for video the CodecID, the frame type being
  // added per sample.
  uint8_t first_byte = 0;
  // VP6 (CodecID 4) carries a size adjustment byte before each frame, which
  // the parser does not deliver; 0 (no adjustment) stands in for it.
  bool vp6_adjustment = false;
};

// The format of a track with this FLV number (SoundFormat or CodecID), or
// false with the reason in *why when it is not one this writer is for.
bool flv_track_format(bool is_audio, uint32_t flv_number, uint32_t sample_rate,
                      uint32_t bits_per_sample, uint32_t channels, FlvTrackFormat* format,
                      std::string* why);

// The 9-byte FLV header and the first PreviousTagSize.
std::vector<uint8_t> flv_track_file_head(const FlvTrackFormat& format);

// One tag holding the sample; time_ms is written modulo 2^32, as FLV
// timestamps wrap. False when the body is too big for a tag (2^24 - 1).
bool flv_track_tag(const FlvTrackFormat& format, uint64_t time_ms, bool keyframe,
                   const uint8_t* sample, size_t size, std::vector<uint8_t>* out);

}  // namespace flvdemux
