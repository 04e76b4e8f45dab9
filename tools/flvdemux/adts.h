// ADTS framing for AAC extraction: a raw AAC frame becomes playable on its
// own once a 7-byte ADTS header built from the AudioSpecificConfig stands in
// front of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace flvdemux {

// What an ADTS header needs from an AudioSpecificConfig.
struct AdtsParams {
  uint32_t profile = 0;                   // audio object type - 1 (0 Main, 1 LC, 2 SSR, 3 LTP)
  uint32_t sampling_frequency_index = 0;  // 0..12
  uint32_t channel_configuration = 0;     // 0..7
};

// Reads the AudioSpecificConfig. Explicitly signalled SBR or PS (object type
// 5 or 29) is framed as its core object type, as ADTS carries HE-AAC. Returns
// false, with the reason in *why, when the config is too short or cannot be
// expressed in ADTS (object type above 4, explicit sampling frequency).
bool adts_params_from_config(const uint8_t* config, size_t size, AdtsParams* params,
                             std::string* why);

constexpr size_t kAdtsHeaderSize = 7;
// The frame length field has 13 bits and counts the header.
constexpr size_t kAdtsMaxPayload = 8191 - kAdtsHeaderSize;

// Writes the header (no CRC) for a frame of payload_size bytes, which must be
// at most kAdtsMaxPayload.
void write_adts_header(const AdtsParams& params, size_t payload_size,
                       uint8_t header[kAdtsHeaderSize]);

}  // namespace flvdemux
