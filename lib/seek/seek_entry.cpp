// Placeholder: replaced by the real implementation.
#include "seek/seek_entry.h"

#include "flv_parser.h"


extern "C" int32_t FLVSeek(FLVParserHandle, uint32_t, uint64_t*, uint32_t) { return FLV_ERR_NOT_IMPLEMENTED; }
extern "C" int32_t FLVGetFileNextSyncSample(FLVParserHandle, uint32_t, uint32_t*, uint8_t**, void**, uint32_t*, uint64_t*, uint64_t*, uint32_t*) { return FLV_ERR_NOT_IMPLEMENTED; }
