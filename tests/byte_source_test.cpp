// The byte source: block, byte and word reads and seeks, from the host or
// from the ring while it holds bytes.
#include "io/byte_source.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "io/ring_buffer.h"
#include "support/parser_fixture.h"
#include "test_host.h"

namespace {

using testhost::TestHost;

// Byte i of the stream is i mod 256, so any byte tells where it came from.
std::vector<uint8_t> counting_bytes(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i);
  return v;
}

uint8_t byte_at(uint64_t pos) { return static_cast<uint8_t>(pos); }

struct ByteSource : ::testing::Test {
  TestHost host = TestHost::from_memory(counting_bytes(2000));
  flvtest::ParserFixture fx{host};
  FLVParser* p = fx.get();
  const FLVStreamOps* ops = &p->stream_ops;

  // Leaves the ring holding stream positions 1000 to 1099, wrapped around the
  // end of a 128-byte storage, with the host at 1100.
  void hold_1000_to_1099() {
    ASSERT_EQ(ops->seek(p->file, 940, 0, p->app_context), 0);
    ASSERT_EQ(flv::ring_reserve(p, 128), 0);
    ASSERT_EQ(flv::ring_load(p, 60), 0);
    uint8_t skip[60];
    ASSERT_EQ(flv::ring_take(p, skip, 60), 0);
    ASSERT_EQ(flv::ring_load(p, 100), 0);
    ASSERT_EQ(p->ring_fill, 100);
    ASSERT_EQ(p->ring_read, 60);
    ASSERT_EQ(p->ring_write, 32);
    ASSERT_EQ(host.position(), 1100u);
    host.reset_counters();
  }
};

TEST_F(ByteSource, BlockReadFromTheHost) {
  uint8_t buf[32];
  ASSERT_EQ(flv::read_bytes(ops, p, buf, 9), FLV_OK);
  EXPECT_EQ(buf[8], 8);
  EXPECT_EQ(flv::read_bytes(ops, p, buf, 0), FLV_OK);  // nothing asked, nothing missing
  EXPECT_EQ(flv::read_bytes(ops, p, buf, -1), FLV_ERR_BAD_PARAMETER);
  EXPECT_EQ(host.counters().reads, 2u);  // the negative count never reached the host

  host.short_read_at_offset(20);
  EXPECT_EQ(flv::read_bytes(ops, p, buf, 15), FLV_ERR_READ_FAILED);
  EXPECT_EQ(buf[10], 19);                    // what arrived stays in the destination
  EXPECT_EQ(flv::logical_position(p), 20u);  // and is consumed
}

TEST_F(ByteSource, ByteReadsAtTheEndGiveZero) {
  ASSERT_EQ(ops->seek(p->file, -2, 2, p->app_context), 0);
  EXPECT_EQ(flv::read_byte(ops, p), byte_at(1998));
  EXPECT_EQ(flv::read_byte(ops, p), byte_at(1999));
  EXPECT_EQ(flv::read_byte(ops, p), 0u);  // nothing left
  EXPECT_EQ(flv::read_u32_be(ops, p), 0u);
}

TEST_F(ByteSource, WordFromTheHostIsBigEndian) {
  ASSERT_EQ(ops->seek(p->file, 0x10, 0, p->app_context), 0);
  EXPECT_EQ(flv::read_u32_be(ops, p), 0x10111213u);
}

TEST_F(ByteSource, WordStraddlesTheRingAndTheHost) {
  hold_1000_to_1099();
  ASSERT_EQ(flv::seek_stream(ops, p, 1098, 0), 0);   // 2 bytes left in the ring
  EXPECT_EQ(flv::read_u32_be(ops, p), 0x4A4B4C4Du);  // bytes 1098..1101
  EXPECT_EQ(p->ring_fill, 0);
  EXPECT_EQ(host.counters().reads, 2u);  // only the last two came from the host
}

TEST_F(ByteSource, BlockReadLargerThanTheRingTakesNothing) {
  hold_1000_to_1099();
  ASSERT_EQ(flv::seek_stream(ops, p, 1090, 0), 0);  // 10 held
  uint8_t buf[15] = {};
  EXPECT_EQ(flv::read_bytes(ops, p, buf, 15), FLV_ERR_READ_FAILED);
  EXPECT_EQ(p->ring_fill, 10);
  EXPECT_EQ(host.counters().reads, 0u);
  EXPECT_EQ(flv::read_bytes(ops, p, buf, 10), FLV_OK);  // across the storage's wrap
  EXPECT_EQ(buf[0], byte_at(1090));
  EXPECT_EQ(buf[9], byte_at(1099));
  EXPECT_EQ(flv::read_bytes(ops, p, buf, 4), FLV_OK);  // drained: from the host again
  EXPECT_EQ(buf[0], byte_at(1100));
  EXPECT_EQ(host.counters().reads, 1u);
}

TEST_F(ByteSource, RingPathRejectsNullAndZero) {
  hold_1000_to_1099();
  uint8_t buf[4];
  EXPECT_EQ(flv::read_bytes(ops, p, nullptr, 4), FLV_ERR_BAD_PARAMETER);
  EXPECT_EQ(flv::read_bytes(ops, p, buf, 0), FLV_ERR_BAD_PARAMETER);
  EXPECT_EQ(p->ring_fill, 100);
}

TEST_F(ByteSource, SeeksWithTheRingHolding1000To1099) {
  struct Case {
    const char* what;
    int64_t offset;
    int32_t whence;
    int32_t held_after;  // ring_fill after the seek
    bool host_seek;      // a host seek was made, with the arguments below
    int64_t host_offset;
    int32_t host_whence;
    uint64_t logical_after;
  } cases[] = {
      {"the logical position itself", 0, 1, 100, false, 0, 0, 1000},
      {"inside, absolute", 1040, 0, 60, false, 0, 0, 1040},
      {"last held byte", 1099, 0, 1, false, 0, 0, 1099},
      {"inside, relative", 99, 1, 1, false, 0, 0, 1099},
      {"at the host position", 1100, 0, 0, true, 1100, 0, 1100},
      {"before the held bytes", 999, 0, 0, true, 999, 0, 999},
      {"beyond, relative", 150, 1, 0, true, 50, 1, 1150},
      {"behind, relative", -10, 1, 0, true, -110, 1, 990},
      {"from the end", -20, 2, 0, true, -20, 2, 1980},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fx.release();
    ASSERT_TRUE(flvtest::init_record(p, host));
    hold_1000_to_1099();
    EXPECT_EQ(flv::seek_stream(ops, p, c.offset, c.whence), 0);
    EXPECT_EQ(p->ring_fill, c.held_after);
    EXPECT_EQ(p->ring_write, c.held_after == 0 ? 0 : 32);
    EXPECT_EQ(host.counters().seeks, c.host_seek ? 1u : 0u);
    if (c.host_seek) {
      EXPECT_EQ(host.last_seek_offset(), c.host_offset);
      EXPECT_EQ(host.last_seek_whence(), c.host_whence);
    } else {
      EXPECT_EQ(host.position(), 1100u);
    }
    EXPECT_EQ(flv::logical_position(p), c.logical_after);
    // The next byte consumed is the one at the new logical position.
    EXPECT_EQ(flv::read_byte(ops, p), byte_at(c.logical_after));
  }
}

TEST_F(ByteSource, FailingHostSeekIsPassedUpWithTheRingEmptied) {
  hold_1000_to_1099();
  host.fail_seek_at_call(0, -42);
  EXPECT_EQ(flv::seek_stream(ops, p, 1500, 0), -42);
  EXPECT_EQ(p->ring_fill, 0);
  host.fail_seek_at_call(1, -43);
  EXPECT_EQ(flv::seek_stream(ops, p, 10, 0), -43);  // empty ring: straight to the host
  EXPECT_EQ(flv::seek_stream(ops, p, 0, 9), FLV_ERR_BAD_PARAMETER);
  EXPECT_EQ(host.counters().seeks, 2u);
}

TEST_F(ByteSource, LogicalPositionIsHostMinusHeld) {
  EXPECT_EQ(flv::logical_position(p), 0u);
  hold_1000_to_1099();
  EXPECT_EQ(flv::logical_position(p), 1000u);
  uint8_t buf[30];
  ASSERT_EQ(flv::read_bytes(ops, p, buf, 30), FLV_OK);
  EXPECT_EQ(flv::logical_position(p), 1030u);
  EXPECT_EQ(buf[29], byte_at(1029));
}

// A host whose tell disagrees with its own reads and seeks: test builds stop
// at the next position the parser uses, saying which check it was; release
// builds never ask tell for it.
FLVStreamOps g_honest_ops;
int64_t tell_one_ahead(void* file, void* context) { return g_honest_ops.tell(file, context) + 1; }

TEST(PositionCheck, TellThatDisagreesStopsTestBuildsAndSaysWhy) {
  if (!FLV_POSITIONS_CHECKED) GTEST_SKIP() << "the library is built without the check";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        TestHost host = TestHost::from_memory(counting_bytes(100));
        flvtest::ParserFixture fx{host};
        FLVParser* p = fx.get();
        g_honest_ops = p->stream_ops;
        p->stream_ops.tell = tell_one_ahead;
        p->host_pos = 0;  // the stream was opened at 0
        p->host_pos_known = 1;
        uint8_t buf[4];
        flv::read_bytes(&p->stream_ops, p, buf, 4);
        flv::host_position_asked(p);
      },
      "Position check of test builds .*kept stream position 4, the host's tell says 5");
}

}  // namespace
