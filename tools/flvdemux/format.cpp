/*
 * Turns codec ids, times, byte counts and raw bytes into text for people or JSON. The functions
 * keep no state and each returns a new string. Codec names come from two separate numberings: the
 * flv_ functions take the ids found in the stream, old numbers and FourCCs alike, while the host_
 * functions take the FLV_AUDIO_CODEC and FLV_VIDEO_CODEC constants, so an id must go to the
 * matching pair. An id without a name yields a fallback text, not an error.
 */
#include "format.h"

#include <cstdio>

#include "flv_parser.h"

namespace flvdemux {
namespace {

// Packs four characters with the first in the top byte, so "avc1" becomes 0x61766331. The array
// reference of five accepts just a four-character literal with its terminator, and the casts to
// uint8_t stop a negative char from spreading its sign bits. Being constexpr lets the results
// serve as case labels below.
constexpr uint32_t fourcc(const char (&code)[5]) {
  return uint32_t{static_cast<uint8_t>(code[0])} << 24 |
         uint32_t{static_cast<uint8_t>(code[1])} << 16 |
         uint32_t{static_cast<uint8_t>(code[2])} << 8 | uint32_t{static_cast<uint8_t>(code[3])};
}

// The codec ids of Enhanced FLV tags, which onMetaData and the
// stream-information record carry as they are.
constexpr uint32_t kFourCcAvc = fourcc("avc1");
constexpr uint32_t kFourCcHevc = fourcc("hvc1");
constexpr uint32_t kFourCcAv1 = fourcc("av01");
constexpr uint32_t kFourCcVp8 = fourcc("vp08");
constexpr uint32_t kFourCcVp9 = fourcc("vp09");
constexpr uint32_t kFourCcVvc = fourcc("vvc1");
constexpr uint32_t kFourCcAac = fourcc("mp4a");
constexpr uint32_t kFourCcOpus = fourcc("Opus");
// Case counts, since the bytes are compared as they are: "flac" would be a different id.
constexpr uint32_t kFourCcFlac = fourcc("fLaC");
constexpr uint32_t kFourCcAc3 = fourcc("ac-3");
constexpr uint32_t kFourCcEac3 = fourcc("ec-3");
// The leading dot is part of the id and fills it to four characters.
constexpr uint32_t kFourCcMp3 = fourcc(".mp3");

}  // namespace

std::string fourcc_text(uint32_t codec_id) {
  // Ids that fit in one byte are the old FLV numbers, which have no text form; the empty string
  // tells the caller so.
  if (codec_id <= 0xFF) return "";
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    char c = static_cast<char>((codec_id >> shift) & 0xFF);
    // One byte outside printable ASCII rejects the whole id. Where char is signed, bytes from 0x80
    // up are negative and fail the first test; where it is unsigned, they fail the second.
    if (c < 0x20 || c > 0x7E) return "";
    text += c;
  }
  return text;
}

// Writes seconds with three decimals when the time is a whole number of milliseconds, else with
// six, so no digit is lost or rounded: 1500000 gives "1.500" and 1500001 gives "1.500001". The
// zero padding matters, as 1005000 must read "1.005" and not "1.5".
std::string format_seconds(uint64_t time_us) {
  char text[48];
  unsigned long long whole = time_us / 1000000, micros = time_us % 1000000;
  if (micros % 1000 == 0) {
    snprintf(text, sizeof text, "%llu.%03llu", whole, micros / 1000);
  } else {
    snprintf(text, sizeof text, "%llu.%06llu", whole, micros);
  }
  return text;
}

// Returns the text quoted and escaped as a JSON string. Bytes from 0x80 up pass through unchanged,
// so the result is valid UTF-8 only if the input is.
std::string json_string(const std::string& text) {
  std::string out = "\"";
  // Reading as unsigned char keeps UTF-8 bytes from looking negative and landing in the
  // control-character branch.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char escape[8];
          snprintf(escape, sizeof escape, "\\u%04x", c);
          out += escape;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Two lowercase digits per byte, high half first: 0x0A 0xFF gives "0aff", or "0a ff" when spaced.
// A size of 0 gives an empty string without reading data.
std::string hex_bytes(const uint8_t* data, size_t size, bool spaced) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    if (spaced && i != 0) out += ' ';
    out += kHex[data[i] >> 4];
    out += kHex[data[i] & 15];
  }
  return out;
}

// Only a count of 1 takes the singular, so 0 gives "0 tags". An empty plural means the noun plus
// "s"; irregular nouns must pass their own, as with "entry" and "entries".
std::string counted(uint64_t count, const std::string& noun, const std::string& plural) {
  return std::to_string(count) + " " + (count == 1 ? noun : plural.empty() ? noun + "s" : plural);
}

// Units are decimal: 999 gives "999 bytes", 1500 gives "1.5 kB" and 2500000 gives "2.5 MB".
std::string format_bytes(uint64_t bytes) {
  char text[32];
  if (bytes >= 1000000) {
    snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  } else if (bytes >= 1000) {
    snprintf(text, sizeof text, "%.1f kB", static_cast<double>(bytes) / 1e3);
  } else {
    snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
  }
  return text;
}

// Old SoundFormat numbers and FourCCs can share one switch because a packed FourCC is far above
// the one-byte numbers. Both spellings of a codec give the same name, so 10 and "mp4a" are both
// "AAC".
std::string flv_audio_format_name(uint32_t sound_format) {
  switch (sound_format) {
    case 0:
      return "PCM (platform byte order)";
    case 1:
      return "ADPCM";
    case 2:
      return "MP3";
    case 3:
      return "PCM (little-endian)";
    case 4:
      return "Nellymoser 16 kHz mono";
    case 5:
      return "Nellymoser 8 kHz mono";
    case 6:
      return "Nellymoser";
    case 7:
      return "G.711 A-law";
    case 8:
      return "G.711 mu-law";
    case 10:
      return "AAC";
    case 11:
      return "Speex";
    case 14:
      return "MP3 8 kHz";
    case 15:
      return "device-specific audio";
    case kFourCcAac:
      return "AAC";
    case kFourCcOpus:
      return "Opus";
    case kFourCcFlac:
      return "FLAC";
    case kFourCcAc3:
      return "AC-3";
    case kFourCcEac3:
      return "E-AC-3";
    case kFourCcMp3:
      return "MP3";
    default:
      return "unknown audio format";
  }
}

// Works like flv_audio_format_name, for video ids. Audio and video numbers overlap, 7 being A-law
// there and H.264 here, so the caller must know the kind of track.
std::string flv_video_codec_name(uint32_t codec_id) {
  switch (codec_id) {
    case 2:
      return "Sorenson H.263";
    case 3:
      return "screen video";
    case 4:
      return "VP6";
    case 5:
      return "VP6 with alpha";
    case 6:
      return "screen video 2";
    case 7:
    case kFourCcAvc:
      return "H.264";
    case 12:  // the legacy CodecID convention, in the AVC tag layout
    case kFourCcHevc:
      return "HEVC";
    case 13:
    case kFourCcAv1:
      return "AV1";
    case kFourCcVp8:
      return "VP8";
    case kFourCcVp9:
      return "VP9";
    case kFourCcVvc:
      return "VVC";
    default:
      return "unknown video codec";
  }
}

// The subtype is ignored; the parameter gives this the same signature as host_video_codec_name.
std::string host_audio_codec_name(uint32_t codec, uint32_t /*subtype*/) {
  switch (codec) {
    case FLV_AUDIO_CODEC_PCM:
      return "PCM";
    case FLV_AUDIO_CODEC_ADPCM:
      return "ADPCM";
    case FLV_AUDIO_CODEC_MP3:
      return "MP3";
    case FLV_AUDIO_CODEC_AAC:
      return "AAC";
    case FLV_AUDIO_CODEC_NELLYMOSER:
      return "Nellymoser";
    case FLV_AUDIO_CODEC_SPEEX:
      return "Speex";
    case FLV_AUDIO_CODEC_G711_ALAW:
      return "G.711 A-law";
    case FLV_AUDIO_CODEC_G711_MULAW:
      return "G.711 mu-law";
    case FLV_AUDIO_CODEC_OPUS:
      return "Opus";
    case FLV_AUDIO_CODEC_FLAC:
      return "FLAC";
    case FLV_AUDIO_CODEC_AC3:
      return "AC-3";
    case FLV_AUDIO_CODEC_EAC3:
      return "E-AC-3";
    default:
      return "audio unknown to the host";
  }
}

std::string host_video_codec_name(uint32_t codec, uint32_t subtype) {
  switch (codec) {
    case FLV_VIDEO_CODEC_H264:
      return "H.264";
    case FLV_VIDEO_CODEC_SORENSON_H263:
      return "Sorenson H.263";
    case FLV_VIDEO_CODEC_SCREEN:
      return "screen video";
    case FLV_VIDEO_CODEC_VP6:
      // VP6 is the one codec whose name depends on the subtype; any value but the alpha one reads
      // as plain VP6.
      return subtype == FLV_VIDEO_SUBTYPE_VP6_ALPHA ? "VP6 with alpha" : "VP6";
    case FLV_VIDEO_CODEC_HEVC:
      return "HEVC";
    case FLV_VIDEO_CODEC_AV1:
      return "AV1";
    case FLV_VIDEO_CODEC_VP8:
      return "VP8";
    case FLV_VIDEO_CODEC_VP9:
      return "VP9";
    case FLV_VIDEO_CODEC_VVC:
      return "VVC";
    default:
      return "video unknown to the host";
  }
}

}  // namespace flvdemux
