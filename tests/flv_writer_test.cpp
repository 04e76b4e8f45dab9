// The test-side FLV writer's enhanced tags, byte for byte against the
// layouts of the E-RTMP v2 text, so that fixtures written with it show the
// parser exactly the bytes their tests describe.
#include "support/flv_writer.h"

#include <gtest/gtest.h>

namespace flvtest {
namespace {

TEST(FlvWriterEnhanced, FourCcValuesAreBigEndianAscii) {
  EXPECT_EQ(kFourCcAv1, 0x61763031u);   // the text's example: 1635135537
  EXPECT_EQ(kFourCcOpus, 0x4F707573u);  // 1332770163
  EXPECT_EQ(fourcc_bytes(kFourCcHevc), (Bytes{'h', 'v', 'c', '1'}));
  EXPECT_EQ(amf_fourcc(kFourCcAv1), amf_number(1635135537.0));
}

TEST(FlvWriterEnhanced, VideoBodies) {
  struct Case {
    const char* what;
    Bytes got;
    Bytes want;
  };
  const Bytes frame{0xAA, 0xBB};
  const Case cases[] = {
      // IsExVideoHeader 1, key frame 1, SequenceStart 0, "hvc1", the record.
      {"sequence start",
       ex_video_body(kFrameKey, VideoPacket::SequenceStart, kFourCcHevc, {1, 2}),
       {0x90, 'h', 'v', 'c', '1', 1, 2}},
      // Inter frame 2, CodedFrames 1, SI24 -2 for hvc1.
      {"coded frames with composition time",
       ex_video_body(kFrameInter, VideoPacket::CodedFrames, kFourCcHevc,
                     ex_coded_frames(kFourCcHevc, -2, frame)),
       {0xA1, 'h', 'v', 'c', '1', 0xFF, 0xFF, 0xFE, 0xAA, 0xBB}},
      // av01 CodedFrames carry no composition time.
      {"coded frames without composition time",
       ex_video_body(kFrameKey, VideoPacket::CodedFrames, kFourCcAv1,
                     ex_coded_frames(kFourCcAv1, 40, frame)),
       {0x91, 'a', 'v', '0', '1', 0xAA, 0xBB}},
      {"coded frames x",
       ex_video_body(kFrameKey, VideoPacket::CodedFramesX, kFourCcAvc, frame),
       {0x93, 'a', 'v', 'c', '1', 0xAA, 0xBB}},
      {"sequence end",
       ex_video_body(kFrameKey, VideoPacket::SequenceEnd, kFourCcVp9, {}),
       {0x92, 'v', 'p', '0', '9'}},
      // Frame type 5 and a packet type other than Metadata: the command byte,
      // no FourCC.
      {"command", ex_video_command(kCommandEndSeek), {0xD1, 0x01}},
      // ModEx 7, size 3 (UI8 2), UI24 nanoseconds, type 0 / CodedFramesX 3.
      {"nano offset",
       ex_video_body(kFrameKey, VideoPacket::CodedFramesX, kFourCcAvc, frame,
                     {nano_offset(999999)}),
       {0x97, 0x02, 0x0F, 0x42, 0x3F, 0x03, 'a', 'v', 'c', '1', 0xAA, 0xBB}},
      // The 16-bit escape: UI8 0xFF then UI16 of size - 1.
      {"nano offset, wide size",
       ex_video_body(kFrameInter, VideoPacket::CodedFramesX, kFourCcAvc, frame,
                     {nano_offset(1, true)}),
       {0xA7, 0xFF, 0x00, 0x02, 0x00, 0x00, 0x01, 0x03, 'a', 'v', 'c', '1', 0xAA, 0xBB}},
      // Two blocks: the first names ModEx as the next type.
      {"two ModEx blocks",
       ex_video_body(kFrameKey, VideoPacket::CodedFramesX, kFourCcAvc, {},
                     {ModEx{{0x11}, 5, false}, nano_offset(2)}),
       {0x97, 0x00, 0x11, 0x57, 0x02, 0x00, 0x00, 0x02, 0x03, 'a', 'v', 'c', '1'}},
      // Multitrack 6; OneTrack 0 / CodedFramesX 3; FourCC; trackId.
      {"one track",
       ex_video_multitrack(kFrameKey, Multitrack::OneTrack, VideoPacket::CodedFramesX, kFourCcAvc,
                           {{2, 0, frame}}),
       {0x96, 0x03, 'a', 'v', 'c', '1', 0x02, 0xAA, 0xBB}},
      // ManyTracks 1: one FourCC, then trackId and UI24 size per track.
      {"many tracks",
       ex_video_multitrack(kFrameInter, Multitrack::ManyTracks, VideoPacket::CodedFrames,
                           kFourCcVp9, {{0, 0, {0xAA}}, {1, 0, {0xBB, 0xCC}}}),
       {0xA6, 0x11, 'v', 'p', '0', '9', 0x00, 0, 0, 1, 0xAA, 0x01, 0, 0, 2, 0xBB, 0xCC}},
      // ManyTracksManyCodecs 2: a FourCC in front of each track.
      {"many tracks many codecs",
       ex_video_multitrack(kFrameKey, Multitrack::ManyTracksManyCodecs, VideoPacket::SequenceStart,
                           0, {{0, kFourCcHevc, {0xAA}}, {1, kFourCcAvc, {0xBB}}}),
       {0x96, 0x20, 'h', 'v', 'c', '1',  0x00, 0, 0, 1,
        0xAA, 'a',  'v', 'c', '1', 0x01, 0,    0, 1, 0xBB}},
      // A track size that lies.
      {"size override",
       ex_video_multitrack(kFrameKey, Multitrack::ManyTracks, VideoPacket::CodedFramesX, kFourCcAvc,
                           {{0, 0, {0xAA}, 0x123456}}),
       {0x96, 0x13, 'a', 'v', 'c', '1', 0x00, 0x12, 0x34, 0x56, 0xAA}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got, c.want) << c.what;
  }
}

TEST(FlvWriterEnhanced, AudioBodies) {
  struct Case {
    const char* what;
    Bytes got;
    Bytes want;
  };
  const Case cases[] = {
      // SoundFormat 9, SequenceStart 0, "Opus", the ID header.
      {"sequence start",
       ex_audio_body(AudioPacket::SequenceStart, kFourCcOpus, {'O'}),
       {0x90, 'O', 'p', 'u', 's', 'O'}},
      {"coded frames",
       ex_audio_body(AudioPacket::CodedFrames, kFourCcAc3, {0x0B, 0x77}),
       {0x91, 'a', 'c', '-', '3', 0x0B, 0x77}},
      {"sequence end",
       ex_audio_body(AudioPacket::SequenceEnd, kFourCcFlac, {}),
       {0x92, 'f', 'L', 'a', 'C'}},
      // MultichannelConfig 4: order custom 2, 2 channels, mapping.
      {"multichannel config",
       ex_audio_body(AudioPacket::MultichannelConfig, kFourCcOpus,
                     multichannel_config(2, 2, {0, 1})),
       {0x94, 'O', 'p', 'u', 's', 2, 2, 0, 1}},
      {"multichannel config, native",
       ex_audio_body(AudioPacket::MultichannelConfig, kFourCcOpus,
                     multichannel_config(1, 2, {}, 0x3)),
       {0x94, 'O', 'p', 'u', 's', 1, 2, 0, 0, 0, 3}},
      {"nano offset",
       ex_audio_body(AudioPacket::CodedFrames, kFourCcAac, {0x21}, {nano_offset(5)}),
       {0x97, 0x02, 0x00, 0x00, 0x05, 0x01, 'm', 'p', '4', 'a', 0x21}},
      // Multitrack 5; ManyTracks 1 / CodedFrames 1.
      {"many tracks",
       ex_audio_multitrack(Multitrack::ManyTracks, AudioPacket::CodedFrames, kFourCcAac,
                           {{0, 0, {0x21}}, {1, 0, {0x22}}}),
       {0x95, 0x11, 'm', 'p', '4', 'a', 0x00, 0, 0, 1, 0x21, 0x01, 0, 0, 1, 0x22}},
      {"many tracks many codecs",
       ex_audio_multitrack(Multitrack::ManyTracksManyCodecs, AudioPacket::CodedFrames, 0,
                           {{0, kFourCcAac, {0x21}}, {1, kFourCcOpus, {0xFC}}}),
       {0x95, 0x21, 'm', 'p', '4', 'a',  0x00, 0, 0, 1,
        0x21, 'O',  'p', 'u', 's', 0x01, 0,    0, 1, 0xFC}},
      {"one track",
       ex_audio_multitrack(Multitrack::OneTrack, AudioPacket::CodedFrames, kFourCcAac,
                           {{3, 0, {0x21}}}),
       {0x95, 0x01, 'm', 'p', '4', 'a', 0x03, 0x21}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got, c.want) << c.what;
  }
}

TEST(FlvWriterEnhanced, ModExSizes) {
  // 255 bytes still fit the 8-bit field (254); 256 need the escape (255).
  EXPECT_EQ(modex_block({Bytes(255, 0), 0, false}, 1)[0], 254);
  Bytes wide = modex_block({Bytes(256, 0), 0, false}, 1);
  EXPECT_EQ(Bytes(wide.begin(), wide.begin() + 3), (Bytes{0xFF, 0x00, 0xFF}));
  EXPECT_EQ(wide.size(), 3u + 256u + 1u);
  Bytes largest = modex_block({Bytes(65536, 0), 0, false}, 1);
  EXPECT_EQ(Bytes(largest.begin(), largest.begin() + 3), (Bytes{0xFF, 0xFF, 0xFF}));
}

TEST(FlvWriterEnhanced, LegacyHevcAndAv1UseTheAvcLayout) {
  FlvWriter w(0x01);
  w.avc_layout_packet(40, kFrameInter, kCodecIdHevc, 1, -40, {0xAA});
  const Bytes& b = w.bytes();
  // Tag header at 13 (after the file header and the first PreviousTagSize).
  EXPECT_EQ(Bytes(b.begin() + 24, b.end()), (Bytes{0x2C, 0x01, 0xFF, 0xFF, 0xD8, 0xAA}));
}

TEST(FlvWriterEnhanced, MetadataAndTrackInfoMaps) {
  Bytes info = color_info({{"bitDepth", amf_number(10)}});
  EXPECT_EQ(Bytes(info.begin(), info.begin() + 13), concat({amf_string("colorInfo"), Bytes{3}}));
  Bytes map = track_id_info_map({{1, {{"width", amf_number(160)}}}});
  EXPECT_EQ(map, amf_object({{"1", amf_object({{"width", amf_number(160)}})}}));
  Bytes ecma = track_id_info_map({{1, {}}}, true);
  EXPECT_EQ(ecma[0], 8);
}

}  // namespace
}  // namespace flvtest
