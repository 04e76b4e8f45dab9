// The AV1 configuration record, the OBU walk to the sequence header, and the
// sequence header's size and format, against libaom and SVT-AV1 streams as
// ffprobe lists them and against handmade bytes.
#include "codec/av1_config.h"

#include <gtest/gtest.h>

#include <map>

#include "data/codec/codec_samples.h"
#include "support/codec_bytes.h"

using flvtest::BitWriter;
using flvtest::Bytes;
using flvtest::concat;
using flvtest::ExactBytes;

namespace {

// seq_profile of ffprobe's AV1 profile names.
uint32_t seq_profile(const std::string& name) {
  // An unknown name records a test failure and returns 99, a value no entry of the map has, so the
  // comparison at the caller fails too instead of at() throwing out of the test.
  const std::map<std::string, uint32_t> ids = {{"Main", 0}, {"High", 1}, {"Professional", 2}};
  EXPECT_TRUE(ids.count(name)) << name;
  return ids.count(name) ? ids.at(name) : 99;
}

// Flattens a header into one list so that two headers compare field by field in a single
// EXPECT_EQ. A field added to the header has to be added here as well, or the cut tests and the
// record-against-stream check will not notice it.
std::vector<uint64_t> fields(const flv::Av1SequenceHeader& h) {
  return {h.seq_profile,
          h.still_picture,
          h.reduced_still_picture_header,
          h.seq_level_idx_0,
          h.seq_tier_0,
          h.max_frame_width,
          h.max_frame_height,
          h.bit_depth,
          h.mono_chrome,
          h.subsampling_x,
          h.subsampling_y,
          h.color_primaries,
          h.transfer_characteristics,
          h.matrix_coefficients,
          h.color_range};
}

// The default level 8 is the lowest one that carries a tier bit. The two flags are written only
// when the matching flag of SeqFields is set; otherwise they have no effect.
struct OperatingPoint {
  uint32_t level = 8;
  uint32_t tier = 0;
  bool decoder_model = false;  // operating parameters present
  bool display_delay = false;
};

// The fields of a handmade sequence header, in the order they are written.
struct SeqFields {
  // The defaults make a valid plain header, and each test case changes just the fields it is
  // about. They also serve as expected values, since HandmadeHeaders compares the parsed profile,
  // size and colour codes with them.
  uint32_t profile = 0;
  bool still = false;
  bool reduced = false;
  // Replaces the whole operating point list in a reduced header. No tier bit follows it there, so
  // the expected tier is 0 even though 31 is above 7.
  uint32_t reduced_level = 31;
  bool timing = false;
  bool equal_interval = false;
  uint32_t ticks_uvlc_zeros = 0;  // leading zeros of num_ticks_per_picture_minus_1
  // Set this together with timing. The flag itself is written inside the timing part, while the
  // bits of each operating point depend on this field alone, so setting it without timing would
  // put bits into the stream that the header has not announced.
  bool decoder_model = false;
  uint32_t buffer_delay_length_minus1 = 9;
  bool initial_display_delay = false;
  // Needs 1 to 32 entries, because the count is written minus one in five bits. The first entry
  // supplies the level and tier that the reader is expected to report.
  std::vector<OperatingPoint> points = {OperatingPoint{}};
  // The size minus one must fit in this many bits: 1918 is written as 1917, which is below 2048.
  // The bit count is itself written minus one in four bits, so it ranges from 1 to 16.
  uint32_t width_bits = 11;
  uint32_t height_bits = 11;
  uint32_t width = 1918;
  uint32_t height = 1078;
  bool frame_ids = true;
  bool order_hint = true;
  bool choose_screen_content = false;
  uint32_t force_screen_content = 1;
  bool choose_integer_mv = false;
  bool high_bitdepth = false;
  bool twelve_bit = false;
  bool mono = false;
  bool color_description = false;
  // Code 2 is also what the reader must report when no colour description is written, so these
  // values hold as expectations for headers without one.
  uint32_t primaries = 2, transfer = 2, matrix = 2;
  bool range = false;
  uint32_t subsampling_x = 1;  // written for profile 2 at 12 bits only
  uint32_t subsampling_y = 0;
};

// Writes the fields bit by bit under the same conditions the reader has to apply. The stream has
// no markers between fields, so one bit too many or too few shifts everything after it and shows
// up as a wrong size or colour value, or as a failed read.
Bytes sequence_header(const SeqFields& f) {
  BitWriter w;
  w.u(3, f.profile).flag(f.still).flag(f.reduced);
  if (f.reduced) {
    w.u(5, f.reduced_level);
  } else {
    w.flag(f.timing);
    if (f.timing) {
      w.u(32, 1001).u(32, 30000).flag(f.equal_interval);
      if (f.equal_interval) {
        // A variable-length code: zeros, a one bit, then as many value bits as there were zeros.
        // With 3 zeros and the value 5 it is 0001101.
        w.u(f.ticks_uvlc_zeros, 0).u(1, 1);
        // From 32 zeros on, the code ends at its one bit. A reader that took 40 value bits after
        // 40 zeros would lose its place for the rest of the header.
        if (f.ticks_uvlc_zeros < 32) w.u(f.ticks_uvlc_zeros, 5);  // else no value bits
      }
      w.flag(f.decoder_model);
      if (f.decoder_model) w.u(5, f.buffer_delay_length_minus1).u(32, 90000).u(5, 31).u(5, 22);
    }
    w.flag(f.initial_display_delay).u(5, static_cast<uint32_t>(f.points.size() - 1));
    for (const OperatingPoint& p : f.points) {
      w.u(12, 0x103).u(5, p.level);
      // The tier bit exists only above level 7. For level 7 the next bit already belongs to the
      // following field.
      if (p.level > 7) w.u(1, p.tier);
      if (f.decoder_model) {
        w.flag(p.decoder_model);
        if (p.decoder_model) {
          // The two delays take the length announced in the decoder model, 10 bits by default:
          // 1023, then 0. The shift needs n below 32, so the stored length must stay below 31.
          const uint32_t n = f.buffer_delay_length_minus1 + 1;
          w.u(n, (1u << n) - 1).u(n, 0).u(1, 1);  // ones then zeros: a miscount shows
        }
      }
      if (f.initial_display_delay) {
        w.flag(p.display_delay);
        if (p.display_delay) w.u(4, 9);
      }
    }
  }
  w.u(4, f.width_bits - 1).u(4, f.height_bits - 1);
  w.u(f.width_bits, f.width - 1).u(f.height_bits, f.height - 1);
  if (!f.reduced) {
    w.flag(f.frame_ids);
    if (f.frame_ids) w.u(4, 13).u(3, 2);
  }
  w.u(3, 0b101);  // 128x128 superblock, filter intra, intra edge
  if (!f.reduced) {
    w.u(4, 0b1011).flag(f.order_hint);
    if (f.order_hint) w.u(2, 0b11);
    w.flag(f.choose_screen_content);
    if (!f.choose_screen_content) w.u(1, f.force_screen_content);
    // The integer motion vector bits exist only if screen content tools are chosen per frame or
    // forced on. With the force bit 0 neither of them is written.
    if (f.choose_screen_content || f.force_screen_content > 0) {
      w.flag(f.choose_integer_mv);
      if (!f.choose_integer_mv) w.u(1, 1);
    }
    // The order hint length stands apart from its flag, behind the screen content bits, so the
    // reader has to remember the flag until here.
    if (f.order_hint) w.u(3, 6);
  }
  w.u(3, 0b011);  // superres, cdef, restoration
  // color_config
  w.flag(f.high_bitdepth);
  // Set twelve_bit only together with high_bitdepth and profile 2. The bit is written under both
  // conditions, but the subsampling branch below does not test high_bitdepth again.
  if (f.profile == 2 && f.high_bitdepth) w.flag(f.twelve_bit);
  // Profile 1 has no monochrome bit, so mono must stay false with it.
  if (f.profile != 1) w.flag(f.mono);
  w.flag(f.color_description);
  if (f.color_description) w.u(8, f.primaries).u(8, f.transfer).u(8, f.matrix);
  // This triple implies full range and 4:4:4, so no range, subsampling or chroma position bits
  // follow. A case that uses it must also set color_description, or the reader does not get to see
  // the three codes.
  const bool srgb = f.primaries == 1 && f.transfer == 13 && f.matrix == 0;
  if (f.mono) {
    w.flag(f.range);
  } else if (!srgb) {
    w.flag(f.range);
    if (f.profile == 2 && f.twelve_bit) {
      w.u(1, f.subsampling_x);
      if (f.subsampling_x) w.u(1, f.subsampling_y);
    }
    // Subsampling as the reader should derive it: both for profile 0, neither for profile 1,
    // horizontal only for profile 2 below 12 bits, and the written bits at 12 bits. The chroma
    // position follows only when both are set, which is 4:2:0.
    const bool sx = f.profile == 0 || (f.profile == 2 && (!f.twelve_bit || f.subsampling_x));
    const bool sy = f.profile == 0 || (f.profile == 2 && f.twelve_bit && f.subsampling_y);
    if (sx && sy) w.u(2, 1);  // chroma_sample_position
  }
  if (!f.mono) w.u(1, 0);  // separate_uv_delta_q
  w.u(1, 0);               // film_grain_params_present
  return w.finish();
}

// An OBU: header (type, extension flag, size flag), extension, leb128 size.
Bytes obu(uint32_t type, const Bytes& payload, bool with_size = true, bool extension = false) {
  // Type 1 with a size gives 1 << 3 | 2 = 0x0A, and 0x0E with the extension flag. Without a size
  // field the payload reaches to the end of the data, so such an OBU has to come last.
  Bytes out = {static_cast<uint8_t>(type << 3 | (extension ? 4 : 0) | (with_size ? 2 : 0))};
  if (extension) out.push_back(0x28);  // temporal id 1, spatial id 1
  if (with_size) {
    size_t n = payload.size();
    // Seven bits per byte, lowest first, with the top bit set while more follow: 200 becomes 0xC8
    // 0x01. The do loop makes an empty payload still write its one zero byte.
    do {
      out.push_back(static_cast<uint8_t>((n & 0x7F) | (n > 0x7F ? 0x80 : 0)));
      n >>= 7;
    } while (n != 0);
  }
  return concat({out, payload});
}

// The header holds parsed values only when ok is true; after a refused read it still holds the
// 0xA5 fill.
struct HeaderRead {
  bool ok;
  flv::Av1SequenceHeader header;
};

// Reads a bare sequence header payload, without an OBU around it. The argument n cuts the input
// short for the truncation tests.
HeaderRead read_header(const Bytes& payload, size_t n = SIZE_MAX) {
  ExactBytes exact(payload, n);
  HeaderRead r{false, {}};
  // With a nonzero fill, a failed read that stores even a zero is caught by the comparison below,
  // and a field that a successful read forgets does not pass for a believable 0.
  std::memset(&r.header, 0xA5, sizeof(r.header));
  const flv::Av1SequenceHeader before = r.header;
  r.ok = flv::read_av1_sequence_header(exact.data(), exact.size(), &r.header);
  if (!r.ok) {
    EXPECT_EQ(std::memcmp(&r.header, &before, sizeof(before)), 0) << "no value";
  }
  return r;
}

// The same check as read_header, but through the OBU walk, so the input starts at an OBU header
// and may hold other OBUs before the sequence header.
HeaderRead read_in_obus(const Bytes& obus, size_t n = SIZE_MAX) {
  ExactBytes exact(obus, n);
  HeaderRead r{false, {}};
  std::memset(&r.header, 0xA5, sizeof(r.header));
  const flv::Av1SequenceHeader before = r.header;
  r.ok = flv::read_av1_sequence_header_in_obus(exact.data(), exact.size(), &r.header);
  if (!r.ok) {
    EXPECT_EQ(std::memcmp(&r.header, &before, sizeof(before)), 0) << "no value";
  }
  return r;
}

// Checks each sample three ways: the fixed fields of the record, the OBUs stored behind them, and
// the sequence header inside a temporal unit of the stream. All of them have to agree with the
// ffprobe listing.
TEST(Av1Config, RealRecordsAndTemporalUnitsGiveWhatFfprobeReports) {
  for (const codec_samples::Av1Sample& s : codec_samples::kAv1Samples) {
    SCOPED_TRACE(s.name);
    const flvtest::PixelFormat format = flvtest::pixel_format(s.pix_fmt);
    const Bytes record = flvtest::bytes_of(s.record, s.record_size);
    ExactBytes exact(record);
    flv::Av1Config config{};
    ASSERT_TRUE(flv::read_av1_config(exact.data(), exact.size(), &config));
    EXPECT_EQ(config.seq_profile, seq_profile(s.profile));
    EXPECT_EQ(config.seq_level_idx_0, static_cast<uint32_t>(s.level));
    EXPECT_EQ(config.bit_depth, format.bit_depth);
    EXPECT_EQ(config.monochrome, format.chroma_format == 0);
    // Only 4:4:4 (format 3) has no horizontal subsampling, and only 4:4:4 and 4:2:2 (format 2)
    // have no vertical one. Monochrome, format 0, therefore counts as subsampled both ways.
    EXPECT_EQ(config.chroma_subsampling_x, format.chroma_format == 3 ? 0u : 1u);
    EXPECT_EQ(config.chroma_subsampling_y,
              format.chroma_format == 3 || format.chroma_format == 2 ? 0u : 1u);
    // The config points into the input instead of holding a copy, so the input buffer must outlive
    // it.
    ASSERT_EQ(config.config_obus, exact.data() + flv::kAv1ConfigFixedSize);
    ASSERT_EQ(config.config_obus_size, record.size() - flv::kAv1ConfigFixedSize);

    const Bytes config_obus(record.begin() + flv::kAv1ConfigFixedSize, record.end());
    const Bytes temporal_unit = flvtest::bytes_of(s.temporal_unit, s.temporal_unit_size);
    for (const Bytes* obus : {&config_obus, &temporal_unit}) {
      const HeaderRead r = read_in_obus(*obus);
      ASSERT_TRUE(r.ok);
      EXPECT_EQ(r.header.max_frame_width, s.width);
      EXPECT_EQ(r.header.max_frame_height, s.height);
      EXPECT_EQ(r.header.seq_profile, seq_profile(s.profile));
      EXPECT_EQ(r.header.seq_level_idx_0, static_cast<uint32_t>(s.level));
      EXPECT_EQ(r.header.bit_depth, format.bit_depth);
      EXPECT_EQ(r.header.mono_chrome, format.chroma_format == 0);
      EXPECT_EQ(r.header.subsampling_x, config.chroma_subsampling_x);
      EXPECT_EQ(r.header.subsampling_y, config.chroma_subsampling_y);
    }
    // Also covers the fields not compared with ffprobe above, such as the tier, the colour codes
    // and the range.
    EXPECT_EQ(fields(read_in_obus(config_obus).header), fields(read_in_obus(temporal_unit).header))
        << "the record and the stream carry the same sequence header";
  }
}

// A cut that loses only bits behind the last field needed may still succeed, so success is allowed
// at any length, but then all fields must equal those of the whole header.
TEST(Av1Config, EveryCutOfARealSequenceHeaderGivesTheWholeAnswerOrNone) {
  for (const codec_samples::Av1Sample& s : codec_samples::kAv1Samples) {
    SCOPED_TRACE(s.name);
    const Bytes obus(s.record + flv::kAv1ConfigFixedSize, s.record + s.record_size);
    const HeaderRead whole = read_in_obus(obus);
    ASSERT_TRUE(whole.ok);
    for (size_t n = 0; n < obus.size(); ++n) {
      const HeaderRead cut = read_in_obus(obus, n);
      if (!cut.ok) continue;
      EXPECT_EQ(fields(cut.header), fields(whole.header)) << n;
    }
    const uint8_t* payload = nullptr;
    uint32_t payload_size = 0;
    // Takes the payload out of its OBU, so that the second round of cuts reaches the field reader
    // directly, with no OBU size in front that could already reveal the missing bytes.
    ASSERT_TRUE(flv::find_av1_sequence_header(obus.data(), static_cast<uint32_t>(obus.size()),
                                              &payload, &payload_size));
    const Bytes header(payload, payload + payload_size);
    for (size_t n = 0; n < header.size(); ++n) {
      const HeaderRead cut = read_header(header, n);
      if (!cut.ok) continue;
      EXPECT_EQ(fields(cut.header), fields(whole.header)) << n;
    }
  }
}

TEST(Av1Config, RecordFields) {
  const Bytes obus = obu(1, sequence_header({}));
  // The second byte is three bits of profile and five of level: 0x33 is 001 10011, profile 1 and
  // level 19. The third is tier, high bit depth, twelve bit, monochrome, two subsampling bits and
  // a two-bit position: 0x68 is 0110 1000, 12-bit 4:2:2. In the fourth, 0x1A has the present bit
  // and the delay 10, while 0x0F has a clear present bit and its low four bits are still reported
  // as 15.
  struct Case {
    const char* name;
    Bytes record;
    uint32_t profile, level, tier, bit_depth;
    bool mono;
    uint32_t sx, sy, position;
    bool delay_present;
    uint32_t delay;
  } cases[] = {
      {"Main 4:2:0 8-bit", concat({{0x81, 0x08, 0x0D, 0x00}, obus}), 0, 8, 0, 8, false, 1, 1, 1,
       false, 0},
      {"High 4:4:4 10-bit, high tier", concat({{0x81, 0x33, 0xC0, 0x00}, obus}), 1, 19, 1, 10,
       false, 0, 0, 0, false, 0},
      {"Professional 12-bit 4:2:2 with a delay",
       {0x81, 0x5F, 0x68, 0x1A},
       2,
       31,
       0,
       12,
       false,
       1,
       0,
       0,
       true,
       10},
      {"monochrome", {0x81, 0x00, 0x1E, 0x0F}, 0, 0, 0, 8, true, 1, 1, 2, false, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExactBytes exact(c.record);
    flv::Av1Config config{};
    ASSERT_TRUE(flv::read_av1_config(exact.data(), exact.size(), &config));
    EXPECT_EQ(config.seq_profile, c.profile);
    EXPECT_EQ(config.seq_level_idx_0, c.level);
    EXPECT_EQ(config.seq_tier_0, c.tier);
    EXPECT_EQ(config.bit_depth, c.bit_depth);
    EXPECT_EQ(config.monochrome, c.mono);
    EXPECT_EQ(config.chroma_subsampling_x, c.sx);
    EXPECT_EQ(config.chroma_subsampling_y, c.sy);
    EXPECT_EQ(config.chroma_sample_position, c.position);
    EXPECT_EQ(config.initial_presentation_delay_present, c.delay_present);
    EXPECT_EQ(config.initial_presentation_delay_minus_one, c.delay);
    EXPECT_EQ(config.config_obus_size, c.record.size() - 4);
    // A record of just the four fixed bytes is valid; it gives a null pointer and size 0.
    EXPECT_EQ(config.config_obus == nullptr, c.record.size() == 4);
  }

  // The bad records below each differ from this one in a single respect: a clear marker bit,
  // version 2, a missing last byte, or no bytes at all. Reading it at the end shows that those
  // differences cause the refusals.
  const Bytes good = {0x81, 0x08, 0x0D, 0x00};
  for (const Bytes& bad : {Bytes{0x01, 0x08, 0x0D, 0x00}, Bytes{0x82, 0x08, 0x0D, 0x00},
                           Bytes{0x81, 0x08, 0x0D}, Bytes{}}) {
    ExactBytes exact(bad);
    flv::Av1Config config{};
    // A five-bit level cannot be 77, so finding it afterwards proves that the refused read left
    // the field alone.
    config.seq_level_idx_0 = 77;
    EXPECT_FALSE(flv::read_av1_config(exact.data(), exact.size(), &config));
    EXPECT_EQ(config.seq_level_idx_0, 77u);
  }
  ExactBytes exact(good);
  flv::Av1Config config{};
  EXPECT_TRUE(flv::read_av1_config(exact.data(), exact.size(), &config));
}

TEST(Av1SequenceHeader, HandmadeHeaders) {
  struct Case {
    const char* name;
    SeqFields fields;
    uint32_t level, tier, bit_depth, sx, sy;
    bool range;
  };
  std::vector<Case> cases;
  // Each case starts from fresh defaults. The arguments are the values the reader must derive,
  // which can differ from the fields written; profile, size, monochrome and colour codes are taken
  // from the fields themselves.
  auto add = [&cases](const char* name, uint32_t level, uint32_t tier, uint32_t depth, uint32_t sx,
                      uint32_t sy, bool range, auto change) {
    SeqFields f;
    change(f);
    cases.push_back({name, f, level, tier, depth, sx, sy, range});
  };
  add("plain Main", 8, 0, 8, 1, 1, false, [](SeqFields&) {});
  // The three points differ in level, tier and flags, so their bit lengths differ too. The
  // expected 12 and 1 come from the first point, and a reader that reported a later one would give
  // 5 or 9.
  add("timing, equal interval, decoder model, many operating points", 12, 1, 8, 1, 1, false,
      [](SeqFields& f) {
        f.timing = true;
        f.equal_interval = true;
        f.ticks_uvlc_zeros = 3;
        f.decoder_model = true;
        f.initial_display_delay = true;
        f.points = {{12, 1, true, true}, {5, 0, false, true}, {9, 1, true, false}};
      });
  add("a tick count code of 40 leading zeros", 8, 0, 8, 1, 1, false, [](SeqFields& f) {
    f.timing = true;
    f.equal_interval = true;
    f.ticks_uvlc_zeros = 40;  // no value bits follow
  });
  // The second point has level 20 and tier 1, so taking its bits for the first point, or reading a
  // tier bit after level 7, changes the result.
  add("a level below 8 has no tier bit", 7, 0, 8, 1, 1, false, [](SeqFields& f) {
    f.points = {{7, 0, false, false}, {20, 1, false, false}};
  });
  add("reduced still picture header", 31, 0, 8, 1, 1, false, [](SeqFields& f) {
    f.still = true;
    f.reduced = true;
  });
  add("no frame ids, no order hint, screen content chosen", 8, 0, 8, 1, 1, false, [](SeqFields& f) {
    f.frame_ids = false;
    f.order_hint = false;
    f.choose_screen_content = true;
    f.choose_integer_mv = true;
  });
  add("no screen content tools", 8, 0, 8, 1, 1, false,
      [](SeqFields& f) { f.force_screen_content = 0; });
  add("High 10-bit 4:4:4", 8, 0, 10, 0, 0, true, [](SeqFields& f) {
    f.profile = 1;
    f.high_bitdepth = true;
    f.range = true;
  });
  // No subsampling bits are written here: profile 2 at 10 bits implies horizontal subsampling
  // only.
  add("Professional 10-bit is 4:2:2", 8, 0, 10, 1, 0, false, [](SeqFields& f) {
    f.profile = 2;
    f.high_bitdepth = true;
  });
  add("Professional 12-bit 4:2:0", 8, 0, 12, 1, 1, false, [](SeqFields& f) {
    f.profile = 2;
    f.high_bitdepth = true;
    f.twelve_bit = true;
    f.subsampling_x = 1;
    f.subsampling_y = 1;
  });
  // With the horizontal bit 0 the vertical bit is not written and has to be taken as 0.
  add("Professional 12-bit 4:4:4", 8, 0, 12, 0, 0, false, [](SeqFields& f) {
    f.profile = 2;
    f.high_bitdepth = true;
    f.twelve_bit = true;
    f.subsampling_x = 0;
  });
  // The range field stays false while true is expected, because the range is implied by the colour
  // codes and not read.
  add("sRGB: 4:4:4 full range without the bits", 8, 0, 8, 0, 0, true, [](SeqFields& f) {
    f.profile = 1;
    f.color_description = true;
    f.primaries = 1;
    f.transfer = 13;
    f.matrix = 0;
  });
  add("BT.2020 PQ colour description", 8, 0, 10, 1, 1, true, [](SeqFields& f) {
    f.high_bitdepth = true;
    f.color_description = true;
    f.primaries = 9;
    f.transfer = 16;
    f.matrix = 9;
    f.range = true;
  });
  add("monochrome", 8, 0, 8, 1, 1, true, [](SeqFields& f) {
    f.mono = true;
    f.range = true;
  });
  // The largest size the format can hold: 65536 is written as 65535, all sixteen bits set, and a
  // height of 1 as 0. Adding the one back must not wrap at 16 bits.
  add("16-bit sizes", 8, 0, 8, 1, 1, false, [](SeqFields& f) {
    f.width_bits = 16;
    f.height_bits = 16;
    f.width = 65536;
    f.height = 1;
  });

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes payload = sequence_header(c.fields);
    const HeaderRead r = read_header(payload);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.header.seq_profile, c.fields.profile);
    EXPECT_EQ(r.header.still_picture, c.fields.still);
    EXPECT_EQ(r.header.reduced_still_picture_header, c.fields.reduced);
    EXPECT_EQ(r.header.max_frame_width, c.fields.width);
    EXPECT_EQ(r.header.max_frame_height, c.fields.height);
    EXPECT_EQ(r.header.seq_level_idx_0, c.level);
    EXPECT_EQ(r.header.seq_tier_0, c.tier);
    EXPECT_EQ(r.header.bit_depth, c.bit_depth);
    EXPECT_EQ(r.header.mono_chrome, c.fields.mono);
    EXPECT_EQ(r.header.subsampling_x, c.sx);
    EXPECT_EQ(r.header.subsampling_y, c.sy);
    EXPECT_EQ(r.header.color_range, c.range);
    EXPECT_EQ(r.header.color_primaries, c.fields.primaries);
    EXPECT_EQ(r.header.transfer_characteristics, c.fields.transfer);
    EXPECT_EQ(r.header.matrix_coefficients, c.fields.matrix);
    // The colour configuration is the last part read: without its last bit
    // there is no answer.
    for (size_t n = 0; n < payload.size(); ++n) {
      const HeaderRead cut = read_header(payload, n);
      if (!cut.ok) continue;
      EXPECT_EQ(fields(cut.header), fields(r.header)) << n;
    }
  }

  // Profile 3 is refused although the rest of the header is well formed, and so is an empty
  // payload.
  SeqFields profile3;
  profile3.profile = 3;
  EXPECT_FALSE(read_header(sequence_header(profile3)).ok);
  EXPECT_FALSE(read_header({}).ok);
}

TEST(Av1SequenceHeader, ObuWalk) {
  const Bytes header = sequence_header({});
  const Bytes temporal_delimiter = obu(2, {});
  const Bytes metadata = obu(5, Bytes(200, 0x11));  // a two-byte size
  const Bytes padding = obu(15, {0, 0, 0});
  // In the raw bytes, 0x0A is a sequence header with a size, 0x12 a delimiter with a size, 0x2A
  // metadata with a size, and 0x8A is 0x0A with the forbidden top bit set. The size bytes 80 80 80
  // 80 10 mean 16 << 28, exactly 2^32, one more than 32 bits hold. The nine-byte size has the
  // value 0 and is refused for its length alone. The padded size works because the header is
  // shorter than 128 bytes.
  struct Case {
    const char* name;
    Bytes obus;
    bool found;
  } cases[] = {
      {"the header alone", obu(1, header), true},
      {"after a delimiter, metadata and padding",
       concat({temporal_delimiter, metadata, padding, obu(1, header), obu(6, {1, 2, 3})}), true},
      {"with an extension byte", concat({temporal_delimiter, obu(1, header, true, true)}), true},
      {"the last OBU without a size field", concat({temporal_delimiter, obu(1, header, false)}),
       true},
      {"a size in more bytes than needed",
       concat({{0x0A, static_cast<uint8_t>(0x80 | header.size()), 0x80, 0x80, 0x00}, header}),
       true},
      {"no sequence header", concat({temporal_delimiter, metadata}), false},
      {"nothing", {}, false},
      {"the forbidden bit", concat({{0x8A, static_cast<uint8_t>(header.size())}, header}), false},
      {"a size of nine bytes",
       concat({{0x12, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, obu(1, header)}),
       false},
      {"a size above 32 bits", concat({{0x12, 0x80, 0x80, 0x80, 0x80, 0x10}, obu(1, header)}),
       false},
      {"an OBU before it runs past the data", concat({{0x2A, 0x7F, 1, 2}, obu(1, header)}), false},
      {"a missing extension byte", {0x0C}, false},
      {"a missing size", {0x12, 0x80}, false},
      {"an OBU without a size before it swallows it",
       concat({obu(5, {1, 2}, false), obu(1, header)}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExactBytes exact(c.obus);
    const uint8_t* payload = nullptr;
    // A marker value: when no header is found, the walk must leave the size output untouched.
    uint32_t payload_size = 0xDEAD;
    EXPECT_EQ(flv::find_av1_sequence_header(exact.data(), exact.size(), &payload, &payload_size),
              c.found);
    if (c.found) {
      // The payload must be exactly the header bytes, without the OBU header, extension or size
      // bytes and without anything from the OBU after it.
      EXPECT_EQ(Bytes(payload, payload + payload_size), header);
      EXPECT_TRUE(read_in_obus(c.obus).ok);
    } else {
      EXPECT_EQ(payload_size, 0xDEADu);
      EXPECT_FALSE(read_in_obus(c.obus).ok);
    }
  }
}

}  // namespace
