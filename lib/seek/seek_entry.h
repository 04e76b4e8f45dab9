// FLVSeek and FLVGetFileNextSyncSample are declared in flv_parser.h.
#pragma once

#include <stdint.h>

namespace flv {

inline constexpr uint64_t kSeekToEnd = ~0ull;  // the all-ones target asks for the end
inline constexpr uint64_t kSyncStepUs = 1000;  // one millisecond past the current keyframe

}  // namespace flv
