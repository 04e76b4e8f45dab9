// Presentation times for hosts that ask for them at create
// (FLV_OPEN_PRESENTATION_TIME): the sample calls report them through their
// spare 64-bit output, which stays 0 otherwise.
#pragma once

#include <stdint.h>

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
void report_presentation_time(const FLVParser* p, int32_t result, uint64_t time_us, uint64_t* out);

}  // namespace flv
