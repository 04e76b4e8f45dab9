// The open's orchestration: flv_parser_open, FLVCreateParser and
// FLVCreateParser2 are declared in flv_parser.h.
#pragma once

#include <stdint.h>

#include "parser_record.h"

namespace flv {

// The open's steps after the probe: settles the duration, makes the zero
// seek and sets open_done. Called by the open, and by the stream-information
// call for an open that stopped at the probe. FLV_OK or the code of the
// duration scan or of the seek.
int32_t finish_open(FLVParser* p);

// The open from its probe on: the probe (resumed where it stopped for want
// of data, not run again once it has ended), then finish_open. Called by the
// open, and by the stream-information call until the open is done.
int32_t run_open(FLVParser* p);

}  // namespace flv
