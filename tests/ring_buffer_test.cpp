// The ring: take, reserve and load keep the held bytes in stream order across
// the wrap, and misuse changes nothing.
#include "io/ring_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/parser_fixture.h"
#include "test_host.h"

namespace {

using testhost::TestHost;

// Exercises the parser's ring buffer against an in-memory host whose stream holds known bytes. A
// table drives take, reserve and load through wrapped, empty and refused cases, and separate tests
// cover allocation failure, short host reads, clearing and a ring with no storage. Each test
// builds a host first and then a parser fixture on it, puts the ring in a known state, and
// compares the indexes, the held bytes and the host's own counters. Held bytes start at 0x80 while
// the stream counts from 0, so a mismatch shows which source a byte came from.
std::vector<uint8_t> counting_bytes(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i);
  return v;
}

// The held bytes in stream order, read without consuming them.
std::vector<uint8_t> held(const FLVParser* p) {
  std::vector<uint8_t> out;
  // Bounded by the fill, not by comparing indexes, because read equals write both when the ring is
  // empty and when it is full. With a fill of 0 the modulo by ring_size is never evaluated, so an
  // absent ring is fine here.
  for (int32_t i = 0; i < p->ring_fill; ++i)
    out.push_back(p->ring[(p->ring_read + i) % p->ring_size]);
  return out;
}

// A ring of `size` bytes with `fill` bytes held from index `read`; held byte
// k has the value 0x80 + k, every other byte 0xEE.
void set_ring(FLVParser* p, int32_t size, int32_t read, int32_t fill) {
  // Reserve succeeds only when it enlarges the ring, so the parser passed in must have a smaller
  // ring or none. A failed ASSERT returns from this helper alone; the calling test carries on.
  ASSERT_EQ(flv::ring_reserve(p, size), 0);
  std::memset(p->ring, 0xEE, static_cast<size_t>(size));
  for (int32_t k = 0; k < fill; ++k) p->ring[(read + k) % size] = static_cast<uint8_t>(0x80 + k);
  p->ring_read = read;
  p->ring_fill = fill;
  // The write index must always agree with read and fill: read 12 and fill 8 in 16 bytes give 20 %
  // 16 = 4.
  p->ring_write = (read + fill) % size;
}

std::vector<uint8_t> run(uint8_t first, int n) {
  std::vector<uint8_t> v;
  for (int i = 0; i < n; ++i) v.push_back(static_cast<uint8_t>(first + i));
  return v;
}

enum class Op { kTake, kReserve, kLoad };

struct RingCase {
  const char* what;
  int32_t size, read, fill;  // the ring before
  Op op;
  // The byte count for a take or load, but the new total size for a reserve.
  int32_t arg;
  int32_t result;
  // A refused operation repeats the starting values here. A successful grow also moves the held
  // bytes to the front: read 12, fill 8 in 16 bytes becomes read 0, write 8 in 32.
  int32_t size_after, read_after, fill_after, write_after;
  std::vector<uint8_t> held_after;  // in stream order
  std::vector<uint8_t> taken;       // kTake: the bytes copied out
};

// The host stream holds 0, 1, 2, ... so loaded bytes show their position.
const RingCase kRingCases[] = {
    {"take across the wrap", 16, 12, 8, Op::kTake, 8, 0, 16, 4, 0, 4, {}, run(0x80, 8)},
    {"take before the end", 16, 2, 8, Op::kTake, 5, 0, 16, 7, 3, 10, run(0x85, 3), run(0x80, 5)},
    {"take all up to the end", 16, 8, 8, Op::kTake, 8, 0, 16, 0, 0, 0, {}, run(0x80, 8)},
    {"take more than held", 16, 12, 8, Op::kTake, 9, -6, 16, 12, 8, 4, run(0x80, 8), {}},
    {"take zero", 16, 12, 8, Op::kTake, 0, -6, 16, 12, 8, 4, run(0x80, 8), {}},
    {"grow with the held bytes across the wrap",
     16,
     12,
     8,
     Op::kReserve,
     32,
     0,
     32,
     0,
     8,
     8,
     run(0x80, 8),
     {}},
    {"grow an empty ring", 16, 5, 0, Op::kReserve, 20, 0, 20, 0, 0, 0, {}, {}},
    {"reserve the current size", 16, 12, 8, Op::kReserve, 16, -1, 16, 12, 8, 4, run(0x80, 8), {}},
    {"reserve a smaller size", 16, 12, 8, Op::kReserve, 8, -1, 16, 12, 8, 4, run(0x80, 8), {}},
    {"load before the end",
     16,
     0,
     2,
     Op::kLoad,
     6,
     0,
     16,
     0,
     8,
     8,
     {0x80, 0x81, 0, 1, 2, 3, 4, 5},
     {}},
    {"load across the wrap",
     16,
     10,
     4,
     Op::kLoad,
     6,
     0,
     16,
     10,
     10,
     4,
     {0x80, 0x81, 0x82, 0x83, 0, 1, 2, 3, 4, 5},
     {}},
    {"load exactly the free space",
     16,
     3,
     10,
     Op::kLoad,
     6,
     0,
     16,
     3,
     16,
     3,
     {0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0, 1, 2, 3, 4, 5},
     {}},
    {"load more than the free space",
     16,
     3,
     10,
     Op::kLoad,
     7,
     -6,
     16,
     3,
     10,
     13,
     run(0x80, 10),
     {}},
    {"load nothing", 16, 3, 10, Op::kLoad, 0, 0, 16, 3, 10, 13, run(0x80, 10), {}},
};

TEST(RingBuffer, TakeReserveLoadTable) {
  for (const auto& c : kRingCases) {
    SCOPED_TRACE(c.what);
    auto host = TestHost::from_memory(counting_bytes(64));
    flvtest::ParserFixture fx(host);
    FLVParser* p = fx.get();
    set_ring(p, c.size, c.read, c.fill);
    // Filling the ring above allocated its storage, so the counters restart here to cover only the
    // operation under test.
    host.reset_counters();
    // One spare byte beyond the request serves as a sentinel against overrun, and keeps out
    // non-empty when the count is 0.
    std::vector<uint8_t> out(static_cast<size_t>(c.arg) + 1, 0xCC);
    int32_t r = 0;
    switch (c.op) {
      case Op::kTake:
        r = flv::ring_take(p, out.data(), static_cast<uint32_t>(c.arg));
        break;
      case Op::kReserve:
        r = flv::ring_reserve(p, c.arg);
        break;
      case Op::kLoad:
        r = flv::ring_load(p, c.arg);
        break;
    }
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(p->ring_size, c.size_after);
    EXPECT_EQ(p->ring_read, c.read_after);
    EXPECT_EQ(p->ring_fill, c.fill_after);
    EXPECT_EQ(p->ring_write, c.write_after);
    EXPECT_EQ(held(p), c.held_after);
    if (c.op == Op::kTake && c.result == 0) {
      EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + c.arg), c.taken);
      EXPECT_EQ(out[static_cast<size_t>(c.arg)], 0xCC);  // nothing written past count
    }
    if (c.op == Op::kReserve && c.result == 0) {
      EXPECT_EQ(host.counters().reallocs, 0u);  // grown by malloc, copy and free
      EXPECT_EQ(host.counters().frees, 1u);
      EXPECT_EQ(host.live_blocks(), 1u);
      // Growing packs the held bytes from index 0, so everything from the fill onwards is new
      // space. It must be zero, with none of the old ring's 0xEE filler carried over.
      for (int32_t i = c.fill_after; i < c.size_after; ++i) EXPECT_EQ(p->ring[i], 0) << i;
    }
    if (c.op == Op::kLoad && (c.result != 0 || c.arg == 0)) {
      EXPECT_EQ(host.counters().reads, 0u);  // nothing asked of the host
    }
  }
}

TEST(RingBuffer, LoadAcrossTheWrapIsTwoHostReads) {
  auto host = TestHost::from_memory(counting_bytes(64));
  flvtest::ParserFixture fx(host);
  FLVParser* p = fx.get();
  set_ring(p, 16, 10, 4);
  host.reset_counters();
  // Writing starts at index 14, so 2 bytes go before the end of the storage and the other 4 go to
  // index 0. Each contiguous piece is its own host read.
  ASSERT_EQ(flv::ring_load(p, 6), 0);
  EXPECT_EQ(host.counters().reads, 2u);
  EXPECT_EQ(host.counters().bytes_read, 6u);
}

TEST(RingBuffer, FirstReserveAllocatesZeroFilledStorage) {
  auto host = TestHost::from_memory({});
  flvtest::ParserFixture fx(host);
  FLVParser* p = fx.get();
  ASSERT_EQ(flv::ring_reserve(p, flv::kRingInitialSize), 0);
  ASSERT_NE(p->ring, nullptr);
  EXPECT_EQ(p->ring_size, 307200);
  EXPECT_EQ(p->ring_fill + p->ring_read + p->ring_write, 0);
  EXPECT_EQ(host.live_bytes(), 307200u);
  for (int32_t i = 0; i < p->ring_size; ++i) ASSERT_EQ(p->ring[i], 0) << i;  // host memory is 0xA5
  // Once storage exists, a size that does not enlarge it gives this error; with no ring yet, a
  // size of 0 gives FLV_ERR_BAD_PARAMETER instead.
  EXPECT_EQ(flv::ring_reserve(p, 0), FLV_ERR_UNDEFINED);
}

TEST(RingBuffer, ReserveWithoutMemoryLeavesTheRingAsItWas) {
  auto host = TestHost::from_memory({});
  flvtest::ParserFixture fx(host);
  FLVParser* p = fx.get();
  host.reset_counters();
  // Index 0 is the first allocation after the reset, so the reserve below is the one that fails.
  host.fail_alloc_at(0);
  EXPECT_EQ(flv::ring_reserve(p, 64), FLV_ERR_NO_MEMORY);
  EXPECT_EQ(p->ring, nullptr);
  EXPECT_EQ(p->ring_size, 0);
  EXPECT_EQ(flv::ring_reserve(p, 0), FLV_ERR_BAD_PARAMETER);  // no ring of 0 bytes
  EXPECT_EQ(flv::ring_reserve(p, -5), FLV_ERR_BAD_PARAMETER);

  set_ring(p, 16, 12, 8);
  uint8_t* storage = p->ring;
  host.reset_counters();
  host.fail_alloc_at(0);
  EXPECT_EQ(flv::ring_reserve(p, 32), FLV_ERR_NO_MEMORY);
  // The same pointer and contents show that the new block is obtained before the old one is given
  // up.
  EXPECT_EQ(p->ring, storage);
  EXPECT_EQ(p->ring_size, 16);
  EXPECT_EQ(p->ring_read, 12);
  EXPECT_EQ(held(p), run(0x80, 8));
}

// A short host read must not lose the bytes that did arrive: they stay held,
// so the held bytes still follow the logical position.
TEST(RingBuffer, ShortLoadKeepsTheBytesThatArrived) {
  struct Case {
    const char* what;
    int32_t read, fill;
    // Also the number of bytes delivered, since the stream starts at 0 and every value is below
    // the 6 requested.
    uint64_t stream_end;  // reads stop here
    int32_t fill_after;
  } cases[] = {
      {"short in one piece", 0, 2, 3, 5},          // loads 0..2 of 6
      {"short in the first piece", 10, 4, 1, 5},   // 1 of the 2 before the wrap
      {"short in the second piece", 10, 4, 4, 8},  // 2 before the wrap, 2 of 4 after
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto host = TestHost::from_memory(counting_bytes(64));
    host.short_read_at_offset(c.stream_end);
    flvtest::ParserFixture fx(host);
    FLVParser* p = fx.get();
    set_ring(p, 16, c.read, c.fill);
    EXPECT_EQ(flv::ring_load(p, 6), FLV_ERR_READ_FAILED);
    EXPECT_EQ(p->ring_fill, c.fill_after);
    // Write advances by what arrived, not by what was asked. In the last case 10 + 8 = 18 wraps to
    // 2, after 2 bytes before the end and 2 from index 0.
    EXPECT_EQ(p->ring_write, (c.read + c.fill_after) % 16);
    std::vector<uint8_t> want = run(0x80, c.fill);
    for (uint64_t i = 0; i < c.stream_end; ++i) want.push_back(static_cast<uint8_t>(i));
    EXPECT_EQ(held(p), want);
    // Every byte the host delivered is held.
    EXPECT_EQ(static_cast<uint64_t>(p->ring_fill - c.fill), host.position());
  }
}

TEST(RingBuffer, ClearKeepsTheStorage) {
  auto host = TestHost::from_memory({});
  flvtest::ParserFixture fx(host);
  FLVParser* p = fx.get();
  set_ring(p, 16, 12, 8);
  uint8_t* storage = p->ring;
  // Clearing resets only the fill and both indexes. The block and its size stay, so a later load
  // can reuse them without another reserve.
  flv::ring_clear(p);
  EXPECT_EQ(p->ring, storage);
  EXPECT_EQ(p->ring_size, 16);
  EXPECT_EQ(p->ring_fill, 0);
  EXPECT_EQ(p->ring_read, 0);
  EXPECT_EQ(p->ring_write, 0);
}

TEST(RingBuffer, LoadNothingIntoAnAbsentRing) {
  auto host = TestHost::from_memory(counting_bytes(8));
  flvtest::ParserFixture fx(host);
  FLVParser* p = fx.get();
  host.reset_counters();
  EXPECT_EQ(flv::ring_load(p, 0), 0);  // no storage: no division by a zero size
  // With no storage there is no free space, so even one byte is refused before the host is asked
  // to read.
  EXPECT_EQ(flv::ring_load(p, 1), FLV_ERR_BAD_PARAMETER);
  EXPECT_EQ(flv::ring_load(p, -1), FLV_ERR_BAD_PARAMETER);
  EXPECT_EQ(host.counters().reads, 0u);
}

}  // namespace
