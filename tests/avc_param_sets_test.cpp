// The parameter-set lists of an AVCDecoderConfigurationRecord in memory: the
// walk over the sets and their start-code form, with the 256-byte capacity of
// the in-band sets and records cut at every length.
#include "codec/avc_param_sets.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/flv_writer.h"
#include "support/record_reader.h"  // payload()

using flvtest::Bytes;
using flvtest::concat;
using flvtest::payload;

namespace {

constexpr uint32_t kCapacity = 256;  // the record's param_sets
constexpr uint8_t kUntouched = 0xEE;
const Bytes kStartCode = {0, 0, 0, 1};

Bytes sets_of(const std::vector<Bytes>& units) {
  Bytes out;
  for (const Bytes& u : units) out = concat({out, kStartCode, u});
  return out;
}

// The outputs of one call, over a copy of the record in a block of exactly
// its size (so that a read past it is caught under AddressSanitizer) and a
// sets buffer with a guard band behind its capacity.
struct Taken {
  flv::AvcParamSetsResult result;
  Bytes sets;  // the first sets_size bytes, when sets_size was written
  uint32_t sets_size = 0xDEAD;
  uint32_t nal_length_size = 0xBEEF;
  bool buffer_untouched = true;  // no byte of the buffer written
  bool guard_intact = true;      // nothing written past capacity

  explicit Taken(const Bytes& record, size_t size = SIZE_MAX, uint32_t capacity = kCapacity) {
    if (size == SIZE_MAX) size = record.size();
    std::unique_ptr<uint8_t[]> exact(new uint8_t[size == 0 ? 1 : size]);
    std::copy(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(size), exact.get());
    Bytes buffer(capacity + 16, kUntouched);
    result = flv::get_avc_param_sets(size == 0 ? nullptr : exact.get(), static_cast<uint32_t>(size),
                                     buffer.data(), capacity, &sets_size, &nal_length_size);
    for (size_t i = 0; i < buffer.size(); ++i) {
      if (buffer[i] == kUntouched) continue;
      buffer_untouched = false;
      if (i >= capacity) guard_intact = false;
    }
    if (sets_size <= capacity) {
      sets.assign(buffer.begin(), buffer.begin() + sets_size);
    }
  }
};

TEST(AvcParamSets, WalkGivesEverySetInOrderAndTheRecordLength) {
  const Bytes sps = flvtest::sps_1280x720(), sps2 = payload(3, 0x67);
  const Bytes pps = flvtest::pps_small(), empty;
  const Bytes record = flvtest::avc_config({sps, empty, sps2}, {pps});
  const Bytes with_tail = concat({record, {0xFD, 0xF8, 0xF8, 0x00}});  // High profile fields
  flv::AvcParamSetReader r =
      flv::avc_param_set_reader(with_tail.data(), static_cast<uint32_t>(with_tail.size()));
  struct Want {
    Bytes bytes;
    bool picture;
  } want[] = {{sps, false}, {empty, false}, {sps2, false}, {pps, true}};
  for (const Want& w : want) {
    flv::AvcParamSet set{};
    ASSERT_EQ(flv::next_avc_param_set(&r, &set), flv::AvcParamSetStep::kSet);
    EXPECT_EQ(Bytes(set.data, set.data + set.size), w.bytes);
    EXPECT_EQ(set.picture, w.picture);
  }
  flv::AvcParamSet set{};
  EXPECT_EQ(flv::next_avc_param_set(&r, &set), flv::AvcParamSetStep::kEnd);
  EXPECT_EQ(r.pos, record.size()) << "the trailing fields are not part of the lists";
  EXPECT_EQ(flv::next_avc_param_set(&r, &set), flv::AvcParamSetStep::kEnd);
}

TEST(AvcParamSets, WalkOfACutRecordEndsTruncatedAndStaysSo) {
  const Bytes record = flvtest::avc_config({flvtest::sps_1280x720()}, {flvtest::pps_small()});
  for (size_t size = 0; size < record.size(); ++size) {
    SCOPED_TRACE(size);
    std::unique_ptr<uint8_t[]> exact(new uint8_t[size == 0 ? 1 : size]);
    std::copy(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(size), exact.get());
    flv::AvcParamSetReader r = flv::avc_param_set_reader(exact.get(), static_cast<uint32_t>(size));
    flv::AvcParamSet set{};
    flv::AvcParamSetStep step = flv::AvcParamSetStep::kSet;
    for (int i = 0; i < 4 && step == flv::AvcParamSetStep::kSet; ++i) {
      step = flv::next_avc_param_set(&r, &set);
    }
    EXPECT_EQ(step, flv::AvcParamSetStep::kTruncated);
    EXPECT_EQ(flv::next_avc_param_set(&r, &set), flv::AvcParamSetStep::kTruncated);
    EXPECT_LE(r.pos, size);
  }
}

TEST(AvcParamSets, StartCodeForm) {
  using R = flv::AvcParamSetsResult;
  const Bytes sps = payload(20, 0x67), pps = payload(4, 0x68), pps2 = payload(7, 0x68);
  const Bytes fixed = {1, 66, 0, 30};  // version, profile, compatibility, level
  struct Case {
    const char* name;
    Bytes record;
    R result;
    Bytes sets;  // when sets_size is written
    uint32_t nal_length_size;
  } cases[] = {
      {"one SPS and one PPS", flvtest::avc_config({sps}, {pps}), R::kTaken, sets_of({sps, pps}), 4},
      {"two of each, in stream order", flvtest::avc_config({sps, pps2}, {pps, pps2}), R::kTaken,
       sets_of({sps, pps2, pps, pps2}), 4},
      {"length size 2", flvtest::avc_config({sps}, {pps}, 2), R::kTaken, sets_of({sps, pps}), 2},
      {"length size 1", flvtest::avc_config({sps}, {pps}, 1), R::kTaken, sets_of({sps, pps}), 1},
      {"length size from the low bits only",
       concat({fixed, {0xFE, 0xE1, 0, 4}, pps, {1, 0, 4}, pps}), R::kTaken, sets_of({pps, pps}), 3},
      {"no sets at all (the SPS count from the low 5 bits)", concat({fixed, {0xFF, 0xE0, 0}}),
       R::kTaken, Bytes{}, 4},
      {"trailing bytes after the last PPS",
       concat({flvtest::avc_config({sps}, {pps}), {0xFD, 0xF8}}), R::kTaken, sets_of({sps, pps}),
       4},
      {"empty SPS: no sets known", concat({fixed, {0xFF, 0xE2, 0, 4}, pps, {0, 0}}), R::kNoneKnown,
       Bytes{}, 0xBEEF},
      {"empty SPS ends the walk before a cut", concat({fixed, {0xFF, 0xE2, 0, 0, 0x07}}),
       R::kNoneKnown, Bytes{}, 0xBEEF},
      {"empty PPS: nothing changes",
       concat({fixed, {0xFF, 0xE1, 0, 4}, pps, {2, 0, 4}, pps, {0, 0}}), R::kUnchanged, Bytes{},
       0xBEEF},
      {"cut before the PPS count", concat({fixed, {0xFF, 0xE1, 0, 4}, pps}), R::kTruncated, Bytes{},
       0xBEEF},
      {"SPS length past the record", concat({fixed, {0xFF, 0xE1, 0, 5}, pps}), R::kTruncated,
       Bytes{}, 0xBEEF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Taken t(c.record);
    EXPECT_EQ(t.result, c.result);
    EXPECT_EQ(t.nal_length_size, c.nal_length_size);
    switch (c.result) {
      case R::kTaken:
        EXPECT_EQ(t.sets, c.sets);
        break;
      case R::kNoneKnown:
        EXPECT_EQ(t.sets_size, 0u);
        EXPECT_TRUE(t.buffer_untouched);
        break;
      case R::kUnchanged:
      case R::kTruncated:
        EXPECT_EQ(t.sets_size, 0xDEADu);
        EXPECT_TRUE(t.buffer_untouched);
        break;
    }
  }
}

// Sets that do not fit what is left of the 256 bytes are passed over whole;
// the ones that fit are kept, and nothing is written past the capacity.
TEST(AvcParamSets, SetsBeyondTheCapacityArePassedOverWhole) {
  const Bytes a = payload(100, 0x67), b = payload(110, 0x27), big = payload(300, 0x47);
  const Bytes pps = payload(5, 0x68), pps2 = payload(40, 0x28);
  const Bytes exact = payload(256 - 4 - 4 - 5, 0x67);  // fills the capacity to its last byte
  struct Case {
    const char* name;
    std::vector<Bytes> sps, pps;
    Bytes expected;
  } cases[] = {
      {"third set does not fit", {a, b, a}, {pps}, sets_of({a, b, pps})},
      {"a set alone larger than the capacity", {big}, {pps}, sets_of({pps})},
      {"a later small set still fits", {a, b}, {pps2, pps}, sets_of({a, b, pps})},
      {"sets filling the capacity exactly", {exact}, {pps}, sets_of({exact, pps})},
      {"one byte more than the capacity",
       {concat({exact, {0x11}})},
       {pps},
       sets_of({concat({exact, {0x11}})})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Taken t(flvtest::avc_config(c.sps, c.pps));
    EXPECT_EQ(t.result, flv::AvcParamSetsResult::kTaken);
    ASSERT_LE(t.sets_size, kCapacity);
    EXPECT_EQ(t.sets, c.expected);
    EXPECT_TRUE(t.guard_intact);
  }
}

// Every prefix of a record is damaged: nothing read outside it (the copy is
// exactly sized) and nothing written. The whole record gives the sets.
TEST(AvcParamSets, RecordCutAtEveryLength) {
  const Bytes sps = flvtest::sps_1280x720(), pps = flvtest::pps_small();
  const Bytes record = flvtest::avc_config({sps, payload(6, 0x67)}, {pps, payload(3, 0x68)});
  for (size_t size = 0; size < record.size(); ++size) {
    SCOPED_TRACE(size);
    const Taken t(record, size);
    EXPECT_EQ(t.result, flv::AvcParamSetsResult::kTruncated);
    EXPECT_EQ(t.sets_size, 0xDEADu);
    EXPECT_EQ(t.nal_length_size, 0xBEEFu);
    EXPECT_TRUE(t.buffer_untouched);
  }
  const Taken whole(record);
  EXPECT_EQ(whole.result, flv::AvcParamSetsResult::kTaken);
  EXPECT_EQ(whole.sets, sets_of({sps, payload(6, 0x67), pps, payload(3, 0x68)}));
}

}  // namespace
