// Track and property queries answered from the record, behind the exported
// calls of flv_parser.h (api/entry_points.cpp). The handle and the output
// pointers are checked there: here they are never null.
#pragma once

#include <stdint.h>

#include "flv_parser.h"

namespace flv {

int32_t query_seekable(FLVParserHandle handle, uint32_t* seekable);
int32_t query_duration(FLVParserHandle handle, uint64_t* duration_us);
int32_t query_track_count(FLVParserHandle handle, uint32_t* count);
// FLV_ERR_BAD_PARAMETER for a track the stream does not have.
int32_t query_track_type(FLVParserHandle handle, uint32_t track, uint32_t* media_type,
                         uint32_t* codec, uint32_t* subtype);
int32_t query_track_duration(FLVParserHandle handle, uint32_t track, uint64_t* duration_us);
int32_t query_bit_rate(FLVParserHandle handle, uint32_t track, uint32_t* bit_rate);
int32_t query_decoder_specific_info(FLVParserHandle handle, uint32_t track, const uint8_t** data,
                                    uint32_t* size);
// FLV_ERR_BAD_PARAMETER unless track is a video track.
int32_t query_frame_width(FLVParserHandle handle, uint32_t track, uint32_t* width);
int32_t query_frame_height(FLVParserHandle handle, uint32_t track, uint32_t* height);
int32_t query_frame_rate(FLVParserHandle handle, uint32_t track, uint32_t* rate, uint32_t* scale);
// FLV_ERR_BAD_PARAMETER unless track is an audio track.
int32_t query_channels(FLVParserHandle handle, uint32_t track, uint32_t* channels);
int32_t query_sample_rate(FLVParserHandle handle, uint32_t track, uint32_t* rate);
int32_t query_read_mode(FLVParserHandle handle, uint32_t* mode);
int32_t set_read_mode(FLVParserHandle handle, uint32_t mode);
int32_t enable_track(FLVParserHandle handle, uint32_t track, uint32_t enable);
// Resumes the probe (or the open), then fills info.
int32_t fill_stream_info(FLVParserHandle handle, FLVStreamInfo* info);

// Host codec number of an FLV SoundFormat or CodecID (FourCC values too);
// the subtype is written only for codecs that have one, and never through
// null.
uint32_t host_audio_codec(uint32_t sound_format, uint32_t* subtype);
uint32_t host_video_codec(uint32_t codec_id, uint32_t* subtype);

}  // namespace flv
