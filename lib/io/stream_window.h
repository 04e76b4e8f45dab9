// A bounded window over the stream for readers that walk many small fields:
// the bytes come in few large reads through the byte source (the ring first,
// while it holds any), into storage the caller owns, and the window slides
// on as it is consumed, so the storage bounds the memory whatever the length
// of the data walked.
#pragma once

#include <stdint.h>

#include "parser_record.h"

namespace flv {

// The window's bytes are the stream bytes from `base` on: data[0, fill).
// data[next] is the next byte the reader consumes. The stream stands right
// after the held bytes (at base + fill) until window_release.
struct StreamWindow {
  FLVParser* p;
  uint8_t* data;
  uint32_t capacity;
  uint64_t base;
  uint32_t fill;
  uint32_t next;
  // Host reads take bytes ahead of the reader up to here (normally the end
  // of the data being walked), never beyond it unless the reader asks for
  // them. Bytes served by the ring are taken only as the reader asks, so that
  // the ring is never emptied past the reader.
  uint64_t read_ahead_end;
  // The stream position of the first byte the stream did not deliver when
  // asked (UINT64_MAX while every byte asked for came).
  uint64_t short_at;
};

// Starts an empty window at `at`, which must be the logical position (the
// caller has it at hand; no host call). capacity bounds every single request
// (window_ensure).
void window_open(StreamWindow* w, FLVParser* p, uint8_t* storage, uint32_t capacity, uint64_t at,
                 uint64_t read_ahead_end);

// The stream position of the next byte the reader consumes.
inline uint64_t window_position(const StreamWindow* w) { return w->base + w->next; }

inline uint32_t window_held(const StreamWindow* w) { return w->fill - w->next; }

// Reads on so that count bytes (at most capacity) are held after the
// reader. False when the stream does not deliver them: the bytes that did
// arrive stay held. Called through window_ensure.
bool window_refill(StreamWindow* w, uint32_t count);

// True when count bytes (at most capacity) are held after the reader,
// reading on when needed; false when the stream does not deliver them (the
// bytes that did arrive stay held).
inline bool window_ensure(StreamWindow* w, uint32_t count) {
  return window_held(w) >= count || window_refill(w, count);
}

// One byte, 0 to 255; 0 when no byte comes, and the reader does not move.
inline uint32_t window_byte(StreamWindow* w) {
  if (!window_ensure(w, 1)) return 0;
  return w->data[w->next++];
}

// Copies count bytes (at most capacity) out and moves past them; false when
// they do not all come, and then every byte that came is consumed, as a
// block read from the host consumes the bytes of a short read.
bool window_take(StreamWindow* w, uint8_t* dst, uint32_t count);

// Moves the reader count bytes on, as a relative seek does: beyond the bytes
// the stream delivers the stream itself is moved (its result is not tested;
// the window then starts again where the stream stands).
void window_skip(StreamWindow* w, uint32_t count);

// Leaves the stream at the reader's position: a seek back over the bytes
// read ahead and not consumed, if any. 0, or the seek's result.
int32_t window_release(StreamWindow* w);

}  // namespace flv
