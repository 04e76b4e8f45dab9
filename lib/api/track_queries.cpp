// Track and property queries answered from the record: no stream reads and
// no allocation, except flv_parser_get_stream_info, which resumes the probe.
#include "api/track_queries.h"

#include "api/parser_open.h"
#include "codec/codec_table.h"
#include "container/probe.h"
#include "flv_parser.h"
#include "io/byte_source.h"
#include "parser_record.h"
#include "sample/next_sample.h"

namespace flv {
namespace {

constexpr uint32_t kFrameRate = 30;  // reported whatever the stream carries
constexpr uint32_t kFrameRateScale = 1;
constexpr uint64_t kUsPerMs = 1000;

enum class Track { kNone, kAudio, kVideo };

// Audio is track 0 when present and video then 1; without audio video is 0.
Track resolve_either_track(const FLVParser* p, uint32_t track) {
  if (flv::audio_track(p).present != 0) {
    if (track == 0) return Track::kAudio;
    if (track == 1 && flv::video_track(p).present != 0) return Track::kVideo;
    return Track::kNone;
  }
  if (track == 0 && flv::video_track(p).present != 0) return Track::kVideo;
  return Track::kNone;
}

bool is_video_track(const FLVParser* p, uint32_t track) {
  return flv::video_track(p).present != 0 && track == (flv::audio_track(p).present != 0 ? 1u : 0u);
}

// Track 0 is accepted even when it is the audio track.
bool is_frame_rate_track(const FLVParser* p, uint32_t track) {
  return flv::video_track(p).present != 0 &&
         (track == 0 || (track == 1 && flv::audio_track(p).present != 0));
}

bool is_audio_track(const FLVParser* p, uint32_t track) {
  return flv::audio_track(p).present != 0 && track == 0;
}

}  // namespace
}  // namespace flv

using flv::Track;

extern "C" int32_t FLVIsSeekable(FLVParserHandle handle, uint32_t* seekable) {
  if (handle == nullptr || seekable == nullptr) return FLV_ERR_BAD_PARAMETER;
  *seekable = handle->is_live == 1 ? 0 : 1;
  return FLV_OK;
}

extern "C" int32_t FLVGetDuration(FLVParserHandle handle, uint64_t* duration_us) {
  if (handle == nullptr || duration_us == nullptr) return FLV_ERR_BAD_PARAMETER;
  *duration_us = handle->duration_ms * flv::kUsPerMs;
  return FLV_OK;
}

extern "C" int32_t FLVGetNumTracks(FLVParserHandle handle, uint32_t* count) {
  if (handle == nullptr || count == nullptr) return FLV_ERR_BAD_PARAMETER;
  *count = flv::audio_track(handle).present + flv::video_track(handle).present;
  return FLV_OK;
}

extern "C" int32_t FLVGetTrackType(FLVParserHandle handle, uint32_t track, uint32_t* media_type,
                                   uint32_t* codec, uint32_t* subtype) {
  if (handle == nullptr || media_type == nullptr || codec == nullptr || subtype == nullptr) {
    return FLV_ERR_BAD_PARAMETER;
  }
  switch (flv::resolve_either_track(handle, track)) {
    case Track::kAudio:
      *media_type = FLV_MEDIA_AUDIO;
      *codec = flv_parser_convertaudiotype(flv::audio_track(handle).codec_id, subtype);
      return FLV_OK;
    case Track::kVideo:
      *media_type = FLV_MEDIA_VIDEO;
      *codec = flv_parser_convertvideotype(flv::video_track(handle).codec_id, subtype);
      return FLV_OK;
    case Track::kNone:
      break;
  }
  return FLV_ERR_BAD_PARAMETER;
}

extern "C" int32_t FLVGetTrackDuration(FLVParserHandle handle, uint32_t track,
                                       uint64_t* duration_us) {
  if (handle == nullptr || duration_us == nullptr ||
      flv::resolve_either_track(handle, track) == Track::kNone) {
    return FLV_ERR_BAD_PARAMETER;
  }
  *duration_us = handle->duration_ms * flv::kUsPerMs;  // both tracks: the stream's
  return FLV_OK;
}

extern "C" int32_t FLVGetBitRate(FLVParserHandle handle, uint32_t track, uint32_t* bit_rate) {
  if (handle == nullptr || bit_rate == nullptr ||
      flv::resolve_either_track(handle, track) == Track::kNone) {
    return FLV_ERR_BAD_PARAMETER;
  }
  *bit_rate = 0;  // not reported
  return FLV_OK;
}

// Never refuses a track: a track or codec without configuration answers with
// null and 0. The data stays the record's until delete.
extern "C" int32_t FLVGetDecoderSpecificInfo(FLVParserHandle handle, uint32_t track,
                                             const uint8_t** data, uint32_t* size) {
  if (handle == nullptr || data == nullptr || size == nullptr) return FLV_ERR_BAD_PARAMETER;
  *data = nullptr;
  *size = 0;
  switch (flv::resolve_either_track(handle, track)) {
    case Track::kAudio:
      if (flv::find_audio_codec(flv::audio_track(handle).codec_id)->config !=
          flv::ConfigForm::kNone) {
        *data = flv::audio_track(handle).dsi;
        *size = flv::audio_track(handle).dsi_size;
      }
      break;
    case Track::kVideo:
      if (flv::find_video_codec(flv::video_track(handle).codec_id)->config !=
          flv::ConfigForm::kNone) {
        *data = flv::video_track(handle).dsi;
        *size = flv::video_track(handle).dsi_size;
      }
      break;
    case Track::kNone:
      break;
  }
  return FLV_OK;
}

extern "C" int32_t FLVGetVideoFrameWidth(FLVParserHandle handle, uint32_t track, uint32_t* width) {
  if (handle == nullptr || width == nullptr || !flv::is_video_track(handle, track)) {
    return FLV_ERR_BAD_PARAMETER;
  }
  *width = flv::video_track(handle).width;
  return FLV_OK;
}

extern "C" int32_t FLVGetVideoFrameHeight(FLVParserHandle handle, uint32_t track,
                                          uint32_t* height) {
  if (handle == nullptr || height == nullptr || !flv::is_video_track(handle, track)) {
    return FLV_ERR_BAD_PARAMETER;
  }
  *height = flv::video_track(handle).height;
  return FLV_OK;
}

extern "C" int32_t FLVGetVideoFrameRate(FLVParserHandle handle, uint32_t track, uint32_t* rate,
                                        uint32_t* scale) {
  if (handle == nullptr || rate == nullptr || scale == nullptr ||
      !flv::is_frame_rate_track(handle, track)) {
    return FLV_ERR_BAD_PARAMETER;
  }
  *rate = flv::kFrameRate;
  *scale = flv::kFrameRateScale;
  return FLV_OK;
}

extern "C" int32_t FLVGetAudioNumChannels(FLVParserHandle handle, uint32_t track,
                                          uint32_t* channels) {
  if (handle == nullptr || channels == nullptr || !flv::is_audio_track(handle, track)) {
    return FLV_ERR_BAD_PARAMETER;
  }
  *channels = flv::audio_track(handle).channels;
  return FLV_OK;
}

extern "C" int32_t FLVGetAudioSampleRate(FLVParserHandle handle, uint32_t track, uint32_t* rate) {
  if (handle == nullptr || rate == nullptr || !flv::is_audio_track(handle, track)) {
    return FLV_ERR_BAD_PARAMETER;
  }
  *rate = flv::audio_track(handle).sample_rate;
  return FLV_OK;
}

// Mode 0, file order, is the only read mode. The handle is checked like
// every other entry point's, although the answer does not depend on it.
extern "C" int32_t FLVGetReadMode(FLVParserHandle handle, uint32_t* mode) {
  if (handle == nullptr || mode == nullptr) return FLV_ERR_BAD_PARAMETER;
  *mode = 0;
  return FLV_OK;
}

extern "C" int32_t FLVSetReadMode(FLVParserHandle handle, uint32_t mode) {
  if (handle == nullptr) return FLV_ERR_BAD_PARAMETER;
  return mode == 0 ? FLV_OK : FLV_ERR_BAD_PARAMETER;
}

// The value is kept as given; any nonzero value enables the track.
extern "C" int32_t FLVEnableTrack(FLVParserHandle handle, uint32_t track, uint32_t enable) {
  if (handle == nullptr) return FLV_ERR_BAD_PARAMETER;
  switch (flv::resolve_either_track(handle, track)) {
    case Track::kAudio:
      flv::audio_track(handle).enabled = enable;
      return FLV_OK;
    case Track::kVideo:
      flv::video_track(handle).enabled = enable;
      return FLV_OK;
    case Track::kNone:
      break;
  }
  return FLV_ERR_BAD_PARAMETER;
}

// The reserved words of the record are never written: the caller's bytes
// there stay as they were.
extern "C" int32_t flv_parser_get_stream_info(FLVParserHandle handle, FLVStreamInfo* info) {
  if (handle == nullptr || info == nullptr) return FLV_ERR_BAD_PARAMETER;
  // The probe walks on from where it stopped, usually far from where the
  // reader stands: put the reader back, or the next sample call would skip
  // what the probe walked over. An open that stopped at the probe is
  // finished instead, so that delivery starts at the first samples.
  const bool opened = handle->open_done != 0;
  const uint64_t resume = flv::logical_position(handle);
  int32_t r = flv::flv_parser_probe(handle);
  if (!opened) {
    if (r == FLV_OK) r = flv::finish_open(handle);
  } else {
    const int32_t back =
        flv::seek_stream(&handle->stream_ops, handle, static_cast<int64_t>(resume), 0);
    if (r == FLV_OK) r = back;
  }
  if (r != FLV_OK) return r;
  info->duration_ms = handle->duration_ms;
  info->has_index = handle->has_index;
  info->has_file_size = handle->meta_file_size != 0 ? 1 : 0;
  info->header_has_audio = handle->header_has_audio;
  info->header_has_video = handle->header_has_video;
  info->video_codec_id = flv::video_track(handle).codec_id;
  info->width = flv::video_track(handle).width;
  info->height = flv::video_track(handle).height;
  info->audio_codec_id = flv::audio_track(handle).codec_id;
  info->audio_sample_rate = flv::audio_track(handle).sample_rate;
  info->audio_bits_per_sample = flv::audio_track(handle).bits_per_sample;
  info->audio_channels = flv::audio_track(handle).channels;
  return FLV_OK;
}

// A null handle has no tracks: -1 rather than a crash.
extern "C" int32_t flv_parser_streamnum_from_type(FLVParserHandle handle, uint32_t tag_type) {
  if (handle == nullptr) return -1;
  return flv::track_from_tag_type(handle, tag_type);
}

// The subtype is written only for codecs that have one (AAC, VP6), and never
// through null; otherwise it keeps the caller's value. FourCC values are
// accepted too.
extern "C" uint32_t flv_parser_convertaudiotype(uint32_t sound_format, uint32_t* subtype) {
  const flv::CodecInfo* codec = flv::find_audio_codec(sound_format);
  if (codec->host_subtype != 0 && subtype != nullptr) *subtype = codec->host_subtype;
  return codec->host_codec;
}

extern "C" uint32_t flv_parser_convertvideotype(uint32_t codec_id, uint32_t* subtype) {
  const flv::CodecInfo* codec = flv::find_video_codec(codec_id);
  if (codec->host_subtype != 0 && subtype != nullptr) *subtype = codec->host_subtype;
  return codec->host_codec;
}
