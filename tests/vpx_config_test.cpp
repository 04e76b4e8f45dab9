// VP8 and VP9 key frame headers and the vpcC record, against libvpx streams
// as ffprobe lists them and against handmade bytes.
#include "codec/vpx_config.h"

#include <gtest/gtest.h>

#include "data/codec/codec_samples.h"
#include "support/codec_bytes.h"

using flvtest::BitWriter;
using flvtest::Bytes;
using flvtest::concat;
using flvtest::ExactBytes;

namespace {

// A VP8 frame tag (little-endian: key_frame bit 0 clear for a key frame,
// version, show_frame, first partition size), then for a key frame the start
// code and the sizes with their scale bits.
Bytes vp8_frame(bool key, uint32_t version, uint32_t width_field, uint32_t height_field,
                Bytes start_code = {0x9D, 0x01, 0x2A}) {
  // For a key frame of version 0 this is 0x9A50, stored as the bytes 0x50, 0x9A, 0x00. The
  // partition size 1234 is larger than the bytes that follow, so the reader has to accept a frame
  // by its header alone.
  const uint32_t tag = (1234u << 5) | (1u << 4) | (version << 1) | (key ? 0u : 1u);
  Bytes b = {static_cast<uint8_t>(tag), static_cast<uint8_t>(tag >> 8),
             static_cast<uint8_t>(tag >> 16)};
  // The start code and sizes are appended whatever key says. The inter frame case thus differs
  // from the plain one in bit 0 of the first byte alone, and that bit must be what gets it
  // refused.
  b = concat({b, start_code});
  // Each field is 16 bits, low byte first, with the size in the low 14 bits and the scale in the
  // top two. A width of 640 is 0x0280 and becomes 0x80, 0x02.
  for (uint32_t field : {width_field, height_field}) {
    b.push_back(static_cast<uint8_t>(field));
    b.push_back(static_cast<uint8_t>(field >> 8));
  }
  return concat({b, {0x11, 0x22, 0x33}});  // the first partition goes on
}

// The defaults describe a valid, shown profile 0 key frame of 1918x1078, so a test case states
// just what it changes. Sizes are held as real values, and vp9_frame subtracts the one that the
// bitstream format leaves out.
struct Vp9Fields {
  uint32_t marker = 2;
  uint32_t profile = 0;
  bool show_existing = false;
  uint32_t frame_type = 0;  // 0 key frame
  bool show = true;
  uint32_t sync = 0x498342;
  bool twelve = false;       // profiles 2 and 3
  uint32_t color_space = 2;  // BT.709
  bool range = false;
  uint32_t sx = 1, sy = 1;  // written for profiles 1 and 3
  uint32_t width = 1918, height = 1078;
  bool render_different = false;
  uint32_t render_width = 0, render_height = 0;
};

// Writes the uncompressed header in bitstream order. Which bits exist depends on earlier ones, so
// each condition here must match the reader's; one bit too many shifts everything after it. The
// default frame takes 72 bits, or 9 bytes.
Bytes vp9_frame(const Vp9Fields& f) {
  BitWriter w;
  // The low profile bit comes first: profile 1 is written as 1, 0 and profile 2 as 0, 1.
  w.u(2, f.marker).u(1, f.profile & 1).u(1, f.profile >> 1);
  // Profile 3 alone has a reserved zero bit here.
  if (f.profile == 3) w.u(1, 0);
  w.flag(f.show_existing);
  // A frame that shows an existing one ends after its 3-bit index, with no sync code or sizes.
  // With profile 0 that is 8 bits, a single byte.
  if (f.show_existing) return w.u(3, 5).aligned();
  w.u(1, f.frame_type).flag(f.show).u(1, 0).u(24, f.sync);
  // Profiles 0 and 1 are 8-bit and have no depth bit; in profiles 2 and 3 it chooses between 10
  // and 12.
  if (f.profile >= 2) w.flag(f.twelve);
  w.u(3, f.color_space);
  const bool odd = f.profile == 1 || f.profile == 3;
  // Color space 7 is RGB, which carries neither a range bit nor subsampling bits; the odd profiles
  // then have just a reserved zero. For the other color spaces the even profiles omit the
  // subsampling, since they are 4:2:0 by definition.
  if (f.color_space != 7) {
    w.flag(f.range);
    if (odd) w.u(1, f.sx).u(1, f.sy).u(1, 0);
  } else if (odd) {
    w.u(1, 0);
  }
  // Sizes are stored minus one in 16 bits, so 65536 fits as 0xFFFF and a size of 0 cannot be
  // expressed.
  w.u(16, f.width - 1).u(16, f.height - 1).flag(f.render_different);
  if (f.render_different) w.u(16, f.render_width - 1).u(16, f.render_height - 1);
  w.u(1, 1).u(2, 0);  // refresh_frame_context, parallel mode...
  return w.aligned();
}

// Reads from an exact-size copy, checking that a failure leaves *out alone.
template <typename Out, typename Read>
bool read_exact(const ExactBytes& exact, Out* out, Read read) {
  // The pattern replaces whatever the caller had in *out, so after a success a value can come from
  // this read alone, not from an earlier one. It also means that a caller must copy a result it
  // wants to keep before calling again. Out has to be trivially copyable for the raw memory calls.
  std::memset(static_cast<void*>(out), 0xA5, sizeof(Out));
  Out before;
  // Copied byte by byte rather than assigned, because memcmp below also looks at padding, which an
  // assignment need not preserve.
  std::memcpy(static_cast<void*>(&before), static_cast<const void*>(out), sizeof(Out));
  const bool ok = read(exact.data(), exact.size(), out);
  if (!ok) {
    EXPECT_EQ(
        std::memcmp(static_cast<const void*>(out), static_cast<const void*>(&before), sizeof(Out)),
        0)
        << "no value on failure";
  }
  return ok;
}

// Flattens a key frame into a vector that gtest can compare and print. Comparing the structs with
// memcmp would let padding decide. A new field has to be added here, or the prefix tests will not
// notice when it differs.
std::vector<uint64_t> fields(const flv::Vp9KeyFrame& f) {
  return {f.profile, f.bit_depth, f.color_space,  f.color_range,   f.subsampling_x, f.subsampling_y,
          f.width,   f.height,    f.render_width, f.render_height, f.show_frame};
}

TEST(Vp8KeyFrame, RealFramesGiveWhatFfprobeReports) {
  for (const codec_samples::Vp8Sample& s : codec_samples::kVp8Samples) {
    SCOPED_TRACE(s.name);
    const Bytes frame = flvtest::bytes_of(s.frame, s.frame_size);
    flv::Vp8KeyFrame key{};
    ASSERT_TRUE(read_exact(ExactBytes(frame), &key, flv::read_vp8_key_frame));
    EXPECT_EQ(key.width, s.width);
    EXPECT_EQ(key.height, s.height);
    // The sample keeps the profile as text, so the version is turned into a decimal string before
    // comparing.
    EXPECT_EQ(std::to_string(key.version), s.profile);
    EXPECT_TRUE(key.show_frame);
    // The header needs ten bytes: 3 of tag, 3 of start code and 4 of sizes. Every shorter prefix
    // must be refused. The loop refills key with the pattern, so it has to stay after the field
    // checks.
    for (size_t n = 0; n < 10; ++n) {
      EXPECT_FALSE(read_exact(ExactBytes(frame, n), &key, flv::read_vp8_key_frame)) << n;
    }
  }
}

// The scale row packs 1 and 1918 into 0x477E and 3 and 1078 into 0xC436, and the reader must
// separate them again. The zero width row uses 0x4000, where the 16-bit field is not zero but its
// 14-bit size is, so testing the whole field for zero would miss it.
TEST(Vp8KeyFrame, HandmadeFrames) {
  struct Case {
    const char* name;
    Bytes frame;
    bool ok;
    uint32_t width, height, hscale, vscale, version;
  } cases[] = {
      {"plain", vp8_frame(true, 0, 640, 480), true, 640, 480, 0, 0, 0},
      {"scale bits are not size bits", vp8_frame(true, 3, 0x4000 | 1918, 0xC000 | 1078), true, 1918,
       1078, 1, 3, 3},
      {"the largest size", vp8_frame(true, 1, 0x3FFF, 0x3FFF), true, 16383, 16383, 0, 0, 1},
      {"an inter frame", vp8_frame(false, 0, 640, 480), false, 0, 0, 0, 0, 0},
      {"a wrong start code", vp8_frame(true, 0, 640, 480, {0x9D, 0x01, 0x2B}), false, 0, 0, 0, 0,
       0},
      {"zero width", vp8_frame(true, 0, 0x4000, 480), false, 0, 0, 0, 0, 0},
      {"zero height", vp8_frame(true, 0, 640, 0), false, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    flv::Vp8KeyFrame key{};
    ASSERT_EQ(read_exact(ExactBytes(c.frame), &key, flv::read_vp8_key_frame), c.ok);
    // The refused rows hold zeros as placeholders; read_exact has already checked that key was
    // left alone.
    if (!c.ok) continue;
    EXPECT_EQ(key.width, c.width);
    EXPECT_EQ(key.height, c.height);
    EXPECT_EQ(key.horizontal_scale, c.hscale);
    EXPECT_EQ(key.vertical_scale, c.vscale);
    EXPECT_EQ(key.version, c.version);
    // Each handmade frame has 13 bytes, of which the last three belong to the partition and must
    // not be required.
    EXPECT_TRUE(read_exact(ExactBytes(c.frame, 10), &key, flv::read_vp8_key_frame))
        << "ten bytes suffice";
  }
}

TEST(Vp9KeyFrame, RealFramesGiveWhatFfprobeReports) {
  for (const codec_samples::Vp9Sample& s : codec_samples::kVp9Samples) {
    SCOPED_TRACE(s.name);
    const flvtest::PixelFormat format = flvtest::pixel_format(s.pix_fmt);
    const Bytes frame = flvtest::bytes_of(s.frame, s.frame_size);
    flv::Vp9KeyFrame key{};
    ASSERT_TRUE(read_exact(ExactBytes(frame), &key, flv::read_vp9_key_frame));
    EXPECT_EQ(key.width, s.width);
    EXPECT_EQ(key.height, s.height);
    // The samples have no render size of their own, so it must equal the frame size.
    EXPECT_EQ(key.render_width, s.width);
    EXPECT_EQ(key.render_height, s.height);
    EXPECT_EQ("Profile " + std::to_string(key.profile), s.profile);
    EXPECT_EQ(key.bit_depth, format.bit_depth);
    // Maps the chroma format number to two flags: 1 (4:2:0) gives 1 and 1, 2 (4:2:2) gives 1 and
    // 0, 3 (4:4:4) gives 0 and 0.
    EXPECT_EQ(key.subsampling_x, format.chroma_format == 3 ? 0u : 1u);
    EXPECT_EQ(key.subsampling_y, format.chroma_format == 1 ? 1u : 0u);
    EXPECT_EQ(key.color_range, std::string(s.color_range) == "pc");

    // Kept as a copy because each read_exact below overwrites key. A prefix may be refused or
    // accepted, but one that is accepted must give the same fields as the whole frame.
    const flv::Vp9KeyFrame whole = key;
    for (size_t n = 0; n < frame.size(); ++n) {
      if (!read_exact(ExactBytes(frame, n), &key, flv::read_vp9_key_frame)) continue;
      EXPECT_EQ(fields(key), fields(whole)) << n;
    }
  }
}

TEST(Vp9KeyFrame, HandmadeFrames) {
  struct Case {
    const char* name;
    Vp9Fields fields;
    uint32_t bit_depth, sx, sy;
    bool range;
  };
  std::vector<Case> cases;
  // The depth, subsampling and range arguments are the expected answers, written out independently
  // of the fields that change sets in the frame.
  auto add = [&cases](const char* name, uint32_t depth, uint32_t sx, uint32_t sy, bool range,
                      auto change) {
    Vp9Fields f;
    change(f);
    cases.push_back({name, f, depth, sx, sy, range});
  };
  add("profile 0", 8, 1, 1, false, [](Vp9Fields&) {});
  add("profile 0, full range, hidden", 8, 1, 1, true, [](Vp9Fields& f) {
    f.range = true;
    f.show = false;
  });
  add("profile 1 4:4:4", 8, 0, 0, false, [](Vp9Fields& f) {
    f.profile = 1;
    f.sx = 0;
    f.sy = 0;
  });
  add("profile 1 4:4:0", 8, 0, 1, false, [](Vp9Fields& f) {
    f.profile = 1;
    f.sx = 0;
    f.sy = 1;
  });
  // No range or subsampling bits are written for RGB, so the expected full range and 0, 0 must be
  // supplied by the reader. The default sx and sy of 1 stay in the fields but never reach the
  // frame.
  add("profile 1 RGB", 8, 0, 0, true, [](Vp9Fields& f) {
    f.profile = 1;
    f.color_space = 7;
  });
  add("profile 2 10-bit", 10, 1, 1, false, [](Vp9Fields& f) { f.profile = 2; });
  add("profile 2 12-bit", 12, 1, 1, false, [](Vp9Fields& f) {
    f.profile = 2;
    f.twelve = true;
  });
  add("profile 3 12-bit 4:2:2", 12, 1, 0, false, [](Vp9Fields& f) {
    f.profile = 3;
    f.twelve = true;
    f.sy = 0;
  });
  add("profile 3 RGB", 10, 0, 0, true, [](Vp9Fields& f) {
    f.profile = 3;
    f.color_space = 7;
  });
  add("a render size of its own", 8, 1, 1, false, [](Vp9Fields& f) {
    f.render_different = true;
    f.render_width = 1920;
    f.render_height = 1080;
  });
  // Both fields are written as 0xFFFF. The reader has to add the one in more than 16 bits, or the
  // size would wrap to 0.
  add("the largest sizes", 8, 1, 1, false, [](Vp9Fields& f) {
    f.width = 65536;
    f.height = 65536;
  });

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes frame = vp9_frame(c.fields);
    flv::Vp9KeyFrame key{};
    ASSERT_TRUE(read_exact(ExactBytes(frame), &key, flv::read_vp9_key_frame));
    EXPECT_EQ(key.profile, c.fields.profile);
    EXPECT_EQ(key.bit_depth, c.bit_depth);
    EXPECT_EQ(key.color_space, c.fields.color_space);
    EXPECT_EQ(key.color_range, c.range);
    EXPECT_EQ(key.subsampling_x, c.sx);
    EXPECT_EQ(key.subsampling_y, c.sy);
    EXPECT_EQ(key.width, c.fields.width);
    EXPECT_EQ(key.height, c.fields.height);
    // Without its own render size the frame must report its coded size, not zero.
    EXPECT_EQ(key.render_width, c.fields.render_different ? c.fields.render_width : c.fields.width);
    EXPECT_EQ(key.render_height,
              c.fields.render_different ? c.fields.render_height : c.fields.height);
    EXPECT_EQ(key.show_frame, c.fields.show);
    const flv::Vp9KeyFrame whole = key;
    for (size_t n = 0; n < frame.size(); ++n) {
      // Some prefixes hold the complete header: the 4:4:4 frame of profile 1 needs 72 bits up to
      // the render flag but has 75 in total, so 9 of its 10 bytes carry every field compared here.
      if (!read_exact(ExactBytes(frame, n), &key, flv::read_vp9_key_frame)) continue;
      EXPECT_EQ(fields(key), fields(whole)) << n;
    }
  }
}

// Each case changes a single field of the valid default frame, so nothing else can explain the
// refusal. The inter frame still has its sync code and sizes, which leaves the frame type bit to
// tell it apart.
TEST(Vp9KeyFrame, FramesWithoutAKeyFrameHeader) {
  struct Case {
    const char* name;
    Vp9Fields fields;
  };
  std::vector<Case> cases;
  auto add = [&cases](const char* name, auto change) {
    Vp9Fields f;
    change(f);
    cases.push_back({name, f});
  };
  add("a shown existing frame", [](Vp9Fields& f) { f.show_existing = true; });
  add("an inter frame", [](Vp9Fields& f) { f.frame_type = 1; });
  add("a wrong frame marker", [](Vp9Fields& f) { f.marker = 3; });
  add("a wrong sync code", [](Vp9Fields& f) { f.sync = 0x498343; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    flv::Vp9KeyFrame key{};
    EXPECT_FALSE(read_exact(ExactBytes(vp9_frame(c.fields)), &key, flv::read_vp9_key_frame));
  }
  flv::Vp9KeyFrame key{};
  // An empty input must be refused as well, without reading a first byte.
  EXPECT_FALSE(read_exact(ExactBytes(Bytes{}), &key, flv::read_vp9_key_frame));
}

TEST(VpcConfig, RealRecordsAgreeWithFfprobe) {
  for (const codec_samples::Vp9Sample& s : codec_samples::kVp9Samples) {
    SCOPED_TRACE(s.name);
    const flvtest::PixelFormat format = flvtest::pixel_format(s.pix_fmt);
    const Bytes record = flvtest::bytes_of(s.vpcc, s.vpcc_size);
    flv::VpcConfig config{};
    ASSERT_TRUE(read_exact(ExactBytes(record), &config, flv::read_vpc_config));
    EXPECT_EQ(config.version, 1u);
    EXPECT_EQ("Profile " + std::to_string(config.profile), s.profile);
    EXPECT_EQ(config.bit_depth, format.bit_depth);
    if (format.chroma_format == 1) {
      // The record has two numbers for 4:2:0, 0 and 1, which differ in where the chroma samples
      // sit. The pixel format does not tell them apart, so either is accepted; 2 and 3 match the
      // chroma format number directly.
      EXPECT_LE(config.chroma_subsampling, 1u);  // either 4:2:0 siting
    } else {
      EXPECT_EQ(config.chroma_subsampling, format.chroma_format);
    }
    EXPECT_EQ(config.video_full_range, std::string(s.color_range) == "pc");
    EXPECT_EQ(config.codec_initialization_data_size, 0u);
    // Unlike the key frames, no shorter prefix is acceptable here: the record ends with the size
    // of its initialization data, so even the last byte is needed.
    for (size_t n = 0; n < record.size(); ++n) {
      EXPECT_FALSE(read_exact(ExactBytes(record, n), &config, flv::read_vpc_config)) << n;
    }
  }
}

TEST(VpcConfig, HandmadeRecords) {
  // version, profile, level, bit depth, chroma, full range, primaries,
  // transfer, matrix
  using Want = std::vector<uint32_t>;
  // The third byte from the profile packs depth, chroma and range: 0xA5 is 1010 010 1, giving 10,
  // 2 and 1, while 0x88 is 1000 100 0 with the reserved chroma 4. Version 0 moves chroma to the
  // next byte, where 0x41 again means 4, and its colour fields are expected as 2. The row ending
  // in 0xEE shows that bytes after the initialization data are ignored.
  struct Case {
    const char* name;
    Bytes record;
    bool ok;
    Want want;
    Bytes init;
  } cases[] = {
      {"version 1",
       {1, 0, 0, 0,  // version, flags
        2, 41,       // profile, level 4.1
        0xA5,        // bitDepth 10, chroma 2 (4:2:2), full range
        9, 16, 9,    // BT.2020, PQ, BT.2020 non-constant
        0, 0},       // no initialization data
       true,
       Want{1, 2, 41, 10, 2, 1, 9, 16, 9},
       {}},
      {"initialization data",
       concat({{1, 0, 0, 0, 0, 10, 0x82, 1, 1, 1}, {0, 2, 0xAB, 0xCD}, {0xEE}}),
       true,
       Want{1, 0, 10, 8, 1, 0, 1, 1, 1},
       {0xAB, 0xCD}},
      {"the draft layout of version 0",
       {0, 0, 0, 0, 1, 30,
        0x85,  // bitDepth 8, colorSpace 5
        0x31,  // chroma 3 (4:4:4), transfer 0, full range
        0, 0},
       true,
       Want{0, 1, 30, 8, 3, 1, 2, 2, 2},
       {}},
      {"version 2", {2, 0, 0, 0, 0, 10, 0x82, 1, 1, 1, 0, 0}, false, {}, {}},
      // chromaSubsampling 4 to 7 are reserved: no 4:2:x the record could mean.
      {"reserved chroma subsampling", {1, 0, 0, 0, 0, 10, 0x88, 1, 1, 1, 0, 0}, false, {}, {}},
      {"reserved chroma subsampling, version 0",
       {0, 0, 0, 0, 1, 30, 0x85, 0x41, 0, 0},
       false,
       {},
       {}},
      {"initialization data past the record",
       {1, 0, 0, 0, 0, 10, 0x82, 1, 1, 1, 0, 2, 0xAB},
       false,
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ExactBytes exact(c.record);  // the initialization data points into it
    flv::VpcConfig config{};
    ASSERT_EQ(read_exact(exact, &config, flv::read_vpc_config), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(Want({config.version, config.profile, config.level, config.bit_depth,
                    config.chroma_subsampling, config.video_full_range, config.colour_primaries,
                    config.transfer_characteristics, config.matrix_coefficients}),
              c.want);
    // A record without initialization data may give a null pointer, which is turned into an empty
    // vector instead of being passed to bytes_of.
    const Bytes init = config.codec_initialization_data == nullptr
                           ? Bytes{}
                           : flvtest::bytes_of(config.codec_initialization_data,
                                               config.codec_initialization_data_size);
    EXPECT_EQ(init, c.init);
  }
}

}  // namespace
