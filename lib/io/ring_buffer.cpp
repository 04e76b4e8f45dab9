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
  const int32_t n = static_cast<int32_t>(count);  // at most ring_fill
  const int32_t first = p->ring_size - p->ring_read;
  uint8_t* out = static_cast<uint8_t*>(dst);
  if (first >= n) {
    memcpy(out, p->ring + p->ring_read, count);
  } else {
    memcpy(out, p->ring + p->ring_read, static_cast<size_t>(first));
    memcpy(out + first, p->ring, static_cast<size_t>(n - first));
  }
  p->ring_read = (p->ring_read + n) % p->ring_size;
  p->ring_fill -= n;
  return FLV_OK;
}

int32_t ring_reserve(FLVParser* p, int32_t size) {
  if (p->ring != nullptr && p->ring_size >= size) return FLV_ERR_UNDEFINED;
  if (size <= 0) return FLV_ERR_BAD_PARAMETER;  // a ring of no bytes would break the modulo
  auto* storage = static_cast<uint8_t*>(host_malloc(p, static_cast<uint32_t>(size)));
  if (storage == nullptr) return FLV_ERR_NO_MEMORY;  // the old ring, if any, is untouched
  memset(storage, 0, static_cast<size_t>(size));
  if (p->ring == nullptr) {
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
  const int32_t got = host_read(p, p->ring + p->ring_write, static_cast<uint32_t>(count));
  const int32_t kept = got < 0 ? 0 : (got > count ? count : got);
  p->ring_write = (p->ring_write + kept) % p->ring_size;
  p->ring_fill += kept;
  return kept == count;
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

void ring_clear(FLVParser* p) {
  p->ring_fill = 0;
  p->ring_read = 0;
  p->ring_write = 0;
}

}  // namespace flv
