// The STREAMINFO of a FLAC stream in each of its three forms, against ffmpeg's
// FLAC files as ffprobe lists them and against handmade blocks.
#include "codec/flac_header.h"

#include <gtest/gtest.h>

#include "data/codec/codec_samples.h"
#include "support/codec_bytes.h"

using flvtest::BitWriter;
using flvtest::Bytes;
using flvtest::concat;
using flvtest::ExactBytes;

namespace {

// Every default differs from the others, so a reader that swaps two fields fails the comparison.
// The values are the real ones; stream_info() applies the minus-one coding.
struct StreamInfoFields {
  uint32_t min_block = 4096, max_block = 4608;
  uint32_t min_frame = 14, max_frame = 9876;
  uint32_t sample_rate = 44100;
  uint32_t channels = 2;
  uint32_t bits = 16;
  uint64_t total = 123456;
};

// The 34-byte body: sizes, then rate (20 bits), channels - 1 (3), bits - 1
// (5), total samples (36), MD5 (bytes 1 to 16 here).
Bytes stream_info(const StreamInfoFields& f) {
  // The sizes take 80 bits, the next four fields 64 and the MD5 128, which makes 272 bits or 34
  // bytes, so the body ends on a byte boundary without padding.
  BitWriter w;
  w.u(16, f.min_block).u(16, f.max_block).u(24, f.min_frame).u(24, f.max_frame);
  // Storing one less lets 8 channels fit 3 bits as 7 and 32 bits per sample fit 5 bits as 31. A
  // count of 0 would wrap around, so callers must pass at least 1.
  w.u(20, f.sample_rate).u(3, f.channels - 1).u(5, f.bits - 1).u(36, f.total);
  for (uint8_t i = 1; i <= 16; ++i) w.u(8, i);
  return w.aligned();
}

// A metadata block header: last-block flag, type, 24-bit length.
Bytes block(uint8_t type, const Bytes& body, bool last = false) {
  // A last block of type 0 starts with 0x80; with a 34-byte body its whole header is 80 00 00 22.
  Bytes header = {static_cast<uint8_t>((last ? 0x80 : 0) | type)};
  flvtest::put_u24(header, static_cast<uint32_t>(body.size()));
  return concat({header, body});
}

const Bytes kMarker = {'f', 'L', 'a', 'C'};

struct Read {
  bool ok;
  flv::FlacStreamInfo info;
};

// Reads only the first n bytes of data, or all of them by default, and checks on each failure that
// the output was left alone.
Read read(const Bytes& data, size_t n = SIZE_MAX) {
  ExactBytes exact(data, n);
  Read r{false, {}};
  // The nonzero pattern exposes a failing read that stores zeros, which a cleared struct would
  // hide.
  std::memset(static_cast<void*>(&r.info), 0xA5, sizeof(r.info));
  const flv::FlacStreamInfo before = r.info;
  r.ok = flv::read_flac_stream_info(exact.data(), exact.size(), &r.info);
  if (!r.ok) {
    EXPECT_EQ(std::memcmp(static_cast<const void*>(&r.info), static_cast<const void*>(&before),
                          sizeof(before)),
              0)
        << "no value on failure";
  }
  return r;
}

// Flattens the struct, MD5 included, so that one comparison covers all the values.
std::vector<uint64_t> fields(const flv::FlacStreamInfo& i) {
  std::vector<uint64_t> v = {i.min_block_size,  i.max_block_size, i.min_frame_size,
                             i.max_frame_size,  i.sample_rate,    i.channels,
                             i.bits_per_sample, i.total_samples};
  v.insert(v.end(), std::begin(i.md5), std::end(i.md5));
  return v;
}

TEST(FlacHeader, RealStreamsGiveWhatFfprobeReportsInEveryForm) {
  for (const codec_samples::FlacSample& s : codec_samples::kFlacSamples) {
    SCOPED_TRACE(s.name);
    const Bytes file_head = flvtest::bytes_of(s.file_head, s.file_head_size);
    // Dropping the 4-byte marker leaves the data starting at the first block header.
    const Bytes blocks(file_head.begin() + 4, file_head.end());
    const Bytes bare = flvtest::bytes_of(s.streaminfo, s.streaminfo_size);
    const Read r = read(file_head);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.info.sample_rate, s.sample_rate);
    EXPECT_EQ(r.info.channels, s.channels);
    EXPECT_EQ(r.info.bits_per_sample, s.bits_per_raw_sample);
    EXPECT_EQ(r.info.total_samples, s.duration_ts);
    EXPECT_LE(r.info.min_block_size, r.info.max_block_size);
    for (const Bytes* form : {&blocks, &bare}) {
      const Read other = read(*form);
      ASSERT_TRUE(other.ok);
      EXPECT_EQ(fields(other.info), fields(r.info));
    }
    // The whole head was accepted above, so a sample head must not run past what the reader needs:
    // a shorter prefix that still parsed would fail here.
    for (size_t n = 0; n < file_head.size(); ++n) {
      if (n == flv::kFlacStreamInfoSize) continue;  // read as a bare body
      EXPECT_FALSE(read(file_head, n).ok) << n;
    }
  }
}

TEST(FlacHeader, HandmadeForms) {
  StreamInfoFields wide;
  wide.sample_rate = 655350;  // the largest 20-bit rate in use
  wide.channels = 8;
  wide.bits = 32;
  // A total kept in 32 bits anywhere on the way would lose the top four bits.
  wide.total = 0xFFFFFFFFFull;  // all 36 bits
  StreamInfoFields unknown;
  // Zero is a valid value for these three fields and must come back as 0, unlike a sample rate of
  // 0.
  unknown.total = 0;
  unknown.min_frame = 0;
  unknown.max_frame = 0;
  StreamInfoFields mono8;
  mono8.sample_rate = 8000;
  mono8.channels = 1;
  mono8.bits = 4;
  const Bytes plain = stream_info({});
  // An empty want stands for the defaults that plain was built from. The blocks-alone case sets no
  // last-block flag, and the longer block has 36 bytes, of which the final two must not disturb
  // the result.
  struct Case {
    const char* name;
    Bytes data;
    StreamInfoFields want;
  } cases[] = {
      {"marker and blocks", concat({kMarker, block(0, plain), block(4, {0, 0, 0, 0}, true)}), {}},
      {"blocks alone", concat({block(0, plain), block(1, {0, 0})}), {}},
      {"a single last block", concat({kMarker, block(0, plain, true)}), {}},
      {"the bare body", plain, {}},
      {"a longer STREAMINFO block", concat({kMarker, block(0, concat({plain, {9, 9}}))}), {}},
      {"the widest fields", stream_info(wide), wide},
      {"unknown sizes and length", stream_info(unknown), unknown},
      {"mono 4-bit", concat({kMarker, block(0, stream_info(mono8), true)}), mono8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Read r = read(c.data);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.info.min_block_size, c.want.min_block);
    EXPECT_EQ(r.info.max_block_size, c.want.max_block);
    EXPECT_EQ(r.info.min_frame_size, c.want.min_frame);
    EXPECT_EQ(r.info.max_frame_size, c.want.max_frame);
    EXPECT_EQ(r.info.sample_rate, c.want.sample_rate);
    EXPECT_EQ(r.info.channels, c.want.channels);
    EXPECT_EQ(r.info.bits_per_sample, c.want.bits);
    EXPECT_EQ(r.info.total_samples, c.want.total);
    // Matches the bytes 1 to 16 that stream_info() writes as the MD5.
    for (uint8_t i = 0; i < 16; ++i) EXPECT_EQ(r.info.md5[i], i + 1);
  }
}

TEST(FlacHeader, DamagedForms) {
  const Bytes plain = stream_info({});
  // The body is otherwise valid, so only the rate can cause the rejection.
  StreamInfoFields no_rate;
  no_rate.sample_rate = 0;
  // A valid STREAMINFO does not count when another block precedes it. The overlong block declares
  // 0x30, or 48 bytes, but only 34 follow.
  struct Case {
    const char* name;
    Bytes data;
  } cases[] = {
      {"another block first", concat({kMarker, block(4, {0, 0, 0, 0}), block(0, plain)})},
      {"a STREAMINFO block too short",
       concat({kMarker, block(0, Bytes(plain.begin(), plain.end() - 1))})},
      {"a block longer than the data", concat({kMarker, {0x80, 0x00, 0x00, 0x30}, plain})},
      {"a bare body one byte short", Bytes(plain.begin(), plain.end() - 1)},
      {"a sample rate of 0", stream_info(no_rate)},
      {"the marker alone", kMarker},
      {"nothing", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(read(c.data).ok);
  }
}

}  // namespace
