// Header recovery: damaged units and garbage between tags are scanned over in
// the ring buffer; the tag found is confirmed by the size field after it, and
// delivery goes on from the ring until it drains.
#include "sample/header_recovery.h"

#include <gtest/gtest.h>

#include <string>

#include "io/ring_buffer.h"
#include "parser_record.h"
#include "support/flv_writer.h"
#include "support/record_reader.h"
#include "support/sample_reader.h"

using namespace flvtest;

namespace {

constexpr uint8_t kMp3Header = 0x2F;

// Samples of a stream of MP3 tags at 0, 10, 20 ... ms with distinct payloads.
void mp3_tags(FlvWriter& w, uint32_t first, uint32_t count, size_t size = 40) {
  for (uint32_t i = first; i < first + count; ++i) {
    w.audio(i * 10, kMp3Header, payload(size, static_cast<uint8_t>(i)));
  }
}

std::vector<uint64_t> times_of(const std::vector<Sample>& samples) {
  std::vector<uint64_t> t;
  for (const Sample& s : samples) t.push_back(s.time_us / 1000);
  return t;
}

std::vector<uint64_t> times(std::initializer_list<uint64_t> ms) { return ms; }

std::vector<uint64_t> range_ms(uint32_t first, uint32_t count) {
  std::vector<uint64_t> t;
  for (uint32_t i = first; i < first + count; ++i) t.push_back(i * 10);
  return t;
}

TEST(HeaderRecovery, GarbageBetweenTagsCostsNothingButTheGarbage) {
  for (size_t garbage : {size_t{1}, size_t{14}, size_t{15}, size_t{100}, size_t{100000}}) {
    SCOPED_TRACE(std::to_string(garbage) + " garbage bytes");
    FlvWriter w(0x04);
    mp3_tags(w, 0, 3);
    w.garbage(garbage, 7);
    mp3_tags(w, 3, 3);
    RecordReader r(w.finish(), true, false);
    int32_t end = 0;
    std::vector<Sample> samples = r.read_all(&end);
    EXPECT_EQ(end, FLV_END_OF_STREAM);
    EXPECT_EQ(times_of(samples), range_ms(0, 6));
    ASSERT_EQ(samples.size(), 6u);
    EXPECT_EQ(samples[3].data, payload(40, 3));
  }
}

TEST(HeaderRecovery, LookAlikeUnitWithoutAMatchingSizeFieldIsPassedOver) {
  FlvWriter w(0x04);
  mp3_tags(w, 0, 2);
  w.garbage(20, 3);
  // A valid-looking unit (audio, 5 bytes, stream id 0) in the garbage; the
  // valid unit after it says the previous tag had 52 bytes, not 16.
  w.raw({0, 0, 0, 1, 8, 0, 0, 5, 0, 0x55, 0, 0, 0, 0, 0, kMp3Header, 1, 2, 3, 4});
  mp3_tags(w, 2, 2);
  RecordReader r(w.finish(), true, false);
  int32_t end = 0;
  EXPECT_EQ(times_of(r.read_all(&end)), range_ms(0, 4));
  EXPECT_EQ(end, FLV_END_OF_STREAM);
}

TEST(HeaderRecovery, OverwrittenHeaderLosesThatTagOnly) {
  FlvWriter w(0x04);
  mp3_tags(w, 0, 2);
  const uint64_t damaged = w.audio(20, kMp3Header, payload(40, 2));
  mp3_tags(w, 3, 3);
  Bytes stream = w.finish();
  for (uint64_t i = damaged + 4; i < damaged + 15; ++i) stream[i] = 0xEE;
  RecordReader r(stream, true, false);
  int32_t end = 0;
  EXPECT_EQ(times_of(r.read_all(&end)), times({0, 10, 30, 40, 50}));
  EXPECT_EQ(end, FLV_END_OF_STREAM);
}

// A unit whose body would run past the end of the stream cannot be a tag of
// it: it is scanned over like any damaged unit, and so is a tag cut short by
// the end of the file.
TEST(HeaderRecovery, BodyPastTheEndOfTheStreamIsDamage) {
  struct Case {
    const char* name;
    uint32_t size_field;  // data size written into the third tag's unit
    bool truncate;        // cut the file inside the last tag instead
    std::vector<uint64_t> times;
  } cases[] = {
      {"data size far beyond the end", 0xFFFF00, false, {0, 10, 30, 40}},
      {"data size just beyond the end", 1000, false, {0, 10, 30, 40}},
      {"last tag cut short by the end of the file", 41, true, {0, 10, 20, 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlvWriter w(0x04);
    mp3_tags(w, 0, 2);
    const uint64_t third = w.audio(20, kMp3Header, payload(40, 2));
    mp3_tags(w, 3, 2);
    Bytes stream = w.finish();
    stream[third + 5] = static_cast<uint8_t>(c.size_field >> 16);
    stream[third + 6] = static_cast<uint8_t>(c.size_field >> 8);
    stream[third + 7] = static_cast<uint8_t>(c.size_field);
    if (c.truncate) stream.resize(stream.size() - 30);
    RecordReader r(stream, true, false);
    int32_t end = 0;
    EXPECT_EQ(times_of(r.read_all(&end)), c.times);
    EXPECT_EQ(end, FLV_END_OF_STREAM);
  }
}

// The stream's last tag is confirmed by the final size field, which is all
// that follows it.
TEST(HeaderRecovery, DamagedUnitBeforeTheLastTagStillDeliversTheLastTag) {
  FlvWriter w(0x04);
  mp3_tags(w, 0, 2);
  w.raw({0, 0, 0, 51, 0x77, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});  // a unit of an impossible type
  mp3_tags(w, 2, 1);
  RecordReader r(w.finish(), true, false);
  int32_t end = 0;
  EXPECT_EQ(times_of(r.read_all(&end)), range_ms(0, 3));
  EXPECT_EQ(end, FLV_END_OF_STREAM);
}

TEST(HeaderRecovery, LastTagWithAWrongFinalSizeFieldIsNotTaken) {
  FlvWriter w(0x04);
  mp3_tags(w, 0, 1);
  w.garbage(30, 3);
  mp3_tags(w, 1, 1);
  Bytes stream = w.finish();
  stream.back() ^= 1;
  RecordReader r(stream, true, false);
  int32_t end = 0;
  EXPECT_EQ(times_of(r.read_all(&end)), range_ms(0, 1));
  EXPECT_EQ(end, FLV_END_OF_STREAM);
}

// Regression: a tag whose confirmation needs more than the initial ring was
// passed over, and lost; the ring now grows for it.
TEST(HeaderRecovery, TagLargerThanTheRingIsConfirmedByGrowingTheRing) {
  FlvWriter w(0x05);
  mp3_tags(w, 0, 1);
  w.garbage(20, 5);
  w.video(10, 1, 2, payload(flv::kRingInitialSize - 29, 4));  // data size 307172
  mp3_tags(w, 2, 2);
  RecordReader r(w.finish());
  std::vector<int32_t> results;
  std::vector<uint64_t> delivered;
  for (int i = 0; i < 10; ++i) {
    HandRecord::Call c = r.next();
    results.push_back(c.result);
    if (c.result == FLV_OK) delivered.push_back(c.time_us / 1000);
    if (c.result == FLV_END_OF_STREAM) break;
  }
  EXPECT_EQ(delivered, times({0, 10, 20, 30}));
  EXPECT_EQ(results, (std::vector<int32_t>{FLV_OK, FLV_OK, FLV_OK, FLV_OK, FLV_END_OF_STREAM}));
  EXPECT_GT(r.p()->ring_size, flv::kRingInitialSize);
  EXPECT_LE(r.p()->ring_size, flv::kRingMaxSize);
}

TEST(HeaderRecovery, LargeTagAtTheRingHeadGrowsTheRingToItsExactSize) {
  const uint32_t big = 400000;
  FlvWriter w(0x05);
  mp3_tags(w, 0, 1);
  w.garbage(20, 5);
  mp3_tags(w, 1, 1);
  w.video(20, 1, 2, payload(big - 1, 4));
  mp3_tags(w, 3, 1);
  RecordReader r(w.finish());
  int32_t end = 0;
  std::vector<Sample> samples = r.read_all(&end);
  EXPECT_EQ(end, FLV_END_OF_STREAM);
  EXPECT_EQ(times_of(samples), times({0, 10, 20, 30}));
  ASSERT_EQ(samples.size(), 4u);
  EXPECT_EQ(samples[2].data, payload(big - 1, 4));
  EXPECT_EQ(r.p()->ring_size, static_cast<int32_t>(big + 15));
}

TEST(HeaderRecovery, StreamOfGarbageOnly) {
  struct Case {
    size_t garbage;
    std::vector<int32_t> results;
  } cases[] = {
      // Within one ring: the scan reaches within 15 bytes of the end.
      {1000, {FLV_END_OF_STREAM}},
      // Longer than a ring: each call scans one ring's worth, then the end.
      {700000, {FLV_ERR_SYNC_LOST, FLV_ERR_SYNC_LOST, FLV_END_OF_STREAM}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.garbage) + " bytes");
    FlvWriter w(0x05);
    w.garbage(c.garbage, 11);
    RecordReader r(w.bytes());
    std::vector<int32_t> results;
    for (int i = 0; i < 10; ++i) {
      results.push_back(r.next().result);
      if (results.back() == FLV_END_OF_STREAM) break;
    }
    EXPECT_EQ(results, c.results);
    EXPECT_EQ(r.next().result, FLV_END_OF_STREAM);
  }
}

// Regression: a refill read that came up short lost the bytes the host had
// delivered, and the tags in them. Each of the first reads after the first
// tag comes up short in turn (one of them is the scan's refill, wherever the
// bytes read ahead put it): the scan may run out of bytes (SYNC_LOST), or a
// short read of a unit fail its call (READ_FAILED), but going on delivers
// every tag, none lost.
TEST(HeaderRecovery, ShortRefillReadKeepsTheDeliveredBytes) {
  FlvWriter w(0x04);
  mp3_tags(w, 0, 1);
  w.garbage(50, 9);
  mp3_tags(w, 1, 20);
  for (uint32_t read = 0; read < 4; ++read) {
    for (uint32_t deliver : {0u, 30u, 100u, 700u}) {
      SCOPED_TRACE("read " + std::to_string(read) + " delivers " + std::to_string(deliver));
      RecordReader r(w.finish(), true, false);
      ASSERT_EQ(r.next().result, FLV_OK);
      r.host.reset_counters();
      r.host.short_read_at_call(static_cast<int64_t>(r.host.counters().reads + read), deliver);
      std::vector<Sample> samples;
      std::vector<int32_t> failures;
      ASSERT_TRUE(r.rec->read_through(&samples, &failures));
      EXPECT_EQ(times_of(samples), range_ms(1, 20));
      ASSERT_FALSE(failures.empty());
      EXPECT_EQ(failures.back(), FLV_END_OF_STREAM);
      for (size_t i = 0; i + 1 < failures.size(); ++i) {
        EXPECT_TRUE(failures[i] == FLV_ERR_SYNC_LOST || failures[i] == FLV_ERR_READ_FAILED)
            << failures[i];
      }
    }
  }
}

TEST(HeaderRecovery, RingAllocationFailureIsReported) {
  FlvWriter w(0x04);
  w.garbage(40, 2);
  mp3_tags(w, 0, 2);
  RecordReader r(w.finish(), true, false);
  r.host.reset_counters();
  r.host.fail_alloc_at(static_cast<int64_t>(r.host.counters().mallocs));
  EXPECT_EQ(r.next().result, FLV_ERR_NO_MEMORY);
}

// The ring drains back into reading from the host: after a recovery the ring
// serves the following tags until fewer than a unit is left in it.
TEST(HeaderRecovery, RingModeEndsWhenTheRingDrains) {
  FlvWriter w(0x04);
  w.garbage(40, 2);
  mp3_tags(w, 0, 30, 20000);  // 600 kB: more than one ring
  RecordReader r(w.finish(), true, false);
  int32_t end = 0;
  std::vector<Sample> samples = r.read_all(&end);
  EXPECT_EQ(end, FLV_END_OF_STREAM);
  EXPECT_EQ(times_of(samples), range_ms(0, 30));
  for (size_t i = 0; i < samples.size(); ++i) {
    EXPECT_EQ(samples[i].data, payload(20000, static_cast<uint8_t>(i)));
  }
  EXPECT_EQ(r.p()->ring_size, flv::kRingInitialSize);
  EXPECT_EQ(r.p()->ring_fill, 0);
}

}  // namespace
