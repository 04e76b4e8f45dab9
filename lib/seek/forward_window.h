// Stream bytes read forward for a walk over a run of tags. The walk looks at
// a few bytes of each tag (its unit, the size field behind its body, a body
// header); the window reads the run in large host reads, each one starting
// where the one before ended, and reads through the payloads between rather
// than seeking over them: on a network host every seek is a request of its
// own, and a request costs more than the bytes of a few frames. A request
// behind the window, or far ahead of it, moves the window there.
//
// The window only serves the stream's bytes, so a walk over it meets the
// tags a walk over the stream meets. Where it cannot serve (no memory, a
// failing or short host read, bytes past the stream's end) it says so, and
// the caller asks the stream itself, which then also reports the failure.
#pragma once

#include <stdint.h>

#include "container/tag_body.h"
#include "container/tag_unit.h"
#include "io/host_memory.h"
#include "parser_record.h"

namespace flv {

// The largest request: a unit and a body header.
inline constexpr uint32_t kWindowRequestBytes = 128;

class ForwardWindow {
 public:
  // used: false takes no memory, and the window serves nothing.
  ForwardWindow(FLVParser* p, bool used);
  ForwardWindow(const ForwardWindow&) = delete;
  ForwardWindow& operator=(const ForwardWindow&) = delete;

  // The count bytes at pos (count at most kWindowRequestBytes), valid until
  // the next request; nullptr where the window cannot serve them.
  const uint8_t* bytes(uint64_t pos, uint32_t count);
  // The code of the host seek that failed the last request, else FLV_OK:
  // the seek's failure, which the walk passes up as its own.
  int32_t seek_failure() const { return seek_failure_; }

 private:
  // One host read: large enough that a run of frames costs few requests.
  static constexpr uint32_t kReadBytes = 128 * 1024;
  // A gap ahead of the window up to this size is read through: about what a
  // network host delivers in the time one more request costs.
  static constexpr uint64_t kReadThroughBytes = 512 * 1024;

  // Reads from pos on after the keep bytes already at the block's start;
  // moved: the window starts afresh at pos.
  bool load(uint64_t pos, uint32_t keep, bool moved);

  FLVParser* p_;
  HostBlock block_;
  uint64_t start_ = 0;  // the stream position of the block's first byte
  uint32_t length_ = 0;
  int32_t seek_failure_ = 0;
};

enum class WindowVerdict : uint8_t {
  kYes,
  kNo,
  kAskStream,  // the window cannot tell: the caller reads the stream
  kFailed,     // a host seek failed: the window's seek_failure()
};

// A unit read through the window, and the first bytes of its body, taken in
// the same request: the walk asks for the bytes in stream order.
struct WindowUnit {
  FLVTagHeader header;
  uint8_t body[kWindowRequestBytes - kTagUnitSize];
  uint32_t body_held;
};

// Whether a tag unit starts exactly at pos, as confirmed_unit_at judges it
// (a known tag type, stream id 0, the size field after the body at least as
// large as the tag); *unit is what the window read there. On a file only.
// A short or failed host read asks the stream, which judges it as it
// always has; a failed host seek is kFailed.
WindowVerdict window_unit_at(FLVParser* p, ForwardWindow* window, uint64_t pos, WindowUnit* unit);

// The header of the default track of media in the unit's body, as
// read_default_track_header reads it from the stream: kNo where that gives
// false, kAskStream where the bytes held do not hold the header.
WindowVerdict held_track_header(FLVParser* p, MediaKind media, const WindowUnit& unit,
                                TagBodyHeader* h);

}  // namespace flv
