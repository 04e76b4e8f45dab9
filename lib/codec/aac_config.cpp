// The leading fields of an AudioSpecificConfig, read through a cursor that
// refuses to pass the configuration's length.
#include "codec/aac_config.h"

#include "codec/bit_reader.h"
#include "flv_parser.h"

namespace flv {
namespace {

constexpr uint32_t kEscapeObjectType = 31;  // 6 more bits follow
constexpr uint32_t kEscapeBase = 32;
constexpr uint32_t kExplicitFrequencyIndex = 15;  // a 24-bit frequency follows
constexpr uint32_t kSbrObjectType = 5;

constexpr uint32_t kFrequencies[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                                       24000, 22050, 16000, 12000, 11025, 8000};

// Object types whose GASpecificConfig starts with frameLengthFlag.
bool has_frame_length_flag(uint32_t object_type) {
  switch (object_type) {
    case 1:  // AAC main
    case 2:  // AAC LC
    case 3:  // AAC SSR
    case 4:  // AAC LTP
    case 6:  // AAC scalable
    case 7:  // TwinVQ
      return true;
    default:
      return false;
  }
}

// Reads a frequency index and, for index 15, its explicit frequency. Both are
// written together or not at all, so an index never pairs with a frequency it
// did not come with.
bool read_frequency(BoundedBitReader* r, AACSpecificConfig* config) {
  const uint32_t index = bounded_get_bits(r, 4);
  const uint32_t frequency =
      index == kExplicitFrequencyIndex ? bounded_get_bits(r, 24) : aac_sampling_frequency(index);
  if (r->overrun) return false;
  config->sampling_frequency_index = static_cast<uint8_t>(index);
  config->sampling_frequency = frequency;
  return true;
}

}  // namespace

uint32_t aac_sampling_frequency(uint32_t index) {
  // 12 to 14 have no entry (12 does not give 7350 Hz); 15 is explicit.
  return index < 12 ? kFrequencies[index] : 0;
}

// Each field is written as soon as it is read whole; the first field that
// does not fit in length bytes ends the decoding, leaving it and every field
// after it as the caller had them (sbr_present_flag is always written).
void parse_aac_specific_config(const uint8_t* data, uint32_t length, AACSpecificConfig* config) {
  config->sbr_present_flag = -1;

  BoundedBitReader r;
  bounded_init(&r, data, length);

  uint32_t object_type = bounded_get_bits(&r, 5);
  if (object_type == kEscapeObjectType) object_type = kEscapeBase + bounded_get_bits(&r, 6);
  if (r.overrun) return;
  config->audio_object_type = static_cast<uint8_t>(object_type);

  if (!read_frequency(&r, config)) return;

  const uint32_t channels = bounded_get_bits(&r, 4);
  if (r.overrun) return;
  config->channel_configuration = static_cast<uint8_t>(channels);

  if (object_type == kSbrObjectType) {
    config->sbr_present_flag = 1;
    if (!read_frequency(&r, config)) return;
    // The underlying type is read as 5 bits; 31 is no escape here.
    object_type = bounded_get_bits(&r, 5);
    if (r.overrun) return;
    config->audio_object_type = static_cast<uint8_t>(object_type);
  }

  if (!has_frame_length_flag(object_type)) return;
  const uint32_t frame_length_flag = bounded_get_bits(&r, 1);
  if (r.overrun) return;
  config->frame_length_flag = static_cast<uint8_t>(frame_length_flag);
}

}  // namespace flv
