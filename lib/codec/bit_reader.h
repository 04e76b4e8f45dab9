// Most-significant-bit-first cursor and Exp-Golomb codes. The exported
// operations (declared in flv_parser.h) never check the cursor's length; the
// bounded reader below is what the library's own readers use.
#pragma once

#include <stdint.h>

#include "flv_parser.h"

namespace flv {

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
// exp_golomb_ue does.
uint32_t bounded_ue(BoundedBitReader* r);
int32_t bounded_se(BoundedBitReader* r);

}  // namespace flv
