#include "container/resync_scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "flv_parser.h"
#include "io/ring_buffer.h"
#include "support/flv_writer.h"
#include "support/stream_record.h"

namespace {

using flvtest::Bytes;
using flvtest::FlvWriter;

// Filler that holds no candidate type byte (8, 9 or 18).
Bytes filler(size_t n) { return Bytes(n, 0x55); }

// A stream of the header, `before` raw bytes, then two video tags. The first
// tag's unit position is returned in *tag_pos.
Bytes stream_with_tag_after(const Bytes& before, uint64_t* tag_pos, uint32_t ts = 40) {
  FlvWriter w(0x01);
  w.raw(before);
  *tag_pos = w.tag(9, ts, filler(20));
  w.tag(9, ts + 40, filler(30));
  return w.finish();
}

TEST(ResyncScan, FindsTheUnitItStartsOnAndStandsAtIt) {
  uint64_t tag_pos = 0;
  flvtest::StreamRecord f(stream_with_tag_after({}, &tag_pos));
  ASSERT_EQ(f.seek(tag_pos), 0);
  flv::FLVTagHeader h{};
  uint32_t found = 7;
  ASSERT_EQ(flv::resync_scan(f.p(), &h, f.p()->file_size, &found), FLV_OK);
  EXPECT_EQ(found, 1u);
  EXPECT_EQ(f.pos(), tag_pos);
  EXPECT_EQ(h.tag_type, 9u);
  EXPECT_EQ(h.data_size, 20u);
  EXPECT_EQ(h.timestamp, 40u);
  EXPECT_EQ(h.prev_tag_size, 31u);  // the confirming field after the body
}

// Each case puts bytes in front of a valid tag, scans from the first of them
// and expects the scan to pass over or take a candidate among them.
struct CandidateCase {
  const char* what;
  Bytes before;
  uint32_t duration_ms;
  uint64_t expected_seeks;  // host seeks made by the scan
  bool takes_first_candidate;
};

TEST(ResyncScan, JudgesCandidatesByHeaderFieldsAndTheFollowingSizeField) {
  // Every size field here lies within the scan's first read: the only host
  // seek is the one back to the unit found.
  const std::vector<CandidateCase> cases = {
      {"100 bytes of filler: several windows", filler(100), 0, 1, false},
      {"filler of 110 bytes puts the tag's type byte at window index 10", filler(110), 0, 1, false},
      {"data size past the end of the stream: not confirmed",
       flvtest::concat({filler(5), {9, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0}, filler(5)}), 0, 1,
       false},
      {"nonzero stream id: not confirmed",
       flvtest::concat({filler(5), {9, 0, 0, 2, 0, 0, 0, 0, 0, 0, 1}, filler(5)}), 0, 1, false},
      {"timestamp beyond start + duration: not confirmed",
       flvtest::concat({filler(5), {8, 0, 0, 2, 0x00, 0x4E, 0x20, 0, 0, 0, 0}, filler(5)}), 10000,
       1, false},
      {"following size field smaller than D + 11: passed over",
       flvtest::concat(
           {filler(3), {8, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0xAA, 0xBB, 0, 0, 0, 12}, filler(4)}),
       0, 1, false},
      {"following size field larger than D + 11: taken",
       flvtest::concat(
           {filler(3), {8, 0, 0, 2, 0, 0, 5, 0, 0, 0, 0, 0xAA, 0xBB, 0, 0, 0, 14}, filler(4)}),
       0, 1, true},
      {"timestamp at start + duration exactly: taken",
       flvtest::concat({filler(3),
                        {8, 0, 0, 2, 0x00, 0x27, 0x10, 0, 0, 0, 0, 0xAA, 0xBB, 0, 0, 0, 13},
                        filler(4)}),
       10000, 1, true},
  };
  for (const CandidateCase& c : cases) {
    uint64_t tag_pos = 0;
    flvtest::StreamRecord f(stream_with_tag_after(c.before, &tag_pos));
    f.p()->duration_ms = c.duration_ms;
    const uint64_t start = 9;  // the first byte after the FLV header
    ASSERT_EQ(f.seek(start), 0) << c.what;
    f.host().reset_counters();
    flv::FLVTagHeader h{};
    uint32_t found = 0;
    ASSERT_EQ(flv::resync_scan(f.p(), &h, f.p()->file_size, &found), FLV_OK) << c.what;
    EXPECT_EQ(found, 1u) << c.what;
    EXPECT_EQ(f.host().counters().seeks, c.expected_seeks) << c.what;
    if (c.takes_first_candidate) {
      EXPECT_EQ(f.pos(), start + 3 - 4) << c.what;  // the unit starts 4 bytes before the type
      EXPECT_EQ(h.tag_type, 8u) << c.what;
      EXPECT_EQ(h.data_size, 2u) << c.what;
    } else {
      EXPECT_EQ(f.pos(), tag_pos) << c.what;
      EXPECT_EQ(h.tag_type, 9u) << c.what;
      EXPECT_EQ(h.data_size, 20u) << c.what;
      EXPECT_EQ(h.prev_tag_size, 31u) << c.what;
    }
  }
}

TEST(ResyncScan, StreamAlreadyPastTheLimitAfterTheFirstWindowFindsNothing) {
  uint64_t tag_pos = 0;
  flvtest::StreamRecord f(stream_with_tag_after({}, &tag_pos));
  ASSERT_EQ(f.seek(tag_pos), 0);
  flv::FLVTagHeader h{};
  uint32_t found = 1;
  // After the first window the stream stands at tag_pos + 26, above the limit.
  EXPECT_EQ(flv::resync_scan(f.p(), &h, tag_pos + 25, &found), FLV_OK);
  EXPECT_EQ(found, 0u);
  // At the limit exactly the scan goes on.
  ASSERT_EQ(f.seek(tag_pos), 0);
  EXPECT_EQ(flv::resync_scan(f.p(), &h, tag_pos + 26, &found), FLV_OK);
  EXPECT_EQ(found, 1u);
}

TEST(ResyncScan, NoTagBeforeTheLimitLosesSync) {
  FlvWriter w(0x01);
  w.raw(filler(200));
  w.tag(9, 0, filler(20));
  flvtest::StreamRecord f(w.finish());
  ASSERT_EQ(f.seek(9), 0);
  flv::FLVTagHeader h{};
  uint32_t found = 1;
  EXPECT_EQ(flv::resync_scan(f.p(), &h, 9 + 60, &found), FLV_ERR_SYNC_LOST);
  EXPECT_EQ(found, 0u);
  EXPECT_EQ(f.pos(), 9u + 3 * 26);  // after the last window read
}

TEST(ResyncScan, AScanStartedAtTheLastTagPassesOverIt) {
  // The window end lies 26 bytes after the unit, so S + D exceeds the file
  // size by 7 and the candidate is rejected; the stream then runs out.
  FlvWriter w(0x01);
  w.tag(9, 0, filler(20));
  const uint64_t last = w.tag(9, 40, filler(40));
  flvtest::StreamRecord f(w.finish());
  ASSERT_EQ(f.seek(last), 0);
  flv::FLVTagHeader h{};
  uint32_t found = 1;
  EXPECT_EQ(flv::resync_scan(f.p(), &h, f.p()->file_size, &found), FLV_ERR_READ_FAILED);
  EXPECT_EQ(found, 0u);
}

// Regression: a candidate met after the first window, whose following size
// field lies beyond the end of the stream, ended the whole scan with a read
// failure instead of being passed over.
TEST(ResyncScan, CandidateWhoseSizeFieldLiesPastTheEndIsPassedOver) {
  // The scan starts at 9; its first window ends at 35. A candidate at 9 + 60
  // with D = file_size - 35 passes the size test measured at 35, but its body
  // would run 49 bytes past the end of the stream.
  const Bytes before =
      flvtest::concat({filler(60), {9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, filler(10)});  // D below
  uint64_t tag_pos = 0;
  Bytes bytes = stream_with_tag_after(before, &tag_pos);
  const uint32_t d = static_cast<uint32_t>(bytes.size() - 35);
  bytes[9 + 60 + 1] = static_cast<uint8_t>(d >> 16);
  bytes[9 + 60 + 2] = static_cast<uint8_t>(d >> 8);
  bytes[9 + 60 + 3] = static_cast<uint8_t>(d);
  flvtest::StreamRecord f(bytes);
  ASSERT_EQ(f.seek(9), 0);
  flv::FLVTagHeader h{};
  uint32_t found = 0;
  ASSERT_EQ(flv::resync_scan(f.p(), &h, f.p()->file_size, &found), FLV_OK);
  EXPECT_EQ(found, 1u);
  EXPECT_EQ(f.pos(), tag_pos);
}

TEST(ResyncScan, PassesReadAndSeekFailuresUp) {
  uint64_t tag_pos = 0;
  const Bytes bytes = stream_with_tag_after(filler(40), &tag_pos);
  {
    // The second window read comes up short.
    flvtest::StreamRecord f(bytes);
    ASSERT_EQ(f.seek(9), 0);
    f.host().short_read_at_offset(9 + 40);
    flv::FLVTagHeader h{};
    uint32_t found = 1;
    EXPECT_EQ(flv::resync_scan(f.p(), &h, f.p()->file_size, &found), FLV_ERR_READ_FAILED);
    EXPECT_EQ(found, 0u);
  }
  // A size field beyond the scan's reads ahead costs three seeks: to the
  // field, back, and to the unit. Each failure is passed up as the host gave
  // it.
  FlvWriter w(0x01);
  w.raw(filler(40));
  w.tag(9, 40, filler(6000));
  w.tag(9, 80, filler(30));
  const Bytes far = w.finish();
  for (int64_t failing = 0; failing < 3; ++failing) {
    flvtest::StreamRecord f(far);
    ASSERT_EQ(f.seek(9), 0);
    f.host().fail_seek_at_call(static_cast<int64_t>(f.host().counters().seeks) + failing, -77);
    flv::FLVTagHeader h{};
    uint32_t found = 1;
    EXPECT_EQ(flv::resync_scan(f.p(), &h, f.p()->file_size, &found), -77) << failing;
    EXPECT_EQ(found, 0u) << failing;
  }
  {
    // The seek to the unit found, with the size field among the bytes read.
    flvtest::StreamRecord f(bytes);
    ASSERT_EQ(f.seek(9), 0);
    f.host().fail_seek_at_call(static_cast<int64_t>(f.host().counters().seeks), -77);
    flv::FLVTagHeader h{};
    uint32_t found = 1;
    EXPECT_EQ(flv::resync_scan(f.p(), &h, f.p()->file_size, &found), -77);
    EXPECT_EQ(found, 0u);
  }
}

TEST(ResyncScan, WorksInLogicalPositionsWhileTheRingHoldsBytes) {
  // Header recovery may leave bytes read ahead in the ring; the scan and its
  // seeks count from the next byte the parser consumes, not the host's.
  uint64_t tag_pos = 0;
  flvtest::StreamRecord f(stream_with_tag_after(filler(30), &tag_pos));
  ASSERT_EQ(f.seek(9), 0);
  ASSERT_EQ(flv::ring_reserve(f.p(), 1024), 0);
  ASSERT_EQ(flv::ring_load(f.p(), 80), 0);  // the host now stands at 89
  ASSERT_EQ(f.pos(), 9u);
  flv::FLVTagHeader h{};
  uint32_t found = 0;
  ASSERT_EQ(flv::resync_scan(f.p(), &h, f.p()->file_size, &found), FLV_OK);
  EXPECT_EQ(found, 1u);
  EXPECT_EQ(f.pos(), tag_pos);
  EXPECT_EQ(h.data_size, 20u);
  EXPECT_EQ(h.prev_tag_size, 31u);
}

TEST(ScanTagTime, GivesTheTimeRelativeToTheStartAndSetsBothClocks) {
  struct Case {
    uint32_t start_time_ms;
    uint32_t tag_ms;
    uint32_t found;
    uint32_t time_ms;
  };
  const Case cases[] = {
      {0, 400, 1, 400},
      {500, 400, 0, 0},  // before the time origin: not taken
      {400, 400, 1, 0},
      {100, 16777716, 1, 16777616},
  };
  for (const Case& c : cases) {
    uint64_t tag_pos = 0;
    flvtest::StreamRecord f(stream_with_tag_after({}, &tag_pos, c.tag_ms));
    f.p()->start_time_ms = c.start_time_ms;
    flv::video_track(f.p()).time_ms = 12345;
    flv::audio_track(f.p()).time_ms = 12345;
    ASSERT_EQ(f.seek(tag_pos), 0);
    uint32_t time_ms = 999;
    uint32_t found = 9;
    ASSERT_EQ(flv::scan_tag_time(f.p(), &time_ms, f.p()->file_size, &found), FLV_OK);
    EXPECT_EQ(found, c.found) << c.tag_ms;
    EXPECT_EQ(time_ms, c.time_ms) << c.tag_ms;
    const uint32_t clock = c.found != 0 ? c.time_ms : 12345;
    EXPECT_EQ(flv::video_track(f.p()).time_ms, clock) << c.tag_ms;
    EXPECT_EQ(flv::audio_track(f.p()).time_ms, clock) << c.tag_ms;
  }
}

TEST(ScanTagTime, NothingFoundGivesTimeZero) {
  uint64_t tag_pos = 0;
  flvtest::StreamRecord f(stream_with_tag_after({}, &tag_pos));
  ASSERT_EQ(f.seek(tag_pos), 0);
  uint32_t time_ms = 5;
  uint32_t found = 5;
  ASSERT_EQ(flv::scan_tag_time(f.p(), &time_ms, tag_pos, &found), FLV_OK);
  EXPECT_EQ(found, 0u);
  EXPECT_EQ(time_ms, 0u);
}

}  // namespace

namespace {

// Regression: the scan read its 26-byte window from the host and read again
// at every candidate byte (10 bytes a read through a run of 0x09 bytes): a
// seek through a 16 MB frame of them made millions of host reads. The scan
// reads in blocks that double from 512 bytes to 8 KiB: at most three times
// the span it examines, one read per 8 KiB of it once it runs long.
TEST(ResyncScan, HostCostThroughARunOfCandidatesStaysWithinItsBound) {
  constexpr uint32_t kRun = 300000;
  FlvWriter w(0x01);
  w.tag(9, 0, filler(20));
  const uint64_t frame_pos = w.tag(9, 40, Bytes(kRun, 0x09));
  const uint64_t after_pos = w.tag(9, 80, filler(30));
  w.tag(9, 120, filler(30));
  flvtest::StreamRecord f(w.finish());
  const uint64_t start = frame_pos + 1000;  // inside the run
  ASSERT_EQ(f.seek(start), 0);
  f.host().reset_counters();
  flv::FLVTagHeader h{};
  uint32_t found = 0;
  ASSERT_EQ(flv::resync_scan(f.p(), &h, f.p()->file_size, &found), FLV_OK);
  ASSERT_EQ(found, 1u);
  EXPECT_EQ(f.pos(), after_pos);
  // The span examined: up to the found tag's header, with its window.
  const uint64_t span = after_pos + 4 + 26 - start;
  const testhost::HostCounters& c = f.host().counters();
  EXPECT_LE(c.bytes_read, 3 * span);
  EXPECT_LE(c.reads, 4 + (span - 7680 + 8191) / 8192 + 1);
  EXPECT_LE(c.seeks, 1u);  // to the unit found: its size field was among the bytes read
}

}  // namespace

namespace {

// The scan as the format's resynchronisation is described, over the bytes in
// memory: 26-byte windows, a slide for a candidate from index 10 on, the size
// test against the end of the first window, the confirming size field. What
// it finds, its result, and where the stream stands after it, which the
// scan through the input block must give on every stream.
struct WindowScan {
  int32_t result;
  uint32_t found;
  uint64_t pos;
  flv::FLVTagHeader header;
};

uint32_t be_at(const Bytes& s, uint64_t at, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | s[at + static_cast<uint64_t>(i)];
  return v;
}

WindowScan window_scan(const Bytes& s, uint64_t start, uint64_t limit, uint32_t duration_ms) {
  constexpr uint64_t kWindow = 26;
  const uint64_t size = s.size();
  // A read past the end comes short: the stream then stands at its end.
  const WindowScan short_read{FLV_ERR_READ_FAILED, 0, size, {}};
  uint64_t window_start = start;
  uint64_t window_end = start + kWindow;
  if (window_end > size) return short_read;
  const uint64_t first_window_end = window_end;
  if (first_window_end > limit) return {FLV_OK, 0, window_end, {}};
  for (uint64_t c = window_start;; ++c) {
    if (c == window_end) {
      if (window_end >= limit) return {FLV_ERR_SYNC_LOST, 0, window_end, {}};
      window_start = window_end;
      window_end += kWindow;
      if (window_end > size) return short_read;
      --c;  // the next pass looks at the new window's first byte
      continue;
    }
    const uint8_t type = s[c];
    if (type != 8 && type != 9 && type != 18) continue;
    if (c - window_start >= 10) {
      window_start = c;
      window_end = c + kWindow;
      if (window_end > size) return short_read;
    }
    const uint32_t data_size = be_at(s, c + 1, 3);
    const uint32_t timestamp = be_at(s, c + 7, 1) << 24 | be_at(s, c + 4, 3);
    if (first_window_end + data_size > size) continue;
    if (duration_ms != 0 && timestamp > duration_ms) continue;
    if (be_at(s, c + 8, 3) != 0) continue;
    const uint64_t field = c + 11 + data_size;
    if (field + 4 > size) continue;
    const uint32_t following = be_at(s, field, 4);
    if (following < data_size + 11) continue;
    return {FLV_OK, 1, c - 4, {following, type, data_size, timestamp}};
  }
}

// Streams full of candidates: type bytes, zero stream ids, small sizes, and
// here and there a real tag, a run of 0x09 or a large body.
Bytes random_stream(std::mt19937* rng) {
  std::uniform_int_distribution<int> pick(0, 99);
  std::uniform_int_distribution<int> byte(0, 255);
  FlvWriter w(0x05);
  const int pieces = 1 + pick(*rng) % 12;
  for (int i = 0; i < pieces; ++i) {
    const int kind = pick(*rng);
    if (kind < 30) {
      w.tag(static_cast<uint8_t>(kind < 10   ? 8
                                 : kind < 20 ? 9
                                             : 18),
            static_cast<uint32_t>(pick(*rng) * 40), Bytes(static_cast<size_t>(pick(*rng) * 3), 0));
    } else if (kind < 40) {
      w.raw(Bytes(static_cast<size_t>(100 + pick(*rng) * 200), 0x09));
    } else if (kind < 45) {
      w.tag(9, 40, Bytes(static_cast<size_t>(9000 + pick(*rng) * 100), 0x55));
    } else {
      Bytes junk(static_cast<size_t>(1 + pick(*rng) * 4));
      for (uint8_t& b : junk) {
        const int r = pick(*rng);
        b = r < 15 ? 9 : r < 20 ? 8 : r < 23 ? 18 : r < 70 ? 0 : static_cast<uint8_t>(byte(*rng));
      }
      w.raw(junk);
    }
  }
  return pick(*rng) < 80 ? w.finish() : w.bytes();  // some end without their last size field
}

TEST(ResyncScan, FindsWhatTheWindowScanFindsAndStandsWhereItStands) {
  std::mt19937 rng(20270103);
  for (int n = 0; n < 3000; ++n) {
    const Bytes s = random_stream(&rng);
    if (s.size() <= 10) continue;
    std::uniform_int_distribution<uint64_t> at(9, s.size() - 1);
    const uint64_t start = at(rng);
    const uint64_t limit = rng() % 4 == 0 ? s.size() : at(rng);
    const uint32_t duration_ms = rng() % 3 == 0 ? 1000 : 0;
    const WindowScan want = window_scan(s, start, limit, duration_ms);
    flvtest::StreamRecord f(s);
    f.p()->duration_ms = duration_ms;
    ASSERT_EQ(f.seek(start), 0);
    flv::FLVTagHeader h{};
    uint32_t found = 0;
    const int32_t r = flv::resync_scan(f.p(), &h, limit, &found);
    SCOPED_TRACE("case " + std::to_string(n) + ", " + std::to_string(s.size()) + " bytes, from " +
                 std::to_string(start) + " to " + std::to_string(limit));
    ASSERT_EQ(r, want.result);
    ASSERT_EQ(found, want.found);
    ASSERT_EQ(f.pos(), want.pos);
    if (found != 0) {
      EXPECT_EQ(h.tag_type, want.header.tag_type);
      EXPECT_EQ(h.data_size, want.header.data_size);
      EXPECT_EQ(h.timestamp, want.header.timestamp);
      EXPECT_EQ(h.prev_tag_size, want.header.prev_tag_size);
    }
  }
}

}  // namespace
