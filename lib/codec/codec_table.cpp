/*
 * Describes each FLV codec as a constant row: its host number, packet layout, configuration form,
 * NAL framing, and where picture size or audio parameters come from. Small constexpr helpers build
 * the rows at compile time. The find functions take one id that is either a classic number, used
 * as an index, or a FourCC, searched for in a short table; an unmatched FourCC gets an "unknown"
 * row instead of null. The classic_ functions decode the audio tag's header byte, letting a rate
 * or channel count fixed by the row override the header bits. The rows are shared static data, so
 * callers must not free them.
 */
#include "codec/codec_table.h"

#include <stddef.h>

#include "flv_parser.h"

namespace flv {
namespace {

// Defaults describe a codec with no configuration record and no NAL units, whose size comes from
// metadata. The initializer is positional here and in the other helpers, so a change in
// CodecInfo's member order must be carried through all of them.
constexpr CodecInfo video_row(const char* name, uint32_t host, uint32_t subtype = 0,
                              ClassicLayout layout = ClassicLayout::kPlain,
                              SizeSource size = SizeSource::kMetadata) {
  return CodecInfo{name,
                   true,
                   host,
                   subtype,
                   layout,
                   ConfigForm::kNone,
                   NalFraming::kNone,
                   size,
                   AudioSource::kNone,
                   false,
                   0,
                   0};
}

// By default rate and channels come from the tag header bits; formats whose header bits cannot be
// relied on pass another source. The size source is only a filler in audio rows.
constexpr CodecInfo audio_row(const char* name, uint32_t host, uint32_t subtype = 0,
                              ClassicLayout layout = ClassicLayout::kPlain,
                              ConfigForm config = ConfigForm::kNone,
                              AudioSource audio = AudioSource::kTagHeader) {
  return CodecInfo{
      name,  false, host, subtype, layout, config, NalFraming::kNone, SizeSource::kMetadata,
      audio, false, 0,    0};
}

// A classic format whose rate (and, for the mono-only ones, channels) the
// format itself fixes.
constexpr CodecInfo fixed_rate_row(const char* name, uint32_t host, uint32_t subtype, uint32_t rate,
                                   uint32_t channels, AudioSource audio = AudioSource::kTagHeader) {
  // Starts from a plain audio row and overwrites the two fixed fields. A 0 means "not fixed": the
  // A-law and mu-law rows fix 8000 Hz but pass 0 channels, so classic_channels still reads the
  // stereo bit.
  CodecInfo row = audio_row(name, host, subtype, ClassicLayout::kPlain, ConfigForm::kNone, audio);
  row.fixed_rate = rate;
  row.fixed_channels = channels;
  return row;
}

// Also fills the unassigned slots of the classic table, so indexing with any id from 0 to 15 gives
// a usable row.
constexpr CodecInfo kUnknownVideo = video_row("unknown", FLV_VIDEO_CODEC_UNKNOWN);
constexpr CodecInfo kUnknownAudio = audio_row("unknown", FLV_AUDIO_CODEC_UNKNOWN);
// An unknown FourCC: its payloads go out as stored, and nothing in the
// enhanced header tells its audio parameters.
constexpr CodecInfo kUnknownEnhancedVideo = kUnknownVideo;
constexpr CodecInfo kUnknownEnhancedAudio =
    audio_row("unknown", FLV_AUDIO_CODEC_UNKNOWN, 0, ClassicLayout::kPlain, ConfigForm::kNone,
              AudioSource::kNone);

// Matches the "avc1" row below in everything but the layout, which is kAvcPacket here and kPlain
// there. A change to how H.264 is handled usually has to be made in both.
constexpr CodecInfo kAvc{"h264",
                         true,
                         FLV_VIDEO_CODEC_H264,
                         0,
                         ClassicLayout::kAvcPacket,
                         ConfigForm::kRecordNalLength,
                         NalFraming::kAvc,
                         SizeSource::kAvcSps,
                         AudioSource::kNone,
                         true,
                         0,
                         0};

// For codecs whose configuration record also gives the NAL length size. The layout defaults to
// kPlain for FourCC rows; the classic HEVC row overrides it.
constexpr CodecInfo nal_video(const char* name, uint32_t host, NalFraming nal, SizeSource size,
                              ClassicLayout layout = ClassicLayout::kPlain) {
  return CodecInfo{
      name, true, host, 0, layout, ConfigForm::kRecordNalLength, nal, size, AudioSource::kNone,
      true, 0,    0};
}

// For codecs that have a configuration record but whose payload is not split into NAL units, hence
// ConfigForm::kRecord and NalFraming::kNone.
constexpr CodecInfo record_video(const char* name, uint32_t host, SizeSource size,
                                 ClassicLayout layout = ClassicLayout::kPlain) {
  return CodecInfo{name,
                   true,
                   host,
                   0,
                   layout,
                   ConfigForm::kRecord,
                   NalFraming::kNone,
                   size,
                   AudioSource::kNone,
                   false,
                   0,
                   0};
}

// Shares its host number, framing and size source with the "hvc1" row, so both ways of signalling
// HEVC reach the host as the same codec.
constexpr CodecInfo kHevcClassic = nal_video("hevc", FLV_VIDEO_CODEC_HEVC, NalFraming::kHevc,
                                             SizeSource::kHevcSps, ClassicLayout::kAvcPacket);
constexpr CodecInfo kAv1Classic =
    record_video("av1", FLV_VIDEO_CODEC_AV1, SizeSource::kAv1, ClassicLayout::kAvcPacket);

// Classic video CodecIDs 0 to 15; 12 (HEVC) and 13 (AV1) are the widely
// used extension in the AVC layout.
constexpr CodecInfo kClassicVideo[16] = {
    kUnknownVideo,
    kUnknownVideo,
    video_row("h263", FLV_VIDEO_CODEC_SORENSON_H263, 0, ClassicLayout::kPlain,
              SizeSource::kH263Header),
    video_row("screen", FLV_VIDEO_CODEC_SCREEN),
    video_row("vp6", FLV_VIDEO_CODEC_VP6, FLV_VIDEO_SUBTYPE_VP6, ClassicLayout::kVp6Adjust),
    video_row("vp6a", FLV_VIDEO_CODEC_VP6, FLV_VIDEO_SUBTYPE_VP6_ALPHA),
    video_row("screen2", FLV_VIDEO_CODEC_SCREEN),
    kAvc,
    kUnknownVideo,
    kUnknownVideo,
    kUnknownVideo,
    kUnknownVideo,
    kHevcClassic,
    kAv1Classic,
    kUnknownVideo,
    kUnknownVideo,
};

// find_fourcc returns a pointer to the info member, so an array of these rows must outlive its
// users; the tables below have static storage.
struct FourccRow {
  uint32_t fourcc;
  CodecInfo info;
};

// Searched from the top, and the first match wins, so each FourCC should appear once.
constexpr FourccRow kEnhancedVideo[] = {
    {fourcc("avc1"),
     nal_video("h264", FLV_VIDEO_CODEC_H264, NalFraming::kAvc, SizeSource::kAvcSps)},
    {fourcc("hvc1"),
     nal_video("hevc", FLV_VIDEO_CODEC_HEVC, NalFraming::kHevc, SizeSource::kHevcSps)},
    {fourcc("vvc1"), nal_video("vvc", FLV_VIDEO_CODEC_VVC, NalFraming::kVvc, SizeSource::kVvc)},
    {fourcc("av01"), record_video("av1", FLV_VIDEO_CODEC_AV1, SizeSource::kAv1)},
    {fourcc("vp09"), record_video("vp9", FLV_VIDEO_CODEC_VP9, SizeSource::kVp9)},
    {fourcc("vp08"), record_video("vp8", FLV_VIDEO_CODEC_VP8, SizeSource::kVp8)},
};

// The configuration form and audio source have no defaults, so each FourCC row must state where
// its rate and channels are found; none of them uses the classic tag header bits.
constexpr CodecInfo enhanced_audio(const char* name, uint32_t host, ConfigForm config,
                                   AudioSource audio, uint32_t subtype = 0) {
  return CodecInfo{name,
                   false,
                   host,
                   subtype,
                   ClassicLayout::kPlain,
                   config,
                   NalFraming::kNone,
                   SizeSource::kMetadata,
                   audio,
                   false,
                   0,
                   0};
}

// AAC, Opus and FLAC take their parameters from configuration data, while AC-3, E-AC-3 and MP3
// have none and are read from their frames. Ids are compared as whole 32-bit values, so the letter
// case of "Opus" and "fLaC" matters.
constexpr FourccRow kEnhancedAudio[] = {
    {fourcc("mp4a"), enhanced_audio("aac", FLV_AUDIO_CODEC_AAC, ConfigForm::kRecord,
                                    AudioSource::kAacConfig, FLV_AUDIO_SUBTYPE_AAC)},
    {fourcc("Opus"),
     enhanced_audio("opus", FLV_AUDIO_CODEC_OPUS, ConfigForm::kRecord, AudioSource::kOpusHeader)},
    {fourcc("fLaC"), enhanced_audio("flac", FLV_AUDIO_CODEC_FLAC, ConfigForm::kFlacHeader,
                                    AudioSource::kFlacStreamInfo)},
    {fourcc("ac-3"),
     enhanced_audio("ac3", FLV_AUDIO_CODEC_AC3, ConfigForm::kNone, AudioSource::kAc3Frame)},
    {fourcc("ec-3"),
     enhanced_audio("eac3", FLV_AUDIO_CODEC_EAC3, ConfigForm::kNone, AudioSource::kAc3Frame)},
    {fourcc(".mp3"),
     enhanced_audio("mp3", FLV_AUDIO_CODEC_MP3, ConfigForm::kNone, AudioSource::kMpegFrame)},
};

// Takes the table by reference so that its length is deduced; adding a row needs no count to be
// updated.
template <size_t N>
const CodecInfo* find_fourcc(const FourccRow (&rows)[N], uint32_t id) {
  for (const FourccRow& row : rows) {
    if (row.fourcc == id) return &row.info;
  }
  // Each caller replaces null with its own unknown row, since video and audio need different ones.
  return nullptr;
}

}  // namespace

// Classic SoundFormats 0 to 15. Formats without a host number of their own
// (MP3 8 kHz, device-specific) are unknown. MP3's rate bits stop at 44 kHz
// and cannot say 48 kHz or 8 kHz: its rate and channels come from the first
// frame header. Nellymoser's three formats share the Nellymoser number; the
// two fixed-rate ones tell themselves apart by their subtype.
constexpr CodecInfo kClassicAudioCodecs[16] = {
    audio_row("pcm", FLV_AUDIO_CODEC_PCM),
    audio_row("adpcm", FLV_AUDIO_CODEC_ADPCM),
    audio_row("mp3", FLV_AUDIO_CODEC_MP3, 0, ClassicLayout::kPlain, ConfigForm::kNone,
              AudioSource::kMpegFrame),
    audio_row("pcm_le", FLV_AUDIO_CODEC_PCM),
    fixed_rate_row("nellymoser16k", FLV_AUDIO_CODEC_NELLYMOSER, FLV_AUDIO_SUBTYPE_NELLYMOSER_16K,
                   16000, 1),
    fixed_rate_row("nellymoser8k", FLV_AUDIO_CODEC_NELLYMOSER, FLV_AUDIO_SUBTYPE_NELLYMOSER_8K,
                   8000, 1),
    audio_row("nellymoser", FLV_AUDIO_CODEC_NELLYMOSER),
    fixed_rate_row("alaw", FLV_AUDIO_CODEC_G711_ALAW, 0, 8000, 0),
    fixed_rate_row("mulaw", FLV_AUDIO_CODEC_G711_MULAW, 0, 8000, 0),
    kUnknownAudio,
    audio_row("aac", FLV_AUDIO_CODEC_AAC, FLV_AUDIO_SUBTYPE_AAC, ClassicLayout::kAacPacket,
              ConfigForm::kRecord, AudioSource::kAacConfig),
    fixed_rate_row("speex", FLV_AUDIO_CODEC_SPEEX, 0, 16000, 1),
    kUnknownAudio,
    kUnknownAudio,
    fixed_rate_row("mp3_8k", FLV_AUDIO_CODEC_UNKNOWN, 0, 8000, 0, AudioSource::kMpegFrame),
    kUnknownAudio,
};

// sound_header is the tag's first byte: format in the top four bits, then two rate bits, a sample
// size bit and a stereo bit. A value above 255 would give a format number beyond the 16 rows.
uint32_t classic_sample_rate(uint32_t sound_header) {
  const CodecInfo* row = classic_audio_codec(sound_header >> 4);
  if (row->fixed_rate != 0) return row->fixed_rate;
  constexpr uint32_t kRateBase = 44100;
  // Each rate code doubles the rate: 0 to 3 give 5512, 11025, 22050 and 44100, the first rounded
  // down from 5512.5. For 0xAF the format is 10 (AAC) and the rate code 3, so the result is 44100.
  return (kRateBase << ((sound_header >> 2) & 3)) >> 3;
}

uint32_t classic_channels(uint32_t sound_header) {
  const CodecInfo* row = classic_audio_codec(sound_header >> 4);
  // Mono-only formats such as Speex return 1 whatever the stereo bit says. A-law has no fixed
  // count, so 0x72 gives 1 and 0x73 gives 2.
  if (row->fixed_channels != 0) return row->fixed_channels;
  return (sound_header & 1) != 0 ? 2 : 1;
}

// Reads the size bit alone, without consulting the row, so compressed formats also report 8 or 16.
uint32_t classic_bits_per_sample(uint32_t sound_header) { return (sound_header & 2) != 0 ? 16 : 8; }

const CodecInfo* find_video_codec(uint32_t id) {
  // The classic test must come first: it guards the index into the 16-entry table, and a FourCC
  // used as an index would read far outside it.
  if (is_classic_codec_id(id)) return &kClassicVideo[id];
  const CodecInfo* row = find_fourcc(kEnhancedVideo, id);
  return row != nullptr ? row : &kUnknownEnhancedVideo;
}

const CodecInfo* find_audio_codec(uint32_t id) {
  if (is_classic_codec_id(id)) return classic_audio_codec(id);
  const CodecInfo* row = find_fourcc(kEnhancedAudio, id);
  // Unlike the classic unknown row, this one has AudioSource::kNone, so an unrecognised FourCC
  // does not get parameters from header bits that are not there.
  return row != nullptr ? row : &kUnknownEnhancedAudio;
}

}  // namespace flv
