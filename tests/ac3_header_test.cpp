// AC-3 and E-AC-3 sync frame headers, against ffmpeg's encoders as ffprobe
// lists their streams and against handmade headers.
#include "codec/ac3_header.h"

#include <gtest/gtest.h>

#include "data/codec/codec_samples.h"
#include "support/codec_bytes.h"

using flvtest::BitWriter;
using flvtest::Bytes;
using flvtest::ExactBytes;

namespace {

// syncword, crc1, fscod, frmsizecod, bsid, bsmod 0, acmod, the mix levels
// the mode carries, lfeon, then audio bits.
Bytes ac3_frame(uint32_t fscod, uint32_t frmsizecod, uint32_t acmod, bool lfe, uint32_t bsid = 8) {
  // The bits through acmod add up to 51, so lfeon is bit 52 when no mix level is present and bit
  // 56 when acmod is 5 or 7. The result is a header and a few more bits, 10 bytes for stereo, and
  // not the 128 or more bytes the header announces: the reader has to work from the header alone.
  BitWriter w;
  w.u(16, 0x0B77).u(16, 0x1234).u(2, fscod).u(6, frmsizecod).u(5, bsid).u(3, 0).u(3, acmod);
  // Only modes 3, 5 and 7 have a centre beside left and right. Mode 1 also has the low bit set,
  // but its centre is the sole channel, so it carries no level.
  if ((acmod & 1) != 0 && acmod != 1) w.u(2, 1);  // cmixlev
  if ((acmod & 4) != 0) w.u(2, 1);                // surmixlev
  if (acmod == 2) w.u(2, 2);                      // dsurmod
  w.flag(lfe).u(5, 27).u(16, 0xFFFF);
  return w.aligned();
}

// syncword, strmtyp, substreamid, frmsiz, fscod, fscod2 or numblkscod,
// acmod, lfeon, bsid, then more of the header.
Bytes eac3_frame(uint32_t strmtyp, uint32_t substream, uint32_t frmsiz, uint32_t fscod,
                 uint32_t fscod2_or_blocks, uint32_t acmod, bool lfe, uint32_t bsid = 16) {
  // bsid starts at bit 40 here just as in ac3_frame, which is what lets a reader tell the two
  // layouts apart before it interprets the bytes in between.
  BitWriter w;
  w.u(16, 0x0B77).u(2, strmtyp).u(3, substream).u(11, frmsiz).u(2, fscod).u(2, fscod2_or_blocks);
  w.u(3, acmod).flag(lfe).u(5, bsid).u(5, 31).u(16, 0);
  return w.aligned();
}

struct Read {
  bool ok;
  flv::Ac3FrameHeader header;
};

Read read(const Bytes& frame, size_t n = SIZE_MAX) {
  ExactBytes exact(frame, n);
  Read r{false, {}};
  // The fill pattern makes a write on a failed read visible, and on success a field the reader
  // forgot shows up as garbage instead of a plausible zero.
  std::memset(static_cast<void*>(&r.header), 0xA5, sizeof(r.header));
  const flv::Ac3FrameHeader before = r.header;
  r.ok = flv::read_ac3_frame_header(exact.data(), exact.size(), &r.header);
  if (!r.ok) {
    EXPECT_EQ(std::memcmp(static_cast<const void*>(&r.header), static_cast<const void*>(&before),
                          sizeof(before)),
              0)
        << "no value on failure";
  }
  return r;
}

TEST(Ac3Header, RealFramesGiveWhatFfprobeReports) {
  for (const codec_samples::AudioFrameSample& s : codec_samples::kAc3Samples) {
    SCOPED_TRACE(s.name);
    const Bytes frame = flvtest::bytes_of(s.frame, s.frame_size);
    const Read r = read(frame);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.header.enhanced, std::string(s.codec_name) == "eac3");
    EXPECT_EQ(r.header.sample_rate, s.sample_rate);
    EXPECT_EQ(r.header.channels, s.channels);
    EXPECT_EQ(r.header.bit_rate, s.bit_rate);
    EXPECT_EQ(r.header.frame_size, s.packet_size);
    EXPECT_EQ(r.header.samples_per_frame, s.samples_per_frame);
    // An AC-3 header needs at least 52 bits, hence seven bytes. The E-AC-3 fields through bsid
    // would fit in six, but the same minimum is expected of both.
    for (size_t n = 0; n < 7; ++n) EXPECT_FALSE(read(frame, n).ok) << n;
  }
}

TEST(Ac3Header, HandmadeAc3Frames) {
  struct Case {
    const char* name;
    Bytes frame;
    uint32_t sample_rate, channels, frame_size, bit_rate;
  } cases[] = {
      {"48 kHz, 32 kbit/s", ac3_frame(0, 0, 2, false), 48000, 2, 128, 32000},
      {"44.1 kHz even code", ac3_frame(1, 0, 2, false), 44100, 2, 138, 32000},
      {"44.1 kHz odd code: one word more", ac3_frame(1, 1, 2, false), 44100, 2, 140, 32000},
      {"44.1 kHz, 640 kbit/s, odd", ac3_frame(1, 37, 7, true), 44100, 6, 2788, 640000},
      {"32 kHz, 640 kbit/s", ac3_frame(2, 36, 1, false), 32000, 1, 3840, 640000},
      {"48 kHz, 448 kbit/s", ac3_frame(0, 30, 7, true), 48000, 6, 1792, 448000},
      {"bsid 6 keeps the layout", ac3_frame(0, 20, 2, false, 6), 48000, 2, 768, 192000},
      {"bsid 9 halves the rate", ac3_frame(0, 20, 2, false, 9), 24000, 2, 768, 96000},
      {"bsid 10 quarters it", ac3_frame(2, 20, 1, false, 10), 8000, 1, 1152, 48000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Read r = read(c.frame);
    ASSERT_TRUE(r.ok);
    EXPECT_FALSE(r.header.enhanced);
    EXPECT_EQ(r.header.sample_rate, c.sample_rate);
    EXPECT_EQ(r.header.channels, c.channels);
    // The size is that of 1536 samples at the nominal rates: 1536 * 32000 / 48000 / 8 = 128. At
    // 44.1 kHz that gives 139.3, so the even code means 69 words (138 bytes) and the odd one 70
    // (140 bytes).
    EXPECT_EQ(r.header.frame_size, c.frame_size);
    // bsid 9 and 10 divide both the sample rate and the bit rate by 2 and 4 and leave the frame
    // size alone: 192000 becomes 96000 with 768 bytes still.
    EXPECT_EQ(r.header.bit_rate, c.bit_rate);
    EXPECT_EQ(r.header.samples_per_frame, 1536u);
  }
}

// Mode 0 is two independent mono channels, so it counts 2 just like stereo mode 2.
TEST(Ac3Header, ChannelsOfEveryCodingModeWithAndWithoutLfe) {
  // The mix level fields before lfeon depend on the mode: a miscount reads
  // the wrong bit as lfeon.
  const uint32_t channels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
  for (uint32_t acmod = 0; acmod < 8; ++acmod) {
    for (bool lfe : {false, true}) {
      SCOPED_TRACE(acmod * 2 + lfe);
      for (const Bytes& frame :
           {ac3_frame(0, 10, acmod, lfe), eac3_frame(0, 0, 100, 0, 3, acmod, lfe)}) {
        const Read r = read(frame);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.header.acmod, acmod);
        // In both builders the bit after lfeon is 1, so a reader one bit late reports an LFE
        // channel in the cases without one.
        EXPECT_EQ(r.header.lfeon, lfe);
        EXPECT_EQ(r.header.channels, channels[acmod] + (lfe ? 1 : 0));
      }
    }
  }
}

TEST(Ac3Header, HandmadeEac3Frames) {
  struct Case {
    const char* name;
    Bytes frame;
    uint32_t sample_rate, frame_size, samples, bit_rate, stream_type, substream;
  } cases[] = {
      {"48 kHz, six blocks", eac3_frame(0, 0, 383, 0, 3, 2, false), 48000, 768, 1536, 192000, 0, 0},
      {"44.1 kHz, one block", eac3_frame(0, 0, 99, 1, 0, 2, false), 44100, 200, 256, 275625, 0, 0},
      {"32 kHz, three blocks", eac3_frame(0, 0, 99, 2, 2, 2, false), 32000, 200, 768, 66666, 0, 0},
      {"24 kHz from fscod2", eac3_frame(0, 0, 255, 3, 0, 1, false), 24000, 512, 1536, 64000, 0, 0},
      {"16 kHz from fscod2", eac3_frame(0, 0, 255, 3, 2, 1, false), 16000, 512, 1536, 42666, 0, 0},
      {"a dependent substream", eac3_frame(1, 2, 383, 0, 3, 2, false), 48000, 768, 1536, 192000, 1,
       2},
      {"bsid 11 is enhanced", eac3_frame(2, 0, 383, 0, 3, 2, false, 11), 48000, 768, 1536, 192000,
       2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Read r = read(c.frame);
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.header.enhanced);
    EXPECT_EQ(r.header.sample_rate, c.sample_rate);
    // frmsiz counts 16-bit words less one: 383 gives (383 + 1) * 2 = 768 bytes.
    EXPECT_EQ(r.header.frame_size, c.frame_size);
    // Block codes 0, 2 and 3 stand for 1, 3 and 6 blocks of 256 samples. With fscod 3 those two
    // bits select the halved rate instead and the frame has six blocks, so the 24 kHz case passes
    // 0 and still expects 1536.
    EXPECT_EQ(r.header.samples_per_frame, c.samples);
    // Computed from the frame and rounded down: 200 * 8 * 32000 / 768 = 66666.
    EXPECT_EQ(r.header.bit_rate, c.bit_rate);
    EXPECT_EQ(r.header.stream_type, c.stream_type);
    EXPECT_EQ(r.header.substream_id, c.substream);
  }
}

TEST(Ac3Header, DamagedFrames) {
  Bytes no_sync = ac3_frame(0, 0, 2, false);
  // Only the second sync byte is wrong, so a check of the first byte alone would not pass this
  // test.
  no_sync[1] = 0x78;
  struct Case {
    const char* name;
    Bytes frame;
  } cases[] = {
      {"no sync word", no_sync},
      {"reserved fscod", ac3_frame(3, 0, 2, false)},
      {"frame size code 38", ac3_frame(0, 38, 2, false)},
      {"bsid 17", ac3_frame(0, 0, 2, false, 17)},
      {"reserved E-AC-3 stream type", eac3_frame(3, 0, 383, 0, 3, 2, false)},
      {"reserved fscod2", eac3_frame(0, 0, 383, 3, 3, 2, false)},
      {"nothing", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(read(c.frame).ok);
  }
  // With every mix level present, lfeon is the last bit of the seventh byte.
  const Bytes frame = ac3_frame(0, 0, 7, true);
  EXPECT_FALSE(read(frame, 6).ok);
  const Read seven = read(frame, 7);
  ASSERT_TRUE(seven.ok);
  EXPECT_TRUE(seven.header.lfeon);
}

}  // namespace
