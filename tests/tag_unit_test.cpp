/*
 * Checks the 15 bytes in front of a tag's body, the previous tag's size and the 11-byte tag
 * header, on three levels. decode_tag_unit only splits the fields, parse_tag_unit adds a verdict
 * on them, and read_tag_unit takes the bytes from a parser's stream. The verdicts differ: parsing
 * refuses a nonzero stream id and an empty body, while reading judges the type alone. Both fill
 * the header even when they refuse the unit.
 */
#include "container/tag_unit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "flv_parser.h"
#include "support/stream_record.h"

namespace {

using flv::FLVTagHeader;

TEST(TagUnit, DecodesEveryFieldWithTheExtendedByteAsTheHighByteOfTheTime) {
  const uint8_t unit[15] = {
      0x00, 0x00, 0x00, 0x0B,  // PreviousTagSize 11
      0x09,                    // TagType video
      0x00, 0x00, 0x2A,        // DataSize 42
      0x00, 0x01, 0xF4,        // Timestamp low 24 bits: 500
      0x01,                    // TimestampExtended: high byte
      0x00, 0x00, 0x00,        // StreamID
  };
  FLVTagHeader h{};
  flv::decode_tag_unit(unit, &h);
  EXPECT_EQ(h.prev_tag_size, 11u);
  EXPECT_EQ(h.tag_type, 9u);
  EXPECT_EQ(h.data_size, 42u);
  EXPECT_EQ(h.timestamp, 16777716u);  // 1 * 2^24 + 500
}

TEST(TagUnit, DecodesTheLargestValuesOfEachField) {
  const uint8_t unit[15] = {
      0xFF, 0xFF, 0xFF, 0xFE,  // PreviousTagSize
      0x12,                    // TagType script
      0xFF, 0xFF, 0xFF,        // DataSize 2^24 - 1
      0xAB, 0xCD, 0xEF,        // Timestamp low
      0x80,                    // TimestampExtended
      0x00, 0x00, 0x00,        // StreamID
  };
  FLVTagHeader h{};
  flv::decode_tag_unit(unit, &h);
  EXPECT_EQ(h.prev_tag_size, 0xFFFFFFFEu);
  EXPECT_EQ(h.tag_type, 18u);
  EXPECT_EQ(h.data_size, 0xFFFFFFu);
  // The extended byte sets the top bit, so the time must be held unsigned.
  EXPECT_EQ(h.timestamp, 0x80ABCDEFu);
}

struct ValidityCase {
  const char* what;
  uint8_t type;
  // Only the low 24 bits go into the unit.
  uint32_t data_size;
  uint8_t stream_id[3];
  int valid;
};

TEST(TagUnit, ParseJudgesTypeStreamIdAndDataSize) {
  // Each refused row breaks a single rule, so a failure points at that rule. 0x28 is 8 with bit
  // 0x20 set: the whole byte is compared, not its low bits.
  const ValidityCase cases[] = {
      {"audio", 8, 100, {0, 0, 0}, 1},
      {"video", 9, 1, {0, 0, 0}, 1},
      {"script", 18, 0xFFFFFF, {0, 0, 0}, 1},
      {"type 10", 10, 100, {0, 0, 0}, 0},
      {"type 0", 0, 100, {0, 0, 0}, 0},
      {"type 0x28 (audio with the filter bit)", 0x28, 100, {0, 0, 0}, 0},
      {"stream id 1", 9, 100, {0, 0, 1}, 0},
      {"stream id high byte", 9, 100, {1, 0, 0}, 0},
      {"data size 0", 9, 0, {0, 0, 0}, 0},
  };
  for (const ValidityCase& c : cases) {
    const uint8_t unit[15] = {
        0,
        0,
        0,
        0,  // PreviousTagSize
        c.type,
        static_cast<uint8_t>(c.data_size >> 16),
        static_cast<uint8_t>(c.data_size >> 8),
        static_cast<uint8_t>(c.data_size),
        0,
        0,
        7,  // Timestamp 7
        0,  // TimestampExtended
        c.stream_id[0],
        c.stream_id[1],
        c.stream_id[2],
    };
    // Starts at 99, so a field left unwritten shows, even where 0 is expected.
    FLVTagHeader h{99, 99, 99, 99};
    EXPECT_EQ(flv::parse_tag_unit(unit, &h), c.valid) << c.what;
    // The header is filled whatever the verdict.
    EXPECT_EQ(h.tag_type, c.type) << c.what;
    EXPECT_EQ(h.data_size, c.data_size) << c.what;
    EXPECT_EQ(h.timestamp, 7u) << c.what;
    EXPECT_EQ(h.prev_tag_size, 0u) << c.what;
  }
}

TEST(TagUnit, ReadAcceptsAnyValidTypeWhateverItsSizeAndStreamId) {
  struct Case {
    uint8_t type;
    uint8_t stream_id;
    // Must fit in one byte, as the unit below writes only the lowest.
    uint32_t data_size;
    int32_t result;
  };
  const Case cases[] = {
      {8, 0, 5, FLV_OK},
      {9, 3, 5, FLV_OK},   // the stream id is not tested here
      {18, 0, 0, FLV_OK},  // nor the data size
      {10, 0, 5, FLV_ERR_CORRUPT_STREAM},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes = {
        0,      0, 0,           0x20,  // PreviousTagSize 32
        c.type, 0, 0,           static_cast<uint8_t>(c.data_size),
        0,      0, 9,  // Timestamp 9
        2,             // TimestampExtended
        0,      0, c.stream_id,
        0xAA,  // first body byte
    };
    flvtest::StreamRecord f(bytes);
    FLVTagHeader h{};
    uint8_t scratch[flv::kTagUnitSize];
    EXPECT_EQ(flv::read_tag_unit(f.p(), &h, scratch), c.result) << int{c.type};
    // Filled also for an invalid type.
    EXPECT_EQ(h.prev_tag_size, 0x20u);
    EXPECT_EQ(h.tag_type, c.type);
    EXPECT_EQ(h.data_size, c.data_size);
    // 2 * 2^24 + 9.
    EXPECT_EQ(h.timestamp, 0x02000009u);
    // The unit is consumed even when its type is refused, and the body byte behind it is left
    // unread.
    EXPECT_EQ(f.pos(), 15u);
  }
}

TEST(TagUnit, ReadOfAShortUnitFails) {
  // Ten bytes, five short of a unit.
  flvtest::StreamRecord f({0, 0, 0, 0, 9, 0, 0, 5, 0, 0});
  FLVTagHeader h{};
  uint8_t scratch[flv::kTagUnitSize];
  EXPECT_EQ(flv::read_tag_unit(f.p(), &h, scratch), FLV_ERR_READ_FAILED);
}

}  // namespace
