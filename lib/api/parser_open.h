// The open's orchestration, behind flv_parser_open, FLVCreateParser and
// FLVCreateParser2 (api/entry_points.cpp).
#pragma once

#include <stdint.h>

#include "flv_parser.h"
#include "parser_record.h"

namespace flv {

// Allocates and zero-fills the record, keeps the open flags as given, opens
// the stream and runs the open. *handle_out is the record from its
// allocation on, on every later failure too (delete releases it); null when
// the allocation fails. The tables and handle_out are not null.
int32_t create_parser(FLVParserHandle* handle_out, uint32_t flags, const FLVStreamOps* stream_ops,
                      const FLVMemoryOps* mem_ops, const FLVBufferOps* buffer_ops,
                      void* app_context);

// The open's steps after the probe: settles the duration, makes the zero
// seek and sets open_done. Called by the open, and by the stream-information
// call for an open that stopped at the probe. FLV_OK or the code of the
// duration scan or of the seek.
int32_t finish_open(FLVParser* p);

// Checks a duration the open took from onMetaData without reading the
// file's end (its filesize is the host's, but no keyframe index vouches for
// the duration): the stream's extent replaces it where they disagree, as the
// open would have done, and the latest sample time delivered since stands
// where it is later. Called before every answer or seek that the duration
// decides; the reader's place in the stream is kept. FLV_OK (also when there
// is nothing to check), or the code of a host read or seek that failed: the
// check then runs again at the next call.
int32_t settle_duration(FLVParser* p);

// The open from its probe on: the probe (resumed where it stopped for want
// of data, not run again once it has ended), then finish_open. Called by the
// open, and by the stream-information call until the open is done.
int32_t run_open(FLVParser* p);

}  // namespace flv
