// MPEG audio frame headers of every version and layer, against LAME and
// ffmpeg's MP2 encoder as ffprobe lists their streams and against handmade
// headers.
#include "codec/mpeg_audio_header.h"

#include <gtest/gtest.h>

#include "data/codec/codec_samples.h"
#include "support/codec_bytes.h"

using flvtest::BitWriter;
using flvtest::Bytes;
using flvtest::ExactBytes;

namespace {

// These are the codes as they stand in the header, not the numbers they mean: layer code 1 is
// layer III and code 3 is layer I. Version code 1 and layer code 0 are reserved, and
// DamagedHeaders uses them as such.
constexpr uint32_t kMpeg1 = 3, kMpeg2 = 2, kMpeg25 = 0;    // version bits
constexpr uint32_t kLayer1 = 3, kLayer2 = 2, kLayer3 = 1;  // layer bits

// sync, version, layer, protection_bit, bit rate index, rate index, padding,
// private, channel mode, mode extension, copyright, original, emphasis.
Bytes header(uint32_t version, uint32_t layer, uint32_t bit_rate_index, uint32_t rate_index,
             bool padding = false, uint32_t mode = 0, bool crc = false, uint32_t sync = 0x7FF) {
  BitWriter w;
  // The protection bit is inverted: 0 announces a CRC. The fields of both statements add up to 32
  // bits, so nothing is left to pad. Version 3, layer code 1, bit rate index 9 and rate index 0
  // give FF FB 90 00.
  w.u(11, sync).u(2, version).u(2, layer).u(1, crc ? 0 : 1).u(4, bit_rate_index).u(2, rate_index);
  w.flag(padding).u(1, 0).u(2, mode).u(2, 0).u(4, 0);
  return w.aligned();
}

struct Read {
  bool ok;
  flv::MpegAudioHeader header;
};

// Parses the first n bytes of the frame, or all of it by default, and also checks on every failure
// that the output was left alone.
Read read(const Bytes& frame, size_t n = SIZE_MAX) {
  ExactBytes exact(frame, n);
  Read r{false, {}};
  // A recognisable fill, copied before the call, lets the comparison below notice any byte written
  // by a parse that then fails.
  std::memset(static_cast<void*>(&r.header), 0xA5, sizeof(r.header));
  const flv::MpegAudioHeader before = r.header;
  r.ok = flv::read_mpeg_audio_header(exact.data(), exact.size(), &r.header);
  if (!r.ok) {
    EXPECT_EQ(std::memcmp(static_cast<const void*>(&r.header), static_cast<const void*>(&before),
                          sizeof(before)),
              0)
        << "no value on failure";
  }
  return r;
}

TEST(MpegAudioHeader, RealFramesGiveWhatFfprobeReports) {
  for (const codec_samples::AudioFrameSample& s : codec_samples::kMpegAudioSamples) {
    SCOPED_TRACE(s.name);
    const Bytes frame = flvtest::bytes_of(s.frame, s.frame_size);
    const Read r = read(frame);
    ASSERT_TRUE(r.ok);
    // The codec name tells the layer: mp3 is layer III, and the other samples are expected to be
    // layer II.
    EXPECT_EQ(r.header.layer, std::string(s.codec_name) == "mp3" ? 3u : 2u);
    EXPECT_EQ(r.header.sample_rate, s.sample_rate);
    EXPECT_EQ(r.header.channels, s.channels);
    EXPECT_EQ(r.header.bit_rate, s.bit_rate);
    EXPECT_EQ(r.header.frame_size, s.packet_size);
    EXPECT_EQ(r.header.samples_per_frame, s.samples_per_frame);
    // Every prefix shorter than a header must be refused, the empty one included.
    for (size_t n = 0; n < flv::kMpegAudioHeaderSize; ++n) EXPECT_FALSE(read(frame, n).ok) << n;
  }
}

TEST(MpegAudioHeader, HandmadeHeaders) {
  using V = flv::MpegAudioVersion;
  struct Case {
    const char* name;
    Bytes frame;
    V version;
    uint32_t layer, sample_rate, channels, bit_rate, frame_size, samples;
  } cases[] = {
      {"MPEG-1 III 128k 44.1 kHz", header(kMpeg1, kLayer3, 9, 0), V::kMpeg1, 3, 44100, 2, 128000,
       417, 1152},
      {"padding adds a byte", header(kMpeg1, kLayer3, 9, 0, true), V::kMpeg1, 3, 44100, 2, 128000,
       418, 1152},
      {"MPEG-1 III 320k 48 kHz mono", header(kMpeg1, kLayer3, 14, 1, false, 3), V::kMpeg1, 3, 48000,
       1, 320000, 960, 1152},
      {"MPEG-1 II 384k 32 kHz", header(kMpeg1, kLayer2, 14, 2), V::kMpeg1, 2, 32000, 2, 384000,
       1728, 1152},
      {"MPEG-1 I 448k 48 kHz", header(kMpeg1, kLayer1, 14, 1), V::kMpeg1, 1, 48000, 2, 448000, 448,
       384},
      {"layer I pads a four-byte slot", header(kMpeg1, kLayer1, 1, 0, true), V::kMpeg1, 1, 44100, 2,
       32000, 36, 384},
      {"MPEG-2 III 8k 16 kHz", header(kMpeg2, kLayer3, 1, 2), V::kMpeg2, 3, 16000, 2, 8000, 36,
       576},
      {"MPEG-2 II 160k 24 kHz", header(kMpeg2, kLayer2, 14, 1), V::kMpeg2, 2, 24000, 2, 160000, 960,
       1152},
      {"MPEG-2 I 256k 22.05 kHz", header(kMpeg2, kLayer1, 14, 0), V::kMpeg2, 1, 22050, 2, 256000,
       556, 384},
      {"MPEG-2.5 III 8 kHz", header(kMpeg25, kLayer3, 1, 2, false, 3), V::kMpeg25, 3, 8000, 1, 8000,
       72, 576},
      {"MPEG-2.5 III 12 kHz", header(kMpeg25, kLayer3, 8, 1), V::kMpeg25, 3, 12000, 2, 64000, 384,
       576},
      {"free format: no bit rate, no size", header(kMpeg1, kLayer3, 0, 1), V::kMpeg1, 3, 48000, 2,
       0, 0, 1152},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Read r = read(c.frame);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.header.version, c.version);
    EXPECT_EQ(r.header.layer, c.layer);
    EXPECT_EQ(r.header.sample_rate, c.sample_rate);
    EXPECT_EQ(r.header.channels, c.channels);
    EXPECT_EQ(r.header.bit_rate, c.bit_rate);
    EXPECT_EQ(r.header.frame_size, c.frame_size);
    EXPECT_EQ(r.header.samples_per_frame, c.samples);
    // None of these cases asks for a CRC, so the header carries a 1 bit here and the field must
    // still read false.
    EXPECT_FALSE(r.header.protection);
  }
  // The opposite case: a 0 bit must read as true. Mode 1 also shows that the channel mode is
  // passed on as its raw code.
  const Read crc = read(header(kMpeg1, kLayer3, 9, 0, false, 1, true));
  ASSERT_TRUE(crc.ok);
  EXPECT_TRUE(crc.header.protection);
  EXPECT_EQ(crc.header.channel_mode, 1u);
}

TEST(MpegAudioHeader, DamagedHeaders) {
  // Apart from the empty one, each case changes a single field of the valid 128k header that opens
  // HandmadeHeaders, so a refusal can only come from that field. Sync 0x7FE clears just the last
  // of the eleven bits.
  struct Case {
    const char* name;
    Bytes frame;
  } cases[] = {
      {"a sync of ten bits", header(kMpeg1, kLayer3, 9, 0, false, 0, false, 0x7FE)},
      {"the reserved version", header(1, kLayer3, 9, 0)},
      {"the reserved layer", header(kMpeg1, 0, 9, 0)},
      {"bit rate index 15", header(kMpeg1, kLayer3, 15, 0)},
      {"the reserved sample rate", header(kMpeg1, kLayer3, 9, 3)},
      {"nothing", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(read(c.frame).ok);
  }
}

}  // namespace
