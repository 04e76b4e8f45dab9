/*
 * Turns FLV codec numbers, microsecond times and decode-time spacings into the values ffprobe
 * would print. The codec names and the conversion to seconds are plain functions without state.
 * The frame rate is gathered in two stages: add() counts the gaps between consecutive times, and
 * rate() can then be asked at any point without changing them.
 */
#include "probe_fields.h"

#include <cmath>
#include <numeric>

namespace flvdemux {
namespace {

// Puts the first character in the top byte, so "avc1" becomes 0x61766331. Being constexpr, it can
// serve as a case label beside the small classic numbers.
constexpr uint32_t fourcc(const char* s) {
  return (static_cast<uint32_t>(s[0]) << 24) | (static_cast<uint32_t>(s[1]) << 16) |
         (static_cast<uint32_t>(s[2]) << 8) | static_cast<uint32_t>(s[3]);
}

// Spacings this far from the commonest one belong to the same rate.
constexpr uint64_t kSpacingSpreadUs = 1500;
constexpr double kRateTolerance = 0.005;

}  // namespace

std::string ffprobe_codec_name(bool audio, uint32_t n, uint32_t bits_per_sample) {
  if (audio) {
    switch (n) {
      case 0:  // platform byte order: FFmpeg reads it as the machine's, little-endian here
      case 3:
        // Any sample size other than 8 bits is named as 16-bit.
        return bits_per_sample == 8 ? "pcm_u8" : "pcm_s16le";
      case 1:
        return "adpcm_swf";
      case 2:
      case 14:
      case fourcc(".mp3"):
        return "mp3";
      case 4:
      case 5:
      case 6:
        return "nellymoser";
      case 7:
        return "pcm_alaw";
      case 8:
        return "pcm_mulaw";
      case 10:
      case fourcc("mp4a"):
        return "aac";
      case 11:
        return "speex";
      case fourcc("Opus"):
        return "opus";
      case fourcc("fLaC"):
        return "flac";
      case fourcc("ac-3"):
        return "ac3";
      case fourcc("ec-3"):
        return "eac3";
      default:
        return "";
    }
  }
  switch (n) {
    case 2:
      return "flv1";
    case 3:
      return "flashsv";
    case 4:
      return "vp6f";
    case 5:
      return "vp6a";
    case 6:
      return "flashsv2";
    case 7:
    case fourcc("avc1"):
      return "h264";
    case 12:
    case fourcc("hvc1"):
      return "hevc";
    case 13:
    case fourcc("av01"):
      return "av1";
    case fourcc("vp08"):
      return "vp8";
    case fourcc("vp09"):
      return "vp9";
    case fourcc("vvc1"):
      return "vvc";
    default:
      return "";
  }
}

nlohmann::ordered_json seconds_json(uint64_t time_us) { return static_cast<double>(time_us) / 1e6; }

void FrameRateMeter::add(uint64_t dts_us) {
  // A repeated or earlier time adds no spacing but becomes the new reference: 0, 40, 40, 80 ms
  // count as two spacings of 40 ms.
  if (have_last_ && dts_us > last_us_) ++spacings_[dts_us - last_us_];
  have_last_ = true;
  last_us_ = dts_us;
}

std::string FrameRateMeter::rate() const {
  if (spacings_.empty()) return "0/0";
  uint64_t common = 0, most = 0;
  for (const auto& [spacing, count] : spacings_) {
    // The map runs in ascending order and the comparison is strict, so of equally common spacings
    // the shortest wins.
    if (count > most) most = count, common = spacing;
  }
  double total = 0, count = 0;
  for (const auto& [spacing, n] : spacings_) {
    // The spread is added on both sides, never subtracted, because a spacing below 1500 us would
    // wrap around.
    if (spacing + kSpacingSpreadUs >= common && spacing <= common + kSpacingSpreadUs) {
      total += static_cast<double>(spacing) * static_cast<double>(n);
      count += static_cast<double>(n);
    }
  }
  // The commonest spacing is always within its own spread, so count is not zero. 19 gaps of 33 ms
  // and 11 of 34 ms total 1001 ms over 30 gaps, or about 29.97 a second: closer to 30000/1001 than
  // to 30/1.
  const double rate = 1e6 / (total / count);
  // Whole rates and the NTSC ones (n * 1000 / 1001).
  double best_error = kRateTolerance;
  std::string best;
  for (uint32_t n = 1; n <= 240; ++n) {
    const double whole = n, ntsc = n * 1000.0 / 1001.0;
    if (double e = std::fabs(rate - whole) / whole; e < best_error) {
      best_error = e;
      best = std::to_string(n) + "/1";
    }
    if (double e = std::fabs(rate - ntsc) / ntsc; e < best_error) {
      best_error = e;
      best = std::to_string(n * 1000) + "/1001";
    }
  }
  if (!best.empty()) return best;
  // Anything else to a thousandth of a frame a second.
  const uint64_t num = static_cast<uint64_t>(std::llround(rate * 1000));
  // A rate of 12.5 is near no named one: 12500/1000 is divided by 500 to give "25/2".
  const uint64_t g = std::gcd(num, uint64_t{1000});
  return std::to_string(num / (g ? g : 1)) + "/" + std::to_string(1000 / (g ? g : 1));
}

}  // namespace flvdemux
