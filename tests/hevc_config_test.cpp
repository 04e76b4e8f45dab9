// The HEVC configuration record (fixed fields, arrays, in-band parameter
// sets) and the sequence parameter set's display size and format, against
// x265 streams as ffprobe lists them and against handmade bytes.
#include "codec/hevc_config.h"

#include <gtest/gtest.h>

#include <map>

#include "data/codec/codec_samples.h"
#include "support/codec_bytes.h"

using flvtest::BitWriter;
using flvtest::Bytes;
using flvtest::concat;
using flvtest::ExactBytes;

namespace {

// general_profile_idc of ffprobe's HEVC profile names.
uint32_t profile_idc(const std::string& name) {
  const std::map<std::string, uint32_t> ids = {
      {"Main", 1}, {"Main 10", 2}, {"Main Still Picture", 3}, {"Rext", 4}};
  // An unlisted name fails the test here without ending it, and the lookup gives 0, a value none
  // of the listed names has. The count is checked again before at(), which would throw.
  EXPECT_TRUE(ids.count(name)) << name;
  return ids.count(name) ? ids.at(name) : 0;
}

Bytes record_of(const codec_samples::HevcSample& s) {
  return flvtest::bytes_of(s.record, s.record_size);
}

// One array of the record: a NAL unit type and the units stored under it. An empty unit is allowed
// and is written as a zero length with no bytes.
struct Array {
  uint8_t type;
  std::vector<Bytes> units;
};

// An HEVCDecoderConfigurationRecord of Main profile, level 3.1, 4:2:0 8-bit.
Bytes hevc_record(const std::vector<Array>& arrays, uint32_t length_size = 4) {
  // The fixed fields come to 23 bytes, and the arrays follow at once. The last but one byte packs
  // four fields: with length_size 4 it is 0x0C | 3 = 0x0F, and the reader adds the one back.
  Bytes r = {
      0x01,  // configurationVersion
      0x01,  // profile space 0, tier 0, profile 1
      0x60,
      0x00,
      0x00,
      0x00,  // profile compatibility flags
      0x90,
      0x00,
      0x00,
      0x00,
      0x00,
      0x00,  // constraint indicator flags
      93,    // general_level_idc
      0xF0,
      0x00,  // min_spatial_segmentation_idc
      0xFC,  // parallelismType
      0xFD,  // chromaFormat 1
      0xF8,  // bitDepthLumaMinus8 0
      0xF8,  // bitDepthChromaMinus8 0
      0x00,
      0x00,                                            // avgFrameRate
      static_cast<uint8_t>(0x0C | (length_size - 1)),  // 1 temporal layer, nested, length
      static_cast<uint8_t>(arrays.size()),             // numOfArrays
  };
  // Each array is a type byte, a 16-bit unit count and then a 16-bit length before each unit. An
  // SPS array (type 33) starts with 0x80 | 33 = 0xA1. An array without units still takes its three
  // bytes.
  for (const Array& a : arrays) {
    flvtest::put_u8(r, 0x80u | a.type);  // array_completeness
    flvtest::put_u16(r, static_cast<uint32_t>(a.units.size()));
    for (const Bytes& u : a.units) {
      flvtest::put_u16(r, static_cast<uint32_t>(u.size()));
      r.insert(r.end(), u.begin(), u.end());
    }
  }
  return r;
}

// The fields of a handmade sequence parameter set.
struct SpsFields {
  uint32_t nal_type = 33;
  uint32_t layer_id = 0;
  uint32_t max_sub_layers_minus1 = 0;
  // Must hold at least max_sub_layers_minus1 entries: hevc_sps indexes it without a check.
  std::vector<std::pair<bool, bool>> sub_layers;  // profile and level present, per sub-layer
  uint32_t profile_space = 0;
  uint32_t tier = 0;
  uint32_t profile = 1;
  uint32_t level = 93;
  uint32_t sps_id = 0;
  uint32_t chroma = 1;
  // Written to the unit if chroma is 3, where the syntax has this flag; otherwise it has no
  // effect.
  bool separate_planes = false;
  uint32_t width = 1920;
  uint32_t height = 1088;
  bool window = false;
  // Window offsets in chroma sample units, not luma pixels. They are written if window is set.
  uint32_t left = 0, right = 0, top = 0, bottom = 0;
  uint32_t luma_minus8 = 0;
  uint32_t chroma_minus8 = 0;
};

// The whole NAL unit, escaped as an encoder writes it.
Bytes hevc_sps(const SpsFields& f) {
  // Fields go out in the order of the syntax, with no marks between them, so one field of a wrong
  // width shifts all that follow. The defaults give the header bytes 0x42 0x01: type 33 shifted
  // left by one, layer 0, temporal id plus one equal to 1.
  BitWriter w;
  w.u(1, 0).u(6, f.nal_type).u(6, f.layer_id).u(3, 1);  // NAL unit header
  w.u(4, 0).u(3, f.max_sub_layers_minus1).u(1, 1);      // VPS id, sub-layers, nesting
  // profile_tier_level: general profile, compatibility flag of the profile,
  // progressive and frame-only, zero constraint bits, level.
  w.u(2, f.profile_space).u(1, f.tier).u(5, f.profile).u(32, 0x80000000u >> f.profile);
  // The four bits 1001 set the progressive and frame-only flags. With the 43 and 1 zero bits they
  // make up the 48 bits between the compatibility flags and the level.
  w.u(4, 0x9).u(43, 0).u(1, 0).u(8, f.level);
  for (uint32_t i = 0; i < f.max_sub_layers_minus1; ++i) {
    w.flag(f.sub_layers[i].first).flag(f.sub_layers[i].second);
  }
  // Two reserved bits stand in for each absent sub-layer up to eight, so flags and padding come to
  // 16 bits for any count above zero. With three sub-layers that is 6 flag bits and 2 * (8 - 3) =
  // 10 bits of padding. With none, neither is written.
  if (f.max_sub_layers_minus1 > 0) w.u(2 * (8 - f.max_sub_layers_minus1), 0);
  for (uint32_t i = 0; i < f.max_sub_layers_minus1; ++i) {
    // Ones, so that a count off by a bit shows in every field after.
    if (f.sub_layers[i].first) w.u(32, 0xFFFFFFFFu).u(32, 0xFFFFFFFFu).u(24, 0xFFFFFFu);
    // A sub-layer's profile part is 88 bits and its level 8. The two are present independently, so
    // a reader has to skip 0, 8, 88 or 96 bits for each one.
    if (f.sub_layers[i].second) w.u(8, 0xFF);
  }
  w.ue(f.sps_id).ue(f.chroma);
  if (f.chroma == 3) w.flag(f.separate_planes);
  w.ue(f.width).ue(f.height).flag(f.window);
  if (f.window) w.ue(f.left).ue(f.right).ue(f.top).ue(f.bottom);
  w.ue(f.luma_minus8).ue(f.chroma_minus8);
  w.ue(4).u(1, 1).ue(1).ue(0).ue(0);  // the fields after, as an encoder goes on
  // Escaping comes last, over the finished bytes, because it depends on runs of zero bytes that
  // cross field borders.
  return flvtest::escape_rbsp(w.finish());
}

// Every field, for comparing two results.
std::vector<uint64_t> fields(const flv::HevcSps& s) {
  // The cut tests compare results through this list, so a field missing here would go unchecked by
  // them.
  return {s.width,
          s.height,
          s.coded_width,
          s.coded_height,
          s.max_sub_layers,
          s.profile_space,
          s.tier_flag,
          s.profile_idc,
          s.profile_compatibility_flags,
          s.level_idc,
          s.chroma_format_idc,
          s.separate_colour_plane,
          s.bit_depth_luma,
          s.bit_depth_chroma};
}

// read_hevc_sps over an exact-size copy of the first n bytes.
struct SpsRead {
  // The values in sps mean something if ok is true; after a failure they are the fill pattern.
  bool ok;
  flv::HevcSps sps;
};
// The default n takes the whole unit.
SpsRead read_sps(const Bytes& nal, size_t n = SIZE_MAX) {
  ExactBytes exact(nal, n);
  SpsRead r{false, {}};
  // A fill pattern instead of zeros shows up any write the reader makes before it fails, even a
  // write of zero. The comparison below covers the whole struct.
  std::memset(&r.sps, 0xA5, sizeof(r.sps));
  const flv::HevcSps before = r.sps;
  r.ok = flv::read_hevc_sps(exact.data(), exact.size(), &r.sps);
  if (!r.ok) {
    EXPECT_EQ(std::memcmp(&r.sps, &before, sizeof(before)), 0) << "no value on failure";
  }
  return r;
}

TEST(HevcConfig, RealRecordsGiveWhatFfprobeReports) {
  for (const codec_samples::HevcSample& s : codec_samples::kHevcSamples) {
    SCOPED_TRACE(s.name);
    const flvtest::PixelFormat format = flvtest::pixel_format(s.pix_fmt);
    const Bytes record = record_of(s);
    ExactBytes exact(record);

    flv::HevcConfig config{};
    ASSERT_TRUE(flv::read_hevc_config(exact.data(), exact.size(), &config));
    // The sample's record has no bytes after it, so the size the reader finds by walking the
    // arrays must be the size given.
    EXPECT_EQ(config.record_size, record.size());
    EXPECT_EQ(config.nal_length_size, 4u);
    EXPECT_EQ(config.profile_idc, profile_idc(s.profile));
    EXPECT_EQ(config.level_idc, static_cast<uint32_t>(s.level));
    EXPECT_EQ(config.chroma_format_idc, format.chroma_format);
    EXPECT_EQ(config.bit_depth_luma, format.bit_depth);
    EXPECT_EQ(config.bit_depth_chroma, format.bit_depth);
    EXPECT_EQ(config.vps_count, 1u);
    EXPECT_EQ(config.sps_count, 1u);
    EXPECT_EQ(config.pps_count, 1u);

    flv::HevcSps sps{};
    ASSERT_TRUE(flv::read_hevc_config_sps(exact.data(), exact.size(), &sps));
    EXPECT_EQ(sps.width, s.width);
    EXPECT_EQ(sps.height, s.height);
    // The coded size is what the stream holds before the window is cut away, so it can equal the
    // shown size but not be below it.
    EXPECT_GE(sps.coded_width, s.width);
    EXPECT_GE(sps.coded_height, s.height);
    EXPECT_EQ(sps.profile_idc, profile_idc(s.profile));
    EXPECT_EQ(sps.level_idc, static_cast<uint32_t>(s.level));
    EXPECT_EQ(sps.chroma_format_idc, format.chroma_format);
    EXPECT_EQ(sps.bit_depth_luma, format.bit_depth);
    EXPECT_EQ(sps.bit_depth_chroma, format.bit_depth);
  }
}

TEST(HevcConfig, RealParameterSetsMatchWhatFfmpegPutsInFrontOfTheFirstFrame) {
  for (const codec_samples::HevcSample& s : codec_samples::kHevcSamples) {
    SCOPED_TRACE(s.name);
    const Bytes record = record_of(s);
    const Bytes want = flvtest::bytes_of(s.annex_b, s.annex_b_size);
    ExactBytes exact(record);
    // The 16 spare bytes leave room for output that is slightly too long, which then shows as a
    // difference in content instead of kTooSmall.
    Bytes sets(want.size() + 16, 0xEE);
    uint32_t size = 0;
    ASSERT_EQ(flv::get_hevc_param_sets(exact.data(), exact.size(), true, sets.data(),
                                       static_cast<uint32_t>(sets.size()), &size),
              flv::AnnexBResult::kTaken);
    EXPECT_EQ(Bytes(sets.begin(), sets.begin() + size), want);

    // Without the prefix SEI: the same units less those of type 39.
    Bytes without_sei;
    for (const Bytes& unit : flvtest::split_annex_b(want)) {
      // The type is the six bits below the top bit of the first byte: 0x4E >> 1 = 39 is a prefix
      // SEI.
      if (((unit[0] >> 1) & 0x3F) == flv::kHevcPrefixSeiType) continue;
      without_sei = concat({without_sei, {0, 0, 0, 1}, unit});
    }
    // The buffer is used again and still holds the longer output of the first call, so the
    // comparison must stop at size.
    ASSERT_EQ(flv::get_hevc_param_sets(exact.data(), exact.size(), false, sets.data(),
                                       static_cast<uint32_t>(sets.size()), &size),
              flv::AnnexBResult::kTaken);
    EXPECT_EQ(Bytes(sets.begin(), sets.begin() + size), without_sei);
  }
}

TEST(HevcConfig, RealRecordHoldsPrefixSei) {
  // The HDR stream's mastering display and light level messages travel in
  // the record; the test above is only as strong as this.
  bool found = false;
  for (const codec_samples::HevcSample& s : codec_samples::kHevcSamples) {
    for (const Bytes& unit : flvtest::split_annex_b(flvtest::bytes_of(s.annex_b, s.annex_b_size))) {
      found = found || ((unit[0] >> 1) & 0x3F) == flv::kHevcPrefixSeiType;
    }
  }
  EXPECT_TRUE(found);
}

TEST(HevcConfig, EveryCutOfARealRecordIsDamaged) {
  const codec_samples::HevcSample& s = codec_samples::kHevcSamples[0];
  const Bytes record = record_of(s);
  // Every byte of the record belongs to a field or a unit, so losing just the last one already
  // makes it damaged.
  for (size_t n = 0; n < record.size(); ++n) {
    SCOPED_TRACE(n);
    ExactBytes exact(record, n);
    flv::HevcConfig config{};
    // The marker values, here and below, prove that a failed call leaves its outputs alone.
    config.record_size = 0xDEAD;
    EXPECT_FALSE(flv::read_hevc_config(exact.data(), exact.size(), &config));
    EXPECT_EQ(config.record_size, 0xDEADu);
    flv::HevcSps sps{};
    EXPECT_FALSE(flv::read_hevc_config_sps(exact.data(), exact.size(), &sps));
    Bytes sets(512, 0xEE);
    uint32_t size = 0xDEAD;
    EXPECT_EQ(flv::get_hevc_param_sets(exact.data(), exact.size(), true, sets.data(), 512, &size),
              flv::AnnexBResult::kTruncated);
    EXPECT_EQ(size, 0xDEADu);
    // Even a cut in the last unit leaves the buffer untouched, although the units before it are
    // whole. The record therefore has to be checked to its end before the first set is copied.
    EXPECT_EQ(sets, Bytes(512, 0xEE));
  }
}

TEST(HevcConfig, EveryCutOfARealSpsGivesTheWholeAnswerOrNone) {
  for (const codec_samples::HevcSample& s : codec_samples::kHevcSamples) {
    SCOPED_TRACE(s.name);
    std::vector<Bytes> units = flvtest::split_annex_b(flvtest::bytes_of(s.annex_b, s.annex_b_size));
    // Points into units, which must stay alive and unchanged while it is used.
    const Bytes* sps_unit = nullptr;
    for (const Bytes& u : units) {
      if (((u[0] >> 1) & 0x3F) == flv::kHevcSpsType) sps_unit = &u;
    }
    ASSERT_NE(sps_unit, nullptr);
    const SpsRead whole = read_sps(*sps_unit);
    ASSERT_TRUE(whole.ok);
    for (size_t n = 0; n < sps_unit->size(); ++n) {
      const SpsRead cut = read_sps(*sps_unit, n);
      // A unit carries no length of its own, so a cut behind the last field the reader needs can
      // still succeed. What is ruled out is a success with other values, such as missing bits read
      // as zeros.
      if (!cut.ok) continue;
      EXPECT_EQ(fields(cut.sps), fields(whole.sps)) << n;
    }
  }
}

TEST(HevcConfig, HandmadeRecords) {
  // The first byte of each unit agrees with the array it goes into: 0x40 >> 1 = 32, 0x44 >> 1 =
  // 34, 0x4E >> 1 = 39, 0x50 >> 1 = 40 and 0x46 >> 1 = 35.
  const Bytes vps = {0x40, 0x01, 0x0C, 0x01};
  const Bytes sps = hevc_sps({});
  const Bytes pps = {0x44, 0x01, 0xC1, 0x72};
  const Bytes prefix_sei = {0x4E, 0x01, 0x89, 0x18};
  const Bytes suffix_sei = {0x50, 0x01, 0x81, 0x02};
  const Bytes aud = {0x46, 0x01, 0x50};  // access unit delimiter, type 35
  struct Case {
    const char* name;
    Bytes record;
    uint32_t nal_length_size;
    std::vector<Bytes> in_band;  // with the prefix SEI
    // Counts the units listed in the record, empty ones included. In the case with an empty unit
    // before the real SPS it is 2, while in_band has one SPS.
    uint32_t sps_count;
  } cases[] = {
      {"one of each", hevc_record({{32, {vps}}, {33, {sps}}, {34, {pps}}}), 4, {vps, sps, pps}, 1},
      {"record order is kept",
       hevc_record({{34, {pps}}, {33, {sps}}, {32, {vps}}}),
       4,
       {pps, sps, vps},
       1},
      {"two PPS, two length sizes",
       hevc_record({{32, {vps}}, {33, {sps}}, {34, {pps, pps}}}, 2),
       2,
       {vps, sps, pps, pps},
       1},
      {"length size 1", hevc_record({{33, {sps}}}, 1), 1, {sps}, 1},
      {"SEI prefix kept, suffix and other types left out",
       hevc_record({{32, {vps}},
                    {33, {sps}},
                    {34, {pps}},
                    {39, {prefix_sei}},
                    {40, {suffix_sei}},
                    {35, {aud}}}),
       4,
       {vps, sps, pps, prefix_sei},
       1},
      {"empty arrays and empty units",
       hevc_record({{32, {}}, {33, {{}, sps}}, {34, {pps}}}),
       4,
       {sps, pps},
       2},
      {"no arrays", hevc_record({}), 4, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reader must stop where the array count says and report that as record_size, two bytes
    // short of what it is given.
    const Bytes with_tail = concat({c.record, {0xAB, 0xCD}});  // bytes the record does not own
    ExactBytes exact(with_tail);
    flv::HevcConfig config{};
    ASSERT_TRUE(flv::read_hevc_config(exact.data(), exact.size(), &config));
    EXPECT_EQ(config.record_size, c.record.size());
    EXPECT_EQ(config.nal_length_size, c.nal_length_size);
    EXPECT_EQ(config.sps_count, c.sps_count);
    EXPECT_EQ(config.profile_idc, 1u);
    EXPECT_EQ(config.level_idc, 93u);
    // The record's bytes 60 00 00 00: flags 1 and 2, counted from the top bit.
    EXPECT_EQ(config.profile_compatibility_flags, 0x60000000u);

    Bytes want;
    // Each set goes out behind a four-byte start code, whatever the record's own length size is.
    // With no arrays the result is kTaken with size 0, not an error.
    for (const Bytes& u : c.in_band) want = concat({want, {0, 0, 0, 1}, u});
    Bytes sets(256, 0xEE);
    uint32_t size = 0;
    ASSERT_EQ(flv::get_hevc_param_sets(exact.data(), exact.size(), true, sets.data(), 256, &size),
              flv::AnnexBResult::kTaken);
    EXPECT_EQ(Bytes(sets.begin(), sets.begin() + size), want);

    flv::HevcSps read{};
    // An empty unit ahead of the SPS must not end the search: that case has to find the second
    // one.
    EXPECT_EQ(flv::read_hevc_config_sps(exact.data(), exact.size(), &read), c.sps_count > 0);
  }
}

TEST(HevcConfig, ParameterSetsThatDoNotFitReportTheSizeTheyNeed) {
  const Bytes sps = hevc_sps({});
  const Bytes record = hevc_record({{33, {sps}}, {34, {{0x44, 0x01, 0xC1}}}});
  // A four-byte start code for each of the two units, plus the SPS and the three bytes of the PPS.
  const uint32_t needed = static_cast<uint32_t>(4 + sps.size() + 4 + 3);
  Bytes sets(needed, 0xEE);
  uint32_t size = 0;
  // One byte too few: the call reports the full size and writes nothing, not even the first set,
  // which would fit. A host can thus ask for the size and call again; the second call shows that a
  // buffer of exactly that size is enough.
  EXPECT_EQ(flv::get_hevc_param_sets(record.data(), static_cast<uint32_t>(record.size()), false,
                                     sets.data(), needed - 1, &size),
            flv::AnnexBResult::kTooSmall);
  EXPECT_EQ(size, needed);
  EXPECT_EQ(sets, Bytes(needed, 0xEE));
  EXPECT_EQ(flv::get_hevc_param_sets(record.data(), static_cast<uint32_t>(record.size()), false,
                                     sets.data(), needed, &size),
            flv::AnnexBResult::kTaken);
  EXPECT_EQ(size, needed);
}

TEST(HevcConfig, RecordShorterThanItsFixedFields) {
  // Without arrays the record is its fixed fields and nothing else, so each shorter length cuts
  // into them.
  const Bytes record = hevc_record({});
  for (size_t n = 0; n < flv::kHevcRecordFixedSize; ++n) {
    ExactBytes exact(record, n);
    flv::HevcConfig config{};
    EXPECT_FALSE(flv::read_hevc_config(exact.data(), exact.size(), &config)) << n;
  }
}

TEST(HevcSps, DisplaySizeAndFormat) {
  struct Case {
    const char* name;
    SpsFields fields;
    uint32_t width, height;
  };
  SpsFields s420;
  // The shown size is the coded size less the offsets times the chroma step. For 4:2:0 both steps
  // are 2: 1920 - 2 * 1 = 1918 and 1088 - 2 * 5 = 1078. The cases copied from this one keep the
  // offsets and change the steps.
  s420.window = true;
  s420.right = 1;
  s420.bottom = 5;  // 1920x1088 coded, 1918x1078 shown
  SpsFields s422 = s420;
  s422.chroma = 2;  // the window counts two columns, one row
  SpsFields s444 = s420;
  // Full chroma has steps of 1: 1920 - 1 = 1919 and 1088 - 5 = 1083. Separate planes and
  // monochrome give the same.
  s444.chroma = 3;
  SpsFields separate = s420;
  separate.chroma = 3;
  separate.separate_planes = true;
  SpsFields mono = s420;
  mono.chroma = 0;
  SpsFields all_sides = s420;
  // Opposite sides add up: 1920 - 2 * (3 + 1) = 1912 and 1088 - 2 * (2 + 5) = 1074.
  all_sides.left = 3;
  all_sides.top = 2;
  SpsFields no_window;
  SpsFields sub_layers = s420;
  sub_layers.max_sub_layers_minus1 = 3;
  // The three mixes take 96, 8 and 88 bits, so a reader that ties the level to the profile loses
  // its place before the sizes.
  sub_layers.sub_layers = {{true, true}, {false, true}, {true, false}};
  SpsFields seven_sub_layers = s420;
  // The largest value the three-bit field can hold; it leaves a single pair of reserved bits.
  seven_sub_layers.max_sub_layers_minus1 = 7;
  seven_sub_layers.sub_layers.assign(7, {true, true});
  SpsFields deep = s420;
  deep.chroma = 2;
  deep.luma_minus8 = 4;
  deep.chroma_minus8 = 2;
  deep.profile = 4;
  deep.tier = 1;
  deep.level = 186;
  // The highest id the reader takes; 16 is among the damaged units below.
  deep.sps_id = 15;
  SpsFields huge_ids = no_window;
  // The code stores the value plus one, 2^31 here: 31 zeros, a one and 31 more bits, 63 in all.
  // The reader must not lose the top bits in 32-bit steps.
  huge_ids.width = 0x7FFFFFFF;  // codes of 31 leading zeros
  huge_ids.height = 16;

  const Case cases[] = {
      {"4:2:0", s420, 1918, 1078},
      {"4:2:2", s422, 1918, 1083},
      {"4:4:4", s444, 1919, 1083},
      {"4:4:4 as separate planes", separate, 1919, 1083},
      {"monochrome", mono, 1919, 1083},
      {"every side", all_sides, 1912, 1074},
      {"no window", no_window, 1920, 1088},
      {"sub-layers with and without profile and level", sub_layers, 1918, 1078},
      {"seven sub-layers", seven_sub_layers, 1918, 1078},
      {"Rext 12/10 bit 4:2:2, high tier", deep, 1918, 1083},
      {"a width of 31 bits", huge_ids, 0x7FFFFFFF, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SpsRead r = read_sps(hevc_sps(c.fields));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.sps.width, c.width);
    EXPECT_EQ(r.sps.height, c.height);
    EXPECT_EQ(r.sps.coded_width, c.fields.width);
    EXPECT_EQ(r.sps.coded_height, c.fields.height);
    EXPECT_EQ(r.sps.max_sub_layers, c.fields.max_sub_layers_minus1 + 1);
    EXPECT_EQ(r.sps.profile_idc, c.fields.profile);
    // Flag 0 is the top bit, so profile 4 gives 0x08000000.
    EXPECT_EQ(r.sps.profile_compatibility_flags, 0x80000000u >> c.fields.profile);
    EXPECT_EQ(r.sps.tier_flag, c.fields.tier);
    EXPECT_EQ(r.sps.level_idc, c.fields.level);
    EXPECT_EQ(r.sps.chroma_format_idc, c.fields.chroma);
    EXPECT_EQ(r.sps.separate_colour_plane, c.fields.separate_planes);
    EXPECT_EQ(r.sps.bit_depth_luma, c.fields.luma_minus8 + 8);
    EXPECT_EQ(r.sps.bit_depth_chroma, c.fields.chroma_minus8 + 8);
  }
}

TEST(HevcSps, EmulationPreventionBytesAreNotData) {
  // Profile space 0 with zero constraint bits puts 00 00 runs in every SPS;
  // a reader that kept the 03 bytes would read the sizes from the wrong bits.
  SpsFields f;
  f.width = 0x300;  // more zero bits in the size codes as well
  f.height = 0x30000;
  const Bytes nal = hevc_sps(f);
  const Bytes escape = {0, 0, 3};
  // Makes sure the unit really contains an escape; without one the checks below would prove
  // nothing.
  ASSERT_NE(std::search(nal.begin(), nal.end(), escape.begin(), escape.end()), nal.end());
  const SpsRead r = read_sps(nal);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.sps.width, 0x300u);
  EXPECT_EQ(r.sps.height, 0x30000u);
}

TEST(HevcSps, DamagedOrForeignUnitsGiveNoSize) {
  struct Case {
    const char* name;
    SpsFields fields;
  };
  std::vector<Case> cases;
  // Each case starts from the same unit, 1920x1088 with a window that leaves 1080 rows, and gets
  // its change on top, so the failure comes from that change.
  auto add = [&cases](const char* name, auto change) {
    SpsFields f;
    f.window = true;
    f.bottom = 4;
    change(f);
    cases.push_back({name, f});
  };
  add("a PPS", [](SpsFields& f) { f.nal_type = 34; });
  add("an enhancement layer's SPS", [](SpsFields& f) { f.layer_id = 1; });
  add("sps_seq_parameter_set_id 16", [](SpsFields& f) { f.sps_id = 16; });
  add("chroma_format_idc 4", [](SpsFields& f) { f.chroma = 4; });
  add("bit depth 17", [](SpsFields& f) { f.luma_minus8 = 9; });
  add("chroma bit depth 17", [](SpsFields& f) { f.chroma_minus8 = 9; });
  add("zero width", [](SpsFields& f) { f.width = 0; });
  add("zero height", [](SpsFields& f) {
    f.height = 0;
    // Clears the window's offset as well, so that the zero height itself is what the reader meets.
    f.bottom = 0;
  });
  add("a window as wide as the picture", [](SpsFields& f) {
    // 2 * (500 + 460) = 1920: nothing is left of the width. A window that leaves no pixel is
    // refused, not reported as size 0.
    f.left = 500;
    f.right = 460;
  });
  add("a window as high as the picture", [](SpsFields& f) {
    // 2 * 544 = 1088, the whole height; bottom is cleared so that the sum meets the limit exactly.
    f.top = 544;
    f.bottom = 0;
  });
  add("a window whose offsets overflow 32 bits", [](SpsFields& f) {
    // The two add up to 2^32, which is 0 in 32 bits: a reader that adds them so would see no
    // cropping and accept the unit.
    f.left = 0x80000000u;
    f.right = 0x80000000u;
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(read_sps(hevc_sps(c.fields)).ok);
  }
  // No bytes at all, half a unit header, and a complete SPS header with nothing behind it.
  EXPECT_FALSE(read_sps({}).ok);
  EXPECT_FALSE(read_sps({0x42}).ok);
  EXPECT_FALSE(read_sps({0x42, 0x01}).ok);
}

TEST(HevcSps, EveryCutOfAHandmadeSpsGivesTheWholeAnswerOrNone) {
  SpsFields f;
  f.max_sub_layers_minus1 = 2;
  // Two full sub-layers put 24 bytes between the general level and the sizes, so many of the cuts
  // fall inside data that is skipped.
  f.sub_layers = {{true, true}, {true, true}};
  f.window = true;
  f.right = 3;
  f.bottom = 4;
  const Bytes nal = hevc_sps(f);
  const SpsRead whole = read_sps(nal);
  ASSERT_TRUE(whole.ok);
  for (size_t n = 0; n < nal.size(); ++n) {
    const SpsRead cut = read_sps(nal, n);
    if (!cut.ok) continue;
    EXPECT_EQ(fields(cut.sps), fields(whole.sps)) << n;
  }
  // The loop would also pass if each cut gave the whole answer. The sizes start after 41 bytes,
  // not counting escapes, which is past the middle, so this half cannot contain them and must
  // fail.
  EXPECT_FALSE(read_sps(nal, nal.size() / 2).ok);
}

}  // namespace
