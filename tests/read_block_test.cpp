// The read block: the host is read in large pieces, small reads and short
// seeks are served from them, a large piece goes straight into its
// destination, and the host's short reads and failures reach the parser as
// they were, without spoiling the reads after them.
#include "io/read_block.h"

#include <gtest/gtest.h>

#include <vector>

#include "io/byte_source.h"
#include "support/flv_writer.h"
#include "support/parser_fixture.h"
#include "support/realworld.h"
#include "support/record_reader.h"
#include "test_host.h"

namespace {

using realworld::Bytes;
using testhost::TestHost;

// Byte i of the stream is i mod 251, so any run of bytes tells where it
// came from.
std::vector<uint8_t> counting_bytes(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i % 251);
  return v;
}

bool holds_stream_bytes(const std::vector<uint8_t>& got, uint64_t from) {
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] != static_cast<uint8_t>((from + i) % 251)) return false;
  }
  return true;
}

constexpr size_t kStreamSize = 400000;

// A hand-built record over a host of counting bytes, with the read block the
// open would take, standing at 0.
struct ReadBlock : ::testing::Test {
  TestHost host = TestHost::from_memory(counting_bytes(kStreamSize));
  flvtest::ParserFixture fx{host};
  FLVParser* p = fx.get();

  void SetUp() override {
    ASSERT_EQ(flv::seek_stream(&p->stream_ops, p, 0, 0), FLV_OK);
    ASSERT_EQ(flv::attach_read_block(p), FLV_OK);
    host.reset_counters();
  }
  ~ReadBlock() override { flv::release_read_block(p); }

  // Reads count bytes at the position and checks they are the stream's.
  int32_t read(uint32_t count, uint64_t expect_from) {
    std::vector<uint8_t> got(count);
    const int32_t r = flv::read_bytes(&p->stream_ops, p, got.data(), static_cast<int32_t>(count));
    if (r == FLV_OK) {
      EXPECT_TRUE(holds_stream_bytes(got, expect_from)) << "at " << expect_from;
    }
    return r;
  }
};

TEST_F(ReadBlock, ALargePieceGoesStraightIntoTheDestination) {
  ASSERT_EQ(read(15, 0), FLV_OK);
  ASSERT_EQ(read(200000, 15), FLV_OK);
  EXPECT_EQ(host.counters().reads, 2u);
  EXPECT_EQ(host.counters().bytes_read, 200015u);
  // The read after it starts small again: it does not dive into the next
  // piece, which may be as large.
  ASSERT_EQ(read(15, 200015), FLV_OK);
  EXPECT_EQ(host.counters().reads, 3u);
  EXPECT_LE(host.counters().bytes_read, 200015u + 4096u);
}

TEST_F(ReadBlock, AShortHostReadFailsOnlyTheReadsItCut) {
  struct Case {
    uint32_t ask;
    uint32_t deliver;
    bool ok;
  } cases[] = {
      {15, 0, false},  // nothing came
      {15, 5, false},  // less than asked
      {15, 15, true},  // all that was asked, none of the read-ahead
      {3, 5, true},
  };
  uint64_t pos = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ask) + " asked, " + std::to_string(c.deliver) + " delivered");
    // Far from the held bytes, so that the read is the host's.
    pos += 50000;
    ASSERT_EQ(flv::seek_stream(&p->stream_ops, p, static_cast<int64_t>(pos), 0), FLV_OK);
    host.short_read_at_call(static_cast<int64_t>(host.counters().reads), c.deliver);
    EXPECT_EQ(read(c.ask, pos), c.ok ? FLV_OK : FLV_ERR_READ_FAILED);
    host.short_read_at_call(-1);
    ASSERT_EQ(flv::seek_stream(&p->stream_ops, p, static_cast<int64_t>(pos), 0), FLV_OK);
    ASSERT_EQ(read(2000, pos), FLV_OK);
  }
}

// The same record reading ahead, as the reader does from the first sample it
// delivers: the host read in large pieces, small reads and short seeks served
// from them, a live stream read as far as data has arrived.
struct ReadAhead : ReadBlock {
  void SetUp() override {
    ReadBlock::SetUp();
    flv::start_reading_ahead(p);
    host.reset_counters();
  }
};

// Regression: the whole demux made about two host reads a tag (a unit with
// the body's first bytes, then the rest), 353 host calls per MB of file.
TEST_F(ReadAhead, SmallReadsComeFromFewLargeHostReads) {
  uint64_t pos = 0;
  while (pos + 15 <= 65536) {
    ASSERT_EQ(read(15, pos), FLV_OK);
    pos += 15;
  }
  // 512 bytes, doubling with every read that goes on: 8 reads for 64 KiB,
  // never more than twice the bytes used.
  EXPECT_LE(host.counters().reads, 8u);
  EXPECT_EQ(host.counters().seeks, 0u);
  EXPECT_LE(host.counters().bytes_read, 2 * 65536u);
}

TEST_F(ReadAhead, SeeksAmongTheHeldBytesCostNoHostCall) {
  ASSERT_EQ(read(300, 0), FLV_OK);
  const testhost::HostCounters before = host.counters();
  for (uint64_t to : {10u, 299u, 0u, 250u, 511u}) {
    SCOPED_TRACE(to);
    ASSERT_EQ(flv::seek_stream(&p->stream_ops, p, static_cast<int64_t>(to), 0), FLV_OK);
    EXPECT_EQ(flv::stream_position(p), to);
    ASSERT_EQ(read(1, to), FLV_OK);
  }
  EXPECT_EQ(host.counters().reads, before.reads);
  EXPECT_EQ(host.counters().seeks, before.seeks);
  EXPECT_EQ(host.counters().tells, before.tells);
}

// A large frame's payload: what the block holds is copied from it, the rest
// comes from the host straight into the destination, and no byte is read
// twice.
// A host read that delivers less: the parser's read fails when the bytes it
// asked for did not all come, and succeeds when only bytes read ahead are
// missing; either way the next read brings the right bytes.
// A live stream is read as far as the host says data has arrived, never
// beyond, in one read.
TEST(ReadAheadLive, ReadsWhatHasArrived) {
  TestHost host = TestHost::from_memory(counting_bytes(20000));
  host.set_live(true);
  host.set_available(1000);
  flvtest::ParserFixture fx{host, flvtest::ParserSetup{FLV_OPEN_LIVE_BITS}};
  FLVParser* p = fx.get();
  ASSERT_EQ(flv::seek_stream(&p->stream_ops, p, 0, 0), FLV_OK);
  ASSERT_EQ(flv::attach_read_block(p), FLV_OK);
  flv::start_reading_ahead(p);
  host.reset_counters();
  std::vector<uint8_t> got(10);
  uint64_t pos = 0;
  for (uint64_t arrived : {1000u, 1500u, 9000u}) {
    SCOPED_TRACE(arrived);
    host.set_available(arrived);
    const uint64_t reads = host.counters().reads;
    while (pos + got.size() <= arrived) {
      ASSERT_TRUE(flv::bytes_available(p, static_cast<uint32_t>(got.size())));
      ASSERT_EQ(flv::read_bytes(&p->stream_ops, p, got.data(), 10), FLV_OK);
      EXPECT_TRUE(holds_stream_bytes(got, pos));
      pos += got.size();
    }
    EXPECT_EQ(host.counters().reads - reads, 1u);
    EXPECT_LE(host.position(), arrived);
  }
  flv::release_read_block(p);
}

// The whole demux of a stream of some 6 MB through the library makes no
// more host stream calls per MB than libavformat with its 32 KiB buffer
// (about 30), the open included.
TEST(ReadAheadDemux, HostCallsPerMegabyteStayFew) {
  flvtest::FlvWriter w(0x05);
  w.aac_header(0, flvtest::aac_config(2, 4, 2));
  w.avc_header(0, flvtest::avc_config({flvtest::sps_1280x720()}, {flvtest::pps_small()}));
  for (uint32_t i = 0; i < 1500; ++i) {
    const uint32_t t = i * 40;
    const bool key = i % 50 == 0;
    Bytes nal(key ? 60000 : 3000, static_cast<uint8_t>(i));
    nal[0] = key ? 0x65 : 0x41;
    w.avc_frame(t, key, flvtest::nal_payload({nal}));
    w.aac_frame(t, flvtest::payload(300, static_cast<uint8_t>(i)));
    w.aac_frame(t + 20, flvtest::payload(300, static_cast<uint8_t>(i + 1)));
  }
  const Bytes file = w.finish();
  realworld::Open o(file);
  ASSERT_EQ(o.result, FLV_OK);
  EXPECT_EQ(o.all().size(), 4500u);
  // Tells are left out: test builds check every position the parser keeps
  // against the host's tell.
  const testhost::HostCounters& c = o.host.counters();
  const uint64_t calls = c.reads + c.seeks + c.sizes + c.check_available;
  const double mb = static_cast<double>(file.size()) / 1e6;
  EXPECT_LE(static_cast<double>(calls) / mb, 30.0)
      << c.reads << " reads, " << c.seeks << " seeks, " << c.sizes << " sizes, "
      << c.check_available << " availability questions for " << mb << " MB";
}

}  // namespace
