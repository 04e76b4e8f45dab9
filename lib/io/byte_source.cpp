// While the ring holds bytes they are the next stream bytes, so reads come
// from it and seeks inside it never reach the host; this is what lets header
// recovery look ahead on streams that cannot seek.
#include "io/byte_source.h"

#ifdef FLV_CHECK_POSITIONS
#include <android/log.h>
#endif

#include "flv_parser.h"
#include "io/ring_buffer.h"

namespace flv {
namespace {

void forget_host_position(FLVParser* p) {
  p->host_pos_known = 0;
  p->readable = ReadableAnswer::kNone;
}

// Whether a seek's target lies within the stream, where a host that refuses
// it has failed (a host may rightly refuse one before the start or past a
// file's end, which damaged data can ask for). A live stream whose end is
// not known yet has no end to be past: its bytes there have come or are
// still to come, and the parser waits for them by the host's availability,
// not by a refused seek.
bool target_in_stream(const FLVParser* p, int64_t offset, int32_t whence) {
  int64_t target = -1;
  if (whence == 0) {
    target = offset;
  } else if (whence == 1 && p->host_pos_known != 0 &&
             __builtin_add_overflow(static_cast<int64_t>(p->host_pos), offset, &target)) {
    target = -1;
  }
  if (target < 0) return false;
  if (!stream_size_known(p)) return p->is_live != 0;
  return static_cast<uint64_t>(target) <= p->file_size;
}

int32_t tracked_seek(FLVParser* p, int64_t offset, int32_t whence) {
  // What the host said it has is about the bytes after the position it had.
  p->readable = ReadableAnswer::kNone;
  const int32_t r = p->cache.active ? cache_seek(p, offset, whence) : input_seek(p, offset, whence);
  // Noted on a live stream too: its seeks go where its bytes are.
  if (r != FLV_OK && target_in_stream(p, offset, whence) && p->host_failure == 0) {
    p->host_failure = r;
  }
  if (r != FLV_OK || whence == 2 || (whence == 0 && offset < 0)) {
    // A failed seek may have moved the host; the end is the host's to know.
    forget_host_position(p);
  } else if (whence == 0) {
    p->host_pos = static_cast<uint64_t>(offset);
    p->host_pos_known = 1;
  } else if (p->host_pos_known != 0) {
    int64_t target = 0;
    if (__builtin_add_overflow(static_cast<int64_t>(p->host_pos), offset, &target) || target < 0) {
      forget_host_position(p);
    } else {
      p->host_pos = static_cast<uint64_t>(target);
    }
  }
  return r;
}

int64_t host_tell(FLVParser* p) { return p->cache.active ? cache_tell(p) : input_tell(p); }

uint64_t ask_host_position(FLVParser* p) {
  const int64_t pos = host_tell(p);
  if (pos < 0) {
    forget_host_position(p);
    return 0;
  }
  p->host_pos = static_cast<uint64_t>(pos);
  p->host_pos_known = 1;
  return p->host_pos;
}

}  // namespace

uint64_t host_position_asked(FLVParser* p) {
  if (p->host_pos_known == 0) return ask_host_position(p);
#ifdef FLV_CHECK_POSITIONS
  // Test builds only: the kept position must be the host's. A host whose
  // tell disagrees with its own reads and seeks stops the test here, with
  // the reason; a release build never asks.
  const int64_t told = host_tell(p);
  if (static_cast<int64_t>(p->host_pos) != told) {
    __android_log_print(ANDROID_LOG_FATAL, "FLV PARSER",
                        "Position check of test builds (FLV_CHECK_POSITIONS, never in a release "
                        "build): the parser kept stream position %llu, the host's tell says %lld",
                        static_cast<unsigned long long>(p->host_pos), static_cast<long long>(told));
    __builtin_trap();
  }
#endif
  return p->host_pos;
}

int32_t host_seek(FLVParser* p, int64_t offset, int32_t whence) {
  return tracked_seek(p, offset, whence);
}

int32_t read_bytes(const FLVStreamOps* /*ops*/, FLVParser* p, void* dst, int32_t count) {
  if (p->ring_fill != 0 && p->ring_mode == RingMode::kRecovery) {
    // All from the ring or nothing: a block never straddles ring and host.
    if (p->ring_fill < count) return FLV_ERR_READ_FAILED;
    return ring_take(p, dst, static_cast<uint32_t>(count));
  }
  if (count < 0) return FLV_ERR_BAD_PARAMETER;  // would reach the host as a 4 GiB read
  auto* out = static_cast<uint8_t*>(dst);
  uint32_t rest = static_cast<uint32_t>(count);
  if (p->ring_fill != 0) {
    // Bytes read ahead come first; the host supplies what follows them.
    if (dst == nullptr || count == 0) return FLV_ERR_BAD_PARAMETER;
    const uint32_t held = static_cast<uint32_t>(p->ring_fill);
    const uint32_t from_ring = held < rest ? held : rest;
    ring_take(p, out, from_ring);
    rest -= from_ring;
    if (rest == 0) return FLV_OK;
    out += from_ring;
  }
  const int32_t got = tracked_read(p, out, rest);
  return got < 0 || static_cast<uint32_t>(got) != rest ? FLV_ERR_READ_FAILED : FLV_OK;
}

uint32_t read_byte(const FLVStreamOps* /*ops*/, FLVParser* p) {
  uint8_t value = 0;
  if (p->ring_fill != 0) {
    ring_take(p, &value, 1);
  } else {
    tracked_read(p, &value, 1);  // nothing delivered reads as 0
  }
  return value;
}

uint32_t read_u32_be(const FLVStreamOps* ops, FLVParser* p) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = (value << 8) | read_byte(ops, p);
  return value;
}

int32_t seek_stream(const FLVStreamOps* /*ops*/, FLVParser* p, int64_t offset, int32_t whence) {
  if (whence < 0 || whence > 2) return FLV_ERR_BAD_PARAMETER;
  if (p->ring_fill == 0) return tracked_seek(p, offset, whence);
  if (whence == 2) {
    ring_clear(p);
    return tracked_seek(p, offset, 2);
  }
  const int64_t host_pos = static_cast<int64_t>(host_position(p));
  const int64_t held = p->ring_fill;
  const int64_t logical = host_pos - held;
  int64_t target = offset;
  const bool target_known = whence == 0 || !__builtin_add_overflow(logical, offset, &target);
  if (target_known && target >= logical && target < host_pos) {
    const int32_t drop = static_cast<int32_t>(target - logical);  // below ring_fill
    p->ring_fill -= drop;
    p->ring_read = (p->ring_read + drop) % p->ring_size;
    return FLV_OK;
  }
  ring_clear(p);
  if (whence == 0) return tracked_seek(p, offset, 0);
  // The host stands `held` bytes beyond the position the offset counts from.
  int64_t host_offset = 0;
  if (__builtin_sub_overflow(offset, held, &host_offset)) host_offset = INT64_MIN;
  return tracked_seek(p, host_offset, 1);
}

uint64_t logical_position(FLVParser* p) {
  const int64_t logical = static_cast<int64_t>(ask_host_position(p)) - p->ring_fill;
  return logical > 0 ? static_cast<uint64_t>(logical) : 0;
}

void* host_open(FLVParser* p) {
  return p->stream_ops.open != nullptr ? p->stream_ops.open(nullptr, "rb", p->app_context)
                                       : nullptr;
}

void host_close(FLVParser* p) {
  if (p->stream_ops.close != nullptr && p->file != nullptr) {
    p->stream_ops.close(p->file, p->app_context);
  }
}

int64_t host_size(FLVParser* p) {
  return p->stream_ops.size != nullptr ? p->stream_ops.size(p->file, p->app_context) : 0;
}

void ask_stream_size(FLVParser* p) {
  if (stream_size_known(p) || p->stream_ops.size == nullptr) return;
  const int64_t size = host_size(p);
  if (size > 0) p->file_size = static_cast<uint64_t>(size);
}

int64_t host_readable(FLVParser* p, int64_t count) {
  const uint64_t vouched = readable_vouched(p);
  if (count >= 0 && vouched >= static_cast<uint64_t>(count)) return static_cast<int64_t>(vouched);
  const int64_t ready = input_readable(p, count);
  if (ready <= 0 || p->host_pos_known == 0 || p->cache.active ||
      __builtin_add_overflow(p->host_pos, static_cast<uint64_t>(ready), &p->readable_end)) {
    p->readable = ReadableAnswer::kNone;
  } else {
    p->readable = ReadableAnswer::kStands;
  }
  return ready;
}

bool bytes_available(FLVParser* p, uint32_t count) {
  learn_stream_size(p);
  if (p->stream_ops.check_available == nullptr) return true;
  const int64_t need = count;
  return host_readable(p, need) + p->ring_fill >= need;
}

}  // namespace flv
