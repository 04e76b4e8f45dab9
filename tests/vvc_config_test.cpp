// The VVC configuration record: its fixed fields and profile record, its
// arrays and their start-code form. No encoder here writes VVC, so the
// records are handmade, field by field.
#include "codec/vvc_config.h"

#include <gtest/gtest.h>

#include <optional>

#include "support/codec_bytes.h"

using flvtest::Bytes;
using flvtest::concat;
using flvtest::ExactBytes;

namespace {

// The profile part of a record as a test describes it. The defaults give a valid 10-bit 4:2:0
// record with one sub-layer. Values are written unchecked, so a test can also build a damaged
// record, as with constraint_bytes 0.
struct Ptl {
  uint32_t ols_idx = 0;
  uint32_t num_sublayers = 1;
  uint32_t chroma = 1;
  uint32_t depth_minus8 = 2;
  uint32_t constraint_bytes = 1;
  uint32_t profile = 1;  // Main 10
  uint32_t tier = 0;
  uint32_t level = 83;                   // 5.1
  std::vector<uint8_t> sublayer_levels;  // for sub-layers num_sublayers - 2 down to 0; 0: absent
  std::vector<uint32_t> sub_profiles;
  uint32_t width = 1918;
  uint32_t height = 1078;
};

// The type is written into the array header independently of the units' own NAL headers, so a test
// has to keep the two in step.
struct Array {
  uint8_t type;
  std::vector<Bytes> units;
};

// A VVC NAL unit of the type: layer 0, temporal id 0.
Bytes nal(uint8_t type, Bytes body) {
  // The second byte holds the type in its top five bits and the temporal id plus one below: type
  // 15 gives 0x79.
  return concat({{0x00, static_cast<uint8_t>(type << 3 | 1)}, body});
}

// Builds the whole record in its stored order. Without a ptl the profile part is left out
// completely and the array count follows the first byte directly.
Bytes vvc_record(const std::optional<Ptl>& ptl, const std::vector<Array>& arrays,
                 uint32_t length_size = 4) {
  // The top five bits are reserved ones, followed by the length size minus one and the profile
  // flag. A length size of 4 with a profile gives 0xFF, and 2 gives 0xFB.
  Bytes r = {static_cast<uint8_t>(0xF8 | (length_size - 1) << 1 | (ptl ? 1 : 0))};
  if (ptl) {
    // Packs 9, 3, 2 and 2 bits. The layered case has 300, 4, 0 and 3, which make 0x9643.
    flvtest::put_u16(r, ptl->ols_idx << 7 | ptl->num_sublayers << 4 | 0 << 2 | ptl->chroma);
    flvtest::put_u8(r, ptl->depth_minus8 << 5 | 0x1F);
    // VvcPTLRecord
    flvtest::put_u8(r, ptl->constraint_bytes);
    flvtest::put_u8(r, ptl->profile << 1 | ptl->tier);
    flvtest::put_u8(r, ptl->level);
    for (uint32_t i = 0; i < ptl->constraint_bytes; ++i) flvtest::put_u8(r, 0xC5);
    // The flag byte exists just for more than one sub-layer. Its bits run from the top down in
    // list order, and a level of 0 clears its bit and writes no byte: {96, 0, 80} gives 0xA0, 96,
    // 80.
    if (ptl->num_sublayers > 1) {
      uint32_t flags = 0;
      for (size_t i = 0; i < ptl->sublayer_levels.size(); ++i) {
        if (ptl->sublayer_levels[i] != 0) flags |= 0x80u >> i;
      }
      flvtest::put_u8(r, flags);
      for (uint8_t level : ptl->sublayer_levels) {
        if (level != 0) flvtest::put_u8(r, level);
      }
    }
    flvtest::put_u8(r, static_cast<uint32_t>(ptl->sub_profiles.size()));
    for (uint32_t p : ptl->sub_profiles) flvtest::put_u32(r, p);
    flvtest::put_u16(r, ptl->width);
    flvtest::put_u16(r, ptl->height);
    flvtest::put_u16(r, 25 * 256);  // avg_frame_rate
  }
  flvtest::put_u8(r, static_cast<uint32_t>(arrays.size()));
  for (const Array& a : arrays) {
    flvtest::put_u8(r, 0x80u | a.type);
    // OPI and DCI arrays have no unit count, as each holds a single unit. A count here would be
    // taken for the unit's length; two units in such an array would make a malformed record.
    const bool one_unit = a.type == flv::kVvcOpiType || a.type == flv::kVvcDciType;
    if (!one_unit) flvtest::put_u16(r, static_cast<uint32_t>(a.units.size()));
    for (const Bytes& u : a.units) {
      // Lengths inside the record take two bytes whatever length_size says; that field describes
      // the samples of the stream.
      flvtest::put_u16(r, static_cast<uint32_t>(u.size()));
      r.insert(r.end(), u.begin(), u.end());
    }
  }
  return r;
}

// The payloads differ from unit to unit, so a unit that is missing, swapped or cut shows up when
// the output is compared.
const Bytes kOpi = nal(12, {0x11});
const Bytes kDci = nal(13, {0x22, 0x23});
const Bytes kVps = nal(14, {0x33});
const Bytes kSps = nal(15, {0x44, 0x45, 0x46});
const Bytes kPps = nal(16, {0x55});
const Bytes kPrefixAps = nal(17, {0x66});
const Bytes kSuffixAps = nal(18, {0x77});
const Bytes kPrefixSei = nal(23, {0x88});
const Bytes kSuffixSei = nal(24, {0x99});

// The expected output form: a four-byte start code before every unit, and nothing for an empty
// list.
Bytes start_codes(const std::vector<Bytes>& units) {
  Bytes out;
  for (const Bytes& u : units) out = concat({out, {0, 0, 0, 1}, u});
  return out;
}

TEST(VvcConfig, RecordFieldsAndParameterSets) {
  Ptl plain;
  Ptl layered;
  layered.ols_idx = 300;
  layered.num_sublayers = 4;
  layered.chroma = 3;
  layered.depth_minus8 = 4;
  layered.constraint_bytes = 9;
  layered.profile = 33;
  layered.tier = 1;
  layered.level = 102;
  layered.sublayer_levels = {96, 0, 80};  // sub-layers 2, 1, 0
  layered.sub_profiles = {0x01020304, 0x05060708};
  layered.width = 7680;
  layered.height = 4320;
  Ptl no_sublayers = plain;
  no_sublayers.num_sublayers = 0;

  // The suffix SEI and suffix APS are in the record but missing from in_band, since they must not
  // be handed out. The two equal SPS must both be counted and both appear.
  const std::vector<Array> every_kind = {
      {12, {kOpi}},       {13, {kDci}},       {14, {kVps}},       {15, {kSps, kSps}}, {16, {kPps}},
      {17, {kPrefixAps}}, {23, {kPrefixSei}}, {24, {kSuffixSei}}, {18, {kSuffixAps}}};
  struct Case {
    const char* name;
    std::optional<Ptl> ptl;
    std::vector<Array> arrays;
    uint32_t length_size;
    std::vector<Bytes> in_band;  // with the prefix SEI
    uint32_t sps_count;
  } cases[] = {
      {"every kind of unit",
       plain,
       every_kind,
       4,
       {kOpi, kDci, kVps, kSps, kSps, kPps, kPrefixAps, kPrefixSei},
       2},
      {"sub-layers, sub-profiles, long constraints",
       layered,
       {{15, {kSps}}, {16, {kPps}}},
       2,
       {kSps, kPps},
       1},
      {"no sub-layers", no_sublayers, {{15, {kSps}}}, 1, {kSps}, 1},
      {"no profile record",
       std::nullopt,
       {{14, {kVps}}, {15, {kSps}}, {16, {kPps}}},
       4,
       {kVps, kSps, kPps},
       1},
      {"no arrays", plain, {}, 4, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes record = vvc_record(c.ptl, c.arrays, c.length_size);
    // One byte after the record lets record_size show where the record ends, not how much input
    // was given.
    const Bytes with_tail = concat({record, {0xAB}});
    ExactBytes exact(with_tail);
    flv::VvcConfig config{};
    ASSERT_TRUE(flv::read_vvc_config(exact.data(), exact.size(), &config));
    EXPECT_EQ(config.record_size, record.size());
    EXPECT_EQ(config.nal_length_size, c.length_size);
    EXPECT_EQ(config.ptl_present, c.ptl.has_value());
    EXPECT_EQ(config.array_count, c.arrays.size());
    EXPECT_EQ(config.sps_count, c.sps_count);
    if (c.ptl) {
      EXPECT_EQ(config.ols_idx, c.ptl->ols_idx);
      EXPECT_EQ(config.num_sublayers, c.ptl->num_sublayers);
      EXPECT_EQ(config.chroma_format_idc, c.ptl->chroma);
      EXPECT_EQ(config.bit_depth, c.ptl->depth_minus8 + 8);
      EXPECT_EQ(config.profile_idc, c.ptl->profile);
      EXPECT_EQ(config.tier_flag, c.ptl->tier);
      EXPECT_EQ(config.level_idc, c.ptl->level);
      EXPECT_EQ(config.max_picture_width, c.ptl->width);
      EXPECT_EQ(config.max_picture_height, c.ptl->height);
    } else {
      EXPECT_EQ(config.max_picture_width, 0u);
    }

    // The vector is larger than any expected output, so size decides how much of it is compared.
    // The record without arrays still answers kTaken, with size 0.
    Bytes sets(256, 0xEE);
    uint32_t size = 0;
    ASSERT_EQ(flv::get_vvc_param_sets(exact.data(), exact.size(), true, sets.data(), 256, &size),
              flv::AnnexBResult::kTaken);
    EXPECT_EQ(Bytes(sets.begin(), sets.begin() + size), start_codes(c.in_band));
    std::vector<Bytes> without_sei;
    // The expected list for the second call is the same one minus the prefix SEI; the order of the
    // rest must not change.
    for (const Bytes& u : c.in_band) {
      if (u != kPrefixSei) without_sei.push_back(u);
    }
    ASSERT_EQ(flv::get_vvc_param_sets(exact.data(), exact.size(), false, sets.data(), 256, &size),
              flv::AnnexBResult::kTaken);
    EXPECT_EQ(Bytes(sets.begin(), sets.begin() + size), start_codes(without_sei));
  }
}

TEST(VvcConfig, EveryCutOfARecordIsDamaged) {
  Ptl ptl;
  ptl.num_sublayers = 3;
  ptl.sublayer_levels = {64, 48};
  ptl.sub_profiles = {7};
  // The first record has sub-layer flags, a sub-profile and an array without a count, the second
  // has no profile part. Cutting at every length thus ends inside each of these at some point.
  for (const Bytes& record : {vvc_record(ptl, {{13, {kDci}}, {15, {kSps}}, {16, {kPps}}}),
                              vvc_record(std::nullopt, {{15, {kSps}}})}) {
    for (size_t n = 0; n < record.size(); ++n) {
      SCOPED_TRACE(n);
      ExactBytes exact(record, n);
      flv::VvcConfig config{};
      // The markers show that a damaged record changes neither the config's size nor the outputs
      // of get_vvc_param_sets. Units found before the cut must not be copied out.
      config.record_size = 0xDEAD;
      EXPECT_FALSE(flv::read_vvc_config(exact.data(), exact.size(), &config));
      EXPECT_EQ(config.record_size, 0xDEADu);
      Bytes sets(64, 0xEE);
      uint32_t size = 0xDEAD;
      EXPECT_EQ(flv::get_vvc_param_sets(exact.data(), exact.size(), true, sets.data(), 64, &size),
                flv::AnnexBResult::kTruncated);
      EXPECT_EQ(size, 0xDEADu);
      EXPECT_EQ(sets, Bytes(64, 0xEE));
    }
  }
}

TEST(VvcConfig, AProfileRecordWithoutConstraintBytesIsDamaged) {
  Ptl ptl;
  // The rest of the record is complete, so the count of 0 must be what gets it refused.
  ptl.constraint_bytes = 0;  // the two flags that open them have no room
  const Bytes record = vvc_record(ptl, {{15, {kSps}}});
  flv::VvcConfig config{};
  EXPECT_FALSE(flv::read_vvc_config(record.data(), static_cast<uint32_t>(record.size()), &config));
}

TEST(VvcConfig, ParameterSetsThatDoNotFitReportTheSizeTheyNeed) {
  const Bytes record = vvc_record(Ptl{}, {{15, {kSps}}, {16, {kPps}}});
  // The SPS has 5 bytes and the PPS 3; with a start code each, that makes 16.
  const uint32_t needed = static_cast<uint32_t>(start_codes({kSps, kPps}).size());
  Bytes sets(needed, 0xEE);
  uint32_t size = 0;
  // The capacity is given as one byte less than the vector holds, so a write past it lands in the
  // vector and is seen below. Here size is written, unlike for a truncated record, so a caller can
  // allocate that much and call again; the buffer gets no partial output.
  EXPECT_EQ(flv::get_vvc_param_sets(record.data(), static_cast<uint32_t>(record.size()), true,
                                    sets.data(), needed - 1, &size),
            flv::AnnexBResult::kTooSmall);
  EXPECT_EQ(size, needed);
  EXPECT_EQ(sets, Bytes(needed, 0xEE));
}

}  // namespace
