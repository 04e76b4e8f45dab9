/*
 * Shifts a delivered sample's decode time by the composition offset the reader left in p->ext.
 */
#include "sample/presentation_time.h"

#include "flv_parser.h"

namespace flv {
namespace {

constexpr int64_t kUsPerMs = 1000;

}  // namespace

void report_presentation_time(const FLVParser* p, int32_t result, uint64_t time_us, uint64_t* out) {
  if ((p->open_flags & FLV_OPEN_PRESENTATION_TIME) == 0 || result != FLV_OK) return;
  // Widened before multiplying: past 2147483 ms a 32-bit product would overflow.
  const int64_t offset_us = static_cast<int64_t>(p->ext.sample_composition_ms) * kUsPerMs;
  if (offset_us >= 0) {
    *out = time_us + static_cast<uint64_t>(offset_us);
  } else {
    // Compared before subtracting, since unsigned times wrap: 50000 us with -80 ms gives 0.
    const uint64_t back = static_cast<uint64_t>(-offset_us);
    *out = time_us > back ? time_us - back : 0;
  }
}

}  // namespace flv
