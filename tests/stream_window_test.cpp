#include "io/stream_window.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "io/byte_source.h"
#include "io/ring_buffer.h"
#include "support/stream_record.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes counting_bytes(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
  return b;
}

// A window over a record's stream, opened at the logical position.
struct Window {
  Window(flvtest::StreamRecord& f, uint32_t capacity, uint64_t read_ahead_end) : storage(capacity) {
    flv::window_open(&w, f.p(), storage.data(), capacity, f.pos(), read_ahead_end);
  }
  Bytes storage;
  flv::StreamWindow w{};
};

TEST(StreamWindow, ReadsAheadInCapacityPiecesAndSlides) {
  const Bytes stream = counting_bytes(10000);
  flvtest::StreamRecord f(stream);
  Window win(f, 4096, 9000);  // ahead to 9000; the last 1000 bytes only as asked
  f.host().reset_counters();
  Bytes got;
  for (size_t i = 0; i < stream.size(); ++i) {
    ASSERT_EQ(flv::window_position(&win.w), i);
    got.push_back(static_cast<uint8_t>(flv::window_byte(&win.w)));
  }
  EXPECT_EQ(got, stream);
  // 4096 + 4096 + 808 up to the read-ahead end, then one read per byte.
  EXPECT_EQ(f.host().counters().reads, 3u + 1000u);
  EXPECT_EQ(f.host().counters().tells, 0u);
  EXPECT_EQ(flv::window_release(&win.w), FLV_OK);
  EXPECT_EQ(f.pos(), stream.size());
}

TEST(StreamWindow, TakesFromTheRingOnlyWhatIsAsked) {
  const Bytes stream = counting_bytes(300);
  flvtest::StreamRecord f(stream);
  ASSERT_EQ(flv::ring_reserve(f.p(), 1024), 0);
  ASSERT_EQ(flv::ring_load(f.p(), 100), 0);
  Window win(f, 4096, 300);
  f.host().reset_counters();
  uint8_t out[120];
  ASSERT_TRUE(flv::window_take(&win.w, out, 10));
  EXPECT_EQ(f.p()->ring_fill, 90);
  EXPECT_EQ(f.host().counters().reads, 0u);
  // A request beyond the ring takes the rest of the ring, then the host.
  ASSERT_TRUE(flv::window_take(&win.w, out, 120));
  EXPECT_EQ(f.p()->ring_fill, 0);
  EXPECT_EQ(Bytes(out, out + 120), Bytes(stream.begin() + 10, stream.begin() + 130));
  EXPECT_EQ(flv::window_position(&win.w), 130u);
}

TEST(StreamWindow, AsksAHostThatDeliversInPiecesAgain) {
  const Bytes stream = counting_bytes(5000);
  flvtest::StreamRecord f(stream);
  Window win(f, 4096, 5000);
  f.host().short_read_at_call(static_cast<int64_t>(f.host().counters().reads), 7);
  uint8_t out[4096];
  ASSERT_TRUE(flv::window_take(&win.w, out, 4096));
  EXPECT_EQ(Bytes(out, out + 4096), Bytes(stream.begin(), stream.begin() + 4096));
}

TEST(StreamWindow, AtTheStreamEnd) {
  const Bytes stream = counting_bytes(20);
  {
    // A byte that does not come reads as 0 and the reader stays.
    flvtest::StreamRecord f(stream);
    Window win(f, 64, 100);
    uint8_t out[20];
    ASSERT_TRUE(flv::window_take(&win.w, out, 20));
    EXPECT_EQ(flv::window_byte(&win.w), 0u);
    EXPECT_EQ(flv::window_position(&win.w), 20u);
    EXPECT_FALSE(flv::window_ensure(&win.w, 1));
  }
  {
    // A block cut short consumes the bytes that came.
    flvtest::StreamRecord f(stream);
    Window win(f, 64, 0);
    uint8_t out[30];
    EXPECT_FALSE(flv::window_take(&win.w, out, 30));
    EXPECT_EQ(flv::window_position(&win.w), 20u);
  }
  {
    // A skip past the end moves on as a relative seek does.
    flvtest::StreamRecord f(stream);
    Window win(f, 64, 20);
    flv::window_skip(&win.w, 15);
    EXPECT_EQ(flv::window_position(&win.w), 15u);
    flv::window_skip(&win.w, 10);
    EXPECT_EQ(flv::window_position(&win.w), 25u);
    EXPECT_EQ(f.pos(), 25u);
  }
}

TEST(StreamWindow, ReleaseLeavesTheStreamAtTheReader) {
  const Bytes stream = counting_bytes(1000);
  flvtest::StreamRecord f(stream);
  ASSERT_EQ(f.seek(100), FLV_OK);
  Window win(f, 512, 1000);
  uint8_t out[5];
  ASSERT_TRUE(flv::window_take(&win.w, out, 5));
  EXPECT_EQ(f.pos(), 100u + 512u);  // read ahead
  EXPECT_EQ(flv::window_release(&win.w), FLV_OK);
  EXPECT_EQ(f.pos(), 105u);
  EXPECT_EQ(flv::read_byte(&f.p()->stream_ops, f.p()), stream[105]);
}

}  // namespace
