// The Opus identification header, against libopus streams as ffprobe lists
// them and against handmade headers.
#include "codec/opus_header.h"

#include <gtest/gtest.h>

#include "data/codec/codec_samples.h"
#include "support/codec_bytes.h"

using flvtest::Bytes;
using flvtest::concat;
using flvtest::ExactBytes;

namespace {

const Bytes kMagic = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd'};

// version, channels, pre-skip 312, input rate 44100, gain, family (all
// little-endian), then the mapping table when given.
Bytes opus_head(uint8_t version, uint8_t channels, uint8_t family, const Bytes& table = {},
                Bytes gain = {0x00, 0x00}) {
  // The fixed bytes are little-endian: 0x38 0x01 is 0x0138, or 312, and 0x44 0xAC 0x00 0x00 is
  // 0xAC44, or 44100. With no table the result is 19 bytes long.
  return concat(
      {kMagic, {version, channels, 0x38, 0x01, 0x44, 0xAC, 0x00, 0x00}, gain, {family}, table});
}

struct Read {
  bool ok;
  flv::OpusHeader opus;
};

// The buffer is destroyed on return, so a channel_mapping in the result must not be dereferenced;
// callers use the scalar fields only.
Read read(const Bytes& header, size_t n = SIZE_MAX) {
  ExactBytes exact(header, n);
  Read r{false, {}};
  // A nonzero fill makes a stray write of zeros show up in the comparison after a failure.
  std::memset(static_cast<void*>(&r.opus), 0xA5, sizeof(r.opus));
  const flv::OpusHeader before = r.opus;
  r.ok = flv::read_opus_header(exact.data(), exact.size(), &r.opus);
  if (!r.ok) {
    EXPECT_EQ(std::memcmp(static_cast<const void*>(&r.opus), static_cast<const void*>(&before),
                          sizeof(before)),
              0)
        << "no value on failure";
  }
  return r;
}

TEST(OpusHeader, RealHeadersGiveWhatFfprobeReports) {
  for (const codec_samples::OpusSample& s : codec_samples::kOpusSamples) {
    SCOPED_TRACE(s.name);
    const Bytes header = flvtest::bytes_of(s.header, s.header_size);
    const Read r = read(header);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.opus.channel_count, s.channels);
    // The reported rate is compared with the decoder's constant, because the header's input rate
    // only describes the source before encoding.
    EXPECT_EQ(flv::kOpusDecodeSampleRate, s.sample_rate);
    EXPECT_EQ(r.opus.version, 1u);
    EXPECT_EQ(r.opus.mapping_family, s.channels > 2 ? 1u : 0u);
    // Every proper prefix has to fail, the empty one included, and each failure also checks that
    // the output stayed untouched.
    for (size_t n = 0; n < header.size(); ++n) EXPECT_FALSE(read(header, n).ok) << n;
  }
}

TEST(OpusHeader, HandmadeHeaders) {
  struct Case {
    const char* name;
    Bytes header;
    uint32_t channels, family, streams, coupled;
    Bytes mapping;
  } cases[] = {
      {"mono", opus_head(1, 1, 0), 1, 0, 1, 0, {}},
      {"stereo", opus_head(1, 2, 0), 2, 0, 1, 1, {}},
      {"a later minor version", opus_head(15, 2, 0), 2, 0, 1, 1, {}},
      {"5.1 in family 1",
       opus_head(1, 6, 1, {4, 2, 0, 4, 1, 2, 3, 5}),
       6,
       1,
       4,
       2,
       {0, 4, 1, 2, 3, 5}},
      {"a silent channel", opus_head(1, 3, 255, {2, 0, 0, 1, 255}), 3, 255, 2, 0, {0, 1, 255}},
      {"bytes after the table", concat({opus_head(1, 2, 0), {0xAA}}), 2, 0, 1, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ExactBytes exact(c.header);  // the mapping points into it
    flv::OpusHeader opus{};
    ASSERT_TRUE(flv::read_opus_header(exact.data(), exact.size(), &opus));
    EXPECT_EQ(opus.channel_count, c.channels);
    EXPECT_EQ(opus.mapping_family, c.family);
    EXPECT_EQ(opus.stream_count, c.streams);
    EXPECT_EQ(opus.coupled_count, c.coupled);
    EXPECT_EQ(opus.pre_skip, 312u);
    EXPECT_EQ(opus.input_sample_rate, 44100u);
    EXPECT_EQ(opus.output_gain, 0);
    // Family 0 carries no table and leaves the pointer null, which compares as an empty mapping.
    const Bytes mapping = opus.channel_mapping == nullptr
                              ? Bytes{}
                              : flvtest::bytes_of(opus.channel_mapping, c.channels);
    EXPECT_EQ(mapping, c.mapping);
  }
  // The bytes 0x00 0xFF read as 0xFF00, which is -256 as a signed 16-bit value, or -1 dB.
  EXPECT_EQ(read(opus_head(1, 2, 0, {}, {0x00, 0xFF})).opus.output_gain, -256) << "signed Q7.8";
}

// The version's high four bits are the major version, so 16 fails where 15 passes. Streams and
// coupled streams together may not exceed 255, which 200 + 100 does, and with 1 + 1 = 2 decoded
// channels the index 2 is out of range.
TEST(OpusHeader, DamagedHeaders) {
  struct Case {
    const char* name;
    Bytes header;
  } cases[] = {
      {"another magic",
       concat({{'O', 'p', 'u', 's', 'T', 'a', 'g', 's'}, {1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}})},
      {"major version 1", opus_head(16, 2, 0)},
      {"no channels", opus_head(1, 0, 0)},
      {"three channels in family 0", opus_head(1, 3, 0)},
      {"no streams", opus_head(1, 2, 1, {0, 0, 0, 0})},
      {"more coupled streams than streams", opus_head(1, 2, 1, {1, 2, 0, 1})},
      {"more than 255 streams", opus_head(1, 2, 1, {200, 100, 0, 1})},
      {"a mapping to a stream that does not exist", opus_head(1, 2, 1, {1, 1, 0, 2})},
      {"a mapping table cut short", opus_head(1, 6, 1, {4, 2, 0, 4, 1, 2, 3})},
      {"no stream counts", opus_head(1, 2, 1)},
      {"nothing", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(read(c.header).ok);
  }
}

}  // namespace
