#include "codec/picture_size.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Writes H.264 syntax elements most significant bit first.
class SpsWriter {
 public:
  SpsWriter& u(uint32_t bits, uint32_t value) {
    for (uint32_t i = bits; i-- > 0;) put((value >> i) & 1u);
    return *this;
  }
  SpsWriter& ue(uint32_t value) {
    const uint64_t code = static_cast<uint64_t>(value) + 1;
    uint32_t len = 0;
    while ((code >> len) > 1) ++len;
    for (uint32_t i = 0; i < len; ++i) put(0);
    for (uint32_t i = len + 1; i-- > 0;) put(static_cast<uint32_t>((code >> i) & 1u));
    return *this;
  }
  SpsWriter& se(int32_t value) {
    return ue(value > 0 ? static_cast<uint32_t>(value) * 2 - 1 : static_cast<uint32_t>(-value) * 2);
  }
  // rbsp_trailing_bits: a stop bit, then zeros to the byte boundary.
  Bytes finish() {
    put(1);
    while (bit_count_ % 8 != 0) put(0);
    return out_;
  }

 private:
  void put(uint32_t bit) {
    if (bit_count_ % 8 == 0) out_.push_back(0);
    if (bit != 0) out_.back() = static_cast<uint8_t>(out_.back() | (0x80u >> (bit_count_ % 8)));
    ++bit_count_;
  }
  Bytes out_;
  uint32_t bit_count_ = 0;
};

// Common tail of a parameter set from max_num_ref_frames on.
SpsWriter& size_fields(SpsWriter& w, uint32_t width_mbs, uint32_t height_units,
                       uint32_t frame_mbs_only) {
  return w.ue(4).u(1, 0).ue(width_mbs - 1).ue(height_units - 1).u(1, frame_mbs_only);
}

Bytes poc_type_0_sps() {
  SpsWriter w;
  w.u(8, 66).u(8, 0xC0).u(8, 30).ue(0).ue(0).ue(0).ue(2);  // poc type 0, lsb bits
  return size_fields(w, 40, 30, 1).finish();               // 640 x 480
}

Bytes poc_type_1_sps() {
  SpsWriter w;
  w.u(8, 77).u(8, 0x40).u(8, 31).ue(1).ue(2).ue(1);  // pic_order_cnt_type 1
  w.u(1, 0).se(-3).se(5).ue(3).se(1).se(-2).se(7);   // three offset_for_ref_frame
  return size_fields(w, 80, 45, 1).finish();         // 1280 x 720
}

// High 4:4:4 with all twelve scaling lists signalled: lists that end early
// (nextScale 0), lists with wrapping deltas, and absent lists.
Bytes high_444_scaling_sps() {
  SpsWriter w;
  w.u(8, 244).u(8, 0).u(8, 40).ue(0);
  w.ue(3).u(1, 1).ue(2).ue(2).u(1, 0);  // chroma 3, separate planes, bit depths
  w.u(1, 1);                            // seq_scaling_matrix_present_flag
  for (uint32_t i = 0; i < 12; ++i) {
    const uint32_t entries = i < 6 ? 16 : 64;
    if (i % 3 == 2) {
      w.u(1, 0);  // list absent
      continue;
    }
    w.u(1, 1);
    if (i % 3 == 0) {
      w.se(-8);  // nextScale 0 at once: the rest of the list is not coded
    } else {
      // Deltas that wrap modulo 256; once nextScale reaches 0 no more are coded.
      uint32_t last_scale = 8;
      uint32_t next_scale = 8;
      for (uint32_t j = 0; j < entries && next_scale != 0; ++j) {
        const int32_t delta = j % 2 == 0 ? 127 : 100;
        w.se(delta);
        next_scale = (last_scale + static_cast<uint32_t>(delta)) % 256;
        if (next_scale != 0) last_scale = next_scale;
      }
    }
  }
  w.ue(0).ue(2);                               // pic_order_cnt_type 2
  return size_fields(w, 120, 34, 0).finish();  // 1920 x 1088, interlaced
}

struct SpsCase {
  const char* name;
  Bytes payload;
  uint32_t width;
  uint32_t height;
};

const SpsCase kSpsCases[] = {
    {"baseline_720p", {0x42, 0xC0, 0x1F, 0xDA, 0x01, 0x40, 0x16, 0xE4}, 1280, 720},
    {"main_interlaced_1080", {0x4D, 0x40, 0x28, 0xEC, 0xA0, 0x3C, 0x02, 0x26, 0x40}, 1920, 1088},
    {"high_scaling_1080",
     {0x64, 0x00, 0x28, 0xAD, 0x84, 0x3F, 0xFF, 0x80, 0xCA, 0x50, 0x1E, 0x00, 0x89, 0xF9, 0x50},
     1920,
     1088},
    {"poc_type_0", poc_type_0_sps(), 640, 480},
    {"poc_type_1", poc_type_1_sps(), 1280, 720},
    {"high_444_scaling", high_444_scaling_sps(), 1920, 1088},
};

// Runs the reader over an exactly-sized heap copy of the first length bytes
// so that AddressSanitizer catches a read past them.
bool sps_prefix(const Bytes& payload, size_t length, flv::PictureSize* size) {
  std::unique_ptr<uint8_t[]> exact(new uint8_t[length == 0 ? 1 : length]);
  std::copy(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(length), exact.get());
  return flv::get_avc_sps_dimensions(exact.get(), static_cast<uint32_t>(length), size);
}

bool h263_prefix(const Bytes& header, size_t length, flv::PictureSize* size) {
  std::unique_ptr<uint8_t[]> exact(new uint8_t[length == 0 ? 1 : length]);
  std::copy(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(length), exact.get());
  return flv::get_h263_picture_size(exact.get(), static_cast<uint32_t>(length), size);
}

TEST(AvcSpsDimensions, CodedSizeInMacroblocks) {
  for (const SpsCase& c : kSpsCases) {
    SCOPED_TRACE(c.name);
    flv::PictureSize size{0, 0};
    ASSERT_TRUE(sps_prefix(c.payload, c.payload.size(), &size));
    EXPECT_EQ(size.width, c.width);
    EXPECT_EQ(size.height, c.height);
  }
}

// Every prefix gives no size until frame_mbs_only_flag is inside it, then
// the right size; no prefix is read beyond its length.
TEST(AvcSpsDimensions, EveryPrefixGivesNoSizeOrTheRightOne) {
  for (const SpsCase& c : kSpsCases) {
    SCOPED_TRACE(c.name);
    bool found = false;
    for (size_t n = 0; n <= c.payload.size(); ++n) {
      flv::PictureSize size{7, 7};
      const bool ok = sps_prefix(c.payload, n, &size);
      if (!ok) {
        EXPECT_FALSE(found) << "prefix " << n << " lost the size a shorter one had";
        EXPECT_EQ(size.width, 7u) << "no size must leave the output alone";
        EXPECT_EQ(size.height, 7u);
        continue;
      }
      found = true;
      EXPECT_EQ(size.width, c.width) << n;
      EXPECT_EQ(size.height, c.height) << n;
    }
    EXPECT_TRUE(found);
  }
}

TEST(AvcSpsDimensions, DamagedSetsStayInsideTheData) {
  struct Damaged {
    const char* name;
    Bytes payload;
  };
  const Damaged cases[] = {
      {"all_zero", Bytes(16, 0x00)},
      {"all_ones", Bytes(16, 0xFF)},
      {"no_payload", {}},
      {"profile_only", {0x64}},
      // Regression: a 32-zero num_ref_frames_in_pic_order_cnt_cycle (4 billion
      // offsets) must end at the data's end, not walk on past it.
      // 1 1 010 0 1 1: sps_id, log2_max_frame_num, poc type 1, flag, offsets.
      {"huge_poc_cycle", {0x42, 0x00, 0x1F, 0xD3, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Damaged& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t n = 0; n <= c.payload.size(); ++n) {
      flv::PictureSize size{0, 0};
      sps_prefix(c.payload, n, &size);  // any answer, read within the data
    }
  }
  flv::PictureSize size{0, 0};
  EXPECT_FALSE(sps_prefix(cases[4].payload, cases[4].payload.size(), &size));
  // profile_idc 255 is no profile that carries chroma fields: the ones read
  // as a set of one macroblock.
  ASSERT_TRUE(sps_prefix(cases[1].payload, cases[1].payload.size(), &size));
  EXPECT_EQ(size.width, 16u);
  EXPECT_EQ(size.height, 16u);
}

// Regression: profile_idc 44 (CAVLC 4:4:4 Intra) carries the chroma fields
// although it is below 100; reading it as a Baseline set gave 32x2560. Each
// set below holds the chroma fields exactly when its profile has them.
TEST(AvcSpsDimensions, EveryProfileWithChromaFieldsAndNoOther) {
  struct ProfileCase {
    uint32_t profile_idc;
    bool chroma_fields;
  };
  const ProfileCase cases[] = {{66, false}, {77, false},  {88, false}, {100, true}, {110, true},
                               {122, true}, {244, true},  {44, true},  {83, true},  {86, true},
                               {118, true}, {128, true},  {138, true}, {139, true}, {134, true},
                               {135, true}, {101, false}, {255, false}};
  for (const ProfileCase& c : cases) {
    SCOPED_TRACE(c.profile_idc);
    SpsWriter w;
    w.u(8, c.profile_idc).u(8, 0).u(8, 30).ue(0);
    if (c.chroma_fields) w.ue(1).ue(0).ue(0).u(1, 0).u(1, 0);  // 4:2:0, 8 bits, no matrix
    w.ue(0).ue(2);                                             // pic_order_cnt_type 2
    const Bytes payload = size_fields(w, 40, 30, 1).u(1, 1).u(1, 0).u(1, 0).finish();
    flv::PictureSize size{0, 0};
    ASSERT_TRUE(sps_prefix(payload, payload.size(), &size));
    EXPECT_EQ(size.width, 640u);
    EXPECT_EQ(size.height, 480u);
  }
}

struct H263Case {
  const char* name;
  Bytes header;
  size_t needed;  // bytes the code's fields take
  bool ok;
  uint32_t width;
  uint32_t height;
};

// PictureStartCode 00 00 8, Version 0, TemporalReference 0; PictureSize is
// the low two bits of byte 3 and the top bit of byte 4.
const H263Case kH263Cases[] = {
    {"custom_8_bit", {0x00, 0x00, 0x80, 0x00, 0x58, 0x48, 0x00}, 7, true, 176, 144},
    {"custom_16_bit", {0x00, 0x00, 0x80, 0x00, 0x81, 0x40, 0x00, 0xB4, 0x00}, 9, true, 640, 360},
    {"cif", {0x00, 0x00, 0x80, 0x01, 0x00}, 5, true, 352, 288},
    {"qcif", {0x00, 0x00, 0x80, 0x01, 0x80}, 5, true, 176, 144},
    {"sqcif", {0x00, 0x00, 0x80, 0x02, 0x00}, 5, true, 128, 96},
    {"320x240", {0x00, 0x00, 0x80, 0x02, 0x80}, 5, true, 320, 240},
    {"160x120", {0x00, 0x00, 0x80, 0x03, 0x00}, 5, true, 160, 120},
    {"no_size", {0x00, 0x00, 0x80, 0x03, 0x80, 0xFF, 0xFF}, 5, false, 0, 0},
    // The fields sit at fixed bit positions; the start code is not tested.
    {"other_header_bits", {0xFF, 0xFF, 0xFF, 0xFD, 0x7F, 0xFF, 0xFF}, 5, true, 352, 288},
};

TEST(H263PictureSize, PictureSizeCodes) {
  for (const H263Case& c : kH263Cases) {
    SCOPED_TRACE(c.name);
    flv::PictureSize size{7, 7};
    EXPECT_EQ(h263_prefix(c.header, c.header.size(), &size), c.ok);
    EXPECT_EQ(size.width, c.ok ? c.width : 7u);
    EXPECT_EQ(size.height, c.ok ? c.height : 7u);
  }
}

// Regression: a header shorter than its code's fields (a four-byte CIF header,
// a custom size cut short) gives no size instead of reading past its end.
TEST(H263PictureSize, ShortHeadersGiveNoSize) {
  for (const H263Case& c : kH263Cases) {
    SCOPED_TRACE(c.name);
    for (size_t n = 0; n < c.needed; ++n) {
      flv::PictureSize size{7, 7};
      EXPECT_FALSE(h263_prefix(c.header, n, &size)) << n;
      EXPECT_EQ(size.width, 7u);
    }
    flv::PictureSize size{0, 0};
    EXPECT_EQ(h263_prefix(c.header, c.needed, &size), c.ok);
  }
}

}  // namespace
