// H.264 output: the configuration record into in-band parameter sets, and
// NAL unit payloads in start-code and length-prefix form, over raw bytes read
// through the byte source.
#include "sample/nal_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "parser_record.h"
#include "support/flv_writer.h"
#include "support/record_reader.h"
#include "support/sample_reader.h"
#include "test_host.h"

using namespace flvtest;
using testhost::TestHost;

namespace {

const Bytes kStartCode = {0, 0, 0, 1};

// A record reading the given raw bytes from position 0.
struct RawReader {
  // Declared before rec because the record is built on this host and must be gone before it.
  TestHost host;
  std::unique_ptr<HandRecord> rec;
  explicit RawReader(Bytes bytes, uint32_t open_flags = 0)
      : host(TestHost::from_memory(std::move(bytes))) {
    rec = std::make_unique<HandRecord>(host, 0, open_flags);
  }
  // The record is released first, so that the check counts only blocks it failed to give back.
  // Every test using a RawReader thereby checks for leaks as well.
  ~RawReader() {
    rec.reset();
    EXPECT_EQ(host.live_blocks(), 0u);
  }
  FLVParser* p() { return rec->get(); }
  uint64_t position() { return host.position(); }

  // Puts sets in place as if an earlier record had brought them. They must fit param_sets, as the
  // copy has no bound of its own. param_sets_sent and nal_length_size are left alone, so a test
  // sets those itself.
  void set_param_sets(const Bytes& sets) {
    std::memcpy(flv::video_track(p()).param_sets, sets.data(), sets.size());
    flv::video_track(p()).param_sets_size = static_cast<uint32_t>(sets.size());
  }

  struct Output {
    int32_t result;
    uint8_t* buffer;
    uint32_t size, flags;
    Bytes host_part;  // what went into the host buffer
    Bytes pending;    // the rest held by the record
  };
  Output output(uint32_t length) {
    Output o{};
    void* context = nullptr;
    o.result = flv_parser_output_NAL_unit(p(), 1, &o.buffer, &context, &o.size, length, &o.flags);
    if (o.buffer != nullptr) o.host_part.assign(o.buffer, o.buffer + o.size);
    if (p()->reader.rest.size != 0)
      o.pending.assign(p()->reader.rest.block, p()->reader.rest.block + p()->reader.rest.size);
    return o;
  }
};

// Builds the layout param_sets is expected to have: each set behind its own four-byte start code.
// Sets of 20 and 4 bytes thus take 24 + 8 = 32 bytes.
Bytes sets_of(const std::vector<Bytes>& units) {
  Bytes out;
  for (const Bytes& u : units) out = concat({out, kStartCode, u});
  return out;
}

TEST(ParseParamSets, TakesEverySetBehindAStartCode) {
  const Bytes sps = payload(20, 0x67), pps = payload(4, 0x68);
  const Bytes record = avc_config({sps}, {pps});
  // The extra byte belongs to no record. The position check below fails if parsing takes it too.
  RawReader r(concat({record, {0xEE}}));
  EXPECT_EQ(flv::parse_param_sets(r.p(), static_cast<uint32_t>(record.size())), 0);
  EXPECT_EQ(flv::video_track(r.p()).param_sets_size, 32u);
  EXPECT_EQ(Bytes(flv::video_track(r.p()).param_sets, flv::video_track(r.p()).param_sets + 32),
            sets_of({sps, pps}));
  EXPECT_EQ(r.position(), record.size());
  // Parsing only stores the sets; they count as sent once a frame has carried them.
  EXPECT_EQ(flv::video_track(r.p()).param_sets_sent, 0u);
}

// The field is the low two bits plus one: 0xFD ends in 01 and gives 2, 0xFF ends in 11 and gives
// 4. The six high bits are set in every case and must not matter.
TEST(ParseParamSets, NalLengthSizeFromTheLowBitsOfByteFour) {
  struct Case {
    uint8_t byte4;
    uint32_t nal_length_size;
  } cases[] = {{0xFF, 4}, {0xFD, 2}, {0xFC, 1}, {0xFE, 3}};
  for (const Case& c : cases) {
    Bytes record = avc_config({sps_1280x720()}, {pps_small()});
    record[4] = c.byte4;
    RawReader r(record);
    EXPECT_EQ(flv::parse_param_sets(r.p(), static_cast<uint32_t>(record.size())), 0);
    EXPECT_EQ(flv::video_track(r.p()).nal_length_size, c.nal_length_size) << int{c.byte4};
  }
}

// In both records byte four is 0xFD, which would give a length size of 2. The expected 4 shows
// that a record with an empty set does not bring its length size into force. The two differ in the
// sets: an empty sequence parameter set leaves none known, an empty picture parameter set leaves
// the old ones.
TEST(ParseParamSets, ZeroLengthSets) {
  const Bytes old_sets = sets_of({payload(6, 0x67)});
  struct Case {
    const char* name;
    Bytes record;
    uint32_t size;  // param_sets_size after
    uint32_t nal_length_size;
    bool old_content;
  } cases[] = {
      {"empty sequence parameter set: none known", {1, 66, 0, 30, 0xFD, 0xE1, 0, 0}, 0, 4, true},
      {"empty picture parameter set: everything as it was",
       concat({{1, 66, 0, 30, 0xFD, 0xE1, 0, 9}, sps_1280x720(), {1, 0, 0}}),
       static_cast<uint32_t>(old_sets.size()), 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawReader r(c.record);
    r.set_param_sets(old_sets);
    EXPECT_EQ(flv::parse_param_sets(r.p(), static_cast<uint32_t>(c.record.size())), 0);
    EXPECT_EQ(flv::video_track(r.p()).param_sets_size, c.size);
    EXPECT_EQ(flv::video_track(r.p()).nal_length_size, c.nal_length_size);
    if (c.old_content) {
      // Compares old_sets.size() bytes rather than param_sets_size, because in the first case the
      // size drops to 0 while the bytes themselves remain.
      EXPECT_EQ(Bytes(flv::video_track(r.p()).param_sets,
                      flv::video_track(r.p()).param_sets + old_sets.size()),
                old_sets);
    }
  }
}

// A sequence header part-way (an encoder that changes the picture size, two
// recordings joined): sets that differ go in front of the next frame again,
// the same sets again (an encoder repeating its header) do not.
TEST(ParseParamSets, ChangedSetsGoOutAgainTheSameDoNot) {
  const Bytes sps = payload(20, 0x67), pps = payload(4, 0x68), other_sps = payload(24, 0x67);
  const struct {
    const char* what;
    Bytes record;
    uint32_t sent_after;
  } cases[] = {
      {"the same sets", avc_config({sps}, {pps}), 1},
      {"another sequence parameter set", avc_config({other_sps}, {pps}), 0},
      {"another picture parameter set", avc_config({sps}, {payload(5, 0x68)}), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The 30 bytes behind the record serve as the next frame: parsing must stop at the record's
    // end for output(30) to start on them.
    RawReader r(concat({c.record, payload(30, 0x90)}));
    r.set_param_sets(sets_of({sps, pps}));
    // The state after a frame has already carried the old sets. Parsing has to clear this only
    // when the new sets differ.
    flv::video_track(r.p()).param_sets_sent = 1;
    EXPECT_EQ(flv::parse_param_sets(r.p(), static_cast<uint32_t>(c.record.size())), 0);
    EXPECT_EQ(flv::video_track(r.p()).param_sets_sent, c.sent_after);
    // The next frame: its units, led by the sets when they are new.
    const RawReader::Output o = r.output(30);
    ASSERT_EQ(o.result, FLV_OK);
    // For changed sets the expected lead is whatever the record now holds. For unchanged ones it
    // is empty, and the flag checks around it carry the case.
    const Bytes& sets =
        c.sent_after == 0
            ? Bytes(flv::video_track(r.p()).param_sets,
                    flv::video_track(r.p()).param_sets + flv::video_track(r.p()).param_sets_size)
            : Bytes{};
    // Keeps the range taken from host_part below within its bounds.
    ASSERT_GE(o.host_part.size(), sets.size());
    EXPECT_EQ(Bytes(o.host_part.begin(), o.host_part.begin() + static_cast<ptrdiff_t>(sets.size())),
              sets);
    // Holds in every case: the flag was either left at 1 or set again by the frame that carried
    // the new sets.
    EXPECT_EQ(flv::video_track(r.p()).param_sets_sent, 1u);
  }
}

// Sets that do not fit the 256 bytes of param_sets are passed over whole; the
// ones that fit are kept and nothing is written past the buffer.
TEST(ParseParamSets, SetsBeyondTheBufferArePassedOverWhole) {
  // With start codes the sets take 104, 114 and 304 bytes. a and b make 218, so another a would
  // reach 322 and is dropped, while the 9 bytes of pps still fit at 227. pps2 takes 44 and would
  // reach 262, just over the limit, yet the pps after it is kept.
  const Bytes a = payload(100, 0x67), b = payload(110, 0x27), big = payload(300, 0x47);
  const Bytes pps = payload(5, 0x68), pps2 = payload(40, 0x28);
  struct Case {
    const char* name;
    std::vector<Bytes> sps, pps;
    Bytes expected;
  } cases[] = {
      {"third set does not fit", {a, b, a}, {pps}, sets_of({a, b, pps})},
      {"a set alone larger than the buffer", {big}, {pps}, sets_of({pps})},
      {"a later small set still fits", {a, b}, {pps2, pps}, sets_of({a, b, pps})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes record = avc_config(c.sps, c.pps);
    RawReader r(concat({record, payload(8, 0x90)}));
    FLVParser* p = r.p();
    flv::video_track(p).param_sets_sent = 1;  // the sets known before went out
    EXPECT_EQ(flv::parse_param_sets(p, static_cast<uint32_t>(record.size())), 0);
    ASSERT_EQ(flv::video_track(p).param_sets_size, c.expected.size());
    EXPECT_LE(flv::video_track(p).param_sets_size, flv::kParamSetsCapacity);
    EXPECT_EQ(Bytes(flv::video_track(p).param_sets,
                    flv::video_track(p).param_sets + flv::video_track(p).param_sets_size),
              c.expected);
    EXPECT_EQ(flv::video_track(p).param_sets_sent, 0u) << "new sets go in front of the next frame";
    // Sets that are passed over are still consumed, so the position ends behind the record
    // whichever were kept.
    EXPECT_EQ(r.position(), record.size());
  }
}

// A record claiming more than its tag holds: nothing read beyond it, nothing
// taken, the parameter sets known before stay whole.
TEST(ParseParamSets, DamagedRecordChangesNothing) {
  const Bytes old_sets = sets_of({payload(6, 0x67), payload(3, 0x68)});
  // Layout the cuts refer to: six fixed bytes with the sequence set count last, a length at 6 and
  // 7, the 40-byte set at 8 to 47, the picture set count at 48, its length at 49 and 50, then the
  // set. A size of 48 therefore ends just before the count, and 50 leaves half of the length.
  const Bytes good = avc_config({payload(40, 0x67)}, {pps_small()});
  struct Case {
    const char* name;
    uint32_t record_size;
  } cases[] = {
      {"shorter than the fixed fields", 5},
      {"cut inside a sequence parameter set", 20},
      {"cut before the picture parameter set count", 48},
      {"cut inside a picture parameter set length", 50},
      {"cut inside a picture parameter set", static_cast<uint32_t>(good.size() - 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The stream holds the complete record and more, so reads past the cut would succeed. Only the
    // size passed in can stop them, which is what the position check below tests.
    RawReader r(concat({good, payload(50, 0x33)}));
    r.set_param_sets(old_sets);
    // A known value to compare with afterwards: a damaged record must not change the length size
    // either, even when byte four lies before the cut.
    flv::video_track(r.p()).nal_length_size = 2;
    EXPECT_NE(flv::parse_param_sets(r.p(), c.record_size), 0);
    EXPECT_LE(r.position(), c.record_size);
    EXPECT_EQ(flv::video_track(r.p()).param_sets_size, old_sets.size());
    EXPECT_EQ(Bytes(flv::video_track(r.p()).param_sets,
                    flv::video_track(r.p()).param_sets + old_sets.size()),
              old_sets);
    EXPECT_EQ(flv::video_track(r.p()).nal_length_size, 2u);
  }
}

// A record of more than a few hundred bytes is read into a host block that is
// returned at once; the sets are those of a small record. Without the block,
// or when the stream cannot hold the record, nothing changes.
TEST(ParseParamSets, LargeRecordGoesThroughAHostBlock) {
  // The 600-byte set makes the record large but can never fit param_sets, so it is passed over and
  // only sps and pps are expected: 24 + 8 = 32 bytes.
  const Bytes big = payload(600, 0x67), sps = payload(20, 0x27), pps = payload(4, 0x68);
  const Bytes record = avc_config({big, sps}, {pps});
  const Bytes old_sets = sets_of({payload(6, 0x67)});
  struct Case {
    const char* name;
    size_t stream_size;  // bytes of the stream (the record, then padding)
    int64_t fail_alloc;  // -1: none
    int32_t result;
  } cases[] = {
      {"whole", record.size() + 8, -1, FLV_OK},
      {"no host block", record.size() + 8, 0, FLV_ERR_NO_MEMORY},
      {"the stream ends inside the record", record.size() - 1, -1, FLV_ERR_READ_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes stream = concat({record, payload(8, 0x90)});
    // Cuts the last byte of the record in the third case and keeps all 8 bytes of padding in the
    // others.
    stream.resize(c.stream_size);
    RawReader r(stream);
    r.set_param_sets(old_sets);
    // Building the record may have used the allocator already. Counting from zero here makes the
    // block for the parameter record allocation number 0, the one fail_alloc_at is told to refuse.
    r.host.reset_counters();
    r.host.fail_alloc_at(c.fail_alloc);
    EXPECT_EQ(flv::parse_param_sets(r.p(), static_cast<uint32_t>(record.size())), c.result);
    // No block is requested when the stream is too short, so that has to be found out before
    // allocating. A refused request still counts as a malloc.
    EXPECT_EQ(r.host.counters().mallocs, c.stream_size < record.size() ? 0u : 1u);
    // Every block obtained is returned by the time the call ends. The refused one was never
    // obtained, so one is taken off: 1 - 1 = 0 frees.
    EXPECT_EQ(r.host.counters().frees, r.host.counters().mallocs - (c.fail_alloc == 0 ? 1 : 0));
    const Bytes want = c.result == FLV_OK ? sets_of({sps, pps}) : old_sets;
    EXPECT_EQ(Bytes(flv::video_track(r.p()).param_sets,
                    flv::video_track(r.p()).param_sets + flv::video_track(r.p()).param_sets_size),
              want);
  }
}

// The two units make a payload of 4 + 10 + 4 + 20 = 38 bytes behind four-byte length fields, the
// length used in the tests below.
const Bytes kUnit10 = payload(10, 0x41);
const Bytes kUnit20 = payload(20, 0x65);

TEST(NalOutput, Forms) {
  const Bytes sets = sets_of({payload(20, 0x67), payload(4, 0x68)});
  struct Case {
    const char* name;
    uint32_t open_flags;
    bool sets_known, sets_sent;
    uint32_t nal_length_size;
    Bytes payload;
    Bytes expected;
  } cases[] = {
      {"parameter sets in front of the first frame", 0, true, false, 4,
       nal_payload({kUnit10, kUnit20}, 4),
       concat({sets, kStartCode, kUnit10, kStartCode, kUnit20})},
      {"later frames without them", 0, true, true, 4, nal_payload({kUnit10, kUnit20}, 4),
       concat({kStartCode, kUnit10, kStartCode, kUnit20})},
      {"two-byte length fields", 0, true, true, 2, nal_payload({kUnit10, kUnit20}, 2),
       concat({kStartCode, kUnit10, kStartCode, kUnit20})},
      {"length size 1 reads 32-bit fields", 0, true, true, 1, nal_payload({kUnit10, kUnit20}, 4),
       concat({kStartCode, kUnit10, kStartCode, kUnit20})},
      {"length size 3 reads 32-bit fields", 0, true, true, 3, nal_payload({kUnit10}, 4),
       concat({kStartCode, kUnit10})},
      {"a length beyond the payload is cut to it", 0, true, true, 4,
       concat({{0, 0, 0, 10}, kUnit10, {0, 0, 1, 0}, kUnit20}),
       concat({kStartCode, kUnit10, kStartCode, kUnit20})},
      {"payload ending inside a length field: the tail is passed over", 0, true, true, 4,
       concat({{0, 0, 0, 10}, kUnit10, {0, 0}}), concat({kStartCode, kUnit10})},
      {"payload of fewer bytes than one length field", 0, true, true, 4, {0, 7, 1}, Bytes{}},
      {"an empty unit", 0, true, true, 2, concat({{0, 0}, {0, 10}, kUnit10}),
       concat({kStartCode, kStartCode, kUnit10})},
      {"no parameter sets known: one start code and the payload", 0, false, false, 4,
       nal_payload({kUnit10, kUnit20}, 4),
       concat({kStartCode, nal_payload({kUnit10, kUnit20}, 4)})},
      {"length-prefix mode: the payload as it is", FLV_OPEN_NAL_LENGTH, false, false, 4,
       nal_payload({kUnit10, kUnit20}, 4), nal_payload({kUnit10, kUnit20}, 4)},
      {"empty payload with unsent sets", 0, true, false, 4, {}, sets},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawReader r(concat({c.payload, payload(16, 0xC3)}), c.open_flags);
    if (c.sets_known) r.set_param_sets(sets);
    flv::video_track(r.p()).param_sets_sent = c.sets_sent ? 1 : 0;
    flv::video_track(r.p()).nal_length_size = c.nal_length_size;
    RawReader::Output o = r.output(static_cast<uint32_t>(c.payload.size()));
    EXPECT_EQ(o.result, FLV_OK);
    EXPECT_EQ(o.flags, 0u);
    EXPECT_EQ(o.host_part, c.expected);
    EXPECT_EQ(r.p()->reader.rest.size, 0u);
    EXPECT_EQ(r.position(), c.payload.size()) << "the payload is consumed, nothing more";
    if (c.sets_known) {
      EXPECT_EQ(flv::video_track(r.p()).param_sets_sent, 1u);
    }
  }
}

TEST(NalOutput, GrantBelowTheUnsentParameterSetsSendsEverythingToPending) {
  const Bytes sets = sets_of({payload(20, 0x67), payload(4, 0x68)});
  RawReader r(nal_payload({kUnit10, kUnit20}, 4));
  r.set_param_sets(sets);
  r.host.set_buffer_grant(31);
  RawReader::Output o = r.output(38);
  EXPECT_EQ(o.result, FLV_OK);
  EXPECT_EQ(o.size, 0u);
  EXPECT_EQ(o.flags, FLV_SAMPLE_PARTIAL);
  EXPECT_EQ(o.pending, concat({sets, kStartCode, kUnit10, kStartCode, kUnit20}));
  EXPECT_EQ(r.p()->reader.rest.offset, 0u);
}

TEST(NalOutput, HostBufferTakesTheUnitsThatFitAndTheRestIsPending) {
  // Five units of 96 bytes behind 4-byte fields: 500 bytes of payload, each
  // unit 100 bytes of output.
  std::vector<Bytes> units;
  // Each unit gets its own seed, from 0 to 160, so a unit lost, repeated or out of order changes
  // the compared bytes.
  for (uint8_t i = 0; i < 5; ++i) units.push_back(payload(96, static_cast<uint8_t>(i * 40)));
  RawReader r(nal_payload(units, 4));
  // Sets must be known even though they are not sent again: without them the payload would go out
  // as one piece behind a single start code.
  r.set_param_sets(sets_of({payload(8, 0x67)}));
  flv::video_track(r.p()).param_sets_sent = 1;
  r.host.set_buffer_grant(150);
  RawReader::Output o = r.output(500);
  EXPECT_EQ(o.result, FLV_OK);
  // A second unit would need 200 bytes and the grant is 150. Units are kept whole, so 50 granted
  // bytes stay unused and the other 400 bytes of output go to pending.
  EXPECT_EQ(o.size, 100u);
  EXPECT_EQ(o.host_part, concat({kStartCode, units[0]}));
  EXPECT_EQ(o.flags, FLV_SAMPLE_PARTIAL);
  EXPECT_EQ(o.pending, concat({kStartCode, units[1], kStartCode, units[2], kStartCode, units[3],
                               kStartCode, units[4]}));
}

// A host that gives no buffer is not an error: the result is FLV_OK, and the partial flag tells
// that the data is still to come. No sets are known here, so the pending bytes are one start code
// and the payload with its length field, 18 in all.
TEST(NalOutput, NoHostBufferSendsEverythingToPending) {
  RawReader r(nal_payload({kUnit10}, 4));
  r.host.set_null_buffer(true);
  RawReader::Output o = r.output(14);
  EXPECT_EQ(o.result, FLV_OK);
  EXPECT_EQ(o.buffer, nullptr);
  EXPECT_EQ(o.size, 0u);
  EXPECT_EQ(o.flags, FLV_SAMPLE_PARTIAL);
  EXPECT_EQ(o.pending, concat({kStartCode, nal_payload({kUnit10}, 4)}));
}

// Many empty units behind 2-byte fields make the output twice the payload:
// the pending buffer grows beyond its first L + 1024 bytes.
TEST(NalOutput, PendingBufferGrowsForOutputLargerThanItsFirstSize) {
  // Every two zero bytes are an empty unit that becomes a four-byte start code: 300000 units give
  // 1200000 bytes, against a first size of 600000 + 1024 = 601024.
  const uint32_t length = 600000;
  Bytes units(length, 0);  // 300000 empty units
  RawReader r(units);
  r.set_param_sets(sets_of({payload(8, 0x67)}));
  flv::video_track(r.p()).param_sets_sent = 1;
  flv::video_track(r.p()).nal_length_size = 2;
  r.host.set_null_buffer(true);
  RawReader::Output o = r.output(length);
  EXPECT_EQ(o.result, FLV_OK);
  ASSERT_EQ(o.pending.size(), 1200000u);
  for (size_t i = 0; i < o.pending.size(); i += 4) {
    ASSERT_EQ(Bytes(o.pending.begin() + static_cast<ptrdiff_t>(i),
                    o.pending.begin() + static_cast<ptrdiff_t>(i) + 4),
              kStartCode);
  }
  // Makes sure that the buffer really was enlarged, not just allocated large enough from the
  // start.
  EXPECT_GE(r.host.counters().reallocs, 1u);
}

TEST(NalOutput, AllocationFailuresAreReportedWithNothingPending) {
  for (bool grow : {false, true}) {
    SCOPED_TRACE(grow ? "enlarging" : "first allocation");
    const uint32_t length = grow ? 4000 : 38;
    RawReader r(grow ? Bytes(length, 0) : nal_payload({kUnit10, kUnit20}, 4));
    r.set_param_sets(sets_of({payload(8, 0x67)}));
    flv::video_track(r.p()).param_sets_sent = 1;
    flv::video_track(r.p()).nal_length_size = grow ? 2 : 4;
    r.host.set_null_buffer(true);
    r.host.reset_counters();
    const uint64_t before = r.host.counters().mallocs + r.host.counters().reallocs;
    r.host.fail_alloc_at(static_cast<int64_t>(before) + (grow ? 1 : 0));
    RawReader::Output o = r.output(length);
    EXPECT_EQ(o.result, FLV_ERR_NO_MEMORY);
    EXPECT_EQ(r.p()->reader.rest.size, 0u);
  }
}

}  // namespace

// Regression: each NAL unit took two host reads (its length field, then its
// bytes), 2.4 million reads for 3.6 MB of one-byte units. The payload now
// comes in blocks that double from 512 bytes to 8 KiB, never past it, and a
// unit as large as the next block goes straight into the host's buffer.
TEST(NalOutput, ManySmallUnitsCostOneHostReadPerBlock) {
  constexpr uint32_t kUnits = 20000;  // 60000 bytes of payload
  const std::vector<Bytes> units(kUnits, Bytes{0x09});
  const Bytes frame = nal_payload(units, 2);
  const Bytes large = payload(30000, 0x41);
  const Bytes frames = concat({frame, nal_payload({large}, 2)});
  RawReader r(concat({frames, payload(16, 0xC3)}));
  r.set_param_sets(sets_of({payload(8, 0x67)}));
  flv::video_track(r.p()).param_sets_sent = 1;
  flv::video_track(r.p()).nal_length_size = 2;
  const testhost::HostCounters before = r.host.counters();
  RawReader::Output o = r.output(static_cast<uint32_t>(frame.size()));
  ASSERT_EQ(o.result, FLV_OK);
  // A start code and the unit each; what passes the host's buffer is pending.
  EXPECT_EQ(o.host_part.size() + o.pending.size(), kUnits * 5);
  const testhost::HostCounters& after = r.host.counters();
  EXPECT_EQ(r.position(), frame.size()) << "nothing read past the payload";
  EXPECT_EQ(after.bytes_read - before.bytes_read, frame.size());
  // 512 + 1024 + 2048 + 4096 bytes, then 8 KiB a read.
  const uint64_t reads = after.reads - before.reads;
  EXPECT_LE(reads, 4 + (frame.size() - 7680 + 8191) / 8192);

  // A frame of one unit larger than a block: one read for its length field
  // (the first block), one straight into the host's buffer.
  const testhost::HostCounters second = r.host.counters();
  o = r.output(static_cast<uint32_t>(large.size() + 2));
  ASSERT_EQ(o.result, FLV_OK);
  EXPECT_EQ(o.host_part, concat({kStartCode, large}));
  EXPECT_EQ(r.host.counters().reads - second.reads, 2u);
  EXPECT_EQ(r.host.counters().bytes_read - second.bytes_read, large.size() + 2);
}

// Payloads whose units fall on every side of the input block's reads (from
// a few bytes to beyond its 8 KiB, length fields cut by the payload's end,
// lengths beyond it) come out as the format's start-code form says, in
// whatever buffer the host grants, and leave the stream at the payload's
// end.
TEST(NalOutput, UnitsOfEverySizeComeOutInStartCodeForm) {
  std::mt19937 rng(7);
  for (int n = 0; n < 400; ++n) {
    const uint32_t field_size = rng() % 2 == 0 ? 2 : 4;
    Bytes data;
    const uint32_t units = 1 + rng() % 12;
    for (uint32_t u = 0; u < units; ++u) {
      const uint32_t sizes[] = {0, 1, 3, 200, 508, 511, 512, 1500, 4093, 8191, 8192, 20000};
      uint32_t size = sizes[rng() % 12] + (rng() % 3 == 0 ? rng() % 700 : 0);
      if (field_size == 2 && size > 0xFFFF) size = 0xFFFF;
      const uint32_t claimed = rng() % 25 == 0 ? size + 1 + rng() % 5000 : size;  // may lie
      for (uint32_t i = field_size; i-- > 0;)
        data.push_back(static_cast<uint8_t>(claimed >> (8 * i)));
      const Bytes unit = payload(size, static_cast<uint8_t>(u + 1));
      data.insert(data.end(), unit.begin(), unit.end());
    }
    if (rng() % 5 == 0) data.resize(data.size() - rng() % std::min<size_t>(data.size(), 6));
    // The format's form: a start code and each unit, cut to the payload.
    Bytes expected;
    for (size_t k = 0; data.size() - k >= field_size;) {
      uint32_t length = 0;
      for (uint32_t i = 0; i < field_size; ++i) length = length << 8 | data[k + i];
      k += field_size;
      const size_t size = std::min<size_t>(length, data.size() - k);
      expected.insert(expected.end(), kStartCode.begin(), kStartCode.end());
      expected.insert(expected.end(), data.begin() + static_cast<ptrdiff_t>(k),
                      data.begin() + static_cast<ptrdiff_t>(k + size));
      k += size;
    }
    SCOPED_TRACE("case " + std::to_string(n) + ": " + std::to_string(data.size()) + " bytes");
    RawReader r(concat({data, payload(16, 0xC3)}));
    r.set_param_sets(sets_of({payload(8, 0x67)}));
    flv::video_track(r.p()).param_sets_sent = 1;
    flv::video_track(r.p()).nal_length_size = field_size;
    if (rng() % 3 == 0) r.host.set_buffer_grant(1 + rng() % 30000);
    RawReader::Output o = r.output(static_cast<uint32_t>(data.size()));
    ASSERT_EQ(o.result, FLV_OK);
    EXPECT_EQ(concat({o.host_part, o.pending}), expected);
    EXPECT_EQ(r.position(), data.size());
  }
}
