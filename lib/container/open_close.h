// The stream and file header of a new record, and its release (behind
// flv_parser_close and FLVDeleteParser, api/entry_points.cpp).
#pragma once

#include <stdint.h>

#include "flv_parser.h"
#include "parser_record.h"

namespace flv {

inline constexpr uint32_t kFileHeaderSize = 9;
inline constexpr uint8_t kHeaderFlagVideo = 0x01;
inline constexpr uint8_t kHeaderFlagAudio = 0x04;

// Copies the host tables into the record p (zero-filled, open_flags and
// is_live set), opens the host stream, reads the file header, allocates the
// keyframe index and takes the stream size. The probe comes next. FLV_OK or
// the failing step's code; the record can be closed after any failure.
int32_t open_stream(FLVParser* p, const FLVStreamOps* stream_ops, const FLVMemoryOps* mem_ops,
                    const FLVBufferOps* buffer_ops, void* app_context);

// Closes the host stream and frees every block the record owns, then the
// record, whatever step of its create failed.
int32_t close_parser(FLVParser* p);

}  // namespace flv
