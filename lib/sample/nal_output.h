// H.264 output: start codes with in-band parameter sets, or the stream's own
// NAL length fields. flv_parser_output_NAL_unit is declared in flv_parser.h.
#pragma once

#include <stdint.h>

#include "parser_record.h"

namespace flv {

inline constexpr uint32_t kNalOutputSlack = 1024;     // room for start codes
inline constexpr uint32_t kPendingGrowStep = 524288;  // pending buffer growth

// Reads an AVCDecoderConfigurationRecord at the current position into
// param_sets. 0, or the code of a failing block read.
int32_t parse_param_sets(FLVParser* p);

}  // namespace flv
