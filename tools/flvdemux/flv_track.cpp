/*
 * Builds a single-track FLV file in memory, piece by piece. A caller first has the track's numbers
 * checked and packed into an FlvTrackFormat, then writes the file head once and one tag per sample
 * in stream order. The format is the only thing carried between these calls, so the same one must
 * serve the head and every tag.
 */
#include "flv_track.h"

namespace flvdemux {
namespace {

constexpr uint8_t kTagAudio = 8, kTagVideo = 9;
constexpr size_t kTagHeaderSize = 11;
constexpr size_t kMaxTagBody = 0xFFFFFF;  // a 24-bit DataSize
constexpr uint8_t kFrameKey = 1, kFrameInter = 2;
constexpr uint32_t kCodecVp6 = 4;

// SoundRate: 5.5, 11, 22 or 44 kHz. Codecs of a fixed rate (Nellymoser 8
// and 16 kHz, G.711 at 8 kHz) are written with 0, as ffmpeg writes them;
// readers take their rate from the SoundFormat.
uint8_t sound_rate_bits(uint32_t sample_rate) {
  // Only exact rates match: 44100 gives 3, while 48000 falls to 0 like 5512.
  switch (sample_rate) {
    case 11025:
      return 1;
    case 22050:
      return 2;
    case 44100:
      return 3;
    default:
      return 0;
  }
}

// Appends the low bytes of value, highest first; anything above them is dropped, so callers keep
// value in range.
void put_be(uint64_t value, int bytes, std::vector<uint8_t>* out) {
  for (int i = bytes - 1; i >= 0; --i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

bool flv_track_format(bool is_audio, uint32_t flv_number, uint32_t sample_rate,
                      uint32_t bits_per_sample, uint32_t channels, FlvTrackFormat* format,
                      std::string* why) {
  format->is_audio = is_audio;
  if (is_audio) {
    // PCM (0, 3), ADPCM (1), Nellymoser (4, 5, 6), G.711 (7, 8), Speex (11).
    const bool ours = flv_number <= 8 && flv_number != 2;
    if (!ours && flv_number != 11) {
      *why = "sound format " + std::to_string(flv_number) + " is not written as FLV";
      return false;
    }
    // Four bits of format, two of rate, one of size, one of channels. Format 3 at 44100 Hz, 16
    // bits, stereo gives 0x30 | 0x0C | 0x02 | 0x01 = 0x3F.
    format->first_byte =
        static_cast<uint8_t>((flv_number << 4) | (sound_rate_bits(sample_rate) << 2) |
                             ((bits_per_sample == 8 ? 0u : 1u) << 1) | (channels == 2 ? 1u : 0u));
    return true;
  }
  // Sorenson H.263 (2), screen video (3), VP6 (4), VP6 with alpha (5),
  // screen video 2 (6).
  if (flv_number < 2 || flv_number > 6) {
    *why = "codec id " + std::to_string(flv_number) + " is not written as FLV";
    return false;
  }
  format->first_byte = static_cast<uint8_t>(flv_number);
  format->vp6_adjustment = flv_number == kCodecVp6;
  return true;
}

std::vector<uint8_t> flv_track_file_head(const FlvTrackFormat& format) {
  // The flags byte is 4 for audio or 1 for video, then the header length 9 as four big-endian
  // bytes. The last four zeros say that no tag precedes the first.
  return {'F', 'L', 'V', 1, static_cast<uint8_t>(format.is_audio ? 4 : 1), 0, 0, 0, 9, 0, 0, 0, 0};
}

bool flv_track_tag(const FlvTrackFormat& format, uint64_t time_ms, bool keyframe,
                   const uint8_t* sample, size_t size, std::vector<uint8_t>* out) {
  const size_t header_bytes = format.vp6_adjustment ? 2 : 1;
  // Subtracting from the limit keeps a huge size from wrapping, as size + header_bytes could.
  // Failing here leaves *out as it was.
  if (size > kMaxTagBody - header_bytes) return false;
  const size_t body = size + header_bytes;
  const uint32_t time = static_cast<uint32_t>(time_ms);
  out->clear();
  out->push_back(format.is_audio ? kTagAudio : kTagVideo);
  put_be(body, 3, out);
  // The low 24 bits come first and the top 8 follow: 0x01020304 is stored as 02 03 04 01.
  put_be(time & 0xFFFFFF, 3, out);
  out->push_back(static_cast<uint8_t>(time >> 24));  // TimestampExtended
  put_be(0, 3, out);                                 // StreamID
  if (format.is_audio) {
    out->push_back(format.first_byte);
  } else {
    // Frame type in the high four bits, CodecID in the low four: a VP6 keyframe gives 0x14.
    out->push_back(
        static_cast<uint8_t>(((keyframe ? kFrameKey : kFrameInter) << 4) | format.first_byte));
    if (format.vp6_adjustment) out->push_back(0);
  }
  out->insert(out->end(), sample, sample + size);
  // Counts the tag header and body but not these four bytes: a 100-byte VP6 sample has a body of
  // 102 and stores 113.
  put_be(kTagHeaderSize + body, 4, out);  // PreviousTagSize
  return true;
}

}  // namespace flvdemux
