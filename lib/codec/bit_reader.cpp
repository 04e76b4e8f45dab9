// The unchecked cursor (the exported one) trusts its owner to stay inside the
// data; the bounded reader checks every read against the length and is what
// the library uses.
#include "codec/bit_reader.h"

#include "flv_parser.h"

namespace flv {
namespace {

// Leading zeros after which a code is given up: its value would not fit
// 32 bits, and stopping bounds the walk over a run of zero bytes.
constexpr uint32_t kMaxLeadingZeros = 32;
constexpr uint32_t kOversizedCode = 0xFFFFFFFFu;

void advance_one_bit(BitReader* r) {
  if (r->bit_index == 7) {
    ++r->cur;
    r->bit_index = 0;
  } else {
    ++r->bit_index;
  }
}

// Bits left between the cursor and the end of its data; 64-bit because a
// length above 512 MiB holds more than 2^32 bits.
uint64_t bits_left(const BitReader* r) {
  const uint64_t consumed = static_cast<uint64_t>(r->cur - r->base) * 8u + r->bit_index;
  return static_cast<uint64_t>(r->length) * 8u - consumed;
}

// A read past the end leaves the cursor at the end, so every later read
// overruns as well.
void mark_overrun(BoundedBitReader* r) {
  r->overrun = true;
  r->bits.cur = r->bits.base + r->bits.length;
  r->bits.bit_index = 0;
}

// se(v) from ue(v) with k taken as signed 32-bit; the odd case is computed in
// 64 bits so that k = 2^31 - 1 does not overflow.
int32_t signed_from_ue(uint32_t code) {
  const int32_t k = static_cast<int32_t>(code);
  if ((code & 1u) != 0) return static_cast<int32_t>((static_cast<int64_t>(k) + 1) / 2);
  return -(k / 2);
}

}  // namespace

void bounded_init(BoundedBitReader* r, const uint8_t* data, uint32_t length) {
  r->bits.base = data;
  r->bits.length = length;
  r->bits.cur = data;
  r->bits.bit_index = 0;
  r->overrun = false;
}

uint32_t bounded_bits_left(const BoundedBitReader* r) {
  const uint64_t left = bits_left(&r->bits);
  return left > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(left);
}

uint32_t bounded_get_bits(BoundedBitReader* r, uint32_t count) {
  if (r->overrun) return 0;
  if (count > bits_left(&r->bits)) {
    mark_overrun(r);
    return 0;
  }
  return unchecked_get_bits(&r->bits, count);
}

void bounded_skip_bits(BoundedBitReader* r, uint32_t count) {
  if (r->overrun) return;
  if (count > bits_left(&r->bits)) {
    mark_overrun(r);
    return;
  }
  unchecked_skip_bits(&r->bits, count);
}

uint32_t bounded_ue(BoundedBitReader* r) {
  uint32_t zeros = 0;
  for (;;) {
    if (r->overrun) return 0;
    if (bits_left(&r->bits) == 0) {
      mark_overrun(r);
      return 0;
    }
    if (unchecked_get_bit(&r->bits) != 0) break;
    if (++zeros == kMaxLeadingZeros) return kOversizedCode;
  }
  const uint32_t suffix = bounded_get_bits(r, zeros);
  if (r->overrun) return 0;
  return suffix + ((1u << zeros) - 1u);
}

int32_t bounded_se(BoundedBitReader* r) { return signed_from_ue(bounded_ue(r)); }

void unchecked_skip_bits(BitReader* reader, uint32_t count) {
  const uint32_t t = reader->bit_index + count;  // 32-bit, as documented
  reader->cur += t / 8u;
  reader->bit_index = static_cast<uint8_t>(t % 8u);
}

uint32_t unchecked_get_bit(BitReader* reader) {
  const uint32_t bit = (static_cast<uint32_t>(*reader->cur) >> (7u - reader->bit_index)) & 1u;
  advance_one_bit(reader);
  return bit;
}

uint32_t unchecked_get_bits(BitReader* reader, uint32_t count) {
  uint32_t value = 0;
  // Unsigned arithmetic: beyond 32 bits only the last 32 read remain.
  for (uint32_t i = 0; i < count; ++i) value = (value << 1) | unchecked_get_bit(reader);
  return value;
}

// A code with 32 or more leading zeros consumes exactly 32 zero bits and
// yields 0xFFFFFFFF; nothing after them is read.
uint32_t unchecked_ue(BitReader* reader) {
  uint32_t zeros = 0;
  while (unchecked_get_bit(reader) == 0) {
    if (++zeros == kMaxLeadingZeros) return kOversizedCode;
  }
  return unchecked_get_bits(reader, zeros) + ((1u << zeros) - 1u);
}

int32_t unchecked_se(BitReader* reader) { return signed_from_ue(unchecked_ue(reader)); }

}  // namespace flv
