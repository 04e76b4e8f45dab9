// AAC AudioSpecificConfig, behind the exported get_aac_specific_config
// (api/entry_points.cpp).
#pragma once

#include <stdint.h>

#include "flv_parser.h"

namespace flv {

// Decodes the leading fields of an AudioSpecificConfig of length bytes,
// reading nothing beyond them. sbr_present_flag is always written; the other
// fields as they are read whole, the first one that does not fit ending the
// decoding (it and the fields after it keep the caller's values).
void parse_aac_specific_config(const uint8_t* data, uint32_t length, AACSpecificConfig* config);

// Sampling frequency of a samplingFrequencyIndex; 0 for 12 to 15.
uint32_t aac_sampling_frequency(uint32_t index);

// How a configuration tells that SBR (HE-AAC) or parametric stereo (HE-AAC
// v2) is used.
enum class AacSignalling : uint8_t {
  kNone,                // plain AAC, or SBR found only in the frames (implicit)
  kHierarchical,        // object type 5 (SBR) or 29 (PS) ahead of the core's
  kBackwardCompatible,  // the core's config, then the 0x2b7 sync extension
};

// The configuration as a player decodes it: SBR puts out twice the core's
// rate (the extension's rate), parametric stereo makes a mono core stereo.
struct AacOutput {
  uint32_t core_object_type;  // the AAC object type under SBR and PS
  uint32_t core_rate;
  uint32_t core_channels;  // channelConfiguration
  uint32_t sample_rate;    // what a decoder puts out
  uint32_t channels;
  bool sbr;
  bool ps;
  AacSignalling signalling;
};

// False when the configuration ends before its channelConfiguration. The
// extension signalling is read where the standard puts it: after the
// GASpecificConfig of the general audio object types (a program config
// element, channelConfiguration 0, is not walked: no backward-compatible
// signalling is looked for after it). An extension cut short counts as
// absent.
bool read_aac_output(const uint8_t* data, uint32_t length, AacOutput* out);

// The output rate and channels a configuration gives, as the track takes
// them from a sequence header: values the configuration does not reach keep
// the ones passed in. The one place the stream's AAC configurations are
// merged into a track's parameters.
void merge_aac_output(const uint8_t* data, uint32_t length, uint32_t* sample_rate,
                      uint32_t* channels);

}  // namespace flv
