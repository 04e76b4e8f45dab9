// Small handmade Enhanced FLV streams, one for each header variant and each
// way an extended header can be cut short or lie, each with what the parser
// is to deliver. The builders show the bytes that matter; the expectations
// are for a parser opened in NAL length mode with every track enabled.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/flv_writer.h"
#include "support/handmade_streams.h"

namespace flvtest {

// A sample the parser is to deliver (track, time, flags, bytes).
struct ExpectedSample {
  uint32_t track = 0;
  uint64_t time_us = 0;
  uint32_t flags = 0;  // FLV_SAMPLE_SYNC on video keyframes
  Bytes data;
};

// What FLVGetTrackType and FLVGetDecoderSpecificInfo are to report for a
// track (NAL length mode). Sizes, rate and channels of 0 are not checked.
struct ExpectedTrack {
  uint32_t media = 0;        // FLV_MEDIA_VIDEO or FLV_MEDIA_AUDIO
  uint32_t codec = 0;        // host codec number
  std::optional<Bytes> dsi;  // empty bytes: none; nullopt: not checked
  uint32_t width = 0, height = 0;
  uint32_t sample_rate = 0, channels = 0;
};

struct EnhancedCase {
  std::string name;
  std::string outcome;  // the expected behaviour in words
  Bytes stream;
  std::vector<ExpectedTrack> tracks;    // by track number
  std::vector<ExpectedSample> samples;  // every sample, in order
};

// gtest prints a case parameter by its name.
void PrintTo(const EnhancedCase& c, std::ostream* os);

// Every case below, in this order.
std::vector<EnhancedCase> enhanced_cases();
// The same streams by name, for the fuzzers' seeds and the fault sweeps.
std::vector<HandmadeStream> enhanced_streams();

// ---- Codec configurations for the cases ----
// An HEVCDecoderConfigurationRecord of a 160x120 Main-profile stream (x265):
// VPS, SPS and PPS, NAL length size 4.
Bytes hvcc_160x120();
// An AV1CodecConfigurationRecord of a 160x120 Main-profile stream (libaom)
// with its sequence header OBU.
Bytes av1c_160x120();
// An Opus ID header ("OpusHead", version 1, mapping family 0).
Bytes opus_head(uint8_t channels, uint16_t pre_skip = 312);
// A NAL unit behind a 4-byte length: an HEVC IDR (type 19) or trailing
// picture (type 1) slice with `seed` bytes after the two header bytes.
Bytes hevc_frame(bool idr, uint8_t seed);

}  // namespace flvtest
