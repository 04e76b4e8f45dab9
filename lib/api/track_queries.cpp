// Track and property queries answered from the record: no stream reads and
// no allocation, except flv_parser_get_stream_info, which resumes the probe.
#include "api/track_queries.h"

#include "api/parser_open.h"
#include "codec/codec_table.h"
#include "container/probe.h"
#include "container/timed_data.h"
#include "container/track_table.h"
#include "flv_parser.h"
#include "io/byte_source.h"
#include "parser_record.h"
#include "sample/next_sample.h"

namespace flv {
namespace {

constexpr uint32_t kFrameRate = 30;  // reported whatever the stream carries
constexpr uint32_t kFrameRateScale = 1;
constexpr uint64_t kUsPerMs = 1000;

// The track a host number names, or null.
const FLVTrack* track_of(const FLVParser* p, uint32_t track, uint32_t* row_out = nullptr) {
  const int32_t row = row_of_host_track(p, track);
  if (row == kNoRow) return nullptr;
  if (row_out != nullptr) *row_out = static_cast<uint32_t>(row);
  return &p->tracks[row];
}

FLVTrack* track_of(FLVParser* p, uint32_t track) {
  return const_cast<FLVTrack*>(track_of(static_cast<const FLVParser*>(p), track));
}

bool is_video_row(const FLVParser* p, uint32_t row) {
  return row_media(p, row) == MediaKind::kVideo;
}

// A video track of the host's numbering, or null.
const FLVTrack* video_of(const FLVParser* p, uint32_t track) {
  uint32_t row = 0;
  const FLVTrack* t = track_of(p, track, &row);
  return t != nullptr && is_video_row(p, row) ? t : nullptr;
}

const FLVTrack* audio_of(const FLVParser* p, uint32_t track) {
  uint32_t row = 0;
  const FLVTrack* t = track_of(p, track, &row);
  return t != nullptr && !is_video_row(p, row) ? t : nullptr;
}

// The classic answer accepts track 0 even when it is the audio track, and
// answers for the default video track then.
const FLVTrack* frame_rate_track(const FLVParser* p, uint32_t track) {
  if (track == 0 && audio_track(p).present != 0 && video_track(p).present != 0) {
    return &video_track(p);
  }
  return video_of(p, track);
}

// An audio or video track, or a timed-data track.
bool is_track(const FLVParser* p, uint32_t track) {
  return track_of(p, track) != nullptr || timed_kind_of_track(p, track) != TimedKind::kNone;
}

int32_t timed_track_type(const FLVParser* p, uint32_t track, uint32_t* media_type,
                         uint32_t* codec) {
  constexpr uint32_t kMedia[kTimedKinds] = {FLV_MEDIA_TEXT, FLV_MEDIA_TEXT,
                                            FLV_MEDIA_TIMED_METADATA};
  constexpr uint32_t kCodec[kTimedKinds] = {FLV_DATA_CODEC_UTF8_TEXT, FLV_DATA_CODEC_CEA_CAPTIONS,
                                            FLV_DATA_CODEC_CUE_RECORD};
  const TimedKind kind = timed_kind_of_track(p, track);
  if (kind == TimedKind::kNone) return FLV_ERR_BAD_PARAMETER;
  *media_type = kMedia[timed_index(kind)];
  *codec = kCodec[timed_index(kind)];
  return FLV_OK;
}

int32_t enable_timed_track(FLVParser* p, uint32_t track, uint32_t enable) {
  const TimedKind kind = timed_kind_of_track(p, track);
  if (kind == TimedKind::kNone) return FLV_ERR_BAD_PARAMETER;
  p->timed.enabled[timed_index(kind)] = enable != 0 ? 1 : 0;
  return FLV_OK;
}

}  // namespace

int32_t query_seekable(FLVParserHandle handle, uint32_t* seekable) {
  *seekable = handle->is_live == 1 ? 0 : 1;
  return FLV_OK;
}

int32_t query_duration(FLVParserHandle handle, uint64_t* duration_us) {
  if (int32_t r = flv::settle_duration(handle); r != FLV_OK) return r;
  *duration_us = handle->duration_ms * flv::kUsPerMs;
  return FLV_OK;
}

int32_t query_track_count(FLVParserHandle handle, uint32_t* count) {
  *count = flv::track_count(handle) + flv::timed_track_count(handle);
  return FLV_OK;
}

int32_t query_track_type(FLVParserHandle handle, uint32_t track, uint32_t* media_type,
                         uint32_t* codec, uint32_t* subtype) {
  uint32_t row = 0;
  const FLVTrack* t = flv::track_of(handle, track, &row);
  if (t == nullptr) return flv::timed_track_type(handle, track, media_type, codec);
  if (flv::is_video_row(handle, row)) {
    *media_type = FLV_MEDIA_VIDEO;
    *codec = flv::host_video_codec(t->codec_id, subtype);
  } else {
    *media_type = FLV_MEDIA_AUDIO;
    *codec = flv::host_audio_codec(t->codec_id, subtype);
  }
  return FLV_OK;
}

int32_t query_track_duration(FLVParserHandle handle, uint32_t track, uint64_t* duration_us) {
  if (!flv::is_track(handle, track)) return FLV_ERR_BAD_PARAMETER;
  if (int32_t r = flv::settle_duration(handle); r != FLV_OK) return r;
  *duration_us = handle->duration_ms * flv::kUsPerMs;  // both tracks: the stream's
  return FLV_OK;
}

int32_t query_bit_rate(FLVParserHandle handle, uint32_t track, uint32_t* bit_rate) {
  if (!flv::is_track(handle, track)) return FLV_ERR_BAD_PARAMETER;
  *bit_rate = 0;  // not reported
  return FLV_OK;
}

// Never refuses a track: a track or codec without configuration answers with
// null and 0. The data stays the record's until delete.
int32_t query_decoder_specific_info(FLVParserHandle handle, uint32_t track, const uint8_t** data,
                                    uint32_t* size) {
  *data = nullptr;
  *size = 0;
  uint32_t row = 0;
  const FLVTrack* t = flv::track_of(handle, track, &row);
  if (t == nullptr) return FLV_OK;
  const flv::CodecInfo* codec = flv::is_video_row(handle, row) ? flv::find_video_codec(t->codec_id)
                                                               : flv::find_audio_codec(t->codec_id);
  if (codec->config != flv::ConfigForm::kNone) {
    *data = t->dsi;
    *size = t->dsi_size;
  }
  return FLV_OK;
}

int32_t query_frame_width(FLVParserHandle handle, uint32_t track, uint32_t* width) {
  const FLVTrack* t = flv::video_of(handle, track);
  if (t == nullptr) return FLV_ERR_BAD_PARAMETER;
  *width = t->width;
  return FLV_OK;
}

int32_t query_frame_height(FLVParserHandle handle, uint32_t track, uint32_t* height) {
  const FLVTrack* t = flv::video_of(handle, track);
  if (t == nullptr) return FLV_ERR_BAD_PARAMETER;
  *height = t->height;
  return FLV_OK;
}

int32_t query_frame_rate(FLVParserHandle handle, uint32_t track, uint32_t* rate, uint32_t* scale) {
  if (flv::frame_rate_track(handle, track) == nullptr) return FLV_ERR_BAD_PARAMETER;
  *rate = flv::kFrameRate;
  *scale = flv::kFrameRateScale;
  return FLV_OK;
}

int32_t query_channels(FLVParserHandle handle, uint32_t track, uint32_t* channels) {
  const FLVTrack* t = flv::audio_of(handle, track);
  if (t == nullptr) return FLV_ERR_BAD_PARAMETER;
  *channels = t->channels;
  return FLV_OK;
}

int32_t query_sample_rate(FLVParserHandle handle, uint32_t track, uint32_t* rate) {
  const FLVTrack* t = flv::audio_of(handle, track);
  if (t == nullptr) return FLV_ERR_BAD_PARAMETER;
  *rate = t->sample_rate;
  return FLV_OK;
}

// Mode 0, file order, is the only read mode.
int32_t query_read_mode(FLVParserHandle /*handle*/, uint32_t* mode) {
  *mode = 0;
  return FLV_OK;
}

int32_t set_read_mode(FLVParserHandle /*handle*/, uint32_t mode) {
  return mode == 0 ? FLV_OK : FLV_ERR_BAD_PARAMETER;
}

// The value is kept as given; any nonzero value enables the track.
int32_t enable_track(FLVParserHandle handle, uint32_t track, uint32_t enable) {
  FLVTrack* t = flv::track_of(handle, track);
  if (t == nullptr) return flv::enable_timed_track(handle, track, enable);
  t->enabled = enable;
  return FLV_OK;
}

// The reserved words of the record are never written: the caller's bytes
// there stay as they were.
int32_t fill_stream_info(FLVParserHandle handle, FLVStreamInfo* info) {
  // The probe walks on from where it stopped, usually far from where the
  // reader stands: put the reader back, or the next sample call would skip
  // what the probe walked over. An open that has not finished is carried
  // on instead, so that delivery starts at the first samples.
  int32_t r = FLV_OK;
  if (handle->open_done == 0) {
    r = flv::run_open(handle);
  } else {
    const uint64_t resume = flv::stream_position(handle);
    r = flv::flv_parser_probe(handle);
    const int32_t back =
        flv::seek_stream(&handle->stream_ops, handle, static_cast<int64_t>(resume), 0);
    if (r == FLV_OK) r = back;
  }
  if (r == FLV_OK) r = flv::settle_duration(handle);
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

// The subtype is written only for codecs that have one (AAC, VP6), and never
// through null; otherwise it keeps the caller's value. FourCC values are
// accepted too.
uint32_t host_audio_codec(uint32_t sound_format, uint32_t* subtype) {
  const flv::CodecInfo* codec = flv::find_audio_codec(sound_format);
  if (codec->host_subtype != 0 && subtype != nullptr) *subtype = codec->host_subtype;
  return codec->host_codec;
}

uint32_t host_video_codec(uint32_t codec_id, uint32_t* subtype) {
  const flv::CodecInfo* codec = flv::find_video_codec(codec_id);
  if (codec->host_subtype != 0 && subtype != nullptr) *subtype = codec->host_subtype;
  return codec->host_codec;
}

}  // namespace flv
