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

}  // namespace
