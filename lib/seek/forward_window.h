// Stream bytes read forward for a walk over a run of tags. The walk looks at
// a few bytes of each tag (its unit, the size field behind its body, a body
// header); the window reads the run in host reads that each start where the
// one before ended, and reads through the payloads between rather than
// seeking over them: on a network host every seek is a request of its own,
// and a request costs more than the bytes of a few frames. A request behind
// the window, or far ahead of it, moves the window there.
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
  explicit ForwardWindow(FLVParser* p);
  ForwardWindow(const ForwardWindow&) = delete;
  ForwardWindow& operator=(const ForwardWindow&) = delete;

  // The count bytes at pos (count at most kWindowRequestBytes), valid until
  // the next request; nullptr where the window cannot serve them.
  const uint8_t* bytes(uint64_t pos, uint32_t count);
  // The code of the host seek that failed the last request, else FLV_OK:
  // the seek's failure, which the walk passes up as its own.
  int32_t seek_failure() const { return seek_failure_; }
  // Reads go no further than reach unless a request needs the bytes past
  // it: a walk that ends there reads nothing after it in advance. No reach:
  // UINT64_MAX.
  void set_reach(uint64_t reach) { reach_ = reach; }

 private:
  // The first host read where the window moves to: a walk that finds what
  // it looks for in the first tags reads little more than those. Each read
  // that goes on where the last one ended doubles, up to kReadBytes, so
  // that a long run of frames costs few requests.
  static constexpr uint32_t kFirstReadBytes = 4096;
  static constexpr uint32_t kReadBytes = 128 * 1024;
  // A gap ahead of the window up to this size is read through rather than
  // sought over: the payloads of a few frames of a high-rate stream, less
  // than a network host delivers in the time one more request costs. The
  // tags of larger frames are read on their own.
  static constexpr uint64_t kReadThroughBytes = 64 * 1024;

  // Reads on at the end of the bytes held, towards need_end at least;
  // moved: the window has just started afresh.
  bool load(bool moved, uint64_t need_end);

  FLVParser* p_;
  HostBlock block_;
  uint64_t start_ = 0;  // the stream position of the block's first byte
  uint32_t length_ = 0;
  uint32_t read_size_ = kFirstReadBytes;  // the next read's
  uint64_t reach_ = UINT64_MAX;
  int32_t seek_failure_ = 0;
  // What a request keeps of the block is below any read.
  static_assert(kWindowRequestBytes < kFirstReadBytes);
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
