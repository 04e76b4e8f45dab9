// The values of timed-data script tags, decoded from bytes in memory into
// the samples a host gets: a subtitle's text, caption bytes, a cue point's
// key=value record (the layouts flv_parser.h documents). Pure functions
// over a checked view: nothing outside the given bytes is read, recursion
// is bounded, and the output never passes its capacity.
#pragma once

#include <stdint.h>

namespace flv {

enum class TimedKind : uint8_t { kText = 0, kCaption = 1, kCue = 2, kNone = 3 };

// The kind a script body's leading name names (string marker, length,
// name), or kNone. The body's first kTimedNameBytes bytes are enough.
inline constexpr uint32_t kTimedNameBytes = 3 + 13;  // the longest, "onCaptionInfo"
TimedKind timed_kind_of_name(const uint8_t* body, uint32_t size);

// Where the AMF0 value after the name starts (0 when the name cannot be
// read).
uint32_t timed_value_offset(const uint8_t* body, uint32_t size);

// What a decode produced: the sample's length (at most the bound), and
// truncated when it was cut, at the bound or because the value runs past
// the bytes given while cut_short says the tag had more.
struct TimedDecode {
  bool readable;  // false: malformed, or no member the kind needs
  bool truncated;
  uint32_t length;
};

// Decodes the value bytes of a tag of the kind into out, which holds
// max_length bytes; out may be null, to measure. A longer sample is cut at
// max_length and flagged. cut_short: the tag held more bytes than given.
TimedDecode decode_timed_value(TimedKind kind, const uint8_t* value, uint32_t size, bool cut_short,
                               uint8_t* out, uint32_t max_length);

}  // namespace flv
