// The ring keeps one invariant: its held bytes are exactly the stream bytes
// after the logical position, starting at ring_read and wrapping, with
// ring_write = (ring_read + ring_fill) mod ring_size.
#include "io/ring_buffer.h"

#include <string.h>

#include "flv_parser.h"
#include "io/byte_source.h"
#include "io/host_memory.h"

namespace flv {

int32_t ring_take(FLVParser* p, void* dst, uint32_t count) {
  if (dst == nullptr || count == 0 || static_cast<uint32_t>(p->ring_fill) < count) {
    return FLV_ERR_BAD_PARAMETER;
  }
  uint8_t* out = static_cast<uint8_t*>(dst);
  if (count <= ring_head_span(p)) {
    ring_take_head(p, out, count);
    return FLV_OK;
  }
  const uint32_t first = ring_head_span(p);  // the rest wraps to index 0
  const uint8_t* ring = ring_storage(p);
  memcpy(out, ring + p->ring_read, first);
  memcpy(out + first, ring, count - first);
  ring_drop(p, count);
  return FLV_OK;
}

void ring_peek(const FLVParser* p, uint32_t offset, uint8_t* dst, uint32_t count) {
  const uint32_t size = static_cast<uint32_t>(p->ring_size);
  uint32_t start = static_cast<uint32_t>(p->ring_read) + offset;  // below twice the size
  if (start >= size) start -= size;
  const uint32_t first = size - start;
  const uint8_t* ring = ring_storage(p);
  if (first >= count) {
    memcpy(dst, ring + start, count);
  } else {
    memcpy(dst, ring + start, first);
    memcpy(dst + first, ring, count - first);
  }
}

int32_t ring_reserve(FLVParser* p, int32_t size) {
  if (p->ring != nullptr && p->ring_size >= size) return FLV_ERR_UNDEFINED;
  if (size <= 0) return FLV_ERR_BAD_PARAMETER;  // a ring of no bytes would break the modulo
  auto* storage = static_cast<uint8_t*>(host_malloc(p, static_cast<uint32_t>(size)));
  if (storage == nullptr) return FLV_ERR_NO_MEMORY;  // the old ring, if any, is untouched
  memset(storage, 0, static_cast<size_t>(size));
  if (p->ring_size == 0) {
    p->ring_fill = 0;
  } else {
    // Growth unwraps the held bytes to index 0, in stream order.
    const int32_t held = p->ring_fill;
    if (held > 0) ring_take(p, storage, static_cast<uint32_t>(held));
    host_free(p, p->ring);
    p->ring_fill = held;
  }
  p->ring = storage;
  p->ring_size = size;
  p->ring_read = 0;
  p->ring_write = p->ring_fill;
  return FLV_OK;
}

namespace {

// One host read into the ring at ring_write; the bytes that arrive are held
// even when fewer than asked, so a short read loses nothing.
bool load_piece(FLVParser* p, int32_t count) {
  const int32_t got = host_read(p, ring_storage(p) + p->ring_write, static_cast<uint32_t>(count));
  const int32_t kept = got < 0 ? 0 : (got > count ? count : got);
  p->ring_write = (p->ring_write + kept) % p->ring_size;
  p->ring_fill += kept;
  return kept == count;
}

constexpr uint64_t kFinalFieldSize = 4;  // the stream ends with one PreviousTagSize field

// Moves the held bytes to index 0, so that the free space is one piece.
// Held bytes that wrap around the storage's end go to its start through a
// copy (kept out of the read-ahead, which then needs no stack buffer).
[[gnu::noinline]] void unwrap_wrapped(FLVParser* p, uint8_t* ring, uint32_t held) {
  uint8_t bytes[kRingLocalSize];  // a read-ahead holds fewer bytes than this
  ring_take(p, bytes, held);
  memcpy(ring, bytes, held);
}

void unwrap(FLVParser* p) {
  const uint32_t held = static_cast<uint32_t>(p->ring_fill);
  if (held != 0 && p->ring_read != 0) {
    uint8_t* ring = ring_storage(p);
    if (static_cast<uint32_t>(p->ring_size - p->ring_read) >= held) {
      // A few bytes moved towards the start: a forward copy is safe.
      const uint8_t* from = ring + p->ring_read;
      for (uint32_t i = 0; i < held; ++i) ring[i] = from[i];
    } else {
      unwrap_wrapped(p, ring, held);
    }
  }
  p->ring_read = 0;
  p->ring_fill = static_cast<int32_t>(held);
  p->ring_write = p->ring_fill;
}

}  // namespace

int32_t ring_load(FLVParser* p, int32_t count) {
  if (count < 0 || p->ring_size - p->ring_fill < count) return FLV_ERR_BAD_PARAMETER;
  if (count == 0) return FLV_OK;  // also keeps an absent ring out of the modulo
  const int32_t first = p->ring_size - p->ring_write;
  if (first >= count) return load_piece(p, count) ? FLV_OK : FLV_ERR_READ_FAILED;
  if (!load_piece(p, first)) return FLV_ERR_READ_FAILED;
  return load_piece(p, count - first) ? FLV_OK : FLV_ERR_READ_FAILED;
}

int32_t ring_read_ahead(FLVParser* p, uint32_t need, uint32_t want) {
  const uint32_t held = static_cast<uint32_t>(p->ring_fill);
  if (held >= need) return FLV_OK;
  if (p->ring_size == 0) {
    p->ring_size = kRingLocalSize;  // the record's own storage
    ring_clear(p);
  }
  uint32_t ask = want - held;
  const uint32_t least = need - held;
  learn_stream_size(p);
  if (stream_size_known(p)) {
    // Ahead only as far as the last size field, which is never consumed.
    const uint64_t host = host_position(p);
    const uint64_t end = p->file_size > kFinalFieldSize ? p->file_size - kFinalFieldSize : 0;
    const uint64_t left = end > host ? end - host : 0;
    if (ask > left) ask = left > least ? static_cast<uint32_t>(left) : least;
  } else if (p->stream_ops.check_available == nullptr) {
    ask = least;  // a live host that cannot tell what it has would wait for more
  }
  if (p->stream_ops.check_available != nullptr) {
    const int64_t ready = host_readable(p, ask);
    if (ready < static_cast<int64_t>(least)) return FLV_NEED_MORE_DATA;
    if (ready < static_cast<int64_t>(ask)) ask = static_cast<uint32_t>(ready);
  }
  return ring_read_more(p, ask) >= least ? FLV_OK : FLV_ERR_READ_FAILED;
}

uint32_t ring_read_more(FLVParser* p, uint32_t count) {
  // One piece of free space for the one read; the held bytes stay one piece
  // with what it brings.
  unwrap(p);
  p->ring_mode = RingMode::kReadAhead;
  const int32_t got = host_read(p, ring_storage(p) + p->ring_write, count);
  const uint32_t kept =
      got < 0 ? 0 : (static_cast<uint32_t>(got) > count ? count : static_cast<uint32_t>(got));
  p->ring_write += static_cast<int32_t>(kept);
  if (p->ring_write == p->ring_size) p->ring_write = 0;
  p->ring_fill += static_cast<int32_t>(kept);
  return kept;
}

void ring_clear(FLVParser* p) {
  p->ring_fill = 0;
  p->ring_read = 0;
  p->ring_write = 0;
  p->ring_mode = RingMode::kRecovery;
}

}  // namespace flv
