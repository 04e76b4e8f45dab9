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

namespace {

constexpr uint32_t kPsObjectType = 29;
constexpr uint32_t kBsacObjectType = 22;
constexpr uint32_t kSyncExtension = 0x2B7;
constexpr uint32_t kPsSyncExtension = 0x548;
constexpr uint32_t kSyncExtensionBits = 11;
constexpr uint32_t kMinSyncExtensionBits = 16;  // sync word, object type and flag
constexpr uint32_t kMinPsExtensionBits = 12;    // sync word and flag

uint32_t read_object_type(BoundedBitReader* r) {
  const uint32_t type = bounded_get_bits(r, 5);
  return type == kEscapeObjectType ? kEscapeBase + bounded_get_bits(r, 6) : type;
}

uint32_t read_rate(BoundedBitReader* r) {
  const uint32_t index = bounded_get_bits(r, 4);
  return index == kExplicitFrequencyIndex ? bounded_get_bits(r, 24) : aac_sampling_frequency(index);
}

// Object types whose configuration is a GASpecificConfig.
bool is_general_audio(uint32_t type) {
  switch (type) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 6:
    case 7:
    case 17:
    case 19:
    case 20:
    case 21:
    case 22:
    case 23:
      return true;
    default:
      return false;
  }
}

// Error-resilient object types, whose config ends with epConfig.
bool is_error_resilient(uint32_t type) { return (type >= 17 && type <= 27) || type == 39; }

// Walks GASpecificConfig and epConfig; false where the walk cannot know
// what follows (a program config element, error protection, a short config).
bool skip_specific_config(BoundedBitReader* r, uint32_t type, uint32_t channel_config) {
  if (!is_general_audio(type) || channel_config == 0) return false;
  bounded_skip_bits(r, 1);                                    // frameLengthFlag
  if (bounded_get_bits(r, 1) != 0) bounded_skip_bits(r, 14);  // dependsOnCoreCoder, coreCoderDelay
  const uint32_t extension_flag = bounded_get_bits(r, 1);
  if (type == 6 || type == 20) bounded_skip_bits(r, 3);  // layerNr
  if (extension_flag != 0) {
    if (type == kBsacObjectType) bounded_skip_bits(r, 5 + 11);  // numOfSubFrame, layer_length
    if (type == 17 || type == 19 || type == 20 || type == 23) bounded_skip_bits(r, 3);
    bounded_skip_bits(r, 1);  // extensionFlag3
  }
  if (is_error_resilient(type) && bounded_get_bits(r, 2) >= 2) return false;  // epConfig 2, 3
  return !r->overrun;
}

// The sync extension after the core's config, on a copy of the cursor so
// that a cut extension leaves the answer as it was.
void read_sync_extension(BoundedBitReader at, AacOutput* out) {
  BoundedBitReader* r = &at;
  if (bounded_bits_left(r) < kMinSyncExtensionBits) return;
  if (bounded_get_bits(r, kSyncExtensionBits) != kSyncExtension) return;
  const uint32_t extension_type = read_object_type(r);
  if (extension_type != kSbrObjectType) return;
  if (bounded_get_bits(r, 1) == 0) return;  // sbrPresentFlag
  const uint32_t rate = read_rate(r);
  if (r->overrun) return;
  bool ps = false;
  if (bounded_bits_left(r) >= kMinPsExtensionBits &&
      bounded_get_bits(r, kSyncExtensionBits) == kPsSyncExtension) {
    ps = bounded_get_bits(r, 1) != 0;  // psPresentFlag
  }
  if (r->overrun) return;
  out->sbr = true;
  out->ps = ps;
  out->sample_rate = rate;
  out->signalling = AacSignalling::kBackwardCompatible;
}

}  // namespace

bool read_aac_output(const uint8_t* data, uint32_t length, AacOutput* out) {
  BoundedBitReader r;
  bounded_init(&r, data, length);
  AacOutput found{};
  uint32_t type = read_object_type(&r);
  found.core_rate = read_rate(&r);
  found.core_channels = bounded_get_bits(&r, 4);
  if (r.overrun) return false;
  found.sample_rate = found.core_rate;
  if (type == kSbrObjectType || type == kPsObjectType) {
    const uint32_t rate = read_rate(&r);
    const uint32_t core_type = read_object_type(&r);
    if (!r.overrun) {
      found.sbr = true;
      found.ps = type == kPsObjectType;
      found.sample_rate = rate;
      found.signalling = AacSignalling::kHierarchical;
      type = core_type;
    }
  }
  found.core_object_type = type;
  if (found.signalling == AacSignalling::kNone &&
      skip_specific_config(&r, type, found.core_channels)) {
    read_sync_extension(r, &found);
  }
  // Parametric stereo carries a mono core as stereo.
  found.channels = found.ps && found.core_channels == 1 ? 2 : found.core_channels;
  *out = found;
  return true;
}

void merge_aac_output(const uint8_t* data, uint32_t length, uint32_t* sample_rate,
                      uint32_t* channels) {
  // The leading fields one by one, so that a configuration cut inside them
  // still gives the fields it holds whole.
  constexpr uint8_t kNotRead = 0xFF;  // channelConfiguration has 4 bits
  AACSpecificConfig leading{};
  leading.sampling_frequency = *sample_rate;
  leading.channel_configuration = kNotRead;
  parse_aac_specific_config(data, length, &leading);
  *sample_rate = leading.sampling_frequency;
  if (leading.channel_configuration != kNotRead) *channels = leading.channel_configuration;
  AacOutput output{};
  if (!read_aac_output(data, length, &output)) return;
  *sample_rate = output.sample_rate;
  *channels = output.channels;
}

}  // namespace flv
