/*
 * Keeps sample bytes the host has not taken yet in one host-allocated block, p->reader.rest, and
 * hands them out over later calls. The block is filled from the stream by store_rest, or by a
 * caller writing into what start_rest or start_made_sample allocated. Once held is kWaiting,
 * deliver_pending copies from offset towards size until the two meet. A new block replaces the old
 * one, so a waiting rest must be delivered or given up first.
 */
#include "sample/emitter.h"

#include <string.h>

#include "io/byte_source.h"
#include "io/host_memory.h"

namespace flv {

int32_t store_rest(FLVParser* p, uint32_t rest) {
  host_free(p, p->reader.rest.block);
  p->reader.rest.block = static_cast<uint8_t*>(host_malloc(p, rest));
  if (p->reader.rest.block == nullptr) return FLV_ERR_NO_MEMORY;
  if (int32_t r = read_bytes(&p->stream_ops, p, p->reader.rest.block, static_cast<int32_t>(rest));
      r != FLV_OK) {
    return r;
  }
  // Marked waiting only after the read succeeded, so a failed read never offers a half-filled
  // block. Track, time and flags are filled in later by settle_sample.
  p->reader.rest.held = RestHeld::kWaiting;
  p->reader.rest.offset = 0;
  p->reader.rest.size = rest;
  return FLV_OK;
}

int32_t start_rest(FLVParser* p, uint32_t capacity) {
  host_free(p, p->reader.rest.block);
  p->reader.rest.block = static_cast<uint8_t*>(host_malloc(p, capacity));
  if (p->reader.rest.block == nullptr) return FLV_ERR_NO_MEMORY;
  p->reader.rest.held = RestHeld::kNone;
  p->reader.rest.size = 0;
  return FLV_OK;
}

int32_t grow_rest(FLVParser* p, uint32_t* capacity) {
  if (p->mem_ops.realloc == nullptr) return FLV_ERR_NO_MEMORY;
  // The bytes already written carry over, but the block may move: callers must fetch rest_block
  // again.
  void* grown = p->mem_ops.realloc(p->reader.rest.block, *capacity + kRestGrowStep);
  if (grown == nullptr) return FLV_ERR_NO_MEMORY;  // the old block stays the record's
  p->reader.rest.block = static_cast<uint8_t*>(grown);
  *capacity += kRestGrowStep;
  return FLV_OK;
}

void release_rest(FLVParser* p) {
  // With nothing waiting, a leftover block stays allocated until the next store_rest or start_rest
  // frees it.
  if (!rest_waiting(p)) return;
  host_free(p, p->reader.rest.block);
  p->reader.rest.block = nullptr;
  forget_rest(p);
}

int32_t start_made_sample(FLVParser* p, uint32_t size) {
  host_free(p, p->reader.rest.block);
  // Cleared because start_rest frees rest.block again, which would otherwise release the same
  // block twice.
  p->reader.rest.block = nullptr;
  forget_rest(p);
  if (size == 0) return FLV_OK;
  return start_rest(p, size);
}

void keep_made_sample(FLVParser* p, uint32_t size, uint32_t track, uint64_t time_us,
                      uint32_t flags) {
  // An empty sample does not wait, yet its track, time and flags are stored: deliver_made_sample
  // answers from them.
  p->reader.rest.held = size != 0 ? RestHeld::kWaiting : RestHeld::kNone;
  p->reader.rest.size = size;
  p->reader.rest.offset = 0;
  p->reader.rest.track = track;
  p->reader.rest.time_us = time_us;
  p->reader.rest.flags = flags;
  note_composition(p, 0);
  keep_pending_composition(p);
}

int32_t deliver_made_sample(FLVParser* p, uint32_t* track, uint8_t** buffer, void** buffer_context,
                            uint32_t* size, uint64_t* time_us, uint32_t* flags) {
  if (rest_waiting(p))
    return deliver_pending(p, track, buffer, buffer_context, size, time_us, flags);
  *track = p->reader.rest.track;
  *buffer = nullptr;
  *size = 0;
  *time_us = p->reader.rest.time_us;
  *flags = p->reader.rest.flags;
  return FLV_OK;
}

int32_t deliver_pending(FLVParser* p, uint32_t* track, uint8_t** buffer, void** buffer_context,
                        uint32_t* size, uint64_t* time_us, uint32_t* flags) {
  if (!rest_waiting(p) || p->reader.rest.size <= p->reader.rest.offset) return FLV_OK;
  const uint32_t left = p->reader.rest.size - p->reader.rest.offset;
  uint32_t want = 0;
  uint8_t* out = request_host_buffer(p, p->reader.rest.track, left, buffer, buffer_context, &want);
  if (out == nullptr || want == 0) {
    // A buffer of 0 bytes is none: handing out nothing as a part would make
    // no progress, call after call.
    *buffer_context = nullptr;
    *size = 0;
    return FLV_ERR_NO_BUFFER;  // the pending sample waits for the next call
  }
  // With 1000 bytes waiting and a grant of 600, this call copies 600 and stays partial; the next
  // has 400 left, reaches offset 1000 and clears the flag.
  const uint32_t n = want < left ? want : left;
  if (n != 0) memcpy(out, p->reader.rest.block + p->reader.rest.offset, n);
  *size = n;
  p->reader.rest.offset += n;
  *time_us = p->reader.rest.time_us;
  resume_pending_composition(p);
  *flags = p->reader.rest.flags;
  if (track != nullptr) *track = p->reader.rest.track;
  if (p->reader.rest.offset == p->reader.rest.size) {
    forget_rest(p);
    *flags &= ~FLV_SAMPLE_PARTIAL;
  } else {
    *flags |= FLV_SAMPLE_PARTIAL;
  }
  return FLV_OK;
}

}  // namespace flv
