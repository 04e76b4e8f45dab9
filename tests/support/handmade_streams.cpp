#include "support/handmade_streams.h"

#include <functional>

namespace flvtest {

namespace {

constexpr uint8_t kMp3Stereo44 = 0x2F;
constexpr uint8_t kPcmMono22 = 0x3A;  // little-endian PCM, 22 kHz, 16 bit, mono
constexpr uint8_t kCodecH263 = 2;
constexpr uint8_t kCodecVp6 = 4;

Bytes filler(size_t count, uint8_t seed) {
  Bytes b(count);
  for (size_t i = 0; i < count; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

// An H.264 frame: one slice NAL unit (IDR or not) behind a length field.
Bytes avc_slice(bool idr, size_t size, uint8_t seed, uint8_t length_size = 4) {
  Bytes unit = filler(size, seed);
  unit[0] = idr ? 0x65 : 0x41;
  return nal_payload({unit}, length_size);
}

// A Sorenson H.263 picture header for 176x144, then filler.
Bytes h263_picture(bool key, size_t size, uint8_t seed) {
  Bytes b{0x00, 0x00, 0x80,  // PictureStartCode (17 bits), Version 0, TemporalReference 0
          0x01,              // ... PictureSize 3 (QCIF) starts in the two low bits
          static_cast<uint8_t>(key ? 0x80 : 0xA0)};  // its last bit, PictureType I or P
  Bytes rest = filler(size, seed);
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}

// Builds a stream twice: the keyframe positions of the metadata are only
// known once the stream is laid out, and they keep their encoded size.
Bytes with_index(uint8_t flags, const std::vector<AmfProperty>& extra,
                 const std::function<std::vector<std::pair<uint64_t, double>>(FlvWriter&)>& body,
                 size_t keyframe_count) {
  std::vector<double> positions(keyframe_count, 0), times(keyframe_count, 0);
  Bytes out;
  for (int pass = 0; pass < 2; ++pass) {
    FlvWriter w(flags);
    std::vector<AmfProperty> props = extra;
    props.push_back({"keyframes", keyframes_object(positions, times)});
    w.script(on_metadata(props));
    std::vector<std::pair<uint64_t, double>> keys = body(w);
    for (size_t i = 0; i < keys.size() && i < keyframe_count; ++i) {
      positions[i] = static_cast<double>(keys[i].first + 4);  // the tag, after its size field
      times[i] = keys[i].second;
    }
    out = w.finish();
  }
  return out;
}

// AAC and H.264, keyframes every second, with a metadata index.
Bytes aac_avc_indexed(uint8_t nal_length_size) {
  auto body = [nal_length_size](FlvWriter& w) {
    std::vector<std::pair<uint64_t, double>> keys;
    w.aac_header(0, aac_config(2, 4, 2));
    w.avc_header(0, avc_config({sps_1280x720()}, {pps_small()}, nal_length_size));
    for (uint32_t t = 0; t < 4000; t += 250) {
      const bool key = t % 1000 == 0;
      const uint64_t pos = w.avc_frame(
          t, key, avc_slice(key, key ? 120 : 40, static_cast<uint8_t>(t), nal_length_size));
      if (key) keys.push_back({pos, t / 1000.0});
      w.aac_frame(t, filler(30, static_cast<uint8_t>(t + 1)));
      w.aac_frame(t + 125, filler(28, static_cast<uint8_t>(t + 2)));
    }
    return keys;
  };
  return with_index(0x05,
                    {{"duration", amf_number(4.0)},
                     {"width", amf_number(1280)},
                     {"height", amf_number(720)},
                     {"videocodecid", amf_number(7)},
                     {"audiocodecid", amf_number(10)},
                     {"audiosamplerate", amf_number(44100)},
                     {"stereo", amf_bool(true)}},
                    body, 4);
}

Bytes mp3_h263_plain() {
  FlvWriter w(0x05);
  for (uint32_t t = 0; t < 2000; t += 100) {
    w.video(t, t % 500 == 0 ? 1 : 2, kCodecH263,
            h263_picture(t % 500 == 0, 60, static_cast<uint8_t>(t)));
    w.audio(t + 10, kMp3Stereo44, filler(48, static_cast<uint8_t>(t)));
  }
  return w.finish();
}

Bytes vp6_video_only() {
  auto body = [](FlvWriter& w) {
    std::vector<std::pair<uint64_t, double>> keys;
    for (uint32_t t = 0; t < 3000; t += 200) {
      const bool key = t % 1000 == 0;
      Bytes payload{0x00};  // the VP6 adjustment byte
      Bytes frame = filler(key ? 90 : 35, static_cast<uint8_t>(t));
      payload.insert(payload.end(), frame.begin(), frame.end());
      const uint64_t pos = w.video(t, key ? 1 : 2, kCodecVp6, payload);
      if (key) keys.push_back({pos, t / 1000.0});
    }
    return keys;
  };
  return with_index(0x01, {{"duration", amf_number(3.0)}, {"videocodecid", amf_number(4)}}, body,
                    3);
}

Bytes pcm_audio_only() {
  FlvWriter w(0x04);
  w.script(on_metadata({{"duration", amf_number(1.0)}, {"audiocodecid", amf_number(3)}}));
  for (uint32_t t = 0; t < 1000; t += 50)
    w.audio(t, kPcmMono22, filler(64, static_cast<uint8_t>(t)));
  return w.finish();
}

// Damaged data between tags: garbage, a unit with a wrong stream id, a wrong
// size field, all of which header recovery must pass over.
Bytes damaged_between_tags() {
  FlvWriter w(0x05);
  w.aac_header(0, aac_config(2, 4, 2));
  w.avc_header(0, avc_config({sps_1280x720()}, {pps_small()}));
  w.avc_frame(0, true, avc_slice(true, 80, 1));
  w.aac_frame(0, filler(20, 2));
  w.garbage(57, 3);
  w.avc_frame(40, false, avc_slice(false, 30, 4));
  w.aac_frame(46, filler(20, 5));
  w.tag(9, 80, avc_slice(false, 20, 6), 1);  // stream id 1: not a valid unit
  w.aac_frame(92, filler(20, 7));
  w.set_prev_tag_size(0xFFFF);
  w.avc_frame(120, false, avc_slice(false, 30, 8));
  w.aac_frame(139, filler(20, 9));
  w.garbage(9, 10);
  w.avc_frame(160, true, avc_slice(true, 70, 11));
  w.aac_frame(185, filler(20, 12));
  return w.finish();
}

// Samples larger than small host buffers, for partial delivery.
Bytes large_samples() {
  FlvWriter w(0x05);
  w.aac_header(0, aac_config(2, 3, 1));
  w.avc_header(0, avc_config({sps_1280x720()}, {pps_small()}));
  w.avc_frame(0, true, avc_slice(true, 3000, 1));
  w.aac_frame(0, filler(2500, 2));
  w.avc_frame(40, false, avc_slice(false, 1500, 3));
  w.aac_frame(23, filler(700, 4));
  return w.finish();
}

// Timestamps starting at 1000 ms, a second metadata tag in the middle, and
// an AVC end-of-sequence packet.
Bytes offset_and_midstream_script() {
  FlvWriter w(0x05);
  w.script(on_metadata({{"duration", amf_number(2.0)}}));
  w.aac_header(1000, aac_config(2, 7, 1));
  w.avc_header(1000, avc_config({sps_1280x720()}, {pps_small()}));
  for (uint32_t t = 1000; t < 2000; t += 100) {
    w.avc_frame(t, t == 1000 || t == 1500,
                avc_slice(t == 1000 || t == 1500, 50, static_cast<uint8_t>(t)));
    w.aac_frame(t + 20, filler(25, static_cast<uint8_t>(t)));
    if (t == 1500)
      w.script(on_metadata({{"width", amf_number(640)}, {"filesize", amf_number(9999)}}));
  }
  w.avc_packet(2000, 1, 2, {});
  return w.finish();
}

// A header with padding before the first tag, and no flags announced.
Bytes padded_header() {
  FlvWriter w(0x00, 20);
  w.audio(0, kMp3Stereo44, filler(40, 1));
  w.video(0, 1, kCodecH263, h263_picture(true, 30, 2));
  w.audio(26, kMp3Stereo44, filler(40, 3));
  w.video(33, 2, kCodecH263, h263_picture(false, 30, 4));
  return w.finish();
}

// 2-byte NAL length fields and frames of empty units: with start codes the
// output outgrows the payload (4 bytes out for every 2 in).
Bytes avc_empty_nal_units() {
  FlvWriter w(0x01);
  w.avc_header(0, avc_config({sps_1280x720()}, {pps_small()}, 2));
  w.avc_frame(0, true, Bytes(1040, 0));  // 2080 bytes of start codes: above 1040 + 1024
  w.avc_frame(40, false, concat({Bytes(20, 0), avc_slice(false, 300, 1, 2), Bytes(1, 0)}));
  w.avc_frame(80, false, avc_slice(false, 50, 2, 2));
  return w.finish();
}

// Damage, then a tag larger than the initial ring: in ring mode its body
// makes the ring grow while it holds bytes. Larger than the seed corpora take.
Bytes ring_growth() {
  FlvWriter w(0x05);
  w.script(on_metadata({{"duration", amf_number(0.1)}}));
  w.video(0, 1, kCodecH263, h263_picture(true, 60, 1));
  w.audio(0, kMp3Stereo44, filler(48, 2));
  w.garbage(40, 3);
  w.audio(26, kMp3Stereo44, filler(48, 4));
  w.video(33, 1, kCodecH263, h263_picture(true, 350000, 5));
  w.audio(52, kMp3Stereo44, filler(48, 6));
  w.video(66, 2, kCodecH263, h263_picture(false, 60, 7));
  w.audio(78, kMp3Stereo44, filler(48, 8));
  return w.finish();
}

// One track and more tags than the probe examines, with a start time: a
// live open of it only completes after 200 tags.
Bytes vp6_long_video_only() {
  FlvWriter w(0x01);
  for (uint32_t i = 0; i < 250; ++i) {
    Bytes payload{0x00};  // the VP6 adjustment byte
    Bytes frame = filler(30, static_cast<uint8_t>(i));
    payload.insert(payload.end(), frame.begin(), frame.end());
    w.video(1000 + i * 40, i % 25 == 0 ? 1 : 2, kCodecVp6, payload);
  }
  return w.finish();
}

Bytes header_only() { return FlvWriter(0x05).finish(); }

}  // namespace

std::vector<HandmadeStream> handmade_streams() {
  return {
      {"aac_avc_indexed", aac_avc_indexed(4)},
      {"aac_avc_indexed_nal2", aac_avc_indexed(2)},
      {"mp3_h263_plain", mp3_h263_plain()},
      {"vp6_video_only", vp6_video_only()},
      {"pcm_audio_only", pcm_audio_only()},
      {"damaged_between_tags", damaged_between_tags()},
      {"large_samples", large_samples()},
      {"offset_and_midstream_script", offset_and_midstream_script()},
      {"padded_header", padded_header()},
      {"avc_empty_nal_units", avc_empty_nal_units()},
      {"ring_growth", ring_growth()},
      {"vp6_long_video_only", vp6_long_video_only()},
      {"header_only", header_only()},
  };
}

Bytes handmade_stream(const std::string& name) {
  for (HandmadeStream& s : handmade_streams())
    if (s.name == name) return std::move(s.bytes);
  return {};
}

}  // namespace flvtest
