/*
 * Checks bit-level reading, most significant bit first, on small byte arrays with results worked
 * out by hand. The first tests drive the plain cursor functions and compare both the value and the
 * exact cursor position afterwards. One table of Exp-Golomb codes then serves both the plain and
 * the bounded reader, so the two must agree on values and on bits used. The remaining tests cover
 * what the bounded reader adds: a request beyond the data gives 0, uses up what is left and sets a
 * flag that stays set.
 */
#include "codec/bit_reader.h"

#include <gtest/gtest.h>

#include <vector>

#include "flv_parser.h"

namespace {

// `length` counts from `data`, not from the starting byte, so it stays the size of the whole array
// wherever the cursor begins.
BitReader cursor_on(const uint8_t* data, uint32_t length, uint32_t byte = 0, uint8_t bit = 0) {
  return BitReader{data, length, data + byte, bit};
}

// Measured from the base, so bits skipped before a read count too; callers compare with start_bit
// plus the width of the read.
uint32_t bits_consumed(const BitReader& r) {
  return static_cast<uint32_t>(r.cur - r.base) * 8u + r.bit_index;
}

TEST(BitReader, GetBitAtIndexSevenMovesToTheNextByte) {
  const uint8_t data[] = {0x01, 0x80};
  BitReader r = cursor_on(data, sizeof data, 0, 7);
  EXPECT_EQ(get_bit(&r), 1u);
  EXPECT_EQ(r.cur, data + 1);
  EXPECT_EQ(r.bit_index, 0);
  EXPECT_EQ(get_bit(&r), 1u);
  EXPECT_EQ(get_bit(&r), 0u);
}

TEST(BitReader, SkipBits) {
  struct Case {
    uint32_t start_bit;
    uint32_t count;
    uint32_t bytes_moved;
    uint8_t end_bit;
  };
  // Start and count add up to the end position: 6 + 13 = 19 bits, which is 2 whole bytes and bit
  // 3.
  const Case cases[] = {
      {0, 0, 0, 0}, {5, 0, 0, 5}, {6, 13, 2, 3}, {0, 8, 1, 0}, {7, 1, 1, 0}, {3, 64, 8, 3},
  };
  const uint8_t data[16] = {};
  for (const Case& c : cases) {
    BitReader r = cursor_on(data, sizeof data, 0, static_cast<uint8_t>(c.start_bit));
    skip_bits(&r, c.count);
    EXPECT_EQ(r.cur, data + c.bytes_moved) << "from " << c.start_bit << " by " << c.count;
    EXPECT_EQ(r.bit_index, c.end_bit) << "from " << c.start_bit << " by " << c.count;
    // A skip may move only the cursor and bit index; positions are measured from the base, so it
    // has to stay put.
    EXPECT_EQ(r.base, data);
    EXPECT_EQ(r.length, sizeof data);
  }
}

TEST(BitReader, GetBits) {
  const uint8_t data[] = {0xA5, 0x3C, 0xFF, 0x00, 0x12, 0x34, 0x56, 0x78, 0x9A};
  struct Case {
    uint32_t start_bit;
    uint32_t count;
    uint32_t value;
  };
  // The last row drops the top three bits of 0xA5 (101), leaving 00101, so the 29-bit value starts
  // with 0x05.
  const Case cases[] = {
      {0, 0, 0},           {0, 1, 1},
      {0, 4, 0xA},         {4, 8, 0x53},  // across a byte boundary
      {0, 16, 0xA53C},     {32, 32, 0x12345678},
      {0, 40, 0x3CFF0012},  // above 32 bits only the last 32 remain
      {3, 29, 0x053CFF00},
  };
  for (const Case& c : cases) {
    BitReader r = cursor_on(data, sizeof data);
    // Start offsets here go up to 32, beyond what a bit index can hold, so the cursor is moved by
    // skipping.
    skip_bits(&r, c.start_bit);
    EXPECT_EQ(get_bits(&r, c.count), c.value) << "at " << c.start_bit << " count " << c.count;
    EXPECT_EQ(bits_consumed(r), c.start_bit + c.count);
  }
}

TEST(BitReader, GetBitsZeroDoesNotTouchTheCursor) {
  const uint8_t data[] = {0xFF};
  BitReader r = cursor_on(data, sizeof data, 0, 5);
  EXPECT_EQ(get_bits(&r, 0), 0u);
  EXPECT_EQ(r.cur, data);
  EXPECT_EQ(r.bit_index, 5);
}

// One code and its two readings: `se` is the signed mapping of the same `ue` (odd k gives (k + 1)
// / 2, even k gives -k / 2). `consumed` leaves out the `start_bit` bits. For the row starting at
// bit 2, four zeros, a 1 and the suffix 1111 give 15 + 15 = 30, hence -15, in 9 bits.
struct GolombCase {
  std::vector<uint8_t> bytes;
  uint32_t start_bit;
  uint32_t ue;
  int32_t se;
  uint32_t consumed;
};

const GolombCase kGolombCases[] = {
    {{0x80}, 0, 0, 0, 1},            // 1
    {{0x40}, 0, 1, 1, 3},            // 010
    {{0x60}, 0, 2, -1, 3},           // 011
    {{0x20}, 0, 3, 2, 5},            // 00100
    {{0x28}, 0, 4, -2, 5},           // 00101
    {{0x01, 0x00}, 0, 127, 64, 15},  // 7 zeros, 1, 0000000
    {{0x03, 0xE0}, 2, 30, -15, 9},   // after 2 bits: 0000 1 1111
    // 31 zeros, 1, 31 zeros: ue 2^31 - 1, whose se needs 2^31 / 2 without
    // overflowing 32-bit signed arithmetic.
    {{0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}, 0, 0x7FFFFFFFu, 0x40000000, 63},
    // 31 zeros, 1, 31 ones: the largest code that fits.
    {{0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFE}, 0, 0xFFFFFFFEu, 1, 63},  // k as signed is -2
    // 32 zeros: given up after exactly the 32 zeros; k as signed is -1.
    {{0x00, 0x00, 0x00, 0x00, 0x80}, 0, 0xFFFFFFFFu, 0, 32},
};

TEST(BitReader, ExpGolomb) {
  for (const GolombCase& c : kGolombCases) {
    const uint32_t size = static_cast<uint32_t>(c.bytes.size());
    BitReader r = cursor_on(c.bytes.data(), size);
    skip_bits(&r, c.start_bit);
    EXPECT_EQ(exp_golomb_ue(&r), c.ue) << "case ue " << c.ue;
    EXPECT_EQ(bits_consumed(r), c.start_bit + c.consumed) << "case ue " << c.ue;

    // Decoding moves the cursor, so the signed reading needs its own one at the same start.
    BitReader s = cursor_on(c.bytes.data(), size);
    skip_bits(&s, c.start_bit);
    EXPECT_EQ(exp_golomb_se(&s), c.se) << "case ue " << c.ue;
    EXPECT_EQ(bits_consumed(s), c.start_bit + c.consumed) << "case ue " << c.ue;
  }
}

TEST(BoundedBitReader, ReadsPastTheEndYieldZeroAndStickOverrun) {
  const uint8_t data[] = {0xFF, 0xFF};
  flv::BoundedBitReader r;
  flv::bounded_init(&r, data, sizeof data);
  EXPECT_EQ(flv::bounded_bits_left(&r), 16u);
  EXPECT_EQ(flv::bounded_get_bits(&r, 12), 0xFFFu);
  EXPECT_FALSE(r.overrun);
  EXPECT_EQ(flv::bounded_get_bits(&r, 5), 0u);  // only 4 bits remain
  EXPECT_TRUE(r.overrun);
  // The failed 5-bit read also gives up the 4 bits that were left, so the 1-bit read below fails
  // although it would have fitted before.
  EXPECT_EQ(flv::bounded_bits_left(&r), 0u);
  EXPECT_EQ(flv::bounded_get_bits(&r, 1), 0u);
  EXPECT_EQ(flv::bounded_ue(&r), 0u);
  EXPECT_TRUE(r.overrun);
}

TEST(BoundedBitReader, ReadsExactlyToTheEndWithoutOverrun) {
  const uint8_t data[] = {0xA5};
  flv::BoundedBitReader r;
  flv::bounded_init(&r, data, sizeof data);
  flv::bounded_skip_bits(&r, 3);
  EXPECT_EQ(flv::bounded_get_bits(&r, 5), 0x05u);
  EXPECT_FALSE(r.overrun);
  EXPECT_EQ(flv::bounded_bits_left(&r), 0u);
  // A skip of zero bits at the very end is still within the data; the next single bit is not.
  flv::bounded_skip_bits(&r, 0);
  EXPECT_FALSE(r.overrun);
  flv::bounded_skip_bits(&r, 1);
  EXPECT_TRUE(r.overrun);
}

TEST(BoundedBitReader, SkipPastTheEndOverruns) {
  const uint8_t data[] = {0x00, 0x00};
  flv::BoundedBitReader r;
  flv::bounded_init(&r, data, sizeof data);
  flv::bounded_skip_bits(&r, 0xFFFFFFF0u);  // would wrap a 32-bit bit position
  EXPECT_TRUE(r.overrun);
  EXPECT_EQ(flv::bounded_bits_left(&r), 0u);
}

TEST(BoundedBitReader, GolombCodesMatchTheUncheckedReader) {
  for (const GolombCase& c : kGolombCases) {
    flv::BoundedBitReader r;
    flv::bounded_init(&r, c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
    flv::bounded_skip_bits(&r, c.start_bit);
    EXPECT_EQ(flv::bounded_ue(&r), c.ue);
    // Holds for the row of 32 zeros too: it stops at the prefix limit with 8 of its 40 bits
    // unread, not at the end of the data.
    EXPECT_FALSE(r.overrun);
    EXPECT_EQ(bits_consumed(r.bits), c.start_bit + c.consumed);

    flv::bounded_init(&r, c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
    flv::bounded_skip_bits(&r, c.start_bit);
    EXPECT_EQ(flv::bounded_se(&r), c.se);
  }
}

// Regression: a ue code with no 1 bit before the end must not scan past it.
TEST(BoundedBitReader, UeOverZerosStopsAtTheEnd) {
  // At most 24 zeros, fewer than the 32 at which the prefix scan gives up, so only the end of the
  // data can stop it.
  for (uint32_t size = 0; size <= 3; ++size) {
    std::vector<uint8_t> zeros(size, 0x00);
    flv::BoundedBitReader r;
    flv::bounded_init(&r, size == 0 ? nullptr : zeros.data(), size);
    EXPECT_EQ(flv::bounded_ue(&r), 0u) << size;
    // 0 is also the value of a valid one-bit code, so the flag alone tells the two apart.
    EXPECT_TRUE(r.overrun) << size;
    EXPECT_EQ(flv::bounded_bits_left(&r), 0u);
  }
}

// Regression: a ue whose suffix is cut off yields 0, not a partial value.
TEST(BoundedBitReader, UeWithTruncatedSuffixOverruns) {
  const uint8_t data[] = {0x01};  // 7 zeros, 1, suffix of 7 bits missing
  flv::BoundedBitReader r;
  flv::bounded_init(&r, data, sizeof data);
  // Taking the missing suffix as zeros would give 127, the value the table has for 0x01 0x00.
  EXPECT_EQ(flv::bounded_ue(&r), 0u);
  EXPECT_TRUE(r.overrun);
}

}  // namespace
