// A scan that reads elsewhere in the stream while the reader stands between
// two samples: the bytes the reader holds read ahead of its position (the
// ring) are set aside while the scan runs, and put back with the host's
// position when it ends, so that the reader goes on as if nothing had been
// read in between.
#pragma once

#include <stdint.h>

#include "parser_record.h"

namespace flv {

// Where the host stood and what the ring held when the scan began.
struct StreamMark {
  uint64_t host_pos;
  int32_t ring_fill;
  int32_t ring_read;
  int32_t ring_write;
  RingMode ring_mode;
};

// Sets the ring aside (the scan reads from the host alone) and notes the
// host's position (asked of its tell where the parser does not know it).
StreamMark set_stream_aside(FLVParser* p);

// Puts the ring back and the host where it stood: FLV_OK, or the code of the
// host seek that failed.
int32_t put_stream_back(FLVParser* p, const StreamMark& mark);

}  // namespace flv
