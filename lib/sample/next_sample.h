// The next-sample reader: flv_parser_get_file_next_sample and the
// continuation flv_parser_output_history_buffer are declared in flv_parser.h.
#pragma once

#include <stdint.h>

#include "parser_record.h"

namespace flv {

// Track number of a tag type by the track numbering rule, or -1.
int32_t track_from_tag_type(const FLVParser* p, uint32_t tag_type);

}  // namespace flv
