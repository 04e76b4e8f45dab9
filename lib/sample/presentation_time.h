// Presentation times for hosts that ask for them at create
// (FLV_OPEN_PRESENTATION_TIME): the sample calls report them through their
// spare 64-bit output, which stays 0 otherwise.
#pragma once

#include <stdint.h>

#include "flv_parser.h"
#include "parser_record.h"

namespace flv {

// The reader keeps the composition offset of the sample it delivers, and of
// the rest of a sample that waits in the pending buffer.
inline void note_composition(FLVParser* p, int32_t composition_ms) {
  p->ext.sample_composition_ms = composition_ms;
}
inline void keep_pending_composition(FLVParser* p) {
  p->ext.pending_composition_ms = p->ext.sample_composition_ms;
}
inline void resume_pending_composition(FLVParser* p) {
  p->ext.sample_composition_ms = p->ext.pending_composition_ms;
}

// After a sample call that returned result with the decode time *time_us:
// with the flag and a delivered sample, the presentation time (decode time
// plus the composition offset, never below 0) goes to *out; nothing is
// written otherwise, so *out keeps the 0 the call stored.
inline void report_presentation_time(const FLVParser* p, int32_t result, uint64_t time_us,
                                     uint64_t* out) {
  if ((p->open_flags & FLV_OPEN_PRESENTATION_TIME) == 0 || result != FLV_OK) return;
  constexpr int64_t kUsPerMs = 1000;
  const int64_t offset_us = static_cast<int64_t>(p->ext.sample_composition_ms) * kUsPerMs;
  if (offset_us >= 0) {
    *out = time_us + static_cast<uint64_t>(offset_us);
  } else {
    const uint64_t back = static_cast<uint64_t>(-offset_us);
    *out = time_us > back ? time_us - back : 0;
  }
}

}  // namespace flv
