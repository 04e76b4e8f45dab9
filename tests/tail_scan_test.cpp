// Duration by a scan of the stream's tail.
#include "seek/tail_scan.h"

#include <gtest/gtest.h>

#include <vector>

#include "flv_parser.h"
#include "io/byte_source.h"
#include "parser_record.h"
#include "support/flv_writer.h"
#include "support/seek_record.h"

namespace {

using flvtest::Bytes;
using flvtest::FlvWriter;
using flvtest::SeekRecord;

// Records the targets of whence-0 seeks, then passes the call to the host.
struct SeekLog {
  static inline std::vector<int64_t>* targets = nullptr;
  static inline int32_t (*host_seek)(void*, int64_t, int32_t, void*) = nullptr;
  static int32_t seek(void* file, int64_t offset, int32_t whence, void* ctx) {
    if (whence == 0) targets->push_back(offset);
    return host_seek(file, offset, whence, ctx);
  }
  explicit SeekLog(SeekRecord& r) {
    targets = &log;
    host_seek = r->stream_ops.seek;
    r->stream_ops.seek = &SeekLog::seek;
  }
  ~SeekLog() { targets = nullptr; }
  std::vector<int64_t> log;
};

// Tags of unit size `unit` (at least 17) with times first_ms + i * step_ms.
Bytes steady_stream(uint32_t tags, uint32_t unit, uint32_t first_ms, uint32_t step_ms) {
  FlvWriter w(0x01);
  for (uint32_t i = 0; i < tags; ++i) w.video(first_ms + i * step_ms, 2, 2, Bytes(unit - 16, 0));
  return w.finish();
}

uint32_t scan(SeekRecord& r, int32_t expect = FLV_OK) {
  uint32_t duration = 77;
  EXPECT_EQ(flv_parser_seekduration(r.get(), &duration), expect);
  return duration;
}

TEST(TailScan, LargeFileTakesTheLastTimeFromTheLastWindow) {
  // 1000 units of 10000 bytes: about 10 MB, times up to 120500.
  SeekRecord r(steady_stream(1000, 10000, 620, 120));
  SeekLog seeks(r);
  EXPECT_EQ(scan(r), 120500u);
  ASSERT_FALSE(seeks.log.empty());
  EXPECT_EQ(seeks.log.front(), static_cast<int64_t>(r->file_size - 64000));
  // The last window in one piece, and a size field before it.
  EXPECT_LE(r.host().counters().bytes_read, 64000u + 4u) << "only the tail is read";
  EXPECT_LE(r.host().counters().reads, 3u);
}

// A tail of many small tags is read in blocks, not a piece at a time, and
// the host's stream is left where the parser keeps it.
TEST(TailScan, SmallTagsAreReadInBlocks) {
  SeekRecord r(steady_stream(4000, 40, 0, 10));
  const testhost::HostCounters before = r.host().counters();
  // The walk ends at the first tag within the margin of the window end, 2000
  // bytes (50 tags) before the stream's end: the time of the tag 48 before
  // the last.
  EXPECT_EQ(scan(r), 39990u - 48 * 10);
  EXPECT_LT(r.host().counters().reads - before.reads, 40u);  // 4655 a piece at a time
  EXPECT_EQ(r.host().position(), flv::host_position(r.get()));
  EXPECT_EQ(r.host().position(), r.position());
}

TEST(TailScan, ShortFilesHalveTheStep) {
  const struct {
    uint32_t tags, unit;
    uint64_t window_start;  // file size less the halved step
    uint32_t duration;
  } cases[] = {
      {50, 1000, 9 + 50 * 1000 + 4 - 32000, 490},  // about 50000 bytes: step 32000
      {20, 99, 1993 - 1000, 0},                    // 1993 bytes: step 1000, start below 2001
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tags);
    SeekRecord r(steady_stream(c.tags, c.unit, 0, 10));
    SeekLog seeks(r);
    EXPECT_EQ(scan(r), c.duration);
    ASSERT_FALSE(seeks.log.empty());
    EXPECT_EQ(seeks.log.front(), static_cast<int64_t>(c.window_start));
  }
}

TEST(TailScan, TwoThousandByteFileHasNoWindow) {
  FlvWriter w(0x01);
  while (w.bytes().size() + 4 < 2000 - 116) w.video(500, 2, 2, Bytes(100, 0));
  Bytes bytes = w.finish();
  bytes.resize(2000, 0);
  SeekRecord r(bytes);
  SeekLog seeks(r);
  EXPECT_EQ(scan(r), 0u);
  EXPECT_EQ(seeks.log, std::vector<int64_t>{0});  // 64000 halved five times: 2000
}

// The last 64000 bytes lie inside one tag body: the window moves back.
TEST(TailScan, HugeLastTagMovesTheWindowBack) {
  FlvWriter w(0x01);
  for (uint32_t i = 0; i < 400; ++i) w.video(i * 40, 2, 2, Bytes(200, 0));
  w.video(20000, 1, 2, Bytes(100000, 0));
  SeekRecord r(w.finish());
  SeekLog seeks(r);
  EXPECT_EQ(scan(r), 20000u);
  ASSERT_GE(seeks.log.size(), 2u);
  EXPECT_EQ(seeks.log[0], static_cast<int64_t>(r->file_size - 64000));
  EXPECT_EQ(seeks.log[1], static_cast<int64_t>(r->file_size - 128000));
}

TEST(TailScan, TagWithinTheMarginOfTheWindowEndCounts) {
  FlvWriter w(0x05);
  w.video(0, 1, 2, Bytes(70000, 0));
  w.audio(7777, 0x2E, Bytes(100, 0));
  SeekRecord r(w.finish());
  EXPECT_EQ(scan(r), 7777u);
}

TEST(TailScan, TimesAreRelativeAndBoundedByAKnownDuration) {
  FlvWriter w(0x01);
  for (uint32_t i = 0; i < 40; ++i) w.video(1000 + i * 100, 2, 2, Bytes(500, 0));
  w.video(99999, 2, 2, Bytes(500, 0));  // beyond start + duration
  for (uint32_t i = 0; i < 10; ++i) w.video(5000 + i * 10, 2, 2, Bytes(500, 0));
  const Bytes bytes = w.finish();
  {
    SeekRecord r(bytes);
    r->start_time_ms = 1000;
    EXPECT_EQ(scan(r), 99999u - 1000);
  }
  {
    SeekRecord r(bytes);
    r->start_time_ms = 1000;
    r->duration_ms = 5000;
    // 99999 is passed over; the walk goes on to 5070, the first tag within
    // the margin of the end.
    EXPECT_EQ(scan(r), 5070u - 1000);
  }
}

// The walk stops at the first tag within 2000 bytes of the window end; the
// tags after it are not read.
TEST(TailScan, WalkEndsAtTheFirstTagWithinTheMargin) {
  FlvWriter w(0x01);
  for (uint32_t i = 0; i < 200; ++i) w.video(i * 10, 2, 2, Bytes(200, 0));  // units of 216
  const Bytes bytes = w.finish();
  SeekRecord r(bytes);
  // The first unit whose position plus 2000 passes the end.
  const uint64_t end = bytes.size();
  uint32_t last_seen = 0;
  for (uint32_t i = 0; i < 200; ++i) {
    last_seen = i * 10;
    if (9 + 216 * uint64_t{i} + 2000 > end) break;
  }
  EXPECT_EQ(scan(r), last_seen);
  EXPECT_LT(last_seen, 1990u);
}

// Regression: the scan passes over the stream's last tag when it starts at
// that tag's unit; the walk must still count it.
TEST(TailScan, LastTagOfTheStreamCounts) {
  FlvWriter w(0x01);
  for (uint32_t i = 0; i < 30; ++i) w.video(i * 10, 2, 2, Bytes(3000, 0));
  w.video(4321, 2, 2, Bytes(3000, 0));
  SeekRecord r(w.finish());
  EXPECT_EQ(scan(r), 4321u);
}

TEST(TailScan, NothingFound) {
  {
    SCOPED_TRACE("file size 0: nothing is read");
    SeekRecord r(steady_stream(10, 100, 0, 10));
    r->file_size = 0;
    const testhost::HostCounters before = r.host().counters();
    EXPECT_EQ(scan(r), 0u);
    EXPECT_EQ(r.host().counters().reads, before.reads);
    EXPECT_EQ(r.host().counters().seeks, before.seeks);
  }
  {
    SCOPED_TRACE("every tag at time 0");
    SeekRecord r(steady_stream(300, 1000, 0, 0));
    EXPECT_EQ(scan(r), 0u);
  }
  {
    SCOPED_TRACE("at most 101 windows");
    FlvWriter w(0x01);
    for (uint32_t i = 0; i < 10; ++i) w.video(i * 40, 2, 2, Bytes(200, 0));
    w.video(500, 1, 2, Bytes(101 * 64000 + 5000, 0));
    SeekRecord r(w.finish());
    SeekLog seeks(r);
    EXPECT_EQ(scan(r), 0u);
    EXPECT_EQ(seeks.log.size(), 101u);
  }
}

TEST(TailScan, FailingWindowSeekIsReturned) {
  SeekRecord r(steady_stream(100, 1000, 0, 10));
  r.host().fail_seek_at_call(static_cast<int64_t>(r.host().counters().seeks), -42);
  EXPECT_EQ(scan(r, -42), 0u);
  EXPECT_EQ(flv_parser_seekduration(nullptr, nullptr), FLV_ERR_BAD_PARAMETER);
}

}  // namespace

// The stream's last tags, found backwards through their size fields: the
// largest audio or video timestamp among them (a script tag passed), absolute;
// no answer for a tail that does not chain.
TEST(TailScan, LastTagTimeFollowsTheSizeFieldsBack) {
  FlvWriter chained(0x05);
  for (uint32_t i = 0; i < 30; ++i) chained.video(1000 + i * 40, 2, 2, Bytes(50, 0));
  chained.audio(2190, 0x2F, Bytes(30, 0));  // after a later video tag in time
  chained.video(2200, 2, 2, Bytes(50, 0));
  chained.audio(2180, 0x2F, Bytes(30, 0));
  chained.script(Bytes(20, 2));
  const Bytes good = chained.finish();
  Bytes zero_fields = good;  // writers that leave the size field 0
  for (size_t i = zero_fields.size() - 4; i < zero_fields.size(); ++i) zero_fields[i] = 0;
  Bytes cut(good.begin(), good.end() - 7);
  Bytes wrong_size = good;  // the field names a size no tag ends with
  wrong_size.back() = static_cast<uint8_t>(wrong_size.back() + 1);
  const struct {
    const char* what;
    const Bytes* stream;
    bool found;
    uint32_t time_ms;
  } cases[] = {
      {"chained", &good, true, 2200},
      {"last size field 0", &zero_fields, false, 0},
      {"cut inside the last tag", &cut, false, 0},
      {"size field off by one", &wrong_size, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SeekRecord r(*c.stream);
    uint32_t time_ms = 0;
    EXPECT_EQ(flv::last_tag_time(r.get(), &time_ms), c.found);
    if (c.found) {
      EXPECT_EQ(time_ms, c.time_ms);
    }
  }
}
