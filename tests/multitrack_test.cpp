// Multitrack streams made by hand: the bounds and the faults of each layout.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "flv_parser.h"
#include "support/enhanced_streams.h"
#include "support/flv_writer.h"
#include "support/sample_reader.h"
#include "test_host.h"

namespace flvtest {
namespace {

// A parser over the stream, every track enabled.
struct Opened {
  explicit Opened(const Bytes& bytes) : host(testhost::TestHost::from_memory(bytes)) {
    result = FLVCreateParser2(FLV_OPEN_NAL_LENGTH, host.stream_ops(), host.mem_ops(),
                              host.buffer_ops(), host.context(), &h);
  }
  ~Opened() {
    if (h != nullptr) FLVDeleteParser(h);
  }
  uint32_t tracks() {
    uint32_t n = 0;
    FLVGetNumTracks(h, &n);
    return n;
  }
  testhost::TestHost host;
  FLVParserHandle h = nullptr;
  int32_t result = FLV_ERR_UNDEFINED;
};

Bytes aac_frame(uint8_t seed) { return Bytes{0x21, seed, seed, seed}; }

// More tracks of a kind than the parser keeps: the first sixteen met are
// tracks, the others are passed over, and nothing of the kept ones is lost.
TEST(Multitrack, TracksBeyondTheBoundArePassedOver) {
  FlvWriter w(0x04);
  std::vector<TrackPart> configs;
  std::vector<TrackPart> frames;
  for (uint8_t id = 0; id < 20; ++id) {
    configs.push_back({id, 0, aac_config(2, 4, 2)});
    frames.push_back({id, 0, aac_frame(id)});
  }
  w.audio_body(0, ex_audio_multitrack(Multitrack::ManyTracks, AudioPacket::SequenceStart,
                                      kFourCcAac, configs));
  w.audio_body(
      0, ex_audio_multitrack(Multitrack::ManyTracks, AudioPacket::CodedFrames, kFourCcAac, frames));
  const Bytes stream = w.finish();
  Opened o(stream);
  ASSERT_EQ(o.result, FLV_OK);
  EXPECT_EQ(o.tracks(), 16u);
  PullOptions options;
  options.open_flags = FLV_OPEN_NAL_LENGTH;
  const PullResult got = pull_samples(stream, options);
  ASSERT_EQ(got.samples.size(), 16u);
  for (uint32_t i = 0; i < 16; ++i) {
    // Track 0 is trackId 0; the others follow by ascending trackId.
    EXPECT_EQ(got.samples[i].track, i);
    EXPECT_EQ(got.samples[i].data, aac_frame(static_cast<uint8_t>(i)));
  }
}

struct FaultCase {
  std::string what;
  Bytes second_tag;                      // the tag under test, after a good one
  std::vector<std::vector<Bytes>> want;  // per track, the payloads of both tags
};

// A damaged second tag loses what it must and nothing else: the first tag's
// samples of both tracks, and the next tag's, are delivered.
TEST(Multitrack, AFaultInOneTagLosesOnlyWhatItMust) {
  const auto tracks = [](AudioPacket type, std::vector<TrackPart> parts) {
    return ex_audio_multitrack(Multitrack::ManyTracksManyCodecs, type, 0, parts);
  };
  const auto two_tracks = [&](std::vector<TrackPart> parts) {
    return tracks(AudioPacket::CodedFrames, parts);
  };
  const std::vector<FaultCase> cases = {
      {"a track size past the body: the tracks before it stay",
       two_tracks({{0, kFourCcAac, aac_frame(2)}, {1, kFourCcOpus, {9, 9}, 0x7FFF}}),
       {{aac_frame(1), aac_frame(2), aac_frame(3)}, {{0xF8, 1}, {0xF8, 3}}}},
      {"a trackId that comes back with another codec is passed over",
       two_tracks({{0, kFourCcAac, aac_frame(2)}, {1, kFourCcAac, aac_frame(7)}}),
       {{aac_frame(1), aac_frame(2), aac_frame(3)}, {{0xF8, 1}, {0xF8, 3}}}},
      {"a FourCC cut short in the second track",
       concat({two_tracks({{0, kFourCcAac, aac_frame(2)}}), Bytes{'O', 'p'}}),
       {{aac_frame(1), aac_frame(2), aac_frame(3)}, {{0xF8, 1}, {0xF8, 3}}}},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.what);
    FlvWriter w(0x04);
    w.audio_body(0, tracks(AudioPacket::SequenceStart,
                           {{0, kFourCcAac, aac_config(2, 4, 2)}, {1, kFourCcOpus, opus_head(2)}}));
    w.audio_body(10, two_tracks({{0, kFourCcAac, aac_frame(1)}, {1, kFourCcOpus, {0xF8, 1}}}));
    w.audio_body(20, c.second_tag);
    w.audio_body(30, two_tracks({{0, kFourCcAac, aac_frame(3)}, {1, kFourCcOpus, {0xF8, 3}}}));
    PullOptions options;
    options.open_flags = FLV_OPEN_NAL_LENGTH;
    options.max_errors = 10;
    const PullResult got = pull_samples(w.finish(), options);
    ASSERT_EQ(got.create_result, FLV_OK);
    std::vector<std::vector<Bytes>> have(2);
    for (const Sample& s : got.samples) {
      ASSERT_LT(s.track, 2u);
      have[s.track].push_back(s.data);
    }
    EXPECT_EQ(have, c.want);
  }
}

}  // namespace
}  // namespace flvtest

namespace flvtest {
namespace {

// onMetaData's track info maps describe the tracks whose configuration the
// stream does not bring; the default tracks keep the top-level properties.
TEST(Multitrack, TrackInfoMapsDescribeTracksWithoutConfiguration) {
  for (bool ecma : {false, true}) {
    SCOPED_TRACE(ecma ? "maps as ECMA arrays" : "maps as objects");
    FlvWriter w(0x05);
    w.script(on_metadata({
        {"width", amf_number(160)},
        {"height", amf_number(120)},
        {"videoTrackIdInfoMap", track_id_info_map({{1,
                                                    {{"width", amf_number(1024)},
                                                     {"height", amf_number(768)},
                                                     {"videocodecid", amf_fourcc(kFourCcAv1)}}}},
                                                  ecma)},
        {"audioTrackIdInfoMap", track_id_info_map({{1,
                                                    {{"samplerate", amf_number(48000)},
                                                     {"channels", amf_number(6)},
                                                     {"audiocodecid", amf_fourcc(kFourCcOpus)}}}},
                                                  ecma)},
    }));
    w.ex_video_start(0, kFourCcHevc, hvcc_160x120());
    w.ex_audio_start(0, kFourCcOpus, opus_head(2));
    // Track 1 of each kind: frames only, no configuration.
    w.video_body(0, ex_video_multitrack(kFrameKey, Multitrack::OneTrack, VideoPacket::CodedFramesX,
                                        kFourCcAv1, {{1, 0, Bytes{0x12, 0x00, 0x0A}}}));
    w.audio_body(0, ex_audio_multitrack(Multitrack::OneTrack, AudioPacket::CodedFrames, kFourCcOpus,
                                        {{1, 0, Bytes{0xF8, 0x01}}}));
    w.ex_video_frame_x(0, kFourCcHevc, true, hevc_frame(true, 1));
    Opened o(w.finish());
    ASSERT_EQ(o.result, FLV_OK);
    ASSERT_EQ(o.tracks(), 4u);
    uint32_t width = 0, height = 0, rate = 0, channels = 0;
    // The default video track (1) has its own configuration's size.
    EXPECT_EQ(FLVGetVideoFrameWidth(o.h, 1, &width), FLV_OK);
    EXPECT_EQ(FLVGetVideoFrameHeight(o.h, 1, &height), FLV_OK);
    EXPECT_EQ(width, 160u);
    EXPECT_EQ(height, 120u);
    // The further video track (2) is described by the map.
    EXPECT_EQ(FLVGetVideoFrameWidth(o.h, 2, &width), FLV_OK);
    EXPECT_EQ(FLVGetVideoFrameHeight(o.h, 2, &height), FLV_OK);
    EXPECT_EQ(width, 1024u);
    EXPECT_EQ(height, 768u);
    // The default audio track has its ID header's channels; the further one
    // (3) the map's.
    EXPECT_EQ(FLVGetAudioNumChannels(o.h, 0, &channels), FLV_OK);
    EXPECT_EQ(channels, 2u);
    EXPECT_EQ(FLVGetAudioSampleRate(o.h, 3, &rate), FLV_OK);
    EXPECT_EQ(FLVGetAudioNumChannels(o.h, 3, &channels), FLV_OK);
    EXPECT_EQ(rate, 48000u);
    EXPECT_EQ(channels, 6u);
  }
}

}  // namespace
}  // namespace flvtest
