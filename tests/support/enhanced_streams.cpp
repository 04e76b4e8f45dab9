/*
 * Builds small Enhanced FLV streams in memory, each paired with the tracks and samples a reader is
 * to deliver for it. A case writes tags through its writer and, next to each tag that should give
 * a sample, records that sample by hand; closing the case yields the stream bytes and the
 * expectations together. Three groups cover header forms, multitrack bodies and damaged bodies,
 * and are joined into one list, from which a second list keeps only names and bytes. Payload
 * builders are deterministic, so calling one twice with the same arguments gives the written and
 * the expected data.
 */
#include "support/enhanced_streams.h"

#include <utility>

#include "flv_parser.h"

namespace flvtest {

// The config_lies cases overwrite this record by index: byte 22 is the array count (3) and bytes
// 26 and 27 are the length of the first NAL unit (0x0018, 24 bytes). A replacement record must
// keep those positions, and its picture size must agree with hevc_track().
Bytes hvcc_160x120() {
  // x265 (Main, level 3.0 signalled as 30): 23-byte header, then the VPS,
  // SPS and PPS arrays, each complete.
  static const uint8_t kRecord[] = {
      0x01, 0x01, 0x60, 0x00, 0x00, 0x00, 0x90, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1e, 0xf0,
      0x00, 0xfc, 0xfd, 0xf8, 0xf8, 0x00, 0x00, 0x0f, 0x03, 0xa0, 0x00, 0x01, 0x00, 0x18,
      0x40, 0x01, 0x0c, 0x01, 0xff, 0xff, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90, 0x00,
      0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x1e, 0x95, 0x94, 0x09, 0xa1, 0x00, 0x01, 0x00,
      0x2b, 0x42, 0x01, 0x01, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90, 0x00, 0x00, 0x03,
      0x00, 0x00, 0x03, 0x00, 0x1e, 0xa0, 0x14, 0x20, 0x20, 0x7c, 0xb9, 0x65, 0x65, 0x4a,
      0x4c, 0x2f, 0x01, 0x68, 0x08, 0x00, 0x00, 0x03, 0x00, 0x08, 0x00, 0x00, 0x03, 0x00,
      0xc8, 0x40, 0xa2, 0x00, 0x01, 0x00, 0x06, 0x44, 0x01, 0xc0, 0x73, 0xc0, 0x89};
  return Bytes(std::begin(kRecord), std::end(kRecord));
}

// Byte 5 is the size of the sequence header OBU: 10, exactly the bytes left after it in this
// 16-byte record. config_lies_av1c overwrites that byte by index.
Bytes av1c_160x120() {
  // marker/version 0x81, Main profile level 0, 4:2:0 8-bit, then the
  // sequence header OBU (type 1, with size 10).
  return Bytes{0x81, 0x00, 0x0c, 0x00, 0x0a, 0x0a, 0x00, 0x00,
               0x00, 0x03, 0xb4, 0xff, 0x73, 0x6b, 0xe4, 0x01};
}

// The result is 19 bytes long, with the mapping family last at index 18, where
// config_lies_opus_head changes it. A pre_skip of 312 (0x0138) is stored as 0x38, 0x01.
Bytes opus_head(uint8_t channels, uint16_t pre_skip) {
  Bytes b{'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, channels};
  b.push_back(static_cast<uint8_t>(pre_skip));  // little-endian fields
  b.push_back(static_cast<uint8_t>(pre_skip >> 8));
  b.insert(b.end(), {0x80, 0xBB, 0x00, 0x00});  // input rate 48000
  b.insert(b.end(), {0x00, 0x00, 0x00});        // output gain 0, mapping family 0
  return b;
}

// The unit is a two-byte header and 3 to 15 filler bytes, both length and content set by the seed.
// Seed 1 gives 1 % 13 + 3 = 4 filler bytes, 0x1F to 0x22. Different seeds let a test tell frames
// and tracks apart.
Bytes hevc_frame(bool idr, uint8_t seed) {
  Bytes unit{static_cast<uint8_t>(idr ? 19 << 1 : 1 << 1), 0x01};  // nal_unit_type, layer 0, tid 1
  for (uint8_t i = 0; i < seed % 13 + 3; ++i) unit.push_back(static_cast<uint8_t>(seed * 31 + i));
  return nal_payload({unit});
}

namespace {

// These are the type flags of the FLV file header: bit 0 announces video and bit 2 audio. A stream
// with both uses 0x05.
constexpr uint8_t kVideoOnly = 0x01;
constexpr uint8_t kAudioOnly = 0x04;
constexpr uint32_t kUnknownVideo = fourcc("xyz1");
constexpr uint32_t kUnknownAudio = fourcc("abcd");

// The second byte is the OBU size and must stay equal to the number of bytes after it, here 3.
Bytes av1_frame(uint8_t seed) {
  // A temporal unit: one frame OBU (type 6, has_size) with a few bytes.
  return Bytes{0x32, 0x03, seed, static_cast<uint8_t>(seed + 1), static_cast<uint8_t>(seed + 2)};
}
// The seed is part of the payload, so a frame that is lost, repeated or taken from another track
// shows up as different data.
Bytes aac_frame_bytes(uint8_t seed) {
  return Bytes{0x21, seed, static_cast<uint8_t>(seed ^ 0x5A), 0x80};
}
Bytes opus_packet(uint8_t seed) { return Bytes{0xFC, seed, static_cast<uint8_t>(seed + 9)}; }

// A vpcC full box: version 1, flags 0, profile 0, level 1 (10), 8-bit 4:2:0,
// unspecified colour, no initialization data.
Bytes vpcc_record() { return Bytes{1, 0, 0, 0, 0, 10, 0x80, 2, 2, 2, 0, 0}; }

// The fields run: media type, host codec, decoder-specific information, width, height, sample
// rate, channels. The last two are 0 for video.
ExpectedTrack hevc_track() {
  return {FLV_MEDIA_VIDEO, FLV_VIDEO_CODEC_HEVC, hvcc_160x120(), 160, 120, 0, 0};
}
ExpectedTrack av1_track() {
  return {FLV_MEDIA_VIDEO, FLV_VIDEO_CODEC_AV1, av1c_160x120(), 160, 120, 0, 0};
}

// A case under construction: its writer and the samples it is to deliver.
// Times: the stream starts at 0, so a sample's time is its tag time in µs
// plus its ModEx nanoseconds / 1000.
struct Case {
  // The flags go straight to the writer and must name the kinds of tags the case will write.
  Case(std::string name, std::string outcome, uint8_t flags) : w(flags) {
    c.name = std::move(name);
    c.outcome = std::move(outcome);
  }
  // Records an expectation and writes nothing, so each call has to be paired with a tag written
  // through w. Samples keep the order of the calls. The widening comes before the multiplication,
  // and nanoseconds are rounded down: 40 ms with 999999 ns is 40000 + 999 = 40999.
  void expect(uint32_t track, uint32_t ts_ms, bool sync, const Bytes& data, uint32_t nano = 0) {
    c.samples.push_back(
        {track, uint64_t(ts_ms) * 1000 + nano / 1000, sync ? FLV_SAMPLE_SYNC : 0u, data});
  }
  // Ends the case: call it once, after the last tag, because it finishes the writer and returns a
  // copy of what has been gathered.
  EnhancedCase done(std::vector<ExpectedTrack> tracks) {
    c.tracks = std::move(tracks);
    c.stream = w.finish();
    return c;
  }
  FlvWriter w;
  EnhancedCase c;
};

// A valid HEVC video-only stream around one damaged tag: the configuration
// and a keyframe at 0, the damaged body at 40, an inter frame at 80. The
// damaged tag is skipped and nothing else is lost.
EnhancedCase hevc_around(const std::string& name, const std::string& outcome,
                         const Bytes& damaged_body) {
  // Both sides of the damage matter: the keyframe at 0 shows the track was set up, the frame at 80
  // that reading found the next tag. No expectation is recorded for 40, so a sample made from the
  // damaged body would be one too many.
  Case k(name, outcome, kVideoOnly);
  k.w.ex_video_start(0, kFourCcHevc, hvcc_160x120());
  k.w.ex_video_frame(0, kFourCcHevc, true, 0, hevc_frame(true, 1));
  k.expect(0, 0, true, hevc_frame(true, 1));
  k.w.video_body(40, damaged_body);
  k.w.ex_video_frame_x(80, kFourCcHevc, false, hevc_frame(false, 3));
  k.expect(0, 80, false, hevc_frame(false, 3));
  return k.done({hevc_track()});
}

// The same for audio: mp4a 44.1 kHz stereo.
EnhancedCase aac_around(const std::string& name, const std::string& outcome,
                        const Bytes& damaged_body) {
  Case k(name, outcome, kAudioOnly);
  // Object type 2, frequency index 4 and two channels, which is where the 44100 and 2 expected
  // below come from. The tag times step by 23 ms, about one 1024-sample frame at that rate.
  const Bytes config = aac_config(2, 4, 2);
  k.w.ex_audio_start(0, kFourCcAac, config);
  k.w.ex_audio_frame(0, kFourCcAac, aac_frame_bytes(1));
  k.expect(0, 0, false, aac_frame_bytes(1));
  k.w.audio_body(23, damaged_body);
  k.w.ex_audio_frame(46, kFourCcAac, aac_frame_bytes(3));
  k.expect(0, 46, false, aac_frame_bytes(3));
  return k.done({{FLV_MEDIA_AUDIO, FLV_AUDIO_CODEC_AAC, config, 0, 0, 44100, 2}});
}

// Works on its own copy, so one complete body can be cut at several places. The size must not
// exceed the body's, since resize() would then add zeros instead of cutting.
Bytes cut(Bytes b, size_t size) {
  b.resize(size);
  return b;
}

// ---- Header variants ----

void header_variants(std::vector<EnhancedCase>& out) {
  {
    Case k("hvc1_frames",
           "SequenceStart gives the configuration; CodedFrames (SI24 40, then -40) and "
           "CodedFramesX are samples; frame types 1 and 4 are keyframes",
           kVideoOnly);
    k.w.ex_video_start(0, kFourCcHevc, hvcc_160x120());
    // The composition time of 40 does not enter the expected time, which stays 0: samples are
    // timed by their tag, and the offset only has to be removed from in front of the payload.
    k.w.ex_video_frame(0, kFourCcHevc, true, 40, hevc_frame(true, 1));
    k.expect(0, 0, true, hevc_frame(true, 1));
    k.w.ex_video_frame(40, kFourCcHevc, false, -40, hevc_frame(false, 2));
    k.expect(0, 40, false, hevc_frame(false, 2));
    k.w.ex_video_frame_x(80, kFourCcHevc, false, hevc_frame(false, 3));
    k.expect(0, 80, false, hevc_frame(false, 3));
    // The writer's frame call takes a bool for the keyframe, so frame type 4 needs a body built by
    // hand.
    k.w.video_body(120, ex_video_body(kFrameGeneratedKey, VideoPacket::CodedFramesX, kFourCcHevc,
                                      hevc_frame(true, 4)));
    k.expect(0, 120, true, hevc_frame(true, 4));
    out.push_back(k.done({hevc_track()}));
  }
  {
    Case k("avc1_frames", "avc1 is H.264: the AVCDecoderConfigurationRecord, frames as stored",
           kVideoOnly);
    const Bytes config = avc_config({sps_1280x720()}, {pps_small()});
    // The low five bits of the first byte are the H.264 unit type: 0x65 is type 5, an IDR slice,
    // and 0x41 is type 1, a non-IDR slice.
    const Bytes idr = nal_payload({{0x65, 0x88, 0x84}}), p = nal_payload({{0x41, 0x9A, 0x02}});
    k.w.ex_video_start(0, kFourCcAvc, config);
    k.w.ex_video_frame(0, kFourCcAvc, true, 0, idr);
    k.expect(0, 0, true, idr);
    k.w.ex_video_frame_x(40, kFourCcAvc, false, p);
    k.expect(0, 40, false, p);
    // The expected 1280x720 belongs to the SPS put into the configuration record, so the two must
    // be changed together.
    out.push_back(k.done({{FLV_MEDIA_VIDEO, FLV_VIDEO_CODEC_H264, config, 1280, 720, 0, 0}}));
  }
  {
    Case k("modex_nano",
           "TimestampOffsetNano adds nanoseconds / 1000 to the time: 8-bit sizes and the "
           "16-bit escape alike",
           kVideoOnly);
    k.w.ex_video_start(0, kFourCcHevc, hvcc_160x120());
    // 500000 ns is 500 µs, so the sample at tag time 0 is due at 500.
    k.w.ex_video_frame(0, kFourCcHevc, true, 0, hevc_frame(true, 1), {nano_offset(500000)});
    k.expect(0, 0, true, hevc_frame(true, 1), 500000);
    // Shows the rounding: 999999 / 1000 is 999, giving 40999 and not 41000.
    k.w.ex_video_frame(40, kFourCcHevc, false, 0, hevc_frame(false, 2), {nano_offset(999999)});
    k.expect(0, 40, false, hevc_frame(false, 2), 999999);
    // The second argument asks for the 16-bit size form although the block would fit the short
    // one. The time is 80000 + 1 = 80001.
    k.w.ex_video_frame_x(80, kFourCcHevc, false, hevc_frame(false, 3), {nano_offset(1000, true)});
    k.expect(0, 80, false, hevc_frame(false, 3), 1000);
    out.push_back(k.done({hevc_track()}));
  }
  {
    Case k("modex_unknown_blocks",
           "ModEx blocks of unknown types and of every size class (1, 255 and 256 bytes, "
           "the 16-bit escape, chained) are passed over by their sizes",
           kVideoOnly);
    k.w.ex_video_start(0, kFourCcHevc, hvcc_160x120());
    k.w.ex_video_frame(0, kFourCcHevc, true, 0, hevc_frame(true, 1), {ModEx{{0x42}, 3, false}});
    k.expect(0, 0, true, hevc_frame(true, 1));
    // A size is stored less one, so 255 bytes is the largest block the 8-bit form can hold; 256
    // would be stored as 0xFF, which is the escape itself, and needs the 16-bit form. The offset
    // comes last in the chain, so it is found only if both unknown blocks were measured correctly:
    // 40000 + 250 = 40250.
    k.w.ex_video_frame(40, kFourCcHevc, false, 0, hevc_frame(false, 2),
                       {ModEx{Bytes(255, 0x5A), 5, false}, ModEx{Bytes(256, 0xA5), 6, false},
                        nano_offset(250000)});
    k.expect(0, 40, false, hevc_frame(false, 2), 250000);
    k.w.ex_video_frame_x(80, kFourCcHevc, false, hevc_frame(false, 3),
                         {ModEx{Bytes(300, 0x07), 9, true}});
    k.expect(0, 80, false, hevc_frame(false, 3));
    out.push_back(k.done({hevc_track()}));
  }
  {
    Case k("command_frames",
           "frame type 5 outside Metadata is a command (one byte, no FourCC): nothing is "
           "delivered for it, with or without ModEx in front",
           kVideoOnly);
    k.w.ex_video_start(0, kFourCcHevc, hvcc_160x120());
    k.w.ex_video_frame(0, kFourCcHevc, true, 0, hevc_frame(true, 1));
    k.expect(0, 0, true, hevc_frame(true, 1));
    // The three command tags share the timestamp of the inter frame after them and have no
    // expectation, so that frame must be the only sample at 40. Their packet types vary to show
    // that frame type 5 decides, not the packet type.
    k.w.video_body(40, ex_video_command(kCommandStartSeek));
    k.w.video_body(40, ex_video_command(kCommandEndSeek, VideoPacket::SequenceStart));
    k.w.video_body(40,
                   ex_video_command(kCommandEndSeek, VideoPacket::CodedFramesX, {nano_offset(7)}));
    k.w.ex_video_frame(40, kFourCcHevc, false, 0, hevc_frame(false, 2));
    k.expect(0, 40, false, hevc_frame(false, 2));
    out.push_back(k.done({hevc_track()}));
  }
  {
    Case k("metadata_packets",
           "Metadata packets (colorInfo) are no samples, whatever their frame type (5 too: "
           "with Metadata it is no command)",
           kVideoOnly);
    const Bytes info = color_info({{"bitDepth", amf_number(10)},
                                   {"colorPrimaries", amf_number(9)},
                                   {"transferCharacteristics", amf_number(16)},
                                   {"matrixCoefficients", amf_number(9)}},
                                  {{"maxFall", amf_number(400)}, {"maxCLL", amf_number(1000)}});
    // Comes before the SequenceStart, so the first video tag of the stream carries neither a
    // configuration nor a frame.
    k.w.ex_video_metadata(0, kFourCcHevc, info);
    k.w.ex_video_start(0, kFourCcHevc, hvcc_160x120());
    k.w.ex_video_frame(0, kFourCcHevc, true, 0, hevc_frame(true, 1));
    k.expect(0, 0, true, hevc_frame(true, 1));
    // The value after the name is the single byte 6, the AMF0 marker for undefined, in place of an
    // object.
    k.w.video_body(40, ex_video_body(kFrameCommand, VideoPacket::Metadata, kFourCcHevc,
                                     concat({amf_string("colorInfo"), Bytes{6}})));
    k.w.ex_video_frame(40, kFourCcHevc, false, 0, hevc_frame(false, 2));
    k.expect(0, 40, false, hevc_frame(false, 2));
    out.push_back(k.done({hevc_track()}));
  }
  {
    Case k("sequence_end_and_restart",
           "SequenceEnd is no sample; a new SequenceStart and keyframe carry on", kVideoOnly);
    k.w.ex_video_start(0, kFourCcHevc, hvcc_160x120());
    k.w.ex_video_frame(0, kFourCcHevc, true, 0, hevc_frame(true, 1));
    k.expect(0, 0, true, hevc_frame(true, 1));
    // The end and the restart have different timestamps, and the frame after the restart uses a
    // new seed, so a repeat of the first keyframe would not pass for it.
    k.w.ex_video_end(40, kFourCcHevc);
    k.w.ex_video_start(80, kFourCcHevc, hvcc_160x120());
    k.w.ex_video_frame(80, kFourCcHevc, true, 0, hevc_frame(true, 2));
    k.expect(0, 80, true, hevc_frame(true, 2));
    out.push_back(k.done({hevc_track()}));
  }
  {
    Case k("av01_frames", "av01: the av1C record; CodedFrames carry no composition time",
           kVideoOnly);
    k.w.ex_video_start(0, kFourCcAv1, av1c_160x120());
    k.w.ex_video_frame(0, kFourCcAv1, true, 0, av1_frame(1));
    k.expect(0, 0, true, av1_frame(1));
    // An AV1 payload starts right after the FourCC. Skipping three bytes for a composition time,
    // as hvc1 requires, would leave only two of the five bytes of this frame.
    k.w.ex_video_frame(40, kFourCcAv1, false, 0, av1_frame(2));
    k.expect(0, 40, false, av1_frame(2));
    out.push_back(k.done({av1_track()}));
  }
  {
    Case k("av01_mpeg2ts_sequence_start",
           "MPEG2TSSequenceStart (an AV1 video descriptor) is no sample and no av1C: the "
           "track is AV1 without decoder-specific information",
           kVideoOnly);
    // The descriptor is not an av1C record, so the expected decoder-specific information is empty
    // and the size is 0x0. The codec is still known from the FourCC.
    k.w.video_body(0, ex_video_body(kFrameKey, VideoPacket::MPEG2TSSequenceStart, kFourCcAv1,
                                    {0x80, 0x04, 0x81, 0x00, 0x0C, 0x00}));
    k.w.ex_video_frame(0, kFourCcAv1, true, 0, av1_frame(1));
    k.expect(0, 0, true, av1_frame(1));
    k.w.ex_video_frame(40, kFourCcAv1, false, 0, av1_frame(2));
    k.expect(0, 40, false, av1_frame(2));
    out.push_back(k.done({{FLV_MEDIA_VIDEO, FLV_VIDEO_CODEC_AV1, Bytes{}, 0, 0, 0, 0}}));
  }
  {
    Case k("vp09_frames", "vp09: the vpcC record; frames as stored, no composition time",
           kVideoOnly);
    const Bytes key{0x82, 0x49, 0x83, 0x42, 0x00}, inter{0x86, 0x00, 0x40};
    k.w.ex_video_start(0, kFourCcVp9, vpcc_record());
    k.w.ex_video_frame(0, kFourCcVp9, true, 0, key);
    k.expect(0, 0, true, key);
    k.w.ex_video_frame(40, kFourCcVp9, false, 0, inter);
    k.expect(0, 40, false, inter);
    // A vpcC record has no picture size field, so width and height are expected as 0.
    out.push_back(k.done({{FLV_MEDIA_VIDEO, FLV_VIDEO_CODEC_VP9, vpcc_record(), 0, 0, 0, 0}}));
  }
  {
    Case k("unknown_video_fourcc",
           "an unknown FourCC is a track of host codec 0 whose payloads after the FourCC are "
           "delivered (no composition time is assumed)",
           kVideoOnly);
    // There is no SequenceStart, so the first frame has to bring the track into being. Its payload
    // is exactly as long as an SI24: treating it as having a composition time would leave nothing
    // to deliver.
    k.w.ex_video_frame(0, kUnknownVideo, true, 0, {0x01, 0x02, 0x03});
    k.expect(0, 0, true, {0x01, 0x02, 0x03});
    k.w.ex_video_frame_x(40, kUnknownVideo, false, {0x04});
    k.expect(0, 40, false, {0x04});
    out.push_back(k.done({{FLV_MEDIA_VIDEO, FLV_VIDEO_CODEC_UNKNOWN, Bytes{}, 0, 0, 0, 0}}));
  }
  {
    Case k("legacy_hevc_codec_id_12",
           "CodecID 12 is HEVC in the AVC layout: packet type 0 the hvcC, 1 the NAL units "
           "behind an SI24 composition time",
           kVideoOnly);
    k.w.avc_layout_packet(0, kFrameKey, kCodecIdHevc, 0, 0, hvcc_160x120());
    // The arguments after the codec id are the packet type and the composition time. As with the
    // FourCC form, 80 here and -40 below leave the expected times at 0 and 40.
    k.w.avc_layout_packet(0, kFrameKey, kCodecIdHevc, 1, 80, hevc_frame(true, 1));
    k.expect(0, 0, true, hevc_frame(true, 1));
    k.w.avc_layout_packet(40, kFrameInter, kCodecIdHevc, 1, -40, hevc_frame(false, 2));
    k.expect(0, 40, false, hevc_frame(false, 2));
    out.push_back(k.done({hevc_track()}));
  }
  {
    Case k("legacy_av1_codec_id_13", "CodecID 13 is AV1 in the AVC layout", kVideoOnly);
    k.w.avc_layout_packet(0, kFrameKey, kCodecIdAv1, 0, 0, av1c_160x120());
    // Unlike the av01 form, the AVC layout has the composition time field for AV1 too, so it must
    // be skipped even when it is 0.
    k.w.avc_layout_packet(0, kFrameKey, kCodecIdAv1, 1, 0, av1_frame(1));
    k.expect(0, 0, true, av1_frame(1));
    k.w.avc_layout_packet(40, kFrameInter, kCodecIdAv1, 1, 0, av1_frame(2));
    k.expect(0, 40, false, av1_frame(2));
    out.push_back(k.done({av1_track()}));
  }
  {
    Case k("mp4a_frames",
           "mp4a is AAC: the AudioSpecificConfig gives rate and channels, not the header bits "
           "(which SoundFormat 9 does not have)",
           kAudioOnly);
    const Bytes config = aac_config(2, 3, 1);  // 48 kHz mono
    k.w.ex_audio_start(0, kFourCcAac, config);
    // Frames are 21 ms apart, about 1024 samples at 48 kHz, so the expected times are 0, 21000 and
    // 42000 µs.
    for (uint32_t i = 0; i < 3; ++i) {
      k.w.ex_audio_frame(21 * i, kFourCcAac, aac_frame_bytes(uint8_t(i)));
      k.expect(0, 21 * i, false, aac_frame_bytes(uint8_t(i)));
    }
    out.push_back(k.done({{FLV_MEDIA_AUDIO, FLV_AUDIO_CODEC_AAC, config, 0, 0, 48000, 1}}));
  }
  {
    Case k("opus_multichannel_config_and_end",
           "Opus: the ID header; MultichannelConfig and SequenceEnd are no samples; nanosecond "
           "offsets apply to audio too",
           kAudioOnly);
    k.w.ex_audio_start(0, kFourCcOpus, opus_head(2));
    // Sits between the ID header and the first packet, so a reader that took it for a new
    // configuration would no longer report the ID header as decoder-specific information.
    k.w.audio_body(0, ex_audio_body(AudioPacket::MultichannelConfig, kFourCcOpus,
                                    multichannel_config(1, 2, {}, 0x3)));
    k.w.ex_audio_frame(0, kFourCcOpus, opus_packet(1));
    k.expect(0, 0, false, opus_packet(1));
    // 333333 ns rounds down to 333 µs, so this packet is due at 20333.
    k.w.ex_audio_frame(20, kFourCcOpus, opus_packet(2), {nano_offset(333333)});
    k.expect(0, 20, false, opus_packet(2), 333333);
    k.w.ex_audio_end(40, kFourCcOpus);
    out.push_back(k.done({{FLV_MEDIA_AUDIO, FLV_AUDIO_CODEC_OPUS, opus_head(2), 0, 0, 48000, 2}}));
  }
  {
    Case k("unknown_audio_fourcc",
           "an unknown audio FourCC: host codec 0, payloads after the FourCC delivered",
           kAudioOnly);
    k.w.ex_audio_frame(0, kUnknownAudio, {0x11, 0x22});
    k.expect(0, 0, false, {0x11, 0x22});
    k.w.ex_audio_frame(20, kUnknownAudio, {0x33});
    k.expect(0, 20, false, {0x33});
    // With no configuration there is nothing to give a sample rate or a channel count, so both are
    // expected as 0.
    out.push_back(k.done({{FLV_MEDIA_AUDIO, FLV_AUDIO_CODEC_UNKNOWN, Bytes{}, 0, 0, 0, 0}}));
  }
}

// ---- Multitrack ----

void multitrack_variants(std::vector<EnhancedCase>& out) {
  {
    Case k("multitrack_one_track",
           "OneTrack tags with trackId 0 read like single-track tags (no track size)", kVideoOnly);
    // Each track entry is the trackId, its own FourCC and its data. The second field is 0 wherever
    // the tag has one FourCC for all tracks.
    k.w.video_body(0,
                   ex_video_multitrack(kFrameKey, Multitrack::OneTrack, VideoPacket::SequenceStart,
                                       kFourCcHevc, {{0, 0, hvcc_160x120()}}));
    // The composition time belongs to the track's data, so it comes after the trackId;
    // ex_coded_frames() puts the SI24 in front of the frame.
    k.w.video_body(0, ex_video_multitrack(
                          kFrameKey, Multitrack::OneTrack, VideoPacket::CodedFrames, kFourCcHevc,
                          {{0, 0, ex_coded_frames(kFourCcHevc, 40, hevc_frame(true, 1))}}));
    k.expect(0, 0, true, hevc_frame(true, 1));
    k.w.video_body(40,
                   ex_video_multitrack(kFrameInter, Multitrack::OneTrack, VideoPacket::CodedFramesX,
                                       kFourCcHevc, {{0, 0, hevc_frame(false, 2)}}));
    k.expect(0, 40, false, hevc_frame(false, 2));
    out.push_back(k.done({hevc_track()}));
  }
  {
    Case k("multitrack_many_tracks",
           "ManyTracks (one FourCC, a UI24 size per track): trackId 0 is delivered, track 1 "
           "skipped",
           kVideoOnly);
    k.w.video_body(
        0, ex_video_multitrack(kFrameKey, Multitrack::ManyTracks, VideoPacket::SequenceStart,
                               kFourCcHevc, {{0, 0, hvcc_160x120()}, {1, 0, hvcc_160x120()}}));
    // Track 1 carries the same kind of frame with another seed, so delivering the wrong track
    // gives the wrong bytes.
    k.w.video_body(0, ex_video_multitrack(
                          kFrameKey, Multitrack::ManyTracks, VideoPacket::CodedFrames, kFourCcHevc,
                          {{0, 0, ex_coded_frames(kFourCcHevc, 0, hevc_frame(true, 1))},
                           {1, 0, ex_coded_frames(kFourCcHevc, 0, hevc_frame(true, 7))}}));
    k.expect(0, 0, true, hevc_frame(true, 1));
    // Track 1 first in the tag this time.
    k.w.video_body(
        40, ex_video_multitrack(kFrameInter, Multitrack::ManyTracks, VideoPacket::CodedFramesX,
                                kFourCcHevc,
                                {{1, 0, hevc_frame(false, 8)}, {0, 0, hevc_frame(false, 2)}}));
    k.expect(0, 40, false, hevc_frame(false, 2));
    // A tag with track 1 alone delivers nothing.
    k.w.video_body(
        80, ex_video_multitrack(kFrameInter, Multitrack::ManyTracks, VideoPacket::CodedFramesX,
                                kFourCcHevc, {{1, 0, hevc_frame(false, 9)}}));
    out.push_back(k.done({hevc_track()}));
  }
  {
    Case k("multitrack_many_codecs",
           "ManyTracksManyCodecs (a FourCC per track): trackId 0 (hvc1, second in each tag) "
           "is delivered, the avc1 track 1 skipped",
           kVideoOnly);
    const Bytes avcc = avc_config({sps_1280x720()}, {pps_small()});
    // The FourCC argument of the tag is 0 because each entry names its own. With avc1 first, a
    // reader that settles on the first codec it meets would report H.264 at 1280x720.
    k.w.video_body(0, ex_video_multitrack(
                          kFrameKey, Multitrack::ManyTracksManyCodecs, VideoPacket::SequenceStart,
                          0, {{1, kFourCcAvc, avcc}, {0, kFourCcHevc, hvcc_160x120()}}));
    k.w.video_body(0,
                   ex_video_multitrack(
                       kFrameKey, Multitrack::ManyTracksManyCodecs, VideoPacket::CodedFrames, 0,
                       {{1, kFourCcAvc, ex_coded_frames(kFourCcAvc, 0, nal_payload({{0x65, 1}}))},
                        {0, kFourCcHevc, ex_coded_frames(kFourCcHevc, 40, hevc_frame(true, 1))}}));
    k.expect(0, 0, true, hevc_frame(true, 1));
    out.push_back(k.done({hevc_track()}));
  }
  {
    Case k("multitrack_lowest_id",
           "without trackId 0 the lowest id (3) is the default track; 5 is skipped", kVideoOnly);
    k.w.video_body(
        0, ex_video_multitrack(kFrameKey, Multitrack::ManyTracks, VideoPacket::SequenceStart,
                               kFourCcAv1, {{5, 0, av1c_160x120()}, {3, 0, av1c_160x120()}}));
    k.w.video_body(0,
                   ex_video_multitrack(kFrameKey, Multitrack::ManyTracks, VideoPacket::CodedFrames,
                                       kFourCcAv1, {{5, 0, av1_frame(50)}, {3, 0, av1_frame(30)}}));
    k.expect(0, 0, true, av1_frame(30));
    out.push_back(k.done({av1_track()}));
  }
  {
    Case k("multitrack_spread_over_tags",
           "tags without a multitrack prefix are trackId 0; OneTrack tags of trackId 1 between "
           "them are skipped",
           kVideoOnly);
    k.w.ex_video_start(0, kFourCcHevc, hvcc_160x120());
    k.w.video_body(0,
                   ex_video_multitrack(kFrameKey, Multitrack::OneTrack, VideoPacket::SequenceStart,
                                       kFourCcHevc, {{1, 0, hvcc_160x120()}}));
    // Gives tags at 0, 40 and 80 ms, each followed at the same time by one for track 1. Only the
    // first round is a keyframe. Track 1 uses seed 100, which the delivered frames (seeds 0 to 2)
    // do not.
    for (uint32_t i = 0; i < 3; ++i) {
      const bool key = i == 0;
      k.w.ex_video_frame_x(40 * i, kFourCcHevc, key, hevc_frame(key, uint8_t(i)));
      k.expect(0, 40 * i, key, hevc_frame(key, uint8_t(i)));
      k.w.video_body(40 * i, ex_video_multitrack(key ? kFrameKey : kFrameInter,
                                                 Multitrack::OneTrack, VideoPacket::CodedFramesX,
                                                 kFourCcHevc, {{1, 0, hevc_frame(key, 100)}}));
    }
    out.push_back(k.done({hevc_track()}));
  }
  {
    Case k("multitrack_audio_and_video",
           "both kinds in multitrack tags: audio is track 0 (its trackId 0: Opus, not the "
           "mp4a track 1) and video track 1",
           0x05);
    const Bytes config = aac_config(2, 4, 2);
    // The audio default track is second in its tag and the AAC track first, so the choice has to
    // be made by trackId, apart from the choice for video.
    k.w.audio_body(
        0, ex_audio_multitrack(Multitrack::ManyTracksManyCodecs, AudioPacket::SequenceStart, 0,
                               {{1, kFourCcAac, config}, {0, kFourCcOpus, opus_head(1)}}));
    k.w.video_body(
        0, ex_video_multitrack(kFrameKey, Multitrack::ManyTracks, VideoPacket::SequenceStart,
                               kFourCcHevc, {{0, 0, hvcc_160x120()}, {1, 0, hvcc_160x120()}}));
    k.w.video_body(0, ex_video_multitrack(
                          kFrameKey, Multitrack::ManyTracks, VideoPacket::CodedFramesX, kFourCcHevc,
                          {{0, 0, hevc_frame(true, 1)}, {1, 0, hevc_frame(true, 2)}}));
    // The video frame is written and expected before the first audio packet, yet it is track 1:
    // numbers depend on the kind, while the samples follow the order of the tags.
    k.expect(1, 0, true, hevc_frame(true, 1));
    k.w.audio_body(0, ex_audio_multitrack(
                          Multitrack::ManyTracksManyCodecs, AudioPacket::CodedFrames, 0,
                          {{1, kFourCcAac, aac_frame_bytes(1)}, {0, kFourCcOpus, opus_packet(1)}}));
    k.expect(0, 0, false, opus_packet(1));
    // This tag changes from a FourCC per track to a shared one and holds trackId 0 alone; the
    // default track has to carry on across the change.
    k.w.audio_body(20, ex_audio_multitrack(Multitrack::ManyTracks, AudioPacket::CodedFrames,
                                           kFourCcOpus, {{0, 0, opus_packet(2)}}));
    k.expect(0, 20, false, opus_packet(2));
    out.push_back(k.done(
        {{FLV_MEDIA_AUDIO, FLV_AUDIO_CODEC_OPUS, opus_head(1), 0, 0, 48000, 1}, hevc_track()}));
  }
}

// ---- Damage: every field bounded by the tag's data size ----

void truncations(std::vector<EnhancedCase>& out) {
  // The cuts below count on this exact layout. The nanosecond block must keep its one-byte size
  // and three data bytes, or every later offset moves and a cut lands in another field than its
  // case names.
  const Bytes frame_body =
      ex_video_body(kFrameInter, VideoPacket::CodedFrames, kFourCcHevc,
                    ex_coded_frames(kFourCcHevc, 0, hevc_frame(false, 2)), {nano_offset(5)});
  // frame_body: [0] A7, [1] size 02, [2..4] nanoseconds, [5] type byte,
  // [6..9] FourCC, [10..12] SI24, then the NAL unit.
  out.push_back(hevc_around("cut_modex_escape",
                            "body ends inside the 16-bit ModEx size (after the 0xFF escape)",
                            {0xA7, 0xFF, 0x00}));
  // Keeps one of the three nanosecond bytes that the size announces.
  out.push_back(
      hevc_around("cut_modex_data", "body ends inside the ModEx data", cut(frame_body, 3)));
  // All three nanosecond bytes are present, and the body stops where the type byte should be read.
  out.push_back(hevc_around("cut_modex_type_byte",
                            "body ends after the ModEx data, before its type byte",
                            cut(frame_body, 5)));
  // 0x03E7 is 999, stored less one, so the block claims 1000 bytes while 12 follow.
  out.push_back(hevc_around("modex_size_past_body",
                            "a 16-bit ModEx size (1000 bytes) reaching past the body",
                            concat({Bytes{0xA7, 0xFF, 0x03, 0xE7}, Bytes(12, 0x00)})));
  // Size 00 means one data byte, and the 07 after it names ModEx again. The last 00 promises one
  // more data byte that the body does not have, so the chain has to stop on the body's end.
  out.push_back(hevc_around("modex_chain_past_body",
                            "ModEx blocks that keep naming ModEx until the body ends",
                            {0xA7, 0x00, 0x01, 0x07, 0x00, 0x02, 0x07, 0x00}));
  // Two of the four FourCC characters are left.
  out.push_back(hevc_around("cut_video_fourcc", "body ends inside the FourCC", cut(frame_body, 8)));
  // The FourCC is complete and one of the three SI24 bytes follows.
  out.push_back(
      hevc_around("cut_composition_time", "body ends inside the SI24", cut(frame_body, 11)));
  out.push_back(hevc_around("cut_command", "a command frame without its command byte", {0xD1}));
  // The byte differs from a ModEx one only in its low four bits: packet type 6 is a multitrack
  // body, 7 a ModEx block.
  out.push_back(hevc_around("cut_multitrack_type",
                            "a multitrack body that ends before its multitrack type byte", {0xA6}));
  // The first track is the default one, so cutting inside its header leaves nothing to deliver.
  // Cutting at 4 keeps two FourCC bytes, and cutting at 8 keeps one of the three size bytes.
  const Bytes many = ex_video_multitrack(
      kFrameInter, Multitrack::ManyTracksManyCodecs, VideoPacket::CodedFramesX, 0,
      {{0, kFourCcHevc, hevc_frame(false, 2)}, {1, kFourCcHevc, hevc_frame(false, 9)}});
  // many: [0] A6, [1] 23, [2..5] FourCC, [6] trackId, [7..9] size, payload.
  out.push_back(hevc_around("cut_multitrack_fourcc",
                            "body ends inside the first track's FourCC (ManyTracksManyCodecs)",
                            cut(many, 4)));
  out.push_back(hevc_around("cut_multitrack_track_size", "body ends inside the UI24 track size",
                            cut(many, 8)));
  // The fourth value in the track entry replaces the size written to the tag, while the data stays
  // short: the field claims 5000 bytes and only the frame follows.
  out.push_back(hevc_around(
      "multitrack_default_size_past_body",
      "the default track's size reaches past the body: the tag gives no sample",
      ex_video_multitrack(kFrameInter, Multitrack::ManyTracks, VideoPacket::CodedFramesX,
                          kFourCcHevc, {{0, 0, hevc_frame(false, 2), 5000}})));
  // Track 1 is empty and the tag ends after it, so both the zero size and the missing default
  // track have to be accepted without a sample.
  out.push_back(
      hevc_around("multitrack_zero_size_track",
                  "a track of size 0 is passed over; nothing of trackId 0 in the tag",
                  ex_video_multitrack(kFrameInter, Multitrack::ManyTracks,
                                      VideoPacket::CodedFramesX, kFourCcHevc, {{1, 0, {}}})));
  {
    // Track 0 whole, track 1's size past the body: track 0 is delivered.
    Case k("multitrack_other_size_past_body",
           "a later track's size reaches past the body: the default track before it is "
           "delivered, the broken track skipped, the next tags read",
           kVideoOnly);
    k.w.ex_video_start(0, kFourCcHevc, hvcc_160x120());
    k.w.ex_video_frame_x(0, kFourCcHevc, true, hevc_frame(true, 1));
    k.expect(0, 0, true, hevc_frame(true, 1));
    // The claimed 70000 bytes fit a UI24 but not the tag. Track 0 comes first and is whole by the
    // time the bad size is read, so unlike a bad size on the default track itself, this tag still
    // gives its sample.
    k.w.video_body(40,
                   ex_video_multitrack(
                       kFrameInter, Multitrack::ManyTracks, VideoPacket::CodedFramesX, kFourCcHevc,
                       {{0, 0, hevc_frame(false, 2)}, {1, 0, hevc_frame(false, 9), 70000}}));
    k.expect(0, 40, false, hevc_frame(false, 2));
    k.w.ex_video_frame_x(80, kFourCcHevc, false, hevc_frame(false, 3));
    k.expect(0, 80, false, hevc_frame(false, 3));
    out.push_back(k.done({hevc_track()}));
  }
  {
    Case k("modex_nano_too_short",
           "a TimestampOffsetNano block of 2 bytes (at least 3 are required): the block is "
           "passed over by its size and the time stays the tag's",
           kVideoOnly);
    k.w.ex_video_start(0, kFourCcHevc, hvcc_160x120());
    // The block has the right type but one byte too few. Its two bytes still have to be skipped,
    // or the FourCC would be read from the wrong place; the expected time remains 0.
    k.w.ex_video_frame_x(0, kFourCcHevc, true, hevc_frame(true, 1),
                         {ModEx{{0x01, 0x02}, kModExTimestampOffsetNano, false}});
    k.expect(0, 0, true, hevc_frame(true, 1));
    out.push_back(k.done({hevc_track()}));
  }
  // The high four bits are SoundFormat 9, which marks the FourCC form; two of the four characters
  // follow.
  out.push_back(
      aac_around("cut_audio_fourcc", "audio body ends inside the FourCC", {0x91, 'm', 'p'}));
  // Size 02 stands for three data bytes and one is present.
  out.push_back(
      aac_around("cut_audio_modex", "audio body ends inside a ModEx block", {0x97, 0x02, 0x00}));
  // Only four bytes of AAC data back the claimed 300.
  out.push_back(
      aac_around("audio_multitrack_default_size_past_body",
                 "an audio multitrack body whose default track's size reaches past the body",
                 ex_audio_multitrack(Multitrack::ManyTracks, AudioPacket::CodedFrames, kFourCcAac,
                                     {{0, 0, aac_frame_bytes(2), 300}})));
  {
    // An hvcC whose VPS array names a 0x1000-byte NAL unit in a 111-byte record.
    Bytes lying = hvcc_160x120();
    // Changes the length from 0x0018 (24) to 0x1000 (4096). The tag itself stays whole, so the
    // bounds of the record have to be checked, not only those of the tag.
    lying[26] = 0x10;
    lying[27] = 0x00;
    Case k("config_lies_hvcc",
           "an hvcC whose NAL unit length reaches past the record is not taken; the record "
           "that follows is, and the frames are delivered",
           kVideoOnly);
    k.w.ex_video_start(0, kFourCcHevc, lying);
    // Follows at the same timestamp, so refusing the first record must leave the track open to a
    // later one. The expected track is the usual one, with this record and 160x120.
    k.w.ex_video_start(0, kFourCcHevc, hvcc_160x120());
    k.w.ex_video_frame_x(0, kFourCcHevc, true, hevc_frame(true, 1));
    k.expect(0, 0, true, hevc_frame(true, 1));
    out.push_back(k.done({hevc_track()}));
  }
  {
    Bytes lying = hvcc_160x120();
    // The three arrays that exist are intact; the fault shows only when the fourth is looked for
    // past the end of the record.
    lying[22] = 9;  // nine arrays in a record that holds three
    Case k("config_lies_hvcc_array_count",
           "an hvcC that counts more arrays than it holds is not taken: the track has no "
           "decoder-specific information; its frames are still delivered",
           kVideoOnly);
    k.w.ex_video_start(0, kFourCcHevc, lying);
    k.w.ex_video_frame_x(0, kFourCcHevc, true, hevc_frame(true, 1));
    k.expect(0, 0, true, hevc_frame(true, 1));
    // No good record follows here, so the information is expected empty and the size 0x0. HEVC is
    // still reported, since the codec comes from the FourCC.
    out.push_back(k.done({{FLV_MEDIA_VIDEO, FLV_VIDEO_CODEC_HEVC, Bytes{}, 0, 0, 0, 0}}));
  }
  {
    Bytes lying = avc_config({sps_1280x720()}, {pps_small()});
    // Index 7 is the low byte of the first SPS length, after five fixed bytes, the SPS count and
    // the high byte.
    lying[7] = 0x40;  // the SPS length: 64 bytes in a 24-byte record
    Case k("config_lies_avcc", "an avc1 avcC whose SPS length reaches past the record is not taken",
           kVideoOnly);
    const Bytes idr = nal_payload({{0x65, 0x88, 0x84}});
    k.w.ex_video_start(0, kFourCcAvc, lying);
    k.w.ex_video_frame_x(0, kFourCcAvc, true, idr);
    k.expect(0, 0, true, idr);
    // The SPS cannot be taken from the refused record, so the 1280x720 it describes must not be
    // reported.
    out.push_back(k.done({{FLV_MEDIA_VIDEO, FLV_VIDEO_CODEC_H264, Bytes{}, 0, 0, 0, 0}}));
  }
  {
    // With mapping family 1, six channels call for eight more bytes: a stream count, a coupled
    // count and one entry per channel. The header ends at the family byte, so rate and channels
    // are expected as 0.
    Bytes lying = opus_head(6);
    lying[18] = 1;  // mapping family 1 needs a channel mapping table the header lacks
    Case k("config_lies_opus_head",
           "an Opus ID header that promises a channel mapping table it lacks is not taken",
           kAudioOnly);
    k.w.ex_audio_start(0, kFourCcOpus, lying);
    k.w.ex_audio_frame(0, kFourCcOpus, opus_packet(1));
    k.expect(0, 0, false, opus_packet(1));
    out.push_back(k.done({{FLV_MEDIA_AUDIO, FLV_AUDIO_CODEC_OPUS, Bytes{}, 0, 0, 0, 0}}));
  }
  {
    Bytes lying = av1c_160x120();
    // The true size is 10, which ends exactly with the record; 127 would run far past it.
    lying[5] = 0x7F;  // the sequence header OBU's size: 127 bytes in a 16-byte record
    Case k("config_lies_av1c",
           "an av1C whose sequence header OBU size reaches past the record: no picture size is "
           "read beyond it (whether the record is still handed out is left open), the frames "
           "are delivered",
           kVideoOnly);
    k.w.ex_video_start(0, kFourCcAv1, lying);
    k.w.ex_video_frame(0, kFourCcAv1, true, 0, av1_frame(1));
    k.expect(0, 0, true, av1_frame(1));
    // nullopt leaves the decoder-specific information open, unlike an empty Bytes{}, which in the
    // other cases demands that there is none. The size is still required to be 0x0.
    out.push_back(k.done({{FLV_MEDIA_VIDEO, FLV_VIDEO_CODEC_AV1, std::nullopt, 0, 0, 0, 0}}));
  }
}

}  // namespace

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of a dump
// of the object's bytes.
void PrintTo(const EnhancedCase& c, std::ostream* os) { *os << c.name; }

// Every call builds all cases anew, and the caller owns the result. The order is fixed: header
// forms, then multitrack, then damage.
std::vector<EnhancedCase> enhanced_cases() {
  std::vector<EnhancedCase> out;
  header_variants(out);
  multitrack_variants(out);
  truncations(out);
  return out;
}

// Drops the expectations and keeps the bytes under a prefixed name. The streams are moved out of a
// temporary list, which stays alive for the whole loop.
std::vector<HandmadeStream> enhanced_streams() {
  std::vector<HandmadeStream> out;
  for (EnhancedCase& c : enhanced_cases())
    out.push_back({"enhanced_" + c.name, std::move(c.stream)});
  return out;
}

}  // namespace flvtest
