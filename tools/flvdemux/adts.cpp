/*
 * Reduces an AudioSpecificConfig to the three fields an ADTS header can carry, and packs them with
 * the frame length into that header. The parser rejects whatever the header's narrow fields cannot
 * express. The writer checks no ranges, so it needs parameters from a successful parse and a
 * payload within the limit.
 */
#include "adts.h"

namespace flvdemux {
namespace {

// Most-significant-bit-first reader that reports running past the end.
class Bits {
 public:
  Bits(const uint8_t* data, size_t size) : data_(data), size_bits_(size * 8) {}
  bool read(uint32_t count, uint32_t* value) {
    // Comparing with the bits left avoids an overflowing sum. A failed read moves nothing and
    // leaves *value alone.
    if (count > size_bits_ - pos_) return false;  // pos_ never passes size_bits_
    uint32_t v = 0;
    for (uint32_t i = 0; i < count; ++i, ++pos_) {
      v = (v << 1) | ((data_[pos_ / 8] >> (7 - pos_ % 8)) & 1u);
    }
    *value = v;
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_bits_;
  size_t pos_ = 0;
};

constexpr uint32_t kExplicitFrequency = 15;  // a 24-bit frequency follows
constexpr uint32_t kObjectTypeEscape = 31;   // six more bits follow
constexpr uint32_t kObjectTypeSbr = 5;
constexpr uint32_t kObjectTypePs = 29;

bool read_object_type(Bits& bits, uint32_t* type) {
  if (!bits.read(5, type)) return false;
  if (*type != kObjectTypeEscape) return true;
  uint32_t extended;
  // The six bits count on from 32, so an escape followed by 10 means object type 42.
  if (!bits.read(6, &extended)) return false;
  *type = 32 + extended;
  return true;
}

bool read_frequency_index(Bits& bits, uint32_t* index) {
  if (!bits.read(4, index)) return false;
  uint32_t explicit_frequency;
  // The 24 bits are read only to step over them; the index stays 15, which tells the caller that
  // the rate was explicit.
  return *index != kExplicitFrequency || bits.read(24, &explicit_frequency);
}

}  // namespace

bool adts_params_from_config(const uint8_t* config, size_t size, AdtsParams* params,
                             std::string* why) {
  if (config == nullptr || size < 2) {
    *why = "no AudioSpecificConfig";
    return false;
  }
  Bits bits(config, size);
  // The bytes 12 10 (hex) split into 00010, 0100 and 0010: object type 2, frequency index 4, two
  // channels.
  uint32_t object_type, frequency_index, channels;
  if (!read_object_type(bits, &object_type) || !read_frequency_index(bits, &frequency_index) ||
      !bits.read(4, &channels)) {
    *why = "AudioSpecificConfig too short";
    return false;
  }
  if (object_type == kObjectTypeSbr || object_type == kObjectTypePs) {
    // HE-AAC signalled explicitly: the core follows the extension rate.
    uint32_t extension_index;
    // The second object type replaces the first, while the extension rate is dropped. Type 5,
    // index 7, extension index 4 and core type 2 therefore give profile 1 with index 7.
    if (!read_frequency_index(bits, &extension_index) || !read_object_type(bits, &object_type)) {
      *why = "AudioSpecificConfig too short";
      return false;
    }
  }
  if (object_type < 1 || object_type > 4) {
    *why = "audio object type " + std::to_string(object_type) + " has no ADTS profile";
    return false;
  }
  // An explicit frequency, index 15, is also turned away here.
  if (frequency_index >= 13) {
    *why = "sampling frequency index " + std::to_string(frequency_index) + " has no ADTS code";
    return false;
  }
  // The config holds four bits for this value, the header only three.
  if (channels > 7) {
    *why = "channel configuration " + std::to_string(channels) + " has no ADTS code";
    return false;
  }
  // Nothing is stored until every check has passed, so a failure leaves *params as it was.
  params->profile = object_type - 1;
  params->sampling_frequency_index = frequency_index;
  params->channel_configuration = channels;
  return true;
}

void write_adts_header(const AdtsParams& params, size_t payload_size,
                       uint8_t header[kAdtsHeaderSize]) {
  // The 13-bit length is spread over three bytes: two bits, then eight, then three. A payload of
  // 1000 gives 1007, stored as 0, 125 and 7, since 125 * 8 + 7 = 1007.
  const uint32_t frame_length = static_cast<uint32_t>(payload_size + kAdtsHeaderSize);
  constexpr uint32_t kBufferFullnessVbr = 0x7FF;
  header[0] = 0xFF;  // syncword 0xFFF ...
  header[1] = 0xF1;  // ... MPEG-4, layer 0, no CRC
  header[2] = static_cast<uint8_t>((params.profile << 6) | (params.sampling_frequency_index << 2) |
                                   (params.channel_configuration >> 2));
  header[3] =
      static_cast<uint8_t>(((params.channel_configuration & 3) << 6) | (frame_length >> 11));
  header[4] = static_cast<uint8_t>((frame_length >> 3) & 0xFF);
  header[5] = static_cast<uint8_t>(((frame_length & 7) << 5) | (kBufferFullnessVbr >> 6));
  header[6] = static_cast<uint8_t>((kBufferFullnessVbr & 0x3F) << 2);  // one raw data block
}

}  // namespace flvdemux
