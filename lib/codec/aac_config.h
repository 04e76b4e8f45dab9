// AAC AudioSpecificConfig: get_aac_specific_config is declared in
// flv_parser.h.
#pragma once

#include <stdint.h>

namespace flv {

// Sampling frequency of a samplingFrequencyIndex; 0 for 12 to 15.
uint32_t aac_sampling_frequency(uint32_t index);

}  // namespace flv
