#include "container/tag_unit.h"

#include <gtest/gtest.h>

#include <algorithm>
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

TEST(TagUnit, DecodesATagHeaderWithoutTheSizeFieldInFront) {
  const uint8_t header[11] = {
      0x08,              // TagType audio
      0x00, 0x01, 0x00,  // DataSize 256
      0x12, 0x34, 0x56,  // Timestamp low 24 bits
      0x7F,              // TimestampExtended
      0x00, 0x00, 0x00,  // StreamID
  };
  FLVTagHeader h{77, 0, 0, 0};
  flv::decode_tag_header(header, &h);
  EXPECT_EQ(h.prev_tag_size, 77u);  // not the header's
  EXPECT_EQ(h.tag_type, 8u);
  EXPECT_EQ(h.data_size, 256u);
  EXPECT_EQ(h.timestamp, 0x7F123456u);
  EXPECT_TRUE(flv::stream_id_zero(header));
  for (int i = 8; i < 11; ++i) {
    uint8_t other[11];
    std::copy(header, header + 11, other);
    other[i] = 1;
    EXPECT_FALSE(flv::stream_id_zero(other)) << "stream id byte " << i;
  }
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

TEST(TagUnit, SizeFieldAfterABodyConfirmsExactlyOrAtLeast) {
  struct Case {
    uint32_t field;
    uint32_t data_size;
    bool matches;  // header recovery's rule
    bool covers;   // the scan's rule
  };
  const Case cases[] = {
      {111, 100, true, true},              // the tag's own size: header plus body
      {110, 100, false, false},            // one short
      {112, 100, false, true},             // larger: the scan takes it
      {11, 0, true, true},                 // an empty body
      {0, 0, false, false},                // a writer that left the field 0
      {0x0100000A, 0xFFFFFF, true, true},  // the largest tag, no wrap
      {0xFFFFFFFF, 0xFFFFFF, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(flv::size_field_matches(c.field, c.data_size), c.matches) << c.field;
    EXPECT_EQ(flv::size_field_covers(c.field, c.data_size), c.covers) << c.field;
  }
  const uint8_t field[4] = {0x01, 0x02, 0x03, 0x04};
  EXPECT_EQ(flv::decode_size_field(field), 0x01020304u);
}

TEST(TagUnit, StepBackStaysAboveTheFloorAndNeedsATagHeader) {
  struct Case {
    uint64_t unit_pos;
    uint32_t tag_size;
    uint64_t floor;
    bool ok;
    uint64_t previous;
  };
  const Case cases[] = {
      {1000, 111, 0, true, 885},        // 1000 - 4 - 111
      {1000, 111, 885, true, 885},      // exactly at the floor
      {1000, 111, 886, false, 0},       // one byte below it
      {1000, 10, 0, false, 0},          // too small for a tag header
      {1000, 0, 0, false, 0},           // a writer that left the field 0
      {15, 11, 0, true, 0},             // the first tag of a stream without a header
      {14, 11, 0, false, 0},            // no room for the size field in front
      {1000, 0xFFFFFFFF, 0, false, 0},  // far beyond the stream's start
      {100, 11, 200, false, 0},         // a unit below the floor
  };
  for (const Case& c : cases) {
    uint64_t previous = 0;
    EXPECT_EQ(flv::previous_unit_pos(c.unit_pos, c.tag_size, c.floor, &previous), c.ok)
        << c.unit_pos << " " << c.tag_size << " " << c.floor;
    if (c.ok) {
      EXPECT_EQ(previous, c.previous) << c.unit_pos << " " << c.tag_size;
    }
  }
}

TEST(TagUnit, AUnitReachedBackwardsMustHaveTheMeasuredSize) {
  struct Case {
    const char* what;
    uint8_t type;
    uint32_t data_size;
    uint8_t stream_id_low;
    uint32_t tag_size;
    bool ok;
  };
  const Case cases[] = {
      {"video of the measured size", 9, 100, 0, 111, true},
      {"empty script tag", 18, 0, 0, 11, true},
      {"size one larger", 9, 100, 0, 112, false},
      {"type 10", 10, 100, 0, 111, false},
      {"stream id 1", 8, 100, 1, 111, false},
  };
  for (const Case& c : cases) {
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
        40,  // Timestamp 40
        0,   // TimestampExtended
        0,
        0,
        c.stream_id_low,
    };
    FLVTagHeader h{};
    EXPECT_EQ(flv::unit_has_tag_size(unit, c.tag_size, &h), c.ok) << c.what;
    EXPECT_EQ(h.data_size, c.data_size) << c.what;
    EXPECT_EQ(h.timestamp, 40u) << c.what;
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
