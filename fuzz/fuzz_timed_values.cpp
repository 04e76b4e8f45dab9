// The values of timed-data script tags (subtitles, captions, cue points)
// decoded over arbitrary bytes. Input: a control byte, a bound byte, then
// the value (what follows the tag's name).
//   control bits 0-1: the kind (3: every kind in turn); bit 2: the tag held
//   more bytes than given (cut short)
//   bound: the sample's bound, 1 + 64 * bound bytes, so that cutting is met
// Checks: a measure and a write agree on readability, length and the
// truncated flag; the length stays within the bound; a write into a block
// of exactly that length stays inside it (the sanitizer sees any byte past
// it); a sample well within the bound with nothing cut short is not
// flagged.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>

#include "container/timed_values.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "timed value check failed: %s\n", what);
    abort();
  }
}

void run(flv::TimedKind kind, const uint8_t* value, uint32_t size, bool cut_short, uint32_t bound) {
  const flv::TimedDecode measured =
      flv::decode_timed_value(kind, value, size, cut_short, nullptr, bound);
  check(measured.length <= bound, "the length stays within the bound");
  if (!measured.readable) return;
  std::unique_ptr<uint8_t[]> out(new uint8_t[measured.length == 0 ? 1 : measured.length]);
  const flv::TimedDecode written =
      flv::decode_timed_value(kind, value, size, cut_short, out.get(), measured.length);
  check(written.readable, "a measured value writes");
  check(written.length == measured.length, "the written length is the measured one");
  // A text cut at the bound backs off to a character's start, up to three
  // bytes: only a sample shorter than that was not cut.
  if (measured.length + 3 < bound && !cut_short) {
    check(!measured.truncated, "a sample within its bound is whole");
    check(written.truncated == measured.truncated, "both agree on cutting");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 20)) return 0;
  const uint32_t kind = data[0] & 3;
  const bool cut_short = (data[0] & 4) != 0;
  const uint32_t bound = 1 + 64u * data[1];
  const uint8_t* value = data + 2;
  const uint32_t value_size = static_cast<uint32_t>(size - 2);
  for (uint32_t k = 0; k < 3; ++k) {
    if (kind == 3 || kind == k)
      run(static_cast<flv::TimedKind>(k), value, value_size, cut_short, bound);
  }
  // The name reader over the same bytes.
  const flv::TimedKind named = flv::timed_kind_of_name(data, static_cast<uint32_t>(size));
  check(named <= flv::TimedKind::kNone, "a kind or none");
  check(flv::timed_value_offset(data, static_cast<uint32_t>(size)) <= size,
        "the value starts within the body");
  return 0;
}
