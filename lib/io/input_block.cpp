#include "io/input_block.h"

#include <string.h>

#include "flv_parser.h"
#include "io/byte_source.h"
#include "io/ring_buffer.h"

namespace flv {
namespace {

// The size of the read that follows the held bytes when the reader wants
// them up to end: the next read ahead, no further than ahead_end and, on a
// stream of unknown size, than the host has vouched for (a live stream is
// not asked for bytes that have not arrived), but always up to end; never
// more than the free room. Bytes the ring holds are taken as the reader
// asks for them: they cost no host call, and what the reader does not ask
// for stays read ahead there (a large unit then comes straight from it).
uint32_t read_size(const InputBlock* b, uint64_t end) {
  const FLVParser* p = b->p;
  const uint64_t from = block_end(b);
  if (p->ring_fill != 0) return static_cast<uint32_t>(end - from);
  uint64_t stop = b->ahead_end;
  if (!stream_size_known(p) && p->ring_fill == 0) {
    const uint64_t vouched = from + readable_vouched(p);
    if (vouched < stop) stop = vouched;
  }
  uint64_t ask = stop > from ? stop - from : 0;
  if (ask > b->next_read) ask = b->next_read;
  if (ask < end - from) ask = end - from;
  const uint32_t room = kInputBlockSize - b->fill;
  return ask < room ? static_cast<uint32_t>(ask) : room;
}

// One read of up to count bytes after the held ones. Bytes the ring holds
// come first and alone (a block read never straddles ring and host);
// returns how many came, and whether the host delivered fewer than asked.
uint32_t read_on(InputBlock* b, uint32_t count, bool* short_read) {
  FLVParser* p = b->p;
  uint8_t* dst = b->bytes + b->fill;
  *short_read = false;
  if (p->ring_fill != 0) {
    const uint32_t held = static_cast<uint32_t>(p->ring_fill);
    const uint32_t n = count < held ? count : held;
    if (n <= ring_head_span(p)) {
      ring_take_head(p, dst, n);  // the usual case, inline: a few bytes at the head
    } else {
      ring_take(p, dst, n);
    }
    b->fill += n;
    return n;
  }
  const int32_t got = tracked_read(p, dst, count);
  if (got < 0 || static_cast<uint32_t>(got) > count) {
    *short_read = true;
    return 0;
  }
  const uint32_t n = static_cast<uint32_t>(got);
  *short_read = n < count;
  b->fill += n;
  return n;
}

}  // namespace

void block_open(InputBlock* b, FLVParser* p, uint64_t at, uint64_t ahead_end) {
  b->p = p;
  b->base = at;
  b->fill = 0;
  b->next_read = kBlockFirstRead;
  b->ahead_end = ahead_end;
  b->bytes = p->input_block != nullptr ? p->input_block : b->local;
}

bool block_hold(InputBlock* b, uint64_t keep_from, uint64_t end) {
  if (end <= block_end(b)) return true;
  if (keep_from > b->base) {
    const uint32_t kept = static_cast<uint32_t>(block_end(b) - keep_from);
    memmove(b->bytes, block_bytes(b, keep_from), kept);
    b->base = keep_from;
    b->fill = kept;
  }
  // Every pass reads at least one byte or ends.
  while (block_end(b) < end) {
    bool short_read = false;
    const bool from_host = b->p->ring_fill == 0;
    const uint32_t got = read_on(b, read_size(b, end), &short_read);
    if (from_host && b->next_read < kInputBlockSize) b->next_read *= 2;
    // A host read that came short is the stream's answer: no second try.
    if (got == 0 || (short_read && block_end(b) < end)) return false;
  }
  return true;
}

int32_t block_take(InputBlock* b, uint64_t pos, uint8_t* dst, uint32_t count) {
  const uint64_t end = pos + count;
  if (end <= block_end(b) || (count < b->next_read && count <= kInputBlockSize)) {
    if (!block_hold(b, pos, end)) return FLV_ERR_READ_FAILED;
    memcpy(dst, block_bytes(b, pos), count);
    return FLV_OK;
  }
  // A large piece: the held part, then the rest in one read into dst.
  const uint32_t held = static_cast<uint32_t>(block_end(b) - pos);
  if (held != 0) memcpy(dst, block_bytes(b, pos), held);
  b->base = end;
  b->fill = 0;
  return read_bytes(&b->p->stream_ops, b->p, dst + held, static_cast<int32_t>(count - held));
}

}  // namespace flv
