// Duration by a scan of the stream's tail: flv_parser_seekduration is
// declared in flv_parser.h.
#pragma once

#include <stdint.h>

namespace flv {

inline constexpr uint64_t kTailFirstStep = 64000;
inline constexpr uint64_t kTailLeastStart = 2001;
inline constexpr uint64_t kTailMargin = 2000;
inline constexpr uint32_t kTailMaxWindows = 101;

}  // namespace flv
