// The NAL unit arrays of HEVC and VVC records: the walk in both layouts, and
// the all-or-nothing start-code form with its needed size.
#include "codec/nal_unit_arrays.h"

#include <gtest/gtest.h>

#include "support/codec_bytes.h"

using flvtest::Bytes;
using flvtest::concat;

namespace {

using flv::NalArrayLayout;
using flv::NalArrayStep;

// In HEVC the type is the six bits above the lowest bit of the first byte: 0x40 >> 1 is 32, 0x42
// >> 1 is 33 and 0x4E >> 1 is 39.
const Bytes kHevcVps = {0x40, 0x01, 0x0C};        // type 32
const Bytes kHevcSps = {0x42, 0x01, 0x01, 0x60};  // type 33
const Bytes kHevcSei = {0x4E, 0x01, 0x05};        // type 39
// In VVC the type is the upper five bits of the second byte: 0x69 >> 3 is 13 and 0x79 >> 3 is 15.
// Read the HEVC way, from the first byte, both would give 0.
const Bytes kVvcDci = {0x00, 0x69, 0xAA};         // type 13
const Bytes kVvcSps = {0x00, 0x79, 0xBB, 0xCC};   // type 15

// units and array_types run in parallel, one entry for each kUnit step; last holds the step that
// stopped the walk.
struct Walked {
  std::vector<Bytes> units;
  std::vector<uint32_t> array_types;
  NalArrayStep last;
  uint32_t end_pos = 0;
};

// Units are copied out as Bytes because exact, whose bytes the view covers, is gone once walk
// returns.
Walked walk(NalArrayLayout layout, const Bytes& arrays) {
  flvtest::ExactBytes exact(arrays);
  flv::NalArrayReader r = flv::nal_array_reader(layout, flv::make_view(exact.data(), exact.size()));
  Walked w;
  flv::NalArrayUnit unit{};
  // More turns than any case has units: a walk that does not end fails.
  for (int i = 0; i < 64; ++i) {
    w.last = flv::next_nal_array_unit(&r, &unit);
    if (w.last != NalArrayStep::kUnit) break;
    w.units.push_back(flvtest::bytes_of(unit.data, unit.size));
    w.array_types.push_back(unit.array_type);
  }
  // Taken before the extra call below, so this is the position where the walk first stopped.
  w.end_pos = r.record.pos;
  EXPECT_EQ(flv::next_nal_array_unit(&r, &unit), w.last) << "the end is sticky";
  return w;
}

TEST(NalUnitArrays, WalkInBothLayouts) {
  struct Case {
    const char* name;
    NalArrayLayout layout;
    Bytes arrays;  // numOfArrays on
    // An empty array leaves no entry here, but a unit of length 0 does: the case with arrays of
    // types 32, 33 and 34 expects one empty unit, of type 33.
    std::vector<Bytes> units;
    std::vector<uint32_t> array_types;
  } cases[] = {
      {"HEVC: two arrays, one with two units",
       NalArrayLayout::kHevc,
       concat({{2},
               {0xA0, 0, 1, 0, 3},
               kHevcVps,  // completeness + type 32, one unit
               {0x21, 0, 2, 0, 4},
               kHevcSps,
               {0, 4},
               kHevcSps}),  // type 33, two units
       {kHevcVps, kHevcSps, kHevcSps},
       {32, 33, 33}},
      {"HEVC: empty arrays and an empty unit",
       NalArrayLayout::kHevc,
       concat({{3}, {0x20, 0, 0}, {0x21, 0, 1, 0, 0}, {0x22, 0, 0}}),
       {{}},
       {33}},
      {"HEVC: no arrays", NalArrayLayout::kHevc, {0}, {}, {}},
      {"HEVC: the type is the low six bits",
       NalArrayLayout::kHevc,
       concat({{1}, {0xE7, 0, 1, 0, 3}, kHevcSei}),
       {kHevcSei},
       {39}},
      {"VVC: DCI has no count, SPS has",
       NalArrayLayout::kVvc,
       concat({{2}, {0x8D, 0, 3}, kVvcDci, {0x0F, 0, 1, 0, 4}, kVvcSps}),
       {kVvcDci, kVvcSps},
       {13, 15}},
      {"VVC: OPI has no count",
       NalArrayLayout::kVvc,
       concat({{1}, {0x0C, 0, 3}, kVvcDci}),
       {kVvcDci},
       {12}},
      {"VVC: the type is the low five bits",
       NalArrayLayout::kVvc,
       concat({{1}, {0xEF, 0, 1, 0, 4}, kVvcSps}),
       {kVvcSps},
       {15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counts inside the arrays must end the walk, not the end of the view. In the first case
    // the arrays take 24 bytes of a 26-byte view, and end_pos has to be 24.
    const Bytes with_tail = concat({c.arrays, {0xFF, 0xFF}});  // bytes past the arrays
    const Walked w = walk(c.layout, with_tail);
    EXPECT_EQ(w.last, NalArrayStep::kEnd);
    EXPECT_EQ(w.units, c.units);
    EXPECT_EQ(w.array_types, c.array_types);
    EXPECT_EQ(w.end_pos, c.arrays.size()) << "the arrays end where their last unit does";
  }
}

TEST(NalUnitArrays, EveryCutOfTheArraysIsTruncated) {
  struct Case {
    NalArrayLayout layout;
    Bytes arrays;
  } cases[] = {
      {NalArrayLayout::kHevc,
       concat({{2}, {0x20, 0, 1, 0, 3}, kHevcVps, {0x21, 0, 1, 0, 4}, kHevcSps})},
      {NalArrayLayout::kVvc, concat({{2}, {0x0D, 0, 3}, kVvcDci, {0x0F, 0, 1, 0, 4}, kVvcSps})},
  };
  for (const Case& c : cases) {
    // The full length is left out because it is a good record. At n = 0 even the array count is
    // missing, which must read as truncated and not as a record with no arrays.
    for (size_t n = 0; n < c.arrays.size(); ++n) {
      SCOPED_TRACE(n);
      const Walked w = walk(c.layout, Bytes(c.arrays.begin(), c.arrays.begin() + n));
      EXPECT_EQ(w.last, NalArrayStep::kTruncated);
      EXPECT_LE(w.end_pos, n);
    }
  }
}

TEST(NalUnitArrays, HeaderTypeOfEachLayout) {
  // array_type is 0 in both units, so the expected 33 and 15 can only come from the header bytes.
  const flv::NalArrayUnit hevc{kHevcSps.data(), 4, 0};
  const flv::NalArrayUnit vvc{kVvcSps.data(), 4, 0};
  // The pointer has four bytes behind it but the size says one, so the size must decide. The array
  // type of 33 must not be used in place of the missing header.
  const flv::NalArrayUnit short_unit{kHevcSps.data(), 1, 33};
  EXPECT_EQ(flv::nal_unit_type(NalArrayLayout::kHevc, hevc), 33u);
  EXPECT_EQ(flv::nal_unit_type(NalArrayLayout::kVvc, vvc), 15u);
  EXPECT_EQ(flv::nal_unit_type(NalArrayLayout::kHevc, short_unit), flv::kNoNalType);
  EXPECT_EQ(flv::nal_unit_type(NalArrayLayout::kVvc, short_unit), flv::kNoNalType);
}

TEST(NalUnitArrays, StartCodeFormIsAllOrNothing) {
  using R = flv::AnnexBResult;
  const Bytes header_only = {0x40, 0x01};
  // Of the five units two must drop out: the one-byte unit, though its array has a wanted type,
  // and the SEI, whose array type is 39 (0x27).
  const Bytes arrays = concat({{3},
                               {0x20, 0, 2, 0, 3},
                               kHevcVps,
                               {0, 1},
                               {0x40},  // a cut-off header
                               {0x27, 0, 1, 0, 3},
                               kHevcSei,
                               {0x21, 0, 2, 0, 2},
                               header_only,
                               {0, 4},
                               kHevcSps});
  const uint64_t sets = flv::nal_type_bit(32) | flv::nal_type_bit(33);
  // Each unit kept gains a four-byte start code: 4 + 3, 4 + 2 and 4 + 4 make 21 bytes.
  const Bytes want =
      concat({{0, 0, 0, 1}, kHevcVps, {0, 0, 0, 1}, header_only, {0, 0, 0, 1}, kHevcSps});
  struct Case {
    const char* name;
    uint32_t capacity;
    R result;
    // The needed size is expected whether or not the units fit, so a caller can learn it with
    // capacity 0.
    uint32_t size;
  } cases[] = {
      {"room to spare", 64, R::kTaken, static_cast<uint32_t>(want.size())},
      {"exactly enough", static_cast<uint32_t>(want.size()), R::kTaken,
       static_cast<uint32_t>(want.size())},
      {"one byte short", static_cast<uint32_t>(want.size() - 1), R::kTooSmall,
       static_cast<uint32_t>(want.size())},
      {"none", 0, R::kTooSmall, static_cast<uint32_t>(want.size())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    flvtest::ExactBytes exact(arrays);
    // The 8 bytes past the capacity show an overrun, and keep out[size] inside the vector when the
    // capacity is exactly 21.
    Bytes out(c.capacity + 8, 0xEE);
    uint32_t size = 0xDEAD;
    const R result = flv::write_annex_b_units(
        flv::nal_array_reader(NalArrayLayout::kHevc, flv::make_view(exact.data(), exact.size())),
        sets, out.data(), c.capacity, &size);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(size, c.size);
    if (result == R::kTaken) {
      EXPECT_EQ(Bytes(out.begin(), out.begin() + size), want);
      EXPECT_EQ(out[size], 0xEE);
    } else {
      EXPECT_EQ(out, Bytes(c.capacity + 8, 0xEE)) << "nothing written";
    }
  }

  // A unit cut short after those that fit spoils the whole record.
  flvtest::ExactBytes exact(Bytes(arrays.begin(), arrays.end() - 1));
  // 64 bytes are more than enough, so the missing last byte is the one reason left to refuse. The
  // first two wanted units are whole, yet they must not be written.
  Bytes out(64, 0xEE);
  uint32_t size = 0xDEAD;
  EXPECT_EQ(
      flv::write_annex_b_units(
          flv::nal_array_reader(NalArrayLayout::kHevc, flv::make_view(exact.data(), exact.size())),
          sets, out.data(), 64, &size),
      R::kTruncated);
  // Unlike kTooSmall, a truncated record gives no size: the marker stays.
  EXPECT_EQ(size, 0xDEADu);
  EXPECT_EQ(out, Bytes(64, 0xEE));
}

}  // namespace
