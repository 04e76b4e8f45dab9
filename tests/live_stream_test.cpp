// Live streams: the host reports no size and hands the bytes over in pieces,
// answering FLV_NEED_MORE_DATA until more arrive. Whatever the pieces, the
// samples delivered are exactly those of the same stream read as a file.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "parser_record.h"
#include "support/flv_writer.h"
#include "support/record_reader.h"
#include "support/sample_reader.h"

using namespace flvtest;

namespace {

constexpr uint8_t kMp3Header = 0x2F;

enum class Damage { kNone, kGarbage100, kGarbage100k, kOverwrittenHeader };

Bytes live_stream(Damage damage) {
  FlvWriter w(0x05);
  w.script(on_metadata({{"duration", amf_number(2.0)}}));
  w.aac_header(0, aac_config(2, 4, 2));
  w.avc_header(0, avc_config({sps_1280x720()}, {pps_small()}));
  uint64_t damaged_unit = 0;
  for (uint32_t i = 0; i < 12; ++i) {
    if (i == 5 && damage == Damage::kGarbage100) w.garbage(100, 21);
    if (i == 5 && damage == Damage::kGarbage100k) w.garbage(100000, 22);
    const uint64_t unit =
        w.avc_frame(i * 40, i % 4 == 0, nal_payload({payload(200 + i * 97, 3), payload(30, 5)}));
    if (i == 6) damaged_unit = unit;
    w.aac_frame(i * 40 + 10, payload(150 + i * 11, 7));
    if (i == 8) w.script(on_metadata({{"width", amf_number(1280)}}));
    w.audio(i * 40 + 20, kMp3Header, payload(i == 3 ? 5000 : 60, 11));
  }
  Bytes stream = w.finish();
  if (damage == Damage::kOverwrittenHeader) {
    for (uint64_t k = damaged_unit + 4; k < damaged_unit + 15; ++k) stream[k] = 0xEE;
  }
  return stream;
}

struct Feed {
  const char* name;
  uint32_t piece;  // bytes per NEED_MORE_DATA
  uint32_t seed;   // nonzero: random pieces 1..piece
};
const Feed kFeeds[] = {
    {"1 byte", 1, 0},
    {"7 bytes", 7, 0},
    {"random up to 64", 64, 5},
    {"random up to 5000", 5000, 6},
};

// Reads a hand-built live record, granting bytes in pieces; the stream starts
// with nothing available but its header.
std::vector<Sample> read_live(const Bytes& stream, const Feed& feed, uint32_t grant,
                              std::vector<int32_t>* failures) {
  RecordReader r(stream, true, true, 0, true);
  r.host.set_available(kFirstUnit);
  r.host.set_buffer_grant(grant);
  std::mt19937 random(feed.seed);
  SampleJoiner joiner;
  uint64_t waits = 0;
  for (uint64_t calls = 0; calls < 50'000'000; ++calls) {
    HandRecord::Call c = r.next();
    if (c.result == FLV_OK) {
      joiner.add_part(c.track, c.data.data(), c.size, c.time_us, c.flags);
      continue;
    }
    if (c.result == FLV_NEED_MORE_DATA) {
      if (r.host.available() >= stream.size()) break;  // everything arrived and was read
      ++waits;
      uint32_t piece = feed.piece;
      if (feed.seed != 0) piece = 1 + static_cast<uint32_t>(random() % feed.piece);
      r.host.grow_available(piece);
      continue;
    }
    failures->push_back(c.result);
    if (failures->size() > 1000) break;
  }
  EXPECT_EQ(joiner.error(), "");
  EXPECT_FALSE(joiner.in_sample());
  // Every piece was asked for: the bytes really arrived a piece at a time.
  EXPECT_GE(waits * feed.piece, stream.size() - kFirstUnit);
  return std::move(joiner.samples());
}

void expect_same(const std::vector<Sample>& got, const std::vector<Sample>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    ASSERT_TRUE(same_sample(got[i], want[i]))
        << "sample " << i << ": " << describe(got[i]) << ", file read " << describe(want[i]);
  }
}

TEST(LiveStream, PiecesDeliverExactlyTheFileSamples) {
  const struct {
    const char* name;
    Damage damage;
  } streams[] = {
      {"undamaged", Damage::kNone},
      {"100 garbage bytes", Damage::kGarbage100},
      {"100 kB of garbage", Damage::kGarbage100k},
      {"an overwritten tag header", Damage::kOverwrittenHeader},
  };
  for (const auto& s : streams) {
    const Bytes stream = live_stream(s.damage);
    RecordReader file(stream);
    int32_t end = 0;
    const std::vector<Sample> expected = file.read_all(&end);
    ASSERT_EQ(end, FLV_END_OF_STREAM) << s.name;
    ASSERT_GE(expected.size(), 35u) << s.name;
    for (const Feed& feed : kFeeds) {
      for (uint32_t grant : {0u, 1000u, 1u}) {
        if (grant == 1 && feed.piece == 1 && s.damage != Damage::kNone)
          continue;  // slow, adds nothing
        SCOPED_TRACE(std::string(s.name) + ", pieces of " + feed.name + ", grant " +
                     std::to_string(grant));
        std::vector<int32_t> failures;
        expect_same(read_live(stream, feed, grant, &failures), expected);
        EXPECT_EQ(failures, std::vector<int32_t>{});
      }
    }
  }
}

// The unit is kept when its body has not arrived: the retry after the bytes
// come delivers it, and nothing is read twice.
TEST(LiveStream, UnitAndBodyArrivingByteByByteAreReadOnce) {
  FlvWriter w(0x04);
  w.audio(0, kMp3Header, payload(30, 1));
  w.audio(10, kMp3Header, payload(30, 2));
  const Bytes stream = w.finish();
  RecordReader r(stream, true, false, 0, true);
  r.host.set_available(kFirstUnit);
  uint32_t need = 0;
  std::vector<Sample> samples;
  SampleJoiner joiner;
  for (int i = 0; i < 1000 && r.host.available() <= stream.size(); ++i) {
    HandRecord::Call c = r.next();
    if (c.result == FLV_NEED_MORE_DATA) {
      ++need;
      if (r.host.available() == stream.size()) break;
      r.host.grow_available(1);
      continue;
    }
    ASSERT_EQ(c.result, FLV_OK);
    joiner.add_part(c.track, c.data.data(), c.size, c.time_us, c.flags);
  }
  ASSERT_EQ(joiner.samples().size(), 2u);
  EXPECT_EQ(joiner.samples()[0].data, payload(30, 1));
  EXPECT_EQ(joiner.samples()[1].data, payload(30, 2));
  EXPECT_EQ(r.host.counters().bytes_read, stream.size() - kFirstUnit - 4);
  EXPECT_GE(need, stream.size() - kFirstUnit - 4);
}

// Through the whole library: create over a live host (the open gets what its
// probe and zero seek need), then pieces, in both H.264 forms.
TEST(LiveStream, EndToEndMatchesTheFileRead) {
  const Bytes stream = live_stream(Damage::kGarbage100);
  for (uint32_t flags : {uint32_t{0}, uint32_t{FLV_OPEN_NAL_LENGTH}}) {
    PullOptions file_options;
    file_options.open_flags = flags;
    const PullResult file = pull_samples(stream, file_options);
    ASSERT_EQ(file.create_result, FLV_OK);
    ASSERT_EQ(file.end_result, FLV_END_OF_STREAM);
    ASSERT_EQ(file.error, "");
    for (const Feed& feed : kFeeds) {
      SCOPED_TRACE(std::string(feed.name) + (flags != 0 ? ", length fields" : ", start codes"));
      PullOptions options = file_options;
      options.live = true;
      options.piece = feed.piece;
      options.random_seed = feed.seed;
      const PullResult live = pull_samples(stream, options);
      ASSERT_EQ(live.create_result, FLV_OK);
      EXPECT_EQ(live.error, "");
      EXPECT_EQ(live.end_result, FLV_NEED_MORE_DATA);
      EXPECT_EQ(live.failures, std::vector<int32_t>{});
      expect_same(live.samples, file.samples);
      EXPECT_EQ(live.leaked_blocks, 0u);
    }
  }
}

// Regression: a live stream with one track and fewer than 200 tags never
// finished opening, the probe waiting for a track that would never come.
// A host that reaches its end reports its size, and the open completes.
TEST(LiveStream, ShortOneTrackStreamOpensOnceTheHostKnowsItsEnd) {
  FlvWriter w(0x04);
  for (uint32_t i = 0; i < 12; ++i) w.audio(i * 26, kMp3Header, Bytes(40, static_cast<uint8_t>(i)));
  const Bytes stream = w.finish();
  const PullResult file = pull_samples(stream, PullOptions{});
  ASSERT_EQ(file.create_result, FLV_OK);
  ASSERT_EQ(file.samples.size(), 12u);
  PullOptions options;
  options.live = true;
  options.live_size_at_end = true;
  options.piece = 7;
  const PullResult live = pull_samples(stream, options);
  ASSERT_EQ(live.create_result, FLV_OK);
  EXPECT_EQ(live.end_result, FLV_END_OF_STREAM);
  expect_same(live.samples, file.samples);
  EXPECT_EQ(live.leaked_blocks, 0u);
}

// Regression: a live open whose zero seek ran out of bytes failed with
// FLV_ERR_READ_FAILED instead of asking for more data.
TEST(LiveStream, OpenThatRunsOutInTheZeroSeekAsksForMoreData) {
  FlvWriter w(0x05);
  w.aac_header(0, aac_config(2, 4, 2));
  w.avc_header(0, avc_config({sps_1280x720()}, {pps_small()}));
  const uint64_t third = w.avc_frame(0, true, nal_payload({Bytes(30, 0x65)}));
  w.aac_frame(10, Bytes(20, 0x21));
  const Bytes stream = w.finish();
  testhost::TestHost host = testhost::TestHost::from_memory(stream);
  host.set_live(true);
  host.set_available(third);  // the video header's following size field is missing
  FLVParserHandle p = nullptr;
  EXPECT_EQ(
      FLVCreateParser2(0, host.stream_ops(), host.mem_ops(), host.buffer_ops(), host.context(), &p),
      FLV_NEED_MORE_DATA);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(FLVDeleteParser(p), FLV_OK);
  EXPECT_EQ(host.live_blocks(), 0u);
}

}  // namespace
