// The fields ffprobe has for the same concepts, in its names and units, so
// that a script written for ffprobe's JSON reads flvdemux's: codec names as
// FFmpeg names them, rates as "num/den", times in seconds.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace flvdemux {

// FFmpeg's codec name for an FLV codec number (a classic number or a
// FourCC): "h264", "aac", "pcm_s16le"; bits_per_sample tells the PCM
// formats apart. Empty for a number FFmpeg has no name for.
std::string ffprobe_codec_name(bool audio, uint32_t flv_number, uint32_t bits_per_sample);

// Seconds from microseconds, exact to the microsecond.
nlohmann::ordered_json seconds_json(uint64_t time_us);

// The frame rate of a track's decode times, as ffprobe's r_frame_rate gives
// it: the commonest spacing of consecutive times, averaged over the
// spacings near it (millisecond timestamps round 29.97 frames a second to
// 33 and 34 ms), and named by the usual rate it lies within 0.5% of.
class FrameRateMeter {
 public:
  void add(uint64_t dts_us);
  // "25/1", "30000/1001"; "0/0" when fewer than two times were seen.
  std::string rate() const;

 private:
  bool have_last_ = false;
  uint64_t last_us_ = 0;
  std::map<uint64_t, uint64_t> spacings_;  // spacing in us -> how often
};

}  // namespace flvdemux
