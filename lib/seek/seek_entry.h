// The seek behind FLVSeek (api/entry_points.cpp), which keyframe stepping
// uses too.
#pragma once

#include <stdint.h>

#include "parser_record.h"
#include "seek/time_seek.h"

namespace flv {

inline constexpr uint64_t kSeekToEnd = ~0ull;  // the all-ones target asks for the end
inline constexpr uint64_t kSyncStepUs = 1000;  // one millisecond past the current keyframe

// The seek behind FLVSeek: *time_us is the target on entry and the position
// reached on FLV_OK; kSeekToEnd asks for the end.
int32_t seek_entry(FLVParser* p, uint64_t* time_us, uint32_t mode,
                   AtTarget at_target = AtTarget::kStay);

// The reader's state belongs to the old position: the reader is reset (its
// pending rest dropped, sample/next_sample.h), and keyframe stepping is armed
// again.
void drop_pending(FLVParser* p);

}  // namespace flv
