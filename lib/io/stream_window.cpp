#include "io/stream_window.h"

#include <string.h>

#include "flv_parser.h"
#include "io/byte_source.h"

namespace flv {

namespace {

// The window starts again, empty, where the stream stands.
void restart_at_stream(StreamWindow* w) {
  w->base = stream_position(w->p);
  w->fill = 0;
  w->next = 0;
}

// Moves the unread bytes to the front so that the whole capacity is free for
// what follows them.
void slide(StreamWindow* w) {
  if (w->next == 0) return;
  const uint32_t held = window_held(w);
  memmove(w->data, w->data + w->next, held);
  w->base += w->next;
  w->fill = held;
  w->next = 0;
}

// How far to fill for a request of count bytes: ahead to read_ahead_end
// within the capacity from the host, only what is asked while the ring
// serves.
uint32_t fill_target(const StreamWindow* w, uint32_t count) {
  uint32_t target = count;
  if (w->p->ring_fill != 0) return target;
  const uint64_t end = w->base + w->fill;
  if (w->read_ahead_end > end) {
    const uint64_t ahead = w->read_ahead_end - end;
    const uint32_t room = w->capacity - w->fill;
    const uint32_t extra = ahead < room ? static_cast<uint32_t>(ahead) : room;
    if (w->fill + extra > target) target = w->fill + extra;
  }
  return target;
}

}  // namespace

void window_open(StreamWindow* w, FLVParser* p, uint8_t* storage, uint32_t capacity, uint64_t at,
                 uint64_t read_ahead_end) {
  w->p = p;
  w->data = storage;
  w->capacity = capacity;
  w->base = at;
  w->fill = 0;
  w->next = 0;
  w->read_ahead_end = read_ahead_end;
  w->short_at = UINT64_MAX;
}

bool window_refill(StreamWindow* w, uint32_t count) {
  if (window_held(w) >= count) return true;
  if (count > w->capacity) return false;
  slide(w);
  FLVParser* p = w->p;
  const uint32_t target = fill_target(w, count);
  while (w->fill < target) {
    uint32_t ask = target - w->fill;
    // The ring serves whole blocks only: take what it holds, then the host.
    if (p->ring_fill != 0 && static_cast<uint32_t>(p->ring_fill) < ask) {
      ask = static_cast<uint32_t>(p->ring_fill);
    }
    const uint64_t at = w->base + w->fill;
    if (read_bytes(&p->stream_ops, p, w->data + w->fill, static_cast<int32_t>(ask)) == FLV_OK) {
      w->fill += ask;
      continue;
    }
    // A short host read: the stream position tells how many bytes came. A
    // host that delivers in pieces is asked again until a read brings
    // nothing.
    const uint64_t now = stream_position(p);
    const uint64_t got = now > at ? now - at : 0;
    if (got == 0) {
      if (at < w->short_at) w->short_at = at;
      break;
    }
    w->fill += got < ask ? static_cast<uint32_t>(got) : ask;
  }
  return window_held(w) >= count;
}

bool window_take(StreamWindow* w, uint8_t* dst, uint32_t count) {
  if (!window_ensure(w, count)) {
    w->next = w->fill;
    return false;
  }
  if (count > 0) memcpy(dst, w->data + w->next, count);
  w->next += count;
  return true;
}

void window_skip(StreamWindow* w, uint32_t count) {
  if (window_ensure(w, count)) {
    w->next += count;
    return;
  }
  const uint32_t rest = count - window_held(w);
  w->next = w->fill;
  // The stream stands right after the held bytes, all consumed now.
  seek_stream(&w->p->stream_ops, w->p, rest, 1);
  restart_at_stream(w);
}

int32_t window_release(StreamWindow* w) {
  if (w->next == w->fill) return FLV_OK;
  const uint64_t target = window_position(w);
  w->base = target;
  w->fill = 0;
  w->next = 0;
  return seek_stream(&w->p->stream_ops, w->p, static_cast<int64_t>(target), 0);
}

}  // namespace flv
