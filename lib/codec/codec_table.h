// Everything the library knows about each codec, in one table: how its tags
// are laid out, what the host calls it, where its picture size and audio
// parameters come from, what its decoder needs as configuration, and how its
// frames carry NAL units. Adding a codec is a row here, plus a configuration
// reader in codec/ where it needs one.
#pragma once

#include <stdint.h>

namespace flv {

constexpr uint32_t fourcc(const char (&s)[5]) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8) |
         static_cast<uint32_t>(static_cast<uint8_t>(s[3]));
}

// Classic codec numbers of the tag headers that the code names directly.
inline constexpr uint32_t kSoundFormatMp3 = 2;
inline constexpr uint32_t kSoundFormatNellymoser8k = 5;
inline constexpr uint32_t kSoundFormatExHeader = 9;  // the enhanced (FourCC) audio header
inline constexpr uint32_t kSoundFormatAac = 10;
inline constexpr uint32_t kVideoCodecH263 = 2;
inline constexpr uint32_t kVideoCodecVp6 = 4;
inline constexpr uint32_t kVideoCodecAvc = 7;
inline constexpr uint32_t kVideoCodecHevcLegacy = 12;
inline constexpr uint32_t kVideoCodecAv1Legacy = 13;

// What follows the first byte of a classic tag body before the payload.
enum class ClassicLayout : uint8_t {
  kPlain,      // the payload
  kVp6Adjust,  // one adjustment byte, then the payload
  kAvcPacket,  // packet type and a signed 24-bit composition time
  kAacPacket,  // packet type
};

// What the decoder gets as decoder-specific information.
enum class ConfigForm : uint8_t {
  kNone,
  kRecordNalLength,  // the configuration record, in NAL-length mode only
  kRecord,           // the configuration as the stream carries it
  kFlacHeader,       // "fLaC" and the metadata blocks, STREAMINFO first
};

// How coded frames carry NAL units.
enum class NalFraming : uint8_t { kNone, kAvc, kHevc, kVvc };

// Where the picture size comes from.
enum class SizeSource : uint8_t {
  kMetadata,
  kAvcSps,
  kH263Header,
  kHevcSps,
  kAv1,
  kVp8,
  kVp9,
  kVvc
};

// Where the audio parameters come from.
enum class AudioSource : uint8_t {
  kTagHeader,  // the classic sound header bits
  kAacConfig,
  kOpusHeader,
  kFlacStreamInfo,
  kAc3Frame,
  kMpegFrame,
  kNone,  // an enhanced codec the library does not know
};

struct CodecInfo {
  const char* name;
  bool video;
  uint32_t host_codec;
  uint32_t host_subtype;  // written to the host only when not 0
  ClassicLayout layout;   // classic tags only
  ConfigForm config;
  NalFraming nal;
  SizeSource size;
  AudioSource audio;
  bool composition_time;  // enhanced coded frames carry a 24-bit composition time
  // Classic audio: what the format fixes whatever the sound header's bits
  // say (Speex is 16 kHz mono, G.711 8 kHz); 0 where the bits tell.
  uint32_t fixed_rate;
  uint32_t fixed_channels;
};

// The row of a codec: classic tag numbers (0 to 15) or FourCC values. An
// unknown codec gets a row with host codec 0 whose payloads are delivered
// as stored. Never null.
const CodecInfo* find_video_codec(uint32_t id);
const CodecInfo* find_audio_codec(uint32_t id);

// True for the numbers of classic tag headers, false for FourCC values.
inline bool is_classic_codec_id(uint32_t id) { return id < 16; }

// find_audio_codec's rows of the classic SoundFormats, indexed by format.
extern const CodecInfo kClassicAudioCodecs[16];
inline const CodecInfo* classic_audio_codec(uint32_t sound_format) {
  return &kClassicAudioCodecs[sound_format & 15];
}

// The audio parameters of a classic sound header (the audio tag body's
// first byte): the rate the format fixes, else the SoundRate bits (44100 <<
// SoundRate >> 3: 5512, 11025, 22050, 44100 Hz); the channels the format
// fixes, else SoundType; the SoundSize bits.
uint32_t classic_sample_rate(uint32_t sound_header);
uint32_t classic_channels(uint32_t sound_header);
uint32_t classic_bits_per_sample(uint32_t sound_header);

}  // namespace flv
