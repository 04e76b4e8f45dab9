// Create and delete: the header checks, the arguments, the flags, and that a
// record handed back after any failure is released whole by delete.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flv_parser.h"
#include "parser_record.h"
#include "support/flv_writer.h"
#include "test_host.h"

namespace {

using flvtest::Bytes;
using testhost::TestHost;

// A nine-byte header (signature, version 1, flags, DataOffset) and the
// PreviousTagSize of 0 in front of the first tag.
Bytes file_header(uint8_t flags, uint32_t data_offset = 9) {
  Bytes b = {'F', 'L', 'V', 0x01, flags};
  flvtest::put_u32(b, data_offset);
  flvtest::put_u32(b, 0);
  return b;
}

int32_t create(TestHost& host, FLVParserHandle* handle, uint32_t flags = 0) {
  return FLVCreateParser2(flags, host.stream_ops(), host.mem_ops(), host.buffer_ops(),
                          host.context(), handle);
}

// Deletes the record and checks that nothing the open took is left.
void delete_and_expect_released(TestHost& host, FLVParserHandle handle) {
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(FLVDeleteParser(handle), FLV_OK);
  EXPECT_EQ(host.live_blocks(), 0u) << ::testing::PrintToString(host.leaked_blocks());
  EXPECT_EQ(host.bad_frees(), 0u);
  EXPECT_FALSE(host.is_open());
}

TEST(OpenClose, StreamShorterThanTheHeaderFailsToRead) {
  for (size_t length : {0, 5, 8}) {
    SCOPED_TRACE(length);
    Bytes stream = file_header(0x05);
    stream.resize(length);
    auto host = TestHost::from_memory(stream);
    FLVParserHandle handle = nullptr;
    EXPECT_EQ(create(host, &handle), FLV_ERR_READ_FAILED);
    EXPECT_EQ(host.counters().reads, 1u);  // the header is one block read
    delete_and_expect_released(host, handle);
    EXPECT_EQ(host.counters().closes, 1u);
  }
}

TEST(OpenClose, WrongSignatureInAnyByteIsCorrupt) {
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    Bytes stream = file_header(0x05);
    stream[i] ^= 0x20;  // "fLV", "FlV", "FLv"
    auto host = TestHost::from_memory(stream);
    FLVParserHandle handle = nullptr;
    EXPECT_EQ(create(host, &handle), FLV_ERR_CORRUPT_STREAM);
    EXPECT_EQ(host.counters().bytes_read, 9u);  // the whole header was read first
    EXPECT_EQ(host.counters().mallocs, 1u);     // no index yet
    delete_and_expect_released(host, handle);
  }
}

// The open is stopped right after the header (the index cannot be allocated)
// so the header's fields can be seen on the record handed back.
TEST(OpenClose, HeaderFlagsAndDataOffset) {
  struct Case {
    uint8_t flags;
    uint32_t has_audio, has_video;
  } cases[] = {
      {0x00, 1, 1},  // announces nothing: read as both
      {0x05, 1, 1}, {0x01, 0, 1},
      {0x04, 1, 0}, {0xFA, 0, 0},  // every other bit, neither of the two
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.flags));
    auto host = TestHost::from_memory(file_header(c.flags, 0x01020304));
    FLVParserHandle handle = nullptr;
    EXPECT_EQ(create(host, &handle), FLV_OK);  // the header alone: a stream without tags
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->header_has_audio, c.has_audio);
    EXPECT_EQ(handle->header_has_video, c.has_video);
    EXPECT_EQ(handle->probe_pos, 0x01020304u);
    EXPECT_EQ(handle->first_tag_pos, 0x01020304u);
    EXPECT_EQ(handle->keyframe_pos, 0x01020304u);
    EXPECT_EQ(flv::audio_track(handle).present + flv::video_track(handle).present,
              0u);  // tracks come from the probe only
    delete_and_expect_released(host, handle);
  }
}

TEST(OpenClose, NullArgumentsAreRefusedWithNothingWritten) {
  auto host = TestHost::from_memory(file_header(0x05));
  const FLVStreamOps* s = host.stream_ops();
  const FLVMemoryOps* m = host.mem_ops();
  const FLVBufferOps* b = host.buffer_ops();
  void* ctx = host.context();
  auto* const sentinel = reinterpret_cast<FLVParserHandle>(0x1234);
  struct Case {
    const char* what;
    const FLVStreamOps* s;
    const FLVMemoryOps* m;
    const FLVBufferOps* b;
    void* ctx;
    bool handle;
  } cases[] = {
      {"stream table", nullptr, m, b, ctx, true}, {"memory table", s, nullptr, b, ctx, true},
      {"buffer table", s, m, nullptr, ctx, true}, {"context", s, m, b, nullptr, true},
      {"handle out", s, m, b, ctx, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (int entry = 0; entry < 2; ++entry) {  // FLVCreateParser2, FLVCreateParser
      FLVParserHandle handle = sentinel;
      FLVParserHandle* out = c.handle ? &handle : nullptr;
      const int32_t r = entry == 0 ? FLVCreateParser2(0, c.s, c.m, c.b, c.ctx, out)
                                   : FLVCreateParser(1, c.s, c.m, c.b, c.ctx, out);
      EXPECT_EQ(r, FLV_ERR_BAD_PARAMETER);
      EXPECT_EQ(handle, sentinel);
    }
  }
  const auto& n = host.counters();
  EXPECT_EQ(n.mallocs + n.opens + n.reads, 0u);  // the host was never called
  EXPECT_EQ(FLVDeleteParser(nullptr), FLV_ERR_BAD_PARAMETER);
}

// Regression: a record handed back after the host open failed had no memory
// table, so delete could not release it.
TEST(OpenClose, FailedHostOpenStillLetsDeleteReleaseTheRecord) {
  auto host = TestHost::from_memory(file_header(0x05));
  host.fail_open(true);
  FLVParserHandle handle = nullptr;
  EXPECT_EQ(create(host, &handle), FLV_ERR_OPEN_FAILED);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->file, nullptr);
  EXPECT_EQ(host.live_blocks(), 1u);  // the record
  delete_and_expect_released(host, handle);
  EXPECT_EQ(host.counters().closes, 0u);  // no stream was opened, none is closed
}

TEST(OpenClose, RecordAllocationFailureHandsBackNull) {
  auto host = TestHost::from_memory(file_header(0x05));
  host.fail_alloc_at(0);
  auto* const sentinel = reinterpret_cast<FLVParserHandle>(0x1234);
  FLVParserHandle handle = sentinel;
  EXPECT_EQ(create(host, &handle), FLV_ERR_NO_MEMORY);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(host.counters().opens, 0u);
  EXPECT_EQ(host.live_blocks(), 0u);
}

// Every allocation the open makes, failing in turn, gives -7 and leaves a
// record (after the first) that delete releases whole.
TEST(OpenClose, EachAllocationFailingInTurn) {
  flvtest::FlvWriter w(0x05);
  w.script(flvtest::on_metadata({{"keyframes", flvtest::keyframes_object({13, 200}, {0, 1})}}));
  w.aac_header(0, flvtest::aac_config(2, 4, 2));
  w.avc_header(0, flvtest::avc_config({flvtest::sps_1280x720()}, {flvtest::pps_small()}));
  w.avc_frame(0, true, flvtest::nal_payload({{0x65, 0x88, 0x84}}));
  const Bytes stream = w.finish();

  // NAL-length mode: the probe copies both configurations as well.
  uint64_t allocations = 0;
  {
    auto host = TestHost::from_memory(stream);
    FLVParserHandle handle = nullptr;
    create(host, &handle, FLV_OPEN_NAL_LENGTH);
    allocations = host.counters().mallocs + host.counters().reallocs;
    delete_and_expect_released(host, handle);
  }
  ASSERT_GE(allocations, 4u);  // record, index, AudioSpecificConfig, AVC record
  for (uint64_t n = 0; n < allocations; ++n) {
    SCOPED_TRACE(n);
    auto host = TestHost::from_memory(stream);
    host.fail_alloc_at(static_cast<int64_t>(n));
    FLVParserHandle handle = nullptr;
    EXPECT_EQ(create(host, &handle, FLV_OPEN_NAL_LENGTH), FLV_ERR_NO_MEMORY);
    if (n == 0) {
      EXPECT_EQ(handle, nullptr);
      continue;
    }
    delete_and_expect_released(host, handle);
  }
}

TEST(OpenClose, CreateFlags) {
  struct Case {
    bool create2;
    uint32_t argument;
    uint32_t open_flags, is_live;
  } cases[] = {
      {false, 0, 0, 0}, {false, 1, 3, 1}, {false, 0x80000000u, 3, 1},  // any nonzero: live
      {true, 1, 1, 0},  {true, 2, 2, 0},  // one low bit alone does nothing
      {true, 3, 3, 1},  {true, 7, 7, 1},  // live, in NAL-length mode
      {true, 4, 4, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << (c.create2 ? "FLVCreateParser2 " : "FLVCreateParser ") << c.argument);
    auto host = TestHost::from_memory(file_header(0x05));
    FLVParserHandle handle = nullptr;
    const int32_t r = c.create2 ? create(host, &handle, c.argument)
                                : FLVCreateParser(c.argument, host.stream_ops(), host.mem_ops(),
                                                  host.buffer_ops(), host.context(), &handle);
    EXPECT_EQ(r, FLV_OK);  // the header alone: a stream without tags
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->open_flags, c.open_flags);
    EXPECT_EQ(handle->is_live, c.is_live);
    delete_and_expect_released(host, handle);
  }
}

// The open leaves the copies and initial values the rest of the parser
// starts from, whatever happens after the probe.
TEST(OpenClose, RecordAfterTheHeaderAndTheIndex) {
  for (bool live : {false, true}) {
    SCOPED_TRACE(live);
    flvtest::FlvWriter w(0x05);
    w.aac_header(0, flvtest::aac_config(2, 4, 2));
    auto host = TestHost::from_memory(w.finish());
    host.set_live(live);
    host.set_available(1u << 20);
    FLVParserHandle handle = nullptr;
    create(host, &handle);
    ASSERT_NE(handle, nullptr);
    FLVParser* p = handle;
    EXPECT_EQ(p->app_context, host.context());
    EXPECT_EQ(p->stream_ops.read, host.stream_ops()->read);
    EXPECT_EQ(p->mem_ops.free, host.mem_ops()->free);
    EXPECT_EQ(p->buffer_ops.request_buffer, host.buffer_ops()->request_buffer);
    EXPECT_NE(p->file, nullptr);
    EXPECT_EQ(p->index, nullptr);  // no metadata, no index block
    EXPECT_EQ(p->index_capacity, 0u);
    EXPECT_EQ(p->sync_seek_armed, 1u);
    EXPECT_EQ(p->is_live, live ? 1u : 0u);  // size 0 makes it live
    EXPECT_EQ(p->file_size, live ? flv::kUnknownFileSize : host.length());
    delete_and_expect_released(host, handle);
    EXPECT_EQ(host.counters().closes, 1u);
  }
}

// ---- Opens that succeed ----

// A body of n bytes after the sound header byte, MP3 44 kHz stereo (0x2F).
Bytes mp3_frame(size_t n) { return Bytes(n, 0x11); }

// Audio-only MP3 stream: 100 small tags from first_ts every 40 ms, then one
// tag of 2500 bytes at last_ts, so the stream's tail holds one tag alone.
Bytes audio_only(uint32_t first_ts, uint32_t last_ts, const Bytes& metadata = {},
                 uint32_t lead_ts = 0) {
  flvtest::FlvWriter w(0x04);
  if (!metadata.empty()) w.script(metadata);
  if (lead_ts != 0) w.audio(lead_ts, 0x2F, mp3_frame(100));  // a first tag out of order
  for (uint32_t i = 0; i < 100; ++i) w.audio(first_ts + 40 * i, 0x2F, mp3_frame(100));
  w.audio(last_ts, 0x2F, mp3_frame(2500));
  return w.finish();
}

// Video-only Sorenson H.263 stream, every tag a keyframe.
Bytes video_only(uint32_t first_ts, uint32_t last_ts) {
  flvtest::FlvWriter w(0x01);
  for (uint32_t i = 0; i < 100; ++i) w.video(first_ts + 40 * i, 1, 2, Bytes(100, 0));
  w.video(last_ts, 1, 2, Bytes(2500, 0));
  return w.finish();
}

// Audio and video interleaved from first_ts every 40 ms, then one video tag
// of 2500 bytes at first_ts + 2000. The probe stops at the first pair, so a
// live stream opens without reaching its end.
Bytes audio_video(uint32_t first_ts) {
  flvtest::FlvWriter w(0x05);
  for (uint32_t i = 0; i < 50; ++i) {
    w.audio(first_ts + 40 * i, 0x2F, mp3_frame(100));
    w.video(first_ts + 40 * i, i == 0 ? 1 : 2, 2, Bytes(100, 0));
  }
  w.video(first_ts + 2000, 2, 2, Bytes(2500, 0));
  return w.finish();
}

struct Opened {
  TestHost host;
  FLVParserHandle handle = nullptr;
  int32_t result = FLV_ERR_UNDEFINED;
};

Opened open_stream(const Bytes& stream, bool live = false, uint32_t flags = 0) {
  Opened o{TestHost::from_memory(stream)};
  if (live) {
    o.host.set_live(true);
    o.host.set_available(stream.size());
  }
  o.result = create(o.host, &o.handle, flags);
  return o;
}

// The duration after the open is relative to the final start time, wherever
// it came from.
TEST(OpenClose, DurationIsRelativeToTheFinalStartTime) {
  const Bytes meta_duration = flvtest::on_metadata({{"duration", flvtest::amf_number(10.0)}});
  const Bytes meta_short = flvtest::on_metadata({{"duration", flvtest::amf_number(0.5)}});
  const Bytes meta_nearly = flvtest::on_metadata({{"duration", flvtest::amf_number(8.5)}});
  struct Case {
    const char* what;
    Bytes stream;
    bool live;
    uint32_t start_ms, duration_ms;
  } cases[] = {
      // Regression: the tail scan measures from the probe's start time (0 for
      // audio only) while the zero seek moves the start to the first audio
      // tag; the duration was 1000 ms too long.
      {"tail scan, audio only", audio_only(1000, 9000), false, 1000, 8000},
      {"tail scan, audio starting at 0", audio_only(0, 9000), false, 0, 9000},
      // The stream's last time lies before its first: not a wrap, a restart.
      // Delivery continues from the first tag (5000 ms) with the tags from
      // 100 ms, then from their last (4060 ms) with the final one at 2000
      // ms: the duration is that timeline's extent, 3960 ms (it was 0).
      {"tail scan ending before the start", audio_only(100, 2000, {}, 5000), false, 5000, 3960},
      {"tail scan, video only", video_only(500, 9000), false, 500, 8500},
      {"metadata duration less the start", audio_only(1000, 9000, meta_duration), false, 1000,
       9000},
      // A metadata duration short of the stream's last tag by more than a
      // second is stale: the stream's extent replaces it (it used to be kept,
      // and seeks beyond it ended the stream). Within the second it stays.
      {"stale metadata duration gives way to the stream's extent",
       audio_only(1000, 9000, meta_short), false, 1000, 8000},
      {"metadata duration a little short of the last tag is kept",
       audio_only(1000, 9000, meta_nearly), false, 1000, 7500},
      {"tail scan, audio and video", audio_video(1000), false, 1000, 2000},
      // Live delivery starts at the first tag, as in a file.
      {"live: no tail scan", audio_video(1000), true, 1000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Opened o = open_stream(c.stream, c.live);
    ASSERT_EQ(o.result, FLV_OK);
    EXPECT_EQ(o.handle->start_time_ms, c.start_ms);
    EXPECT_EQ(o.handle->duration_ms, c.duration_ms);
    uint64_t duration_us = 0;
    EXPECT_EQ(FLVGetDuration(o.handle, &duration_us), FLV_OK);
    EXPECT_EQ(duration_us, uint64_t{c.duration_ms} * 1000);
    delete_and_expect_released(o.host, o.handle);
  }
}

// A video stream whose metadata carries a keyframe index with the given
// times (seconds) for its first three tags, and no duration.
Bytes indexed_video(const std::vector<double>& times) {
  auto build = [&](const std::vector<double>& positions) {
    flvtest::FlvWriter w(0x01);
    std::vector<flvtest::AmfProperty> props = {
        {"keyframes", flvtest::keyframes_object(positions, times)}};
    w.script(flvtest::on_metadata(props));
    std::vector<double> found;
    for (uint32_t i = 0; i < 30; ++i) {
      // The metadata points at the tag, 4 bytes after its unit position.
      const uint64_t unit = w.video(500 + 1000 * i, i % 10 == 0 ? 1 : 2, 2, Bytes(100, 0));
      if (i % 10 == 0) found.push_back(static_cast<double>(unit + 4));
    }
    return std::make_pair(w.finish(), found);
  };
  // The metadata's size does not depend on the positions' values.
  auto first = build(std::vector<double>(times.size(), 0.0));
  return build(first.second).first;
}

// An index without a duration: its last keyframe falls short of the stream,
// whose last tag (29500 ms) gives the duration, whatever the index's times.
TEST(OpenClose, DurationFromTheIndex) {
  for (const std::vector<double>& times : {std::vector<double>{0.5, 10.5, 20.5}, {0, 0, 0}}) {
    Opened o = open_stream(indexed_video(times));
    ASSERT_EQ(o.result, FLV_OK);
    EXPECT_EQ(o.handle->index_count, 3u);
    EXPECT_EQ(o.handle->start_time_ms, 500u);
    EXPECT_EQ(o.handle->duration_ms, 29000u);  // the last tag's time less the start
    delete_and_expect_released(o.host, o.handle);
  }
}

// The index's block holds what the metadata's arrays bring: nothing without
// an index, the entries with one, and an array that holds more numbers than
// its count announced grows it through the host's realloc.
TEST(OpenClose, TheIndexTakesWhatItsEntriesNeed) {
  {
    Opened o = open_stream(audio_video(1000));
    ASSERT_EQ(o.result, FLV_OK);
    EXPECT_EQ(o.handle->index, nullptr);
    EXPECT_EQ(o.handle->index_capacity, 0u);
    EXPECT_LT(o.host.peak_bytes(), 65536u * sizeof(FLVIndexEntry));
    delete_and_expect_released(o.host, o.handle);
  }
  {
    Opened o = open_stream(indexed_video({0.5, 10.5, 20.5}));
    ASSERT_EQ(o.result, FLV_OK);
    EXPECT_EQ(o.handle->index_count, 3u);
    EXPECT_EQ(o.handle->index_capacity, 3u);
    EXPECT_EQ(o.host.counters().reallocs, 0u);
    delete_and_expect_released(o.host, o.handle);
  }
  // "times" announces one entry more than "filepositions": the block grows
  // to it, and the index keeps the entries both arrays filled.
  auto build = [](const std::vector<double>& positions) {
    flvtest::FlvWriter w(0x01);
    w.script(flvtest::on_metadata(
        {{"keyframes", flvtest::keyframes_object(positions, {0.5, 10.5, 20.5, 25.5})}}));
    std::vector<double> found;
    for (uint32_t i = 0; i < 30; ++i) {
      const uint64_t unit = w.video(500 + 1000 * i, i % 10 == 0 ? 1 : 2, 2, Bytes(100, 0));
      if (i % 10 == 0) found.push_back(static_cast<double>(unit + 4));
    }
    return std::make_pair(w.finish(), found);
  };
  Opened o = open_stream(build(build({0, 0, 0}).second).first);
  ASSERT_EQ(o.result, FLV_OK);
  EXPECT_EQ(o.handle->index_count, 3u);
  EXPECT_EQ(o.handle->index_capacity, 4u);
  EXPECT_EQ(o.host.counters().reallocs, 1u);
  EXPECT_EQ(o.handle->index[2].time_ms, 20500u);
  delete_and_expect_released(o.host, o.handle);
}

TEST(OpenClose, SizeZeroMakesTheStreamLive) {
  Opened o = open_stream(audio_video(0), /*live=*/true);
  ASSERT_EQ(o.result, FLV_OK);
  EXPECT_EQ(o.handle->is_live, 1u);
  EXPECT_EQ(o.handle->file_size, flv::kUnknownFileSize);
  EXPECT_EQ(o.handle->duration_ms, 0u);
  uint32_t seekable = 1;
  EXPECT_EQ(FLVIsSeekable(o.handle, &seekable), FLV_OK);
  EXPECT_EQ(seekable, 0u);
  delete_and_expect_released(o.host, o.handle);
}

TEST(OpenClose, LargerDataOffsetSkipsThePadding) {
  flvtest::FlvWriter w(0x04, 29);  // 20 bytes of padding after the header
  w.audio(0, 0x2F, mp3_frame(10));
  w.audio(40, 0x2F, mp3_frame(10));
  Opened o = open_stream(w.finish());
  ASSERT_EQ(o.result, FLV_OK);
  EXPECT_EQ(flv::audio_track(o.handle).present, 1u);
  EXPECT_EQ(o.handle->first_tag_pos, 29u);
  delete_and_expect_released(o.host, o.handle);
}

// After a successful open the first call delivers the first sample; delete
// then returns everything, the configuration copies of NAL-length mode too.
TEST(OpenClose, OpenedStreamIsReadyAndDeleteReleasesEverything) {
  flvtest::FlvWriter w(0x05);
  w.aac_header(0, flvtest::aac_config(2, 4, 2));
  w.avc_header(0, flvtest::avc_config({flvtest::sps_1280x720()}, {flvtest::pps_small()}));
  w.aac_frame(0, Bytes(20, 0x21));
  w.avc_frame(0, true, flvtest::nal_payload({{0x65, 0x88, 0x84}}));
  for (uint32_t flags : {0u, FLV_OPEN_NAL_LENGTH}) {
    SCOPED_TRACE(flags);
    Opened o = open_stream(w.finish(), false, flags);
    ASSERT_EQ(o.result, FLV_OK);
    EXPECT_EQ(o.handle->file, o.host.context());
    uint32_t tracks = 0;
    EXPECT_EQ(FLVGetNumTracks(o.handle, &tracks), FLV_OK);
    EXPECT_EQ(tracks, 2u);
    EXPECT_NE(flv::audio_track(o.handle).dsi, nullptr);
    EXPECT_EQ(flv::video_track(o.handle).dsi != nullptr, flags == FLV_OPEN_NAL_LENGTH);
    ASSERT_EQ(FLVEnableTrack(o.handle, 0, 1), FLV_OK);
    uint32_t track = 9, size = 0, sample_flags = 0;
    uint8_t* buffer = nullptr;
    void* buffer_context = nullptr;
    uint64_t time_us = 1, reserved = 1;
    EXPECT_EQ(FLVGetFileNextSample(o.handle, &track, &buffer, &buffer_context, &size, &time_us,
                                   &reserved, &sample_flags),
              FLV_OK);
    EXPECT_EQ(track, 0u);
    EXPECT_EQ(size, 20u);
    EXPECT_EQ(time_us, 0u);
    delete_and_expect_released(o.host, o.handle);
  }
}

// A probe that fails after storing a configuration copy leaves a record
// whose delete still returns the index and the copy.
TEST(OpenClose, DeleteAfterAFailedProbeReleasesTheIndexAndTheCopies) {
  flvtest::FlvWriter w(0x05);
  w.script(flvtest::on_metadata({{"keyframes", flvtest::keyframes_object({13, 200}, {0, 1})}}));
  w.aac_header(0, flvtest::aac_config(2, 4, 2));
  // A script tag whose body does not start with a string name.
  w.script(flvtest::amf_object({{"duration", flvtest::amf_number(1)}}));
  const Bytes stream = w.finish();
  auto host = TestHost::from_memory(stream);
  FLVParserHandle handle = nullptr;
  const int32_t r = create(host, &handle);
  EXPECT_NE(r, FLV_OK);
  ASSERT_NE(handle, nullptr);
  EXPECT_NE(flv::audio_track(handle).dsi, nullptr);
  EXPECT_NE(handle->index, nullptr);
  delete_and_expect_released(host, handle);
}

}  // namespace
