#include "codec/mpeg_audio_header.h"

namespace flv {
namespace {

constexpr uint32_t kFrameSync = 0x7FF;  // the top 11 bits
constexpr uint32_t kReservedVersion = 1;
constexpr uint32_t kReservedLayer = 0;
constexpr uint32_t kBadBitRateIndex = 15;
constexpr uint32_t kReservedRateIndex = 3;
constexpr uint32_t kSingleChannel = 3;
constexpr uint32_t kLayer1SlotBytes = 4;

// Sample rates of MPEG-1; MPEG-2 halves them and MPEG-2.5 quarters them.
constexpr uint32_t kMpeg1Rates[3] = {44100, 48000, 32000};

// Bit rates in kbit/s for indexes 1 to 14 (0 is free format).
constexpr uint32_t kBitRatesKbps[5][14] = {
    {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 layer I
    {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 layer II
    {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 layer III
    {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2/2.5 layer I
    {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG-2/2.5 II and III
};

uint32_t bit_rate_row(MpegAudioVersion version, uint32_t layer) {
  if (version == MpegAudioVersion::kMpeg1) return layer - 1;
  return layer == 1 ? 3 : 4;
}

uint32_t samples_per_frame(MpegAudioVersion version, uint32_t layer) {
  if (layer == 1) return 384;
  if (layer == 3 && version != MpegAudioVersion::kMpeg1) return 576;
  return 1152;
}

}  // namespace

bool read_mpeg_audio_header(const uint8_t* frame, uint32_t size, MpegAudioHeader* header) {
  if (size < kMpegAudioHeaderSize) return false;
  const uint32_t word = (uint32_t{frame[0]} << 24) | (uint32_t{frame[1]} << 16) |
                        (uint32_t{frame[2]} << 8) | frame[3];
  const uint32_t version_bits = (word >> 19) & 3u;
  const uint32_t layer_bits = (word >> 17) & 3u;
  const uint32_t bit_rate_index = (word >> 12) & 15u;
  const uint32_t rate_index = (word >> 10) & 3u;
  if ((word >> 21) != kFrameSync || version_bits == kReservedVersion ||
      layer_bits == kReservedLayer || bit_rate_index == kBadBitRateIndex ||
      rate_index == kReservedRateIndex) {
    return false;
  }

  MpegAudioHeader found{};
  found.version = version_bits == 3   ? MpegAudioVersion::kMpeg1
                  : version_bits == 2 ? MpegAudioVersion::kMpeg2
                                      : MpegAudioVersion::kMpeg25;
  found.layer = 4 - layer_bits;  // 3 is layer I, 1 is layer III
  const uint32_t rate_shift = version_bits == 3 ? 0 : version_bits == 2 ? 1 : 2;
  found.sample_rate = kMpeg1Rates[rate_index] >> rate_shift;
  found.protection = ((word >> 16) & 1u) == 0;  // protection_bit 0 means a CRC
  found.padding = ((word >> 9) & 1u) != 0;
  found.channel_mode = (word >> 6) & 3u;
  found.channels = found.channel_mode == kSingleChannel ? 1 : 2;
  found.samples_per_frame = samples_per_frame(found.version, found.layer);

  if (bit_rate_index != 0) {
    found.bit_rate =
        kBitRatesKbps[bit_rate_row(found.version, found.layer)][bit_rate_index - 1] * 1000u;
    // A frame holds samples_per_frame samples at the bit rate, in slots of
    // four bytes (layer I) or one byte; padding adds one slot.
    const uint32_t slot = found.layer == 1 ? kLayer1SlotBytes : 1;
    const uint32_t slots = found.samples_per_frame / 8 * found.bit_rate / found.sample_rate / slot;
    found.frame_size = (slots + (found.padding ? 1 : 0)) * slot;
  }
  *header = found;
  return true;
}

}  // namespace flv
