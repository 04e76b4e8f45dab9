// The emitter: the one part of the reader that hands bytes to the host. It
// asks the host for buffers, keeps the rest of a sample the host's buffer
// could not hold (the pending rest, in one host block), hands that rest out
// on later calls, and decides the partial flag. Plain payloads go through it
// as they are (sample/next_sample.cpp); NAL-unit payloads go through it
// transformed, unit by unit (sample/nal_output.cpp).
#pragma once

#include <stdint.h>

#include "flv_parser.h"
#include "parser_record.h"
#include "sample/presentation_time.h"

namespace flv {

// A rest block a transform fills grows by this much at a time.
inline constexpr uint32_t kRestGrowStep = 524288;

// The outputs of one sample call.
struct SampleOutputs {
  uint32_t* track;
  uint8_t** buffer;
  void** buffer_context;
  uint32_t* size;
  uint64_t* time_us;
  uint32_t* flags;
};

// The host's buffer for size bytes of a sample of track, also stored in
// *buffer; *granted is what the host gives (no more than it was asked). A
// null buffer or a grant of 0 bytes is no buffer.
inline uint8_t* request_host_buffer(FLVParser* p, uint32_t track, uint32_t size, uint8_t** buffer,
                                    void** buffer_context, uint32_t* granted) {
  *granted = size;
  uint8_t* b = p->buffer_ops.request_buffer(track, granted, buffer_context, p->app_context);
  *buffer = b;
  return b;
}

// Whether the rest of a sample waits for the next call.
inline bool rest_waiting(const FLVParser* p) { return p->reader.rest.held == RestHeld::kWaiting; }

// Reads the next rest bytes of the stream into a fresh rest block: the
// whole payload when the host had no buffer, else what it could not take.
int32_t store_rest(FLVParser* p, uint32_t rest);

// A fresh rest block of capacity bytes that a transform fills, holding
// nothing yet; and the same block grown by one step (the old block stays
// the record's when it cannot grow).
int32_t start_rest(FLVParser* p, uint32_t capacity);
int32_t grow_rest(FLVParser* p, uint32_t* capacity);

// The rest block a transform writes into.
inline uint8_t* rest_block(FLVParser* p) { return p->reader.rest.block; }

// The transform filled size bytes of the rest block: they wait, and the
// part handed out now is partial.
inline void keep_rest(FLVParser* p, uint32_t size, uint32_t* flags) {
  *flags |= FLV_SAMPLE_PARTIAL;
  p->reader.rest.held = size != 0 ? RestHeld::kWaiting : RestHeld::kNone;
  p->reader.rest.size = size;
  p->reader.rest.offset = 0;
}

// Nothing waits any more (the block stays allocated for the next rest).
inline void forget_rest(FLVParser* p) {
  p->reader.rest.held = RestHeld::kNone;
  p->reader.rest.size = 0;
  p->reader.rest.offset = 0;
}

// Nothing waits, and the block goes back to the host.
void release_rest(FLVParser* p);

// The sample of track at time_us has been handed out as far as the host's
// buffer took it: a waiting rest takes its track, time and flags, and the
// part carries the partial flag exactly when a rest waits.
[[gnu::always_inline]] inline void settle_sample(FLVParser* p, uint32_t track, uint64_t time_us,
                                                 const SampleOutputs& out) {
  *out.time_us = time_us;
  if (rest_waiting(p)) {
    p->reader.rest.track = track;
    p->reader.rest.time_us = *out.time_us;
    keep_pending_composition(p);
    *out.flags |= FLV_SAMPLE_PARTIAL;
    p->reader.rest.flags = *out.flags;
  } else {
    *out.flags &= ~FLV_SAMPLE_PARTIAL;
  }
}

// A sample the reader makes whole in memory rather than reads from the
// stream (a timed-data value): the previous block goes back to the host and
// a fresh one of size bytes (none for an empty sample) is the rest block for
// the maker to fill. Nothing waits until keep_made_sample.
int32_t start_made_sample(FLVParser* p, uint32_t size);

// The made sample of size bytes waits whole in the rest block, as track's
// at time_us with flags and no composition offset, for deliver_made_sample.
void keep_made_sample(FLVParser* p, uint32_t size, uint32_t track, uint64_t time_us,
                      uint32_t flags);

// Hands out the made sample, its first part when the host's buffer is
// smaller (the rest then waits, as any sample's rest does). An empty sample
// asks for no buffer. The outputs are the next-sample call's.
int32_t deliver_made_sample(FLVParser* p, uint32_t* track, uint8_t** buffer, void** buffer_context,
                            uint32_t* size, uint64_t* time_us, uint32_t* flags);

// Hands out the waiting rest, as far as the host's buffer takes it (behind
// flv_parser_output_history_buffer too). FLV_OK with nothing written when
// none waits; FLV_ERR_NO_BUFFER, the rest still waiting, when the host has
// no buffer. track may be null.
int32_t deliver_pending(FLVParser* p, uint32_t* track, uint8_t** buffer, void** buffer_context,
                        uint32_t* size, uint64_t* time_us, uint32_t* flags);

}  // namespace flv
