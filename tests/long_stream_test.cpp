// Streams longer than 4 GiB, made on the fly by the test host (nothing is
// held in memory): a few real tags, then 257 video tags of the largest size a
// tag can have, then more real tags beyond byte 2^32. Only the audio track is
// enabled, so the big tags are passed over by seeks and the test reads little
// more than the real tags.
//
// A live stream's unknown size used to stand in as 2^32: such a stream ended
// there, silently, after about 2.4 hours at 4 Mbit/s. Now positions are
// 64-bit throughout and the unknown size limits nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "flv_parser.h"
#include "support/flv_writer.h"
#include "support/record_reader.h"
#include "support/sample_reader.h"
#include "test_host.h"

using namespace flvtest;

namespace {

constexpr uint8_t kMp3Header = 0x2F;
constexpr uint32_t kMaxDataSize = 0xFFFFFF;       // a tag's 24-bit data size
constexpr uint64_t kBigUnit = 15 + kMaxDataSize;  // unit and body of one big tag
constexpr uint64_t kBigTags = 257;                // 257 * kBigUnit > 2^32
constexpr uint64_t k4GiB = uint64_t{1} << 32;

// The stream: prefix (header, MP3 and H.263 tags), the big H.263 tags, and
// the suffix (more MP3 tags, with damage when asked), then the final field.
struct LongStream {
  Bytes prefix;
  Bytes suffix;  // without a header, starting with the first suffix unit
  uint32_t prefix_prev = 0;
  std::vector<Sample> audio;  // the MP3 samples, in order, as a reader gets them
  uint64_t length() const { return prefix.size() + kBigTags * kBigUnit + suffix.size(); }
  uint64_t suffix_pos() const { return prefix.size() + kBigTags * kBigUnit; }

  // Bytes [offset, offset + count).
  void fill(uint64_t offset, uint8_t* out, size_t count) const {
    while (count > 0) {
      size_t n = 0;
      if (offset < prefix.size()) {
        n = std::min<uint64_t>(count, prefix.size() - offset);
        std::memcpy(out, prefix.data() + offset, n);
      } else if (offset < suffix_pos()) {
        const uint64_t rel = offset - prefix.size();
        const uint64_t k = rel / kBigUnit, at = rel % kBigUnit;
        uint8_t unit[16] = {};
        const uint32_t prev = k == 0 ? prefix_prev : kMaxDataSize + 11;
        const uint32_t ts = 2000 + static_cast<uint32_t>(k) * 40;
        const uint8_t bytes[16] = {static_cast<uint8_t>(prev >> 24),
                                   static_cast<uint8_t>(prev >> 16),
                                   static_cast<uint8_t>(prev >> 8),
                                   static_cast<uint8_t>(prev),
                                   9,
                                   0xFF,
                                   0xFF,
                                   0xFF,
                                   static_cast<uint8_t>(ts >> 16),
                                   static_cast<uint8_t>(ts >> 8),
                                   static_cast<uint8_t>(ts),
                                   0,
                                   0,
                                   0,
                                   0,
                                   0x22};  // an H.263 inter frame
        std::memcpy(unit, bytes, sizeof unit);
        if (at < sizeof unit) {
          n = std::min<uint64_t>(count, sizeof unit - at);
          std::memcpy(out, unit + at, n);
        } else {
          n = std::min<uint64_t>(count, kBigUnit - at);
          std::memset(out, 0, n);
        }
      } else {
        const uint64_t at = offset - suffix_pos();
        if (at >= suffix.size()) return;  // never asked: reads stop at the length
        n = std::min<uint64_t>(count, suffix.size() - at);
        std::memcpy(out, suffix.data() + at, n);
      }
      out += n;
      offset += n;
      count -= n;
    }
  }
};

enum class Damage { kNone, kGarbageAndOverwrittenHeader };

LongStream make_stream(Damage damage) {
  LongStream s;
  FlvWriter w(0x05);
  for (uint32_t i = 0; i < 5; ++i) {
    const Bytes data = payload(100 + i, static_cast<uint8_t>(i));
    w.audio(i * 26, kMp3Header, data);
    s.audio.push_back({0, uint64_t{i} * 26000, 0, data, 1});
  }
  w.video(0, 1, 2, payload(300, 9));  // an H.263 keyframe: the probe finds video
  s.prefix = w.bytes();
  s.prefix_prev = w.prev_tag_size();

  FlvWriter tail(0x05);
  tail.set_prev_tag_size(kMaxDataSize + 11);
  uint64_t damaged = 0;
  for (uint32_t i = 0; i < 40; ++i) {
    if (i == 10 && damage != Damage::kNone) tail.garbage(3000, 4);
    const uint32_t ts = 20000 + i * 26;
    const Bytes data = payload(60 + i * 3, static_cast<uint8_t>(40 + i));
    const uint64_t unit = tail.audio(ts, kMp3Header, data);
    if (i == 25) {
      damaged = unit;
      if (damage != Damage::kNone) continue;  // its header is overwritten below
    }
    s.audio.push_back({0, uint64_t{ts} * 1000, 0, data, 1});
  }
  Bytes suffix = tail.finish();
  if (damage != Damage::kNone) {
    for (uint64_t k = damaged + 4; k < damaged + 15; ++k) suffix[k] = 0xEE;
  }
  s.suffix.assign(suffix.begin() + 9, suffix.end());
  return s;
}

struct LongRead {
  int32_t create_result = FLV_ERR_UNDEFINED;
  std::vector<Sample> samples;
  int32_t end_result = FLV_ERR_UNDEFINED;
  std::vector<int32_t> failures;
  uint64_t host_position = 0;
  uint64_t leaked_blocks = 0;
  std::string error;
};

enum class Host { kFile, kLive, kLiveThatEnds };

// Reads the stream through the whole library, audio only. A live host gets
// its bytes in pieces: large ones over the big tags, `piece` bytes at a time
// within the real tags at both ends.
LongRead read_long(const LongStream& s, Host kind, uint32_t piece) {
  LongRead out;
  auto host = testhost::TestHost::from_generator(
      s.length(),
      [&s](uint64_t offset, uint8_t* dst, size_t count) { s.fill(offset, dst, count); });
  const bool live = kind != Host::kFile;
  host.set_live(live);
  host.set_live_size_at_end(kind == Host::kLiveThatEnds);
  host.set_available(s.prefix.size());
  auto grow = [&] {
    const uint64_t at = host.available();
    const bool in_big_tags = at >= s.prefix.size() && at < s.suffix_pos();
    host.grow_available(in_big_tags ? std::min<uint64_t>(1u << 20, s.suffix_pos() - at) : piece);
  };
  FLVParserHandle p = nullptr;
  out.create_result =
      FLVCreateParser2(0, host.stream_ops(), host.mem_ops(), host.buffer_ops(), host.context(), &p);
  for (int i = 0; i < 100000 && live && out.create_result == FLV_NEED_MORE_DATA; ++i) {
    grow();
    FLVStreamInfo info;
    out.create_result = flv_parser_get_stream_info(p, &info);
  }
  if (out.create_result == FLV_OK) {
    EXPECT_EQ(FLVEnableTrack(p, 0, 1), FLV_OK);
    SampleJoiner joiner;
    for (uint64_t calls = 0; calls < 10'000'000; ++calls) {
      uint32_t track = 0, size = 0, flags = 0;
      uint8_t* buffer = nullptr;
      void* context = nullptr;
      uint64_t time_us = 0, reserved = 0;
      const int32_t r =
          FLVGetFileNextSample(p, &track, &buffer, &context, &size, &time_us, &reserved, &flags);
      if (r == FLV_OK) {
        joiner.add_part(track, buffer, size, time_us, flags);
        continue;
      }
      if (r == FLV_NEED_MORE_DATA && live && host.available() < s.length()) {
        grow();
        continue;
      }
      out.end_result = r;
      if (r == FLV_END_OF_STREAM || r == FLV_NEED_MORE_DATA) break;
      out.failures.push_back(r);
      if (out.failures.size() > 100) break;
    }
    out.error = joiner.error();
    out.samples = std::move(joiner.samples());
  }
  out.host_position = host.position();
  if (p != nullptr) FLVDeleteParser(p);
  out.leaked_blocks = host.live_blocks();
  return out;
}

void expect_samples(const std::vector<Sample>& got, const std::vector<Sample>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    ASSERT_TRUE(same_sample(got[i], want[i]))
        << "sample " << i << ": " << describe(got[i]) << ", expected " << describe(want[i]);
  }
}

TEST(LongStream, EverySampleBeyond4GiBIsDelivered) {
  const LongStream s = make_stream(Damage::kNone);
  ASSERT_GT(s.suffix_pos(), k4GiB);
  const struct {
    const char* name;
    Host host;
    uint32_t piece;
    int32_t end;
  } cases[] = {
      // A live host that never learns its end: it waits for more, forever.
      {"live, 7-byte pieces", Host::kLive, 7, FLV_NEED_MORE_DATA},
      {"live, 1-byte pieces", Host::kLive, 1, FLV_NEED_MORE_DATA},
      {"live that reports its end, 13-byte pieces", Host::kLiveThatEnds, 13, FLV_END_OF_STREAM},
      {"file", Host::kFile, 0, FLV_END_OF_STREAM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LongRead got = read_long(s, c.host, c.piece);
    ASSERT_EQ(got.create_result, FLV_OK);
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.failures, std::vector<int32_t>{});
    EXPECT_EQ(got.end_result, c.end);
    EXPECT_GT(got.host_position, k4GiB);
    expect_samples(got.samples, s.audio);
    EXPECT_EQ(got.leaked_blocks, 0u);
  }
}

// Header recovery beyond 4 GiB: garbage and an overwritten header after the
// big tags. The live stream, its bytes arriving in pieces, delivers what the
// file delivers: every sample but the one whose header was overwritten.
TEST(LongStream, DamageBeyond4GiBIsRecoveredLiveAsInTheFile) {
  const LongStream s = make_stream(Damage::kGarbageAndOverwrittenHeader);
  const LongRead file = read_long(s, Host::kFile, 0);
  ASSERT_EQ(file.create_result, FLV_OK);
  EXPECT_EQ(file.end_result, FLV_END_OF_STREAM);
  expect_samples(file.samples, s.audio);
  for (uint32_t piece : {1u, 7u, 500u}) {
    SCOPED_TRACE(std::to_string(piece) + "-byte pieces");
    const LongRead live = read_long(s, Host::kLiveThatEnds, piece);
    ASSERT_EQ(live.create_result, FLV_OK);
    EXPECT_EQ(live.error, "");
    EXPECT_EQ(live.end_result, FLV_END_OF_STREAM);
    expect_samples(live.samples, s.audio);
    EXPECT_EQ(live.leaked_blocks, 0u);
  }
}

}  // namespace
