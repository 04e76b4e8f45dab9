// Most-significant-bit-first cursor and Exp-Golomb codes. The unchecked
// operations, behind the exported skip_bits, get_bit, get_bits, exp_golomb_ue
// and exp_golomb_se (api/entry_points.cpp), never check the cursor's length;
// the bounded reader below is what the library's own readers use.
#pragma once

#include <stdint.h>

#include "flv_parser.h"

namespace flv {

// The cursor's owner keeps it inside the data.
void unchecked_skip_bits(BitReader* reader, uint32_t count);
uint32_t unchecked_get_bit(BitReader* reader);
// Beyond 32 bits only the last 32 read remain.
uint32_t unchecked_get_bits(BitReader* reader, uint32_t count);
// A code with 32 or more leading zeros consumes exactly 32 zero bits and
// yields 0xFFFFFFFF.
uint32_t unchecked_ue(BitReader* reader);
int32_t unchecked_se(BitReader* reader);

// A cursor that refuses to read past its length: every read past the end
// yields 0 and sets the sticky overrun flag, which callers test after a group
// of fields.
struct BoundedBitReader {
  BitReader bits;
  bool overrun;
};

void bounded_init(BoundedBitReader* r, const uint8_t* data, uint32_t length);
uint32_t bounded_bits_left(const BoundedBitReader* r);
uint32_t bounded_get_bits(BoundedBitReader* r, uint32_t count);
void bounded_skip_bits(BoundedBitReader* r, uint32_t count);
// ue(v); 0 with overrun when the data ends before the code does. A code
// with 32 leading zeros yields 0xFFFFFFFF after those 32 bits, as
// unchecked_ue does.
uint32_t bounded_ue(BoundedBitReader* r);
int32_t bounded_se(BoundedBitReader* r);

}  // namespace flv
