// The next-sample reader over hand-built records: what each kind of tag
// delivers, partial delivery through the pending buffer, the end of the
// stream, times and duration, missing host buffers and data not yet there.
#include "sample/next_sample.h"

#include <gtest/gtest.h>

#include <string>

#include "io/byte_source.h"
#include "parser_record.h"
#include "support/enhanced_streams.h"
#include "support/flv_writer.h"
#include "support/hand_tracks.h"
#include "support/record_reader.h"
#include "support/sample_reader.h"

using namespace flvtest;

namespace {

constexpr uint8_t kMp3Header = 0x2F;  // MP3, 44 kHz, 16 bit, stereo
const Bytes kMarker = {0xAA, 0xBB};   // payload of the MP3 tag that follows a tested tag

TEST(TrackFromTagType, FollowsTheTrackNumbering) {
  struct Case {
    uint32_t has_audio, has_video, tag_type;
    int32_t track;
  } cases[] = {
      {1, 1, 8, 0}, {1, 1, 9, 1},  {1, 1, 18, -1}, {1, 0, 8, 0},  {1, 0, 9, -1},
      {0, 1, 9, 0}, {0, 1, 8, -1}, {0, 0, 8, -1},  {0, 0, 9, -1}, {1, 1, 10, -1},
  };
  for (const Case& c : cases) {
    FLVParser p{};
    flvtest::set_default_tracks(&p, c.has_audio != 0, c.has_video != 0);
    EXPECT_EQ(flv::track_from_tag_type(&p, c.tag_type), c.track)
        << "audio " << c.has_audio << " video " << c.has_video << " type " << c.tag_type;
  }
}

// One tag under test followed by an MP3 tag: what the call delivers, and that
// the tag after it still arrives intact (nothing read beyond the tested body).
TEST(NextSample, WhatEachTagDelivers) {
  struct Case {
    const char* name;
    uint8_t type;
    // The tag's data size is the length of this body, codec header bytes included; size below
    // counts what is left once they are stripped. An AAC body of 2 + 8 bytes has data size 10 and
    // delivers 8.
    Bytes body;
    bool delivers;  // false: skipped, the marker comes first
    uint32_t size;
    uint32_t flags;
  } cases[] = {
      {"VP6 of data size 10 delivers 8", 9, concat({{0x14, 0x00}, payload(8)}), true, 8, 1},
      {"Sorenson H.263 of data size 10 delivers 9", 9, concat({{0x22}, payload(9)}), true, 9, 0},
      {"screen video inter frame", 9, concat({{0x23}, payload(4)}), true, 4, 0},
      {"MP3 of data size 10 delivers 9", 8, concat({{kMp3Header}, payload(9)}), true, 9, 0},
      {"AAC raw frame of data size 10 delivers 8", 8, concat({{0xAF, 0x01}, payload(8)}), true, 8,
       0},
      {"AAC sequence header is skipped", 8, {0xAF, 0x00, 0x12, 0x10}, false, 0, 0},
      {"AAC packet type 2 is skipped", 8, concat({{0xAF, 0x02}, payload(6)}), false, 0, 0},
      {"MP3 larger than a read-ahead delivers its whole payload", 8,
       concat({{kMp3Header}, payload(700)}), true, 700, 0},
      {"AVC end of sequence of data size 5 is an empty sample",
       9,
       {0x17, 0x02, 0, 0, 0},
       true,
       0,
       1},
      {"AAC of data size 1 has no packet type: skipped", 8, {0xAF}, false, 0, 0},
      {"VP6 of data size 1 has no header byte: skipped", 9, {0x14}, false, 0, 0},
      {"AVC of data size 1: skipped", 9, {0x17}, false, 0, 0},
      {"AVC of data size 4 lacks its composition time: skipped",
       9,
       {0x17, 0x01, 0, 0},
       false,
       0,
       0},
      {"MP3 of data size 1 is an empty sample", 8, {kMp3Header}, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlvWriter w;
    // The tag time is in milliseconds and the delivered time in microseconds, hence 40000 below.
    w.tag(c.type, 40, c.body);
    w.audio(80, kMp3Header, kMarker);
    RecordReader r(w.finish());
    HandRecord::Call first = r.next();
    ASSERT_EQ(first.result, FLV_OK);
    if (c.delivers) {
      EXPECT_EQ(first.track, c.type == 8 ? 0u : 1u);
      EXPECT_EQ(first.size, c.size);
      EXPECT_EQ(first.time_us, 40000u);
      EXPECT_EQ(first.flags, c.flags);
      // Header bytes sit at the front, so the sample must equal the last c.size bytes of the body.
      // For size 0 the range is empty.
      EXPECT_EQ(first.data, Bytes(c.body.end() - c.size, c.body.end()));
      first = r.next();
      ASSERT_EQ(first.result, FLV_OK);
    }
    // For a skipped tag this is still the first call's result: the reader must pass over the tag
    // within that call and return the marker, not an empty sample.
    EXPECT_EQ(first.data, kMarker);
    EXPECT_EQ(first.time_us, 80000u);
    EXPECT_EQ(r.next().result, FLV_END_OF_STREAM);
  }
}

TEST(NextSample, AvcPacketTypeAboveTwoIsCorrupt) {
  FlvWriter w;
  // Packet types 0 to 2 are handled elsewhere in these tests as header, frame and end of sequence.
  // Type 3 must stop with an error and not be skipped like an unknown AAC packet type.
  w.avc_packet(0, 1, 3, payload(6));
  RecordReader r(w.finish());
  EXPECT_EQ(r.next().result, FLV_ERR_CORRUPT_STREAM);
}

TEST(NextSample, EndOfStream) {
  struct Case {
    const char* name;
    bool audio_enabled;
    bool script_last;
  } cases[] = {
      {"last tag delivered, then the end", true, false},
      {"last tag of a disabled track: the end at once", false, false},
      {"script tag last: the end after the metadata reader ran", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlvWriter w;
    w.video(0, 1, 2, payload(20));
    w.audio(10, kMp3Header, payload(30));
    if (c.script_last) w.script(on_metadata({{"width", amf_number(640)}}));
    RecordReader r(w.finish());
    // Disabling the track leaves the audio tag in the stream. The second call then has to pass
    // over it and report the end, with no empty sample in between.
    flv::audio_track(r.p()).enabled = c.audio_enabled ? 1 : 0;
    HandRecord::Call call = r.next();
    ASSERT_EQ(call.result, FLV_OK);
    EXPECT_EQ(call.size, 20u);
    if (c.audio_enabled) {
      call = r.next();
      ASSERT_EQ(call.result, FLV_OK);
      EXPECT_EQ(call.size, 30u);
    }
    EXPECT_EQ(r.next().result, FLV_END_OF_STREAM);
    // The end is repeatable: a host that asks again gets the same answer.
    EXPECT_EQ(r.next().result, FLV_END_OF_STREAM);
    if (c.script_last) {
      // The script tag lies after the last sample, so the width can only have come from the call
      // that went on to meet the end.
      EXPECT_EQ(flv::video_track(r.p()).width, 640u);
    }
  }
}

// An empty sample in the last tag is indistinguishable from nothing: the call
// that reaches the end with size 0 reports the end.
TEST(NextSample, EmptyLastSampleReportsTheEnd) {
  FlvWriter w;
  // Same empty packet as the last one, but with another tag behind it: here the call returns
  // FLV_OK with size 0.
  w.avc_packet(0, 1, 2, {});
  w.avc_packet(40, 1, 2, {});
  RecordReader r(w.finish());
  HandRecord::Call c = r.next();
  EXPECT_EQ(c.result, FLV_OK);
  EXPECT_EQ(c.size, 0u);
  EXPECT_EQ(r.next().result, FLV_END_OF_STREAM);
}

TEST(NextSample, FourBytesBeforeTheEndIsTheEndWithoutARead) {
  FlvWriter w;
  w.audio(0, kMp3Header, payload(10));
  Bytes stream = w.finish();
  RecordReader r(stream);
  // The last four bytes are the final size field, with no tag after it. The counters are reset
  // after this seek so that reads made while opening do not count.
  r.host.stream_ops()->seek(r.p()->file, static_cast<int64_t>(stream.size() - 4), 0,
                            r.host.context());
  r.host.reset_counters();
  EXPECT_EQ(r.next().result, FLV_END_OF_STREAM);
  EXPECT_EQ(r.host.counters().reads, 0u);
}

TEST(NextSample, LargeSampleArrivesInPartsWithItsTrackTimeAndFlags) {
  FlvWriter w;
  w.audio(500, kMp3Header, payload(2500));
  w.video(600, 1, 2, payload(1500, 9));
  RecordReader r(w.finish());
  // With 1000 bytes a buffer, 2500 bytes go out as 1000, 1000 and 500, and 1500 as 1000 and 500.
  // FLV_SAMPLE_PARTIAL marks every part but the last of its sample, while the sync flag is on each
  // part of the key frame.
  r.host.set_buffer_grant(1000);
  struct Part {
    uint32_t track, size;
    uint64_t time_us;
    uint32_t flags;
  } parts[] = {
      {0, 1000, 500000, FLV_SAMPLE_PARTIAL},
      {0, 1000, 500000, FLV_SAMPLE_PARTIAL},
      {0, 500, 500000, 0},
      {1, 1000, 600000, FLV_SAMPLE_SYNC | FLV_SAMPLE_PARTIAL},
      {1, 500, 600000, FLV_SAMPLE_SYNC},
  };
  Bytes audio, video;
  for (const Part& part : parts) {
    HandRecord::Call c = r.next();
    ASSERT_EQ(c.result, FLV_OK);
    EXPECT_EQ(c.track, part.track);
    EXPECT_EQ(c.size, part.size);
    EXPECT_EQ(c.time_us, part.time_us);
    EXPECT_EQ(c.flags, part.flags);
    // Parts carry no offset, so a sample is rebuilt by appending them in the order of the calls.
    Bytes& whole = part.track == 0 ? audio : video;
    whole.insert(whole.end(), c.data.begin(), c.data.end());
  }
  EXPECT_EQ(audio, payload(2500));
  EXPECT_EQ(video, payload(1500, 9));
  EXPECT_EQ(r.next().result, FLV_END_OF_STREAM);
}

// A stream with every kind of sample, read with host buffers of many sizes:
// each sample arrives whole, its parts agreeing on track, time and flags.
Bytes mixed_stream() {
  FlvWriter w;
  w.script(on_metadata({{"duration", amf_number(1.0)}}));
  // The two codec headers and the script tag deliver no sample of their own. What counts is 6
  // rounds of 3 frames and the 2 tags after the loop, 20 in all.
  w.aac_header(0, aac_config(2, 4, 2));
  w.avc_header(0, avc_config({sps_1280x720()}, {pps_small()}));
  for (uint32_t i = 0; i < 6; ++i) {
    w.avc_frame(i * 40, i % 3 == 0, nal_payload({payload(300 + i * 50, 3), payload(40, 5)}));
    w.aac_frame(i * 40 + 10, payload(200 + i * 13, 7));
    w.audio(i * 40 + 20, kMp3Header, payload(i * 9, 11));  // one of them empty
  }
  // An empty sample late in the stream. The three-byte audio tag has to follow it, because an
  // empty sample in the last tag would be reported as the end and lost from the count.
  w.avc_packet(400, 1, 2, {});
  w.audio(410, kMp3Header, payload(3, 13));
  return w.finish();
}

TEST(NextSample, EverySampleArrivesWholeWhateverTheHostBufferSize) {
  RecordReader reference(mixed_stream());
  int32_t end = 0;
  const std::vector<Sample> expected = reference.read_all(&end);
  ASSERT_EQ(end, FLV_END_OF_STREAM);
  ASSERT_EQ(expected.size(), 20u);

  // Runs from one byte a call up to sizes larger than any single sample here, so samples are both
  // split and delivered in one piece.
  for (uint32_t grant : {1u, 7u, 100u, 1000u, 1023u, 1024u}) {
    SCOPED_TRACE("grant " + std::to_string(grant));
    RecordReader r(mixed_stream());
    r.host.set_buffer_grant(grant);
    SampleJoiner joiner;
    int32_t result = FLV_OK;
    // The limit only guards against a reader that never ends: result would then still be FLV_OK
    // and fail the check after the loop.
    for (int i = 0; i < 100000; ++i) {
      HandRecord::Call c = r.next();
      result = c.result;
      if (result != FLV_OK) break;
      ASSERT_LE(c.size, grant);
      // The joiner puts the parts together again and records an error when they do not fit;
      // error() must therefore be empty before its samples mean anything.
      joiner.add_part(c.track, c.data.data(), c.size, c.time_us, c.flags);
    }
    EXPECT_EQ(result, FLV_END_OF_STREAM);
    EXPECT_EQ(joiner.error(), "");
    // Has to be an ASSERT, since the loop below indexes both lists by the same i.
    ASSERT_EQ(joiner.samples().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_TRUE(same_sample(joiner.samples()[i], expected[i]))
          << i << ": " << describe(joiner.samples()[i]) << " vs " << describe(expected[i]);
    }
  }
}

TEST(NextSample, TimesAreRelativeToTheStartTime) {
  FlvWriter w;
  w.audio(2500, kMp3Header, payload(4));
  w.video(2600, 2, 2, payload(4));
  // Before the start time, and back by no more than a discontinuity: 0,
  // never a wrap.
  w.audio(500, kMp3Header, payload(4));
  RecordReader r(w.finish());
  r.p()->start_time_ms = 1000;
  HandRecord::Call c = r.next();
  EXPECT_EQ(c.time_us, 1500000u);
  EXPECT_EQ(flv::audio_track(r.p()).time_ms, 1500u);
  c = r.next();
  EXPECT_EQ(c.time_us, 1600000u);
  EXPECT_EQ(flv::video_track(r.p()).time_ms, 1600u);
  c = r.next();
  EXPECT_EQ(c.time_us, 0u);
}

TEST(NextSample, DurationGrowsToADeliveredSampleBeyondIt) {
  FlvWriter w;
  w.audio(5000, kMp3Header, payload(4));
  w.audio(12000, kMp3Header, payload(4));
  RecordReader r(w.finish());
  // The sample at 5000 ms is inside this duration and must not lower it; the one at 12000 ms lies
  // beyond and raises it to exactly its own time.
  r.p()->duration_ms = 10000;
  r.next();
  EXPECT_EQ(r.p()->duration_ms, 10000u);
  r.next();
  EXPECT_EQ(r.p()->duration_ms, 12000u);
}

// Every tag a call reads is noted as examined for configurations, however
// it is read (small audio tags held whole, and the rest): the frontier stands
// at the next unit, so that a seek back needs no look-back over them.
TEST(NextSample, EveryTagReadMovesTheConfigurationFrontier) {
  FlvWriter w;
  // The mix covers both ways of reading: short audio tags in a row, a video tag, an audio tag with
  // 700 bytes of payload, then short AAC frames.
  for (uint32_t i = 0; i < 6; ++i) w.audio(i * 20, kMp3Header, payload(4 + i));
  w.video(130, 1, 2, payload(5));
  w.audio(140, kMp3Header, payload(700));
  for (uint32_t i = 0; i < 6; ++i) w.aac_frame(160 + i * 20, payload(3 + i));
  const Bytes stream = w.finish();
  RecordReader r(stream);
  // Put back to the first unit so that whatever opening did to the frontier cannot hide a tag that
  // next() fails to note.
  r.p()->config_frontier = kFirstUnit;
  for (int call = 0;; ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    const HandRecord::Call c = r.next();
    // The call that meets the end is not compared with the stream position; the check after the
    // loop covers where the frontier finally stands.
    if (c.result != FLV_OK) break;
    EXPECT_EQ(r.p()->config_frontier, flv::stream_position(r.p()));
  }
  EXPECT_EQ(r.p()->config_frontier + 4, stream.size());  // up to the final size field
}

TEST(NextSample, OnlyTheEnabledTrackIsDelivered) {
  FlvWriter w;
  w.audio(0, kMp3Header, payload(4));
  w.video(10, 1, 2, payload(5));
  w.audio(20, kMp3Header, payload(4));
  w.video(30, 2, 2, payload(6));
  RecordReader r(w.finish());
  // Only enabled is cleared and present stays, so the video track keeps number 1 although it is
  // the only one delivered.
  flv::audio_track(r.p()).enabled = 0;
  int32_t end = 0;
  std::vector<Sample> samples = r.read_all(&end);
  EXPECT_EQ(end, FLV_END_OF_STREAM);
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0].track, 1u);
  EXPECT_EQ(samples[0].time_us, 10000u);
  EXPECT_EQ(samples[1].track, 1u);
  EXPECT_EQ(samples[1].data, payload(6));
}

TEST(NextSample, NullPointersAreRefusedAndTheSpareOutputIsZeroed) {
  FlvWriter w;
  w.audio(0, kMp3Header, payload(4));
  RecordReader r(w.finish());
  uint32_t track = 0, size = 0, flags = 0;
  uint8_t* buffer = nullptr;
  void* context = nullptr;
  // spare starts at 99 so that a refused call which zeroed it would be noticed; the accepted call
  // further down must set it to 0.
  uint64_t time = 0, spare = 99;
  // From here each call has exactly one null pointer, so no refusal can be credited to another
  // argument.
  EXPECT_EQ(FLVGetFileNextSample(nullptr, &track, &buffer, &context, &size, &time, &spare, &flags),
            FLV_ERR_BAD_PARAMETER);
  EXPECT_EQ(FLVGetFileNextSample(r.p(), nullptr, &buffer, &context, &size, &time, &spare, &flags),
            FLV_ERR_BAD_PARAMETER);
  EXPECT_EQ(FLVGetFileNextSample(r.p(), &track, nullptr, &context, &size, &time, &spare, &flags),
            FLV_ERR_BAD_PARAMETER);
  EXPECT_EQ(FLVGetFileNextSample(r.p(), &track, &buffer, nullptr, &size, &time, &spare, &flags),
            FLV_ERR_BAD_PARAMETER);
  EXPECT_EQ(FLVGetFileNextSample(r.p(), &track, &buffer, &context, nullptr, &time, &spare, &flags),
            FLV_ERR_BAD_PARAMETER);
  EXPECT_EQ(FLVGetFileNextSample(r.p(), &track, &buffer, &context, &size, nullptr, &spare, &flags),
            FLV_ERR_BAD_PARAMETER);
  EXPECT_EQ(FLVGetFileNextSample(r.p(), &track, &buffer, &context, &size, &time, nullptr, &flags),
            FLV_ERR_BAD_PARAMETER);
  EXPECT_EQ(FLVGetFileNextSample(r.p(), &track, &buffer, &context, &size, &time, &spare, nullptr),
            FLV_ERR_BAD_PARAMETER);
  EXPECT_EQ(spare, 99u);  // nothing touched
  EXPECT_EQ(FLVGetFileNextSample(r.p(), &track, &buffer, &context, &size, &time, &spare, &flags),
            FLV_OK);
  EXPECT_EQ(spare, 0u);
  // Getting the file's only sample now shows that none of the refused calls consumed it. The
  // stream is then used up, which is why the next call expects the end and not FLV_OK.
  EXPECT_EQ(size, 4u);
  // Below the entry point the track pointer may be null.
  EXPECT_EQ(
      flv_parser_get_file_next_sample(r.p(), nullptr, &buffer, &context, &size, &time, &flags),
      FLV_END_OF_STREAM);
}

// Regression: a sample met while the host had no buffer was read and dropped.
TEST(NextSample, SampleMetWithoutAHostBufferIsDeliveredByTheNextCall) {
  FlvWriter w;
  // One codec header byte and 300 of payload make a body of 301. After the 9-byte file header and
  // 15 bytes of size field and tag header, the next unit starts at 325.
  w.video(40, 1, 2, payload(300));
  w.audio(50, kMp3Header, payload(20));
  Bytes stream = w.finish();
  RecordReader r(stream);
  r.host.set_null_buffer(true);
  HandRecord::Call c = r.next();
  EXPECT_EQ(c.result, FLV_ERR_NO_BUFFER);
  EXPECT_EQ(c.size, 0u);
  EXPECT_EQ(c.buffer, nullptr);
  // The stream already stands at the next unit.
  EXPECT_EQ(r.host.position(), 9u + 15 + 301);
  c = r.next();  // still no buffer: the sample waits
  EXPECT_EQ(c.result, FLV_ERR_NO_BUFFER);

  r.host.set_null_buffer(false);
  c = r.next();
  ASSERT_EQ(c.result, FLV_OK);
  EXPECT_EQ(c.track, 1u);
  // Track, time and flags must be kept with the waiting bytes: by now the stream stands behind the
  // tag they came from.
  EXPECT_EQ(c.time_us, 40000u);
  EXPECT_EQ(c.flags, FLV_SAMPLE_SYNC);
  EXPECT_EQ(c.data, payload(300));
  c = r.next();
  ASSERT_EQ(c.result, FLV_OK);
  EXPECT_EQ(c.data, payload(20));
  EXPECT_EQ(r.next().result, FLV_END_OF_STREAM);
}

// Regression: the last tag met without a buffer ended the stream before the
// pending sample went out.
TEST(NextSample, LastSampleWithoutABufferIsNotTheEnd) {
  FlvWriter w;
  w.audio(10, kMp3Header, payload(30));
  RecordReader r(w.finish());
  r.host.set_null_buffer(true);
  // The stream has no tag left after this call. The pending sample must be looked at before the
  // end of the stream, or the next call would report the end and lose it.
  EXPECT_EQ(r.next().result, FLV_ERR_NO_BUFFER);
  r.host.set_null_buffer(false);
  HandRecord::Call c = r.next();
  ASSERT_EQ(c.result, FLV_OK);
  EXPECT_EQ(c.data, payload(30));
  EXPECT_EQ(r.next().result, FLV_END_OF_STREAM);
}

TEST(NextSample, NoBufferAndNoMemoryLeavesTheStreamAtTheNextUnit) {
  FlvWriter w;
  w.audio(10, kMp3Header, payload(300));
  w.audio(20, kMp3Header, payload(20, 4));
  RecordReader r(w.finish());
  r.host.set_null_buffer(true);
  r.host.reset_counters();
  r.host.fail_alloc_at(0);
  EXPECT_EQ(r.next().result, FLV_ERR_NO_MEMORY);
  EXPECT_EQ(r.p()->reader.rest.size, 0u);
  r.host.set_null_buffer(false);
  HandRecord::Call c = r.next();
  ASSERT_EQ(c.result, FLV_OK);
  EXPECT_EQ(c.data, payload(20, 4));
}

TEST(NextSample, ContinuationWithoutABufferKeepsThePendingRest) {
  FlvWriter w;
  w.audio(10, kMp3Header, payload(300));
  RecordReader r(w.finish());
  r.host.set_buffer_grant(100);
  HandRecord::Call c = r.next();
  ASSERT_EQ(c.result, FLV_OK);
  EXPECT_EQ(c.flags, FLV_SAMPLE_PARTIAL);
  r.host.set_null_buffer(true);
  uint32_t track = 0, size = 5, flags = 0;
  uint8_t* buffer = nullptr;
  void* context = &track;
  uint64_t time = 0, spare = 0;
  EXPECT_EQ(FLVGetFileNextSample(r.p(), &track, &buffer, &context, &size, &time, &spare, &flags),
            FLV_ERR_NO_BUFFER);
  EXPECT_EQ(context, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(r.p()->reader.rest.size, 200u);
  r.host.set_null_buffer(false);
  Bytes rest;
  for (int i = 0; i < 2; ++i) {
    c = r.next();
    ASSERT_EQ(c.result, FLV_OK);
    EXPECT_EQ(c.time_us, 10000u);
    rest.insert(rest.end(), c.data.begin(), c.data.end());
  }
  EXPECT_EQ(c.flags, 0u);
  const Bytes whole = payload(300);
  EXPECT_EQ(rest, Bytes(whole.begin() + 100, whole.end()));
}

// Regression: a host that lowered the size to 0 and returned a buffer got
// FLV_OK with FLV_SAMPLE_PARTIAL and 0 bytes from every call, forever. A
// buffer of 0 bytes is no buffer: FLV_ERR_NO_BUFFER, and the sample waits
// for the next call, whether it met the zero grant first or in a later part.
TEST(NextSample, BufferOfZeroBytesIsNoBufferAndTheSampleWaits) {
  struct Case {
    const char* what;
    uint32_t open_flags;
    Bytes config;          // a tag body read before the tested tag, or none
    Bytes body;            // the tested video tag's body, or audio when video is empty
    uint32_t first_grant;  // the grant of the first part (0: none)
  };
  const Bytes avc_record = avc_config({sps_1280x720()}, {pps_small()});
  const Bytes avc_frame = concat({{0x17, 0x01, 0, 0, 0}, nal_payload({payload(40), payload(9)})});
  const Case cases[] = {
      {"MP3", 0, {}, concat({{kMp3Header}, payload(300)}), 0},
      {"VP6", 0, {}, concat({{0x14, 0x00}, payload(300)}), 0},
      {"MP3, a later part", 0, {}, concat({{kMp3Header}, payload(300)}), 100},
      {"AVC with start codes", 0, concat({{0x17, 0x00, 0, 0, 0}, avc_record}), avc_frame, 0},
      {"AVC with start codes, a later part", 0, concat({{0x17, 0x00, 0, 0, 0}, avc_record}),
       avc_frame, 30},
      {"AVC with length fields", FLV_OPEN_NAL_LENGTH, concat({{0x17, 0x00, 0, 0, 0}, avc_record}),
       avc_frame, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool video = c.body[0] != kMp3Header;
    FlvWriter w;
    if (!c.config.empty()) w.tag(9, 0, c.config);
    w.tag(video ? 9 : 8, 40, c.body);
    w.audio(50, kMp3Header, kMarker);
    const Bytes stream = w.finish();
    std::vector<Sample> expected;
    {
      RecordReader clean(stream, true, true, c.open_flags);
      expected = clean.read_all();
    }
    ASSERT_EQ(expected.size(), 2u);
    RecordReader r(stream, true, true, c.open_flags);
    Bytes first_part;
    if (c.first_grant != 0) {
      r.host.set_buffer_grant(c.first_grant);
      const HandRecord::Call first = r.next();
      ASSERT_EQ(first.result, FLV_OK);
      ASSERT_EQ(first.flags & FLV_SAMPLE_PARTIAL, FLV_SAMPLE_PARTIAL);
      first_part = first.data;
      r.host.set_buffer_grant(0);
    }
    r.host.set_zero_grant(true);
    for (int call = 0; call < 3; ++call) {
      const HandRecord::Call z = r.next();
      EXPECT_EQ(z.result, FLV_ERR_NO_BUFFER) << "call " << call;
      EXPECT_EQ(z.size, 0u) << "call " << call;
    }
    r.host.set_zero_grant(false);
    std::vector<Sample> rest = r.read_all();
    ASSERT_EQ(rest.size(), 2u);
    // A first part that went out before the zero grant is followed by the rest.
    rest[0].data.insert(rest[0].data.begin(), first_part.begin(), first_part.end());
    EXPECT_TRUE(same_sample(rest[0], expected[0])) << describe(rest[0]);
    EXPECT_TRUE(same_sample(rest[1], expected[1])) << describe(rest[1]);
  }
}

TEST(NextSample, SequenceHeaderThenInterFrameCarriesNoSyncFlag) {
  FlvWriter w;
  // This tag yields no sample, so the first call goes straight on to the inter frame. Nothing of
  // the header may show in that frame's flags or time, though its parameter sets go in front of
  // the data.
  w.avc_header(0, avc_config({sps_1280x720()}, {pps_small()}));
  w.avc_frame(40, false, nal_payload({payload(12)}));
  RecordReader r(w.finish());
  HandRecord::Call c = r.next();
  ASSERT_EQ(c.result, FLV_OK);
  EXPECT_EQ(c.flags, 0u);
  EXPECT_EQ(c.time_us, 40000u);
  // Start-code form: the parameter sets, then the unit.
  Bytes expected =
      concat({{0, 0, 0, 1}, sps_1280x720(), {0, 0, 0, 1}, pps_small(), {0, 0, 0, 1}, payload(12)});
  EXPECT_EQ(c.data, expected);
}

TEST(NextSample, LengthPrefixModeWithoutAConfigurationFallsBackToStartCodes) {
  const Bytes units = nal_payload({payload(12)});
  for (bool probe_copied_record : {true, false}) {
    SCOPED_TRACE(probe_copied_record ? "record copied by the probe" : "no record");
    FlvWriter w;
    w.avc_header(0, avc_config({sps_1280x720()}, {pps_small()}));
    w.avc_frame(40, true, units);
    RecordReader r(w.finish(), false, true, FLV_OPEN_NAL_LENGTH);
    if (probe_copied_record)
      flv::video_track(r.p()).dsi_size = 1;  // the reader looks at the size only
    HandRecord::Call c = r.next();
    ASSERT_EQ(c.result, FLV_OK);
    // The fallback is the track's own: the host's open flags stay as given.
    EXPECT_NE(r.p()->open_flags & FLV_OPEN_NAL_LENGTH, 0u);
    if (probe_copied_record) {
      EXPECT_EQ(c.data, units);
      EXPECT_TRUE(flv::delivers_length_fields(r.p(), &flv::video_track(r.p())));
    } else {
      EXPECT_EQ(flv::video_track(r.p()).nal_output, flv::NalOutput::kStartCodes);
      EXPECT_EQ(c.data, concat({{0, 0, 0, 1},
                                sps_1280x720(),
                                {0, 0, 0, 1},
                                pps_small(),
                                {0, 0, 0, 1},
                                payload(12)}));
    }
  }
}

// Regression: the fallback of a classic AVC track once cleared the open
// flag for every track, and a further HEVC track's frames went out behind a
// start code with their length fields kept, which no decoder reads.
TEST(NextSample, StartCodeFallbackStaysWithItsTrack) {
  const Bytes avc_units = nal_payload({payload(12)});
  const Bytes hevc_units = hevc_frame(true, 1);  // behind its 4-byte length
  FlvWriter w(0x01);
  w.video_body(0, ex_video_multitrack(kFrameKey, Multitrack::OneTrack, VideoPacket::SequenceStart,
                                      kFourCcHevc, {{1, 0, hvcc_160x120()}}));
  // The AVC header comes after the probe's first second: the open copies no
  // record, and the track falls back when the reader meets the header.
  for (uint32_t ts = 0; ts < 2000; ts += 40) w.avc_frame(ts, ts == 0, avc_units);
  w.avc_header(2000, avc_config({sps_1280x720()}, {pps_small()}));
  w.avc_frame(2040, true, avc_units);
  w.video_body(2080, ex_video_multitrack(kFrameKey, Multitrack::OneTrack, VideoPacket::CodedFramesX,
                                         kFourCcHevc, {{1, 0, hevc_units}}));
  PullOptions options;
  options.open_flags = FLV_OPEN_NAL_LENGTH;
  const PullResult got = pull_samples(w.finish(), options);
  ASSERT_EQ(got.create_result, FLV_OK);
  ASSERT_GE(got.samples.size(), 2u);
  const Sample& avc = got.samples[got.samples.size() - 2];
  const Sample& hevc = got.samples.back();
  EXPECT_EQ(avc.track, 0u);
  EXPECT_EQ(
      avc.data,
      concat({{0, 0, 0, 1}, sps_1280x720(), {0, 0, 0, 1}, pps_small(), {0, 0, 0, 1}, payload(12)}));
  EXPECT_EQ(hevc.track, 1u);
  EXPECT_EQ(hevc.data, hevc_units);
}

TEST(NextSample, ScriptTagInTheMiddleUpdatesTheRecord) {
  FlvWriter w;
  w.audio(0, kMp3Header, payload(4));
  w.script(on_metadata({{"width", amf_number(320)}, {"height", amf_number(200)}}));
  w.audio(20, kMp3Header, payload(5));
  RecordReader r(w.finish());
  EXPECT_EQ(r.next().size, 4u);
  // One call applies the script tag and goes on to the audio behind it; metadata never comes out
  // as a sample.
  HandRecord::Call c = r.next();
  EXPECT_EQ(c.size, 5u);
  EXPECT_EQ(flv::video_track(r.p()).width, 320u);
  EXPECT_EQ(flv::video_track(r.p()).height, 200u);
}

// A body that is not there yet: FLV_NEED_MORE_DATA, and the same call again
// once the bytes have arrived delivers that very sample.
TEST(NextSample, DataNotYetAvailableIsRetryable) {
  FlvWriter w;
  w.audio(10, kMp3Header, payload(400));
  w.audio(20, kMp3Header, payload(50, 3));
  Bytes stream = w.finish();
  RecordReader r(stream, true, false, 0, true);
  // The body is 401 bytes, one header byte and 400 of payload, and only 100 of them can be read
  // yet.
  r.host.set_available(kFirstUnit + 15 + 100);  // the unit and a part of the body
  // Asking repeatedly checks that each failed try leaves the reader at the start of the tag. If it
  // kept a partial advance, the later call would begin inside the body.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(r.next().result, FLV_NEED_MORE_DATA);
  r.host.set_available(stream.size());
  HandRecord::Call c = r.next();
  ASSERT_EQ(c.result, FLV_OK);
  EXPECT_EQ(c.data, payload(400));
  EXPECT_EQ(c.time_us, 10000u);
  c = r.next();
  ASSERT_EQ(c.result, FLV_OK);
  EXPECT_EQ(c.data, payload(50, 3));
  EXPECT_EQ(r.next().result, FLV_NEED_MORE_DATA);  // a live stream never ends by itself
}

// Regression: the failure used to hand the host the first part (size 100,
// partial) whose rest never came, and the next call began inside its body.
TEST(NextSample, RestAllocationFailureDropsTheSampleWhole) {
  FlvWriter w;
  w.audio(10, kMp3Header, payload(400));
  w.audio(20, kMp3Header, payload(50, 3));
  RecordReader r(w.finish());
  r.host.set_buffer_grant(100);
  r.host.reset_counters();
  r.host.fail_alloc_at(0);
  HandRecord::Call c = r.next();
  EXPECT_EQ(c.result, FLV_ERR_NO_MEMORY);
  EXPECT_EQ(c.size, 0u);
  EXPECT_EQ(c.flags, 0u);
  EXPECT_EQ(r.p()->reader.rest.size, 0u);
  c = r.next();
  EXPECT_EQ(c.result, FLV_OK);
  EXPECT_EQ(c.data, payload(50, 3));
  EXPECT_EQ(c.time_us, 20000u);
}

}  // namespace
