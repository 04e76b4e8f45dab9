// Faults found by the fuzzing and fault-sweep campaign, one test each, named
// after the fault.
#include <gtest/gtest.h>

#include <algorithm>

#include "container/tag_body.h"
#include "container/track_config.h"
#include "parser_record.h"
#include "support/api_driver.h"
#include "support/enhanced_streams.h"
#include "support/flv_writer.h"
#include "support/handmade_streams.h"
#include "support/stream_record.h"
#include "test_host.h"

namespace {

using flvtest::ApiOp;
using flvtest::ApiScript;

// flv_parser_get_stream_info ran the probe again from where it had stopped
// and left the stream there: every sample the probe walked over was lost,
// all of them in a stream with one track.
TEST(FuzzFindings, StreamInfoDoesNotMoveTheReader) {
  for (const flvtest::HandmadeStream& stream : flvtest::handmade_streams()) {
    ApiScript plain;
    plain.steps = {{ApiOp::kNext, 1, 0}, {ApiOp::kDrain, 0, 0}};
    ApiScript with_info;
    with_info.steps = {
        {ApiOp::kInfo, 0, 0}, {ApiOp::kNext, 1, 0}, {ApiOp::kInfo, 0, 0}, {ApiOp::kDrain, 0, 0}};
    const flvtest::ApiRun a = flvtest::run_api_script(stream.bytes, plain);
    const flvtest::ApiRun b = flvtest::run_api_script(stream.bytes, with_info);
    ASSERT_EQ(a.failure, "") << stream.name;
    ASSERT_EQ(b.failure, "") << stream.name;
    EXPECT_EQ(a.samples, b.samples) << stream.name;
  }
}

// A file's open judged its zero seek with the duration of its tail scan,
// which a live stream cannot know: a scan past a damaged size field then
// rejected the video tag as later than the stream's end and the open failed
// (FLV_ERR_READ_FAILED), while the same bytes opened live, once the end was
// reported, and played.
TEST(FuzzFindings, OpenDoesNotDependOnTheTailScanDuration) {
  flvtest::FlvWriter w(0x05);
  w.audio(0, 0x2F, flvtest::Bytes(8, 0x11));
  w.video(0, 1, 2, flvtest::Bytes(19, 0x22));  // its following size field is damaged:
  w.set_prev_tag_size(1);
  w.video(500, 2, 2, flvtest::Bytes(9, 0x33));  // found only by a scan, after the damage
  // Audio to the end, beyond the tail scan's first window: it says 10 ms.
  for (uint32_t i = 0; i < 80; ++i) w.audio(i / 8, 0x2F, flvtest::Bytes(1000, 0x44));
  const flvtest::Bytes stream = w.finish();
  ApiScript play;
  play.steps = {{ApiOp::kFeed, 0, 0}};
  const flvtest::ApiRun file = flvtest::run_api_script(stream, play);
  EXPECT_EQ(file.failure, "");
  EXPECT_EQ(file.create_result, FLV_OK);
  EXPECT_FALSE(file.samples.empty());
  for (uint32_t piece : {1u, 7u, 100u})
    EXPECT_EQ(flvtest::run_api_live_differential(stream, 0, piece), "") << piece << "-byte pieces";
}

// A script value running past its tag body is read on, from the bytes that
// follow (a file has them); a live stream that had not delivered them yet
// failed the tag as damage, and the reader lost its place in the stream.
// Now the tag waits for those bytes, as long as the stream's size is not
// known.
TEST(FuzzFindings, ScriptValuePastTheBodyWaitsForItsBytesLive) {
  flvtest::FlvWriter w(0x05);
  w.audio(0, 0x2F, flvtest::Bytes(20, 0x11));
  w.video(0, 1, 2, flvtest::Bytes(30, 0x22));
  // The name claims 200 bytes, 150 more than the body holds.
  flvtest::Bytes body = {2, 0, 200};
  body.resize(47, 'x');
  body.insert(body.end(), {0, 0, 9});
  w.script(body, 0);
  for (uint32_t i = 1; i < 30; ++i)
    w.audio(i * 26, 0x2F, flvtest::Bytes(20, static_cast<uint8_t>(i)));
  const flvtest::Bytes stream = w.finish();
  for (uint32_t piece : {1u, 7u, 64u})
    EXPECT_EQ(flvtest::run_api_live_differential(stream, 0, piece), "") << piece << "-byte pieces";
}

// The same through the exported functions alone: a video-only stream whose
// probe had walked to the end.
TEST(FuzzFindings, StreamInfoRightAfterCreateKeepsTheFirstSample) {
  auto host = testhost::TestHost::from_memory(flvtest::handmade_stream("vp6_video_only"));
  FLVParserHandle h = nullptr;
  ASSERT_EQ(
      FLVCreateParser2(0, host.stream_ops(), host.mem_ops(), host.buffer_ops(), host.context(), &h),
      FLV_OK);
  ASSERT_EQ(FLVEnableTrack(h, 0, 1), FLV_OK);
  FLVStreamInfo info;
  ASSERT_EQ(flv_parser_get_stream_info(h, &info), FLV_OK);
  uint32_t track = 9, size = 0, flags = 0;
  uint8_t* buffer = nullptr;
  void* context = nullptr;
  uint64_t time_us = 1, reserved = 1;
  EXPECT_EQ(FLVGetFileNextSample(h, &track, &buffer, &context, &size, &time_us, &reserved, &flags),
            FLV_OK);
  EXPECT_EQ(track, 0u);
  EXPECT_EQ(time_us, 0u);
  EXPECT_EQ(flags, FLV_SAMPLE_SYNC);
  EXPECT_GT(size, 0u);
  EXPECT_EQ(FLVDeleteParser(h), FLV_OK);
  EXPECT_EQ(host.live_blocks(), 0u);
}

// A live open that stopped at the probe for want of data was never
// finished: once flv_parser_get_stream_info had let the probe complete,
// delivery started where the probe stopped (the first 200 tags of a
// one-track stream were lost), with no zero seek and no start time.
TEST(FuzzFindings, LiveOpenCompletedByStreamInfoDeliversFromTheFirstTag) {
  flvtest::FlvWriter w(0x01);
  for (uint32_t i = 0; i < 250; ++i)  // more tags than the probe examines
    w.video(1000 + i * 40, i % 25 == 0 ? 1 : 2, 4, flvtest::Bytes(31, static_cast<uint8_t>(i)));
  const flvtest::Bytes stream = w.finish();

  ApiScript file;
  file.steps = {{ApiOp::kDrain, 0, 0}};
  const flvtest::ApiRun a = flvtest::run_api_script(stream, file);
  ASSERT_EQ(a.failure, "");
  ASSERT_EQ(a.samples.size(), 250u);

  ApiScript live;
  live.create_flags = FLV_OPEN_LIVE_BITS;
  live.host_live = true;
  live.live_available = 2;  // 1024 bytes: the probe runs short
  for (int i = 0; i < 20; ++i) {
    live.steps.push_back({ApiOp::kGrow, 0, 4});
    live.steps.push_back({ApiOp::kInfo, 0, 0});
  }
  live.steps.push_back({ApiOp::kGrow, 0, 255});
  live.steps.push_back({ApiOp::kDrain, 0, 0});
  const flvtest::ApiRun b = flvtest::run_api_script(stream, live);
  ASSERT_EQ(b.failure, "");
  EXPECT_EQ(b.create_result, FLV_NEED_MORE_DATA);
  EXPECT_EQ(b.samples, a.samples);  // all 250, the first at time 0
}

// On a live stream whose open had completed, every further stream
// information call walked the probe one tag on and the reader with it.
TEST(FuzzFindings, StreamInfoOnALiveStreamDoesNotMoveTheReader) {
  const flvtest::Bytes stream = flvtest::handmade_stream("aac_avc_indexed");
  ApiScript file;
  file.steps = {{ApiOp::kDrain, 0, 0}};
  ApiScript live;
  live.create_flags = FLV_OPEN_LIVE_BITS;
  live.host_live = true;
  live.live_available = 255;  // every byte has arrived
  live.steps = {{ApiOp::kNext, 0, 0}, {ApiOp::kInfo, 0, 0}, {ApiOp::kInfo, 0, 0},
                {ApiOp::kNext, 1, 0}, {ApiOp::kInfo, 0, 0}, {ApiOp::kDrain, 0, 0}};
  const flvtest::ApiRun a = flvtest::run_api_script(stream, file);
  const flvtest::ApiRun b = flvtest::run_api_script(stream, live);
  ASSERT_EQ(a.failure, "");
  ASSERT_EQ(b.failure, "");
  EXPECT_EQ(b.samples, a.samples);
}

// A probe run again by flv_parser_get_stream_info took a later configuration
// record for a track and freed the block FLVGetDecoderSpecificInfo had
// handed out, which the host still held (heap use after free). A replaced
// block now stays until delete.
TEST(FuzzFindings, ReplacedDecoderInfoStaysValidUntilDelete) {
  const flvtest::Bytes first = flvtest::hvcc_160x120();
  flvtest::Bytes later = first;
  later.back() ^= 0x10;  // another PPS
  flvtest::StreamRecord f(flvtest::Bytes(64, 0), FLV_OPEN_NAL_LENGTH);
  FLVParser* p = f.p();
  FLVTrack& t = flv::video_track(p);
  // Enhanced SequenceStart bodies: key frame, packet type 0, "hvc1", record.
  const auto configuration = [](const flvtest::Bytes& record) {
    return flvtest::concat({{0x90, 'h', 'v', 'c', '1'}, record});
  };
  const flvtest::Bytes body_a = configuration(first), body_b = configuration(later);
  flv::TagBodyHeader a{}, b{};
  ASSERT_EQ(flv::read_body_header_in_memory(flv::MediaKind::kVideo, body_a.data(),
                                            static_cast<uint32_t>(body_a.size()), &a),
            flv::BodyStep::kTrack);
  ASSERT_EQ(flv::read_body_header_in_memory(flv::MediaKind::kVideo, body_b.data(),
                                            static_cast<uint32_t>(body_b.size()), &b),
            flv::BodyStep::kTrack);
  ASSERT_EQ(flv::take_video_config(p, &t, a, body_a.data() + a.payload_offset, a.payload_size),
            FLV_OK);
  const uint8_t* held = t.dsi;
  ASSERT_EQ(flvtest::Bytes(held, held + t.dsi_size), first);
  t.needs_frame_info = 1;  // as while the probe waits for a track's first usable record
  ASSERT_EQ(flv::take_video_frame_info(p, &t, b, body_b.data() + b.payload_offset, b.payload_size),
            FLV_OK);
  EXPECT_EQ(flvtest::Bytes(t.dsi, t.dsi + t.dsi_size), later);
  EXPECT_EQ(flvtest::Bytes(held, held + first.size()), first) << "the handed-out block was freed";
}

// A stream whose last unit lacks some bytes of its final size field: the
// file's probe ends there and the open succeeds, while a live stream whose
// host had reported its size waited for bytes that would never come, and
// never opened.
TEST(FuzzFindings, LiveStreamWhoseEndIsReportedOpensWithoutTheLastSizeField) {
  const flvtest::Bytes metadata = flvtest::on_metadata({{"duration", flvtest::amf_number(10)}});
  flvtest::FlvWriter script_only(0x01);
  script_only.script(metadata);
  flvtest::FlvWriter with_audio(0x04);
  with_audio.audio(0, 0x2F, flvtest::Bytes(30, 0x11));
  with_audio.script(metadata);
  for (const flvtest::Bytes& whole : {script_only.finish(), with_audio.finish()}) {
    for (size_t cut = 1; cut <= 3; ++cut) {
      const flvtest::Bytes stream(whole.begin(), whole.end() - static_cast<ptrdiff_t>(cut));
      for (uint32_t piece : {1u, 16u})
        EXPECT_EQ(flvtest::run_api_live_differential(stream, 0, piece), "")
            << cut << " bytes cut, " << piece << "-byte pieces";
    }
  }
}

// A live open whose probe had ended but whose zero seek still waited for
// bytes walked the probe on at the next stream-information call, past the
// multitrack window where a file's probe stops: a track that starts after
// the window became a track live and not in the file, and the live stream
// delivered its samples (and numbered the tracks otherwise).
TEST(FuzzFindings, LiveOpenDoesNotWalkPastTheMultitrackWindow) {
  using flvtest::AudioPacket;
  using flvtest::Multitrack;
  using flvtest::TrackPart;
  flvtest::FlvWriter w(0x05);
  const flvtest::Bytes head = flvtest::opus_head(2);
  w.audio_body(0, flvtest::ex_audio_multitrack(Multitrack::ManyTracks, AudioPacket::SequenceStart,
                                               flvtest::kFourCcOpus, {{0, 0, head}, {1, 0, head}}));
  w.avc_header(1200, flvtest::avc_config({flvtest::sps_1280x720()}, {flvtest::pps_small()}, 4));
  // A third track, after the window: a file's probe has stopped before it.
  w.audio_body(1300,
               flvtest::ex_audio_multitrack(Multitrack::ManyTracks, AudioPacket::SequenceStart,
                                            flvtest::kFourCcOpus, {{2, 0, head}}));
  for (uint32_t i = 0; i < 6; ++i) {
    const uint32_t ts = 1300 + i * 20;
    const auto frame = [i](uint8_t id) {
      return TrackPart{id, 0, flvtest::Bytes(12, static_cast<uint8_t>(i * 3 + id))};
    };
    w.audio_body(
        ts, flvtest::ex_audio_multitrack(Multitrack::ManyTracks, AudioPacket::CodedFrames,
                                         flvtest::kFourCcOpus, {frame(0), frame(1), frame(2)}));
    w.avc_frame(ts, i == 0, flvtest::nal_payload({{0x65, static_cast<uint8_t>(i), 0x11}}));
  }
  const flvtest::Bytes stream = w.finish();
  for (uint32_t piece : {1u, 7u, 16u})
    EXPECT_EQ(flvtest::run_api_live_differential(stream, 0, piece), "") << piece << "-byte pieces";
}

// A live open whose probe had ended and whose zero seek then waited for
// bytes took the size the host reports at its end only in the probe, which
// no longer runs then: once every byte had arrived and the host reported
// the end, the zero seek still waited, and the stream never opened where
// the same bytes open as a file.
TEST(FuzzFindings, LiveOpenFinishedAfterTheProbeTakesTheReportedEnd) {
  flvtest::FlvWriter w(0x05);
  w.audio(0, 0x3F, flvtest::Bytes(20, 0x11));
  // A unit with a stream id: the zero seek scans past it for the video tag
  // and meets in its body a tag header whose size runs past the end, which
  // only the end rules out.
  flvtest::Bytes body(20, 0x3F);
  const flvtest::Bytes candidate = {0x08, 0x00, 0x10, 0x00, 0, 0, 0, 0, 0, 0, 0, 0x3F};
  std::copy(candidate.begin(), candidate.end(), body.begin() + 4);
  w.tag(8, 20, body, 5);
  w.video(40, 2, 7, flvtest::Bytes{1, 0, 0, 0, 0x41, 0x9A, 0x22});
  w.audio(60, 0x3F, flvtest::Bytes(40, 0x33));
  const flvtest::Bytes whole = w.bytes();
  for (size_t cut : {1u, 20u, 44u}) {  // into the last body, into its header
    const flvtest::Bytes stream(whole.begin(), whole.end() - static_cast<ptrdiff_t>(cut));
    for (uint32_t piece : {1u, 16u})
      EXPECT_EQ(flvtest::run_api_live_differential(stream, FLV_OPEN_NAL_LENGTH, piece), "")
          << cut << " bytes cut, " << piece << "-byte pieces";
  }
}

// The zero seek confirms each unit it walks by the size field after the
// unit's body. On a live stream that field may not have arrived yet when
// the open finishes: the unit was then taken as no unit at all, and the scan
// that replaced it passed over the real video tag (later than the metadata's
// duration) and took a tag header inside its body for the first video tag.
// Its time became the start time, and every sample came out later than the
// same bytes deliver as a file. Now the zero seek waits for that field while
// the stream's end is not known.
TEST(FuzzFindings, LiveZeroSeekWaitsForTheFieldThatConfirmsAUnit) {
  flvtest::FlvWriter w(0x05);
  w.script(flvtest::on_metadata({{"duration", flvtest::amf_number(0.5)}}));
  w.audio(1000, 0x2F, flvtest::Bytes(20, 0x11));
  // In the video tag's body, a unit whose own size field confirms it: the
  // scan's find when the real tag cannot be confirmed.
  flvtest::Bytes body(40, 0x22);
  const flvtest::Bytes inner = {0,    0, 0, 0, 0x09, 0x00, 0x00, 0x02, 0x00, 0x00, 0x64,
                                0x00, 0, 0, 0, 0x12, 0x34, 0,    0,    0,    0x0D};
  std::copy(inner.begin(), inner.end(), body.begin() + 4);
  w.video(2000, 1, 2, body);
  for (uint32_t i = 0; i < 4; ++i) w.audio(1000 + 26 * i, 0x2F, flvtest::Bytes(20, 0x33));
  const flvtest::Bytes stream = w.finish();
  ApiScript play;
  play.steps = {{ApiOp::kFeed, 0, 0}};
  const flvtest::ApiRun file = flvtest::run_api_script(stream, play);
  ASSERT_EQ(file.failure, "");
  ASSERT_EQ(file.create_result, FLV_OK);
  ASSERT_FALSE(file.samples.empty());
  for (uint32_t piece : {1u, 7u, 16u})
    EXPECT_EQ(flvtest::run_api_live_differential(stream, 0, piece), "") << piece << "-byte pieces";
}

// The zero seek's scan rejects a candidate whose claimed size, counted from
// the end of the scan's first window, runs past the end of the stream. A
// live stream whose end was not known yet passed that test: the last video
// tag, which the file rejects and whose absence fails the file's open, was
// taken live and the live stream opened. Now the test waits for the bytes
// (or the reported end) that decide it.
TEST(FuzzFindings, LiveZeroSeekScanJudgesSizesAgainstTheEnd) {
  flvtest::FlvWriter w(0x05);
  w.audio(0, 0x2F, flvtest::Bytes(20, 0x11));
  // A video tag with a stream id, which the zero seek scans past: in its
  // body an audio unit whose size leads one byte into the next unit.
  flvtest::Bytes body(40, 0x33);
  body[0] = 0x22;
  const flvtest::Bytes inner = {0, 0, 0, 0, 0x08, 0x00, 0x00, 0x16, 0, 0, 0, 0, 0, 0, 0};
  std::copy(inner.begin(), inner.end(), body.begin() + 4);
  w.tag(9, 0, body, 5);
  w.video(40, 2, 2, flvtest::Bytes(7, 0x44));
  flvtest::Bytes stream = w.finish();
  stream.insert(stream.end(), 6, 0x55);
  for (uint32_t piece : {1u, 7u, 16u})
    EXPECT_EQ(flvtest::run_api_live_differential(stream, 0, piece), "") << piece << "-byte pieces";
  // Once every byte is there and the end reported, the open fails as the
  // file's does, instead of waiting for bytes that never come.
  ApiScript file;
  file.steps = {{ApiOp::kInfo, 0, 0}};
  const flvtest::ApiRun a = flvtest::run_api_script(stream, file);
  ApiScript live = file;
  live.create_flags = FLV_OPEN_LIVE_BITS;
  live.host_live = true;
  live.host_live_size_at_end = true;
  live.live_initial_bytes = static_cast<uint32_t>(stream.size());
  const flvtest::ApiRun b = flvtest::run_api_script(stream, live);
  ASSERT_EQ(a.failure, "");
  ASSERT_EQ(b.failure, "");
  EXPECT_NE(a.create_result, FLV_OK);
  EXPECT_EQ(b.create_result, a.create_result);
}

}  // namespace
