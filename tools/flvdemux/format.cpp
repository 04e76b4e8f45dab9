#include "format.h"

#include <cstdio>

#include "flv_parser.h"

namespace flvdemux {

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

std::string json_string(const std::string& text) {
  std::string out = "\"";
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
    default:
      return "unknown audio format";
  }
}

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
      return "H.264";
    default:
      return "unknown video codec";
  }
}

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
      return subtype == FLV_VIDEO_SUBTYPE_VP6_ALPHA ? "VP6 with alpha" : "VP6";
    default:
      return "video unknown to the host";
  }
}

}  // namespace flvdemux
