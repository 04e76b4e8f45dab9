#include "codec/codec_table.h"

#include "flv_parser.h"

namespace flv {
namespace {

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
                   false};
}

constexpr CodecInfo audio_row(const char* name, uint32_t host, uint32_t subtype = 0,
                              ClassicLayout layout = ClassicLayout::kPlain,
                              ConfigForm config = ConfigForm::kNone,
                              AudioSource audio = AudioSource::kTagHeader) {
  return CodecInfo{
      name,  false, host, subtype, layout, config, NalFraming::kNone, SizeSource::kMetadata,
      audio, false};
}

constexpr CodecInfo kUnknownVideo = video_row("unknown", FLV_VIDEO_CODEC_UNKNOWN);
constexpr CodecInfo kUnknownAudio = audio_row("unknown", FLV_AUDIO_CODEC_UNKNOWN);

constexpr CodecInfo kAvc{"h264",
                         true,
                         FLV_VIDEO_CODEC_H264,
                         0,
                         ClassicLayout::kAvcPacket,
                         ConfigForm::kRecordNalLength,
                         NalFraming::kAvc,
                         SizeSource::kAvcSps,
                         AudioSource::kNone,
                         true};

// Classic video CodecIDs 0 to 15.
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
    kUnknownVideo,
    kUnknownVideo,
    kUnknownVideo,
    kUnknownVideo,
};

// Classic SoundFormats 0 to 15. Formats without a host number of their own
// (Nellymoser 16/8 kHz mono, G.711, MP3 8 kHz, device-specific) are unknown.
constexpr CodecInfo kClassicAudio[16] = {
    audio_row("pcm", FLV_AUDIO_CODEC_PCM),
    audio_row("adpcm", FLV_AUDIO_CODEC_ADPCM),
    audio_row("mp3", FLV_AUDIO_CODEC_MP3),
    audio_row("pcm_le", FLV_AUDIO_CODEC_PCM),
    kUnknownAudio,
    kUnknownAudio,
    audio_row("nellymoser", FLV_AUDIO_CODEC_NELLYMOSER),
    kUnknownAudio,
    kUnknownAudio,
    kUnknownAudio,
    audio_row("aac", FLV_AUDIO_CODEC_AAC, FLV_AUDIO_SUBTYPE_AAC, ClassicLayout::kAacPacket,
              ConfigForm::kRecord, AudioSource::kAacConfig),
    audio_row("speex", FLV_AUDIO_CODEC_SPEEX),
    kUnknownAudio,
    kUnknownAudio,
    kUnknownAudio,
    kUnknownAudio,
};

}  // namespace

const CodecInfo* find_video_codec(uint32_t id) {
  if (is_classic_codec_id(id)) return &kClassicVideo[id];
  return &kUnknownVideo;
}

const CodecInfo* find_audio_codec(uint32_t id) {
  if (is_classic_codec_id(id)) return &kClassicAudio[id];
  return &kUnknownAudio;
}

}  // namespace flv
