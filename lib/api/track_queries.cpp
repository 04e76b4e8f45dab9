// Placeholder: replaced by the real implementation.
#include "api/track_queries.h"

#include "flv_parser.h"


extern "C" int32_t FLVIsSeekable(FLVParserHandle, uint32_t*) { return FLV_ERR_NOT_IMPLEMENTED; }
extern "C" int32_t FLVGetDuration(FLVParserHandle, uint64_t*) { return FLV_ERR_NOT_IMPLEMENTED; }
extern "C" int32_t FLVGetNumTracks(FLVParserHandle, uint32_t*) { return FLV_ERR_NOT_IMPLEMENTED; }
extern "C" int32_t FLVGetTrackType(FLVParserHandle, uint32_t, uint32_t*, uint32_t*, uint32_t*) { return FLV_ERR_NOT_IMPLEMENTED; }
extern "C" int32_t FLVGetTrackDuration(FLVParserHandle, uint32_t, uint64_t*) { return FLV_ERR_NOT_IMPLEMENTED; }
extern "C" int32_t FLVGetBitRate(FLVParserHandle, uint32_t, uint32_t*) { return FLV_ERR_NOT_IMPLEMENTED; }
extern "C" int32_t FLVGetDecoderSpecificInfo(FLVParserHandle, uint32_t, const uint8_t**, uint32_t*) { return FLV_ERR_NOT_IMPLEMENTED; }
extern "C" int32_t FLVGetVideoFrameWidth(FLVParserHandle, uint32_t, uint32_t*) { return FLV_ERR_NOT_IMPLEMENTED; }
extern "C" int32_t FLVGetVideoFrameHeight(FLVParserHandle, uint32_t, uint32_t*) { return FLV_ERR_NOT_IMPLEMENTED; }
extern "C" int32_t FLVGetVideoFrameRate(FLVParserHandle, uint32_t, uint32_t*, uint32_t*) { return FLV_ERR_NOT_IMPLEMENTED; }
extern "C" int32_t FLVGetAudioNumChannels(FLVParserHandle, uint32_t, uint32_t*) { return FLV_ERR_NOT_IMPLEMENTED; }
extern "C" int32_t FLVGetAudioSampleRate(FLVParserHandle, uint32_t, uint32_t*) { return FLV_ERR_NOT_IMPLEMENTED; }
extern "C" int32_t FLVGetReadMode(FLVParserHandle, uint32_t*) { return FLV_ERR_NOT_IMPLEMENTED; }
extern "C" int32_t FLVSetReadMode(FLVParserHandle, uint32_t) { return FLV_ERR_NOT_IMPLEMENTED; }
extern "C" int32_t FLVEnableTrack(FLVParserHandle, uint32_t, uint32_t) { return FLV_ERR_NOT_IMPLEMENTED; }
extern "C" int32_t flv_parser_get_stream_info(FLVParserHandle, FLVStreamInfo*) { return FLV_ERR_NOT_IMPLEMENTED; }
extern "C" int32_t flv_parser_streamnum_from_type(FLVParserHandle, uint32_t) { return -1; }
extern "C" uint32_t flv_parser_convertaudiotype(uint32_t, uint32_t*) { return 0; }
extern "C" uint32_t flv_parser_convertvideotype(uint32_t, uint32_t*) { return 0; }
