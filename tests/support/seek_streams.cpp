/*
 * Builds FLV streams whose metadata index points at real tags. The write function lays out the
 * whole stream and notes where each keyframe landed; build_seek_stream runs it once to learn those
 * positions and again to store them. Both passes must therefore use the same plan and the same
 * number of index entries.
 */
#include "support/seek_streams.h"

namespace flvtest {

namespace {

constexpr uint8_t kCodecH263 = 2;
constexpr uint8_t kMp3Header = 0x2E;  // MP3, 44 kHz, 16 bits, mono

SeekStream write(const SeekStreamPlan& plan, const std::vector<double>& filepositions) {
  SeekStream s;
  FlvWriter w(plan.audio ? 0x05 : 0x01);
  // Integer division: 2000 ms over 4 frames gives a tag every 500 ms. frames_per_key must not be
  // 0.
  const uint32_t frame_ms = plan.keyframe_ms / plan.frames_per_key;
  const uint32_t total_ms = plan.keyframes * plan.keyframe_ms;
  s.duration_ms = total_ms;
  if (plan.metadata) {
    std::vector<double> times;
    for (uint32_t k = 0; k < plan.keyframes; ++k) {
      times.push_back((plan.start_ms + k * plan.keyframe_ms) / 1000.0);
    }
    if (plan.avc && plan.index_start == SeekStreamPlan::kHeaderAndPictures) {
      // The sequence header gets its own entry, sharing the first picture's time, so the index
      // holds one more entry than there are keyframes.
      times.insert(times.begin(), times.front());
    }
    std::vector<double> positions = filepositions;
    positions.resize(times.size(), 0.0);  // the first pass only measures
    w.script(on_metadata({{"duration", amf_number(total_ms / 1000.0)},
                          {"keyframes", keyframes_object(positions, times)}}));
  }
  s.first_tag_pos = w.bytes().size();
  if (plan.avc) {
    s.sequence_header_pos =
        w.avc_header(plan.start_ms, avc_config({sps_1280x720()}, {pps_small()}));
  }
  uint32_t n = 0;
  for (uint32_t k = 0; k < plan.keyframes; ++k) {
    for (uint32_t f = 0; f < plan.frames_per_key; ++f, ++n) {
      const uint32_t ts = plan.start_ms + k * plan.keyframe_ms + f * frame_ms;
      const bool key = f == 0;
      Bytes payload(plan.payload, 0);
      payload[0] = video_marker(n);
      uint64_t pos = 0;
      if (plan.avc) {
        // A NAL header byte goes in front, 0x65 for an IDR slice and 0x41 for a non-IDR one, which
        // moves the marker to offset 1.
        payload.insert(payload.begin(), static_cast<uint8_t>(key ? 0x65 : 0x41));
        pos = w.avc_frame(ts, key, nal_payload({payload}));
      } else {
        pos = w.video(ts, key ? 1 : 2, kCodecH263, payload);
      }
      if (key) {
        s.key_pos.push_back(pos);
        s.key_time.push_back(ts);
        s.key_marker.push_back(payload[plan.avc ? 1 : 0]);
      }
      s.last_time = ts;
      if (plan.audio) {
        w.audio(ts + 10, kMp3Header, Bytes(20, 0));
        s.last_time = ts + 10;
      }
    }
  }
  s.index_pos = s.key_pos;
  s.index_time = s.key_time;
  if (plan.avc && plan.index_start == SeekStreamPlan::kHeaderAndPictures) {
    s.index_pos.insert(s.index_pos.begin(), s.sequence_header_pos);
    s.index_time.insert(s.index_time.begin(), s.key_time.front());
  } else if (plan.avc && plan.index_start == SeekStreamPlan::kHeaderForFirst) {
    s.index_pos.front() = s.sequence_header_pos;
  }
  s.bytes = w.finish();
  return s;
}

}  // namespace

// Markers repeat after 200 tags: tag 0 gives 0x20, tag 199 gives 0xE7 and tag 200 gives 0x20
// again.
uint8_t video_marker(uint32_t n) { return static_cast<uint8_t>(0x20 + n % 200); }

SeekStream build_seek_stream(const SeekStreamPlan& plan) {
  // The metadata tag's size does not depend on the numbers in it, so a first
  // pass tells where the tags will be.
  SeekStream first = write(plan, {});
  std::vector<double> positions;
  for (uint64_t pos : first.index_pos) {
    // The metadata names the tag header, 4 bytes after the unit position.
    positions.push_back(static_cast<double>(static_cast<int64_t>(pos) + 4 + plan.index_shift));
  }
  return write(plan, positions);
}

}  // namespace flvtest
