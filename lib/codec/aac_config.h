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

}  // namespace flv
