// Script-data (AMF0) metadata reader: takes stream properties and the
// keyframe index from script tags through a fixed key table.
#pragma once

#include <stdint.h>

#include "parser_record.h"

namespace flv {

// Deepest nesting of objects and arrays the reader follows; deeper values
// fail like other malformed data.
inline constexpr uint32_t kAmfMaxDepth = 64;

// The stream stands at the body's first byte; body_end is one past its last.
// FLV_OK, or FLV_ERR_CORRUPT_STREAM when the body does not start with a
// string name that can be read.
int32_t parse_script_tag(FLVParser* p, uint64_t body_end);

// Reads a 16-bit length and that many bytes into amf_name. The length (0 to
// 256) or -1.
int32_t read_amf_name(FLVParser* p);

// Reads one value with its marker under the name in amf_name. 0 or -1.
int32_t read_amf_value(FLVParser* p, uint64_t body_end, uint32_t depth);

}  // namespace flv
