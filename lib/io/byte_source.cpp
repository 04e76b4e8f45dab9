// While the ring holds bytes they are the next stream bytes, so reads come
// from it and seeks inside it never reach the host; this is what lets header
// recovery look ahead on streams that cannot seek.
#include "io/byte_source.h"

#include "flv_parser.h"
#include "io/ring_buffer.h"

namespace flv {

int32_t read_bytes(const FLVStreamOps* ops, FLVParser* p, void* dst, int32_t count) {
  if (p->ring_fill != 0) {
    // All from the ring or nothing: a block never straddles ring and host.
    if (p->ring_fill < count) return FLV_ERR_READ_FAILED;
    return ring_take(p, dst, static_cast<uint32_t>(count));
  }
  if (count < 0) return FLV_ERR_BAD_PARAMETER;  // would reach the host as a 4 GiB read
  const int32_t got = ops->read(p->file, dst, static_cast<uint32_t>(count), p->app_context);
  return got < count ? FLV_ERR_READ_FAILED : FLV_OK;
}

uint32_t read_byte(const FLVStreamOps* ops, FLVParser* p) {
  uint8_t value = 0;
  if (p->ring_fill != 0) {
    ring_take(p, &value, 1);
  } else {
    ops->read(p->file, &value, 1, p->app_context);  // nothing delivered reads as 0
  }
  return value;
}

uint32_t read_u32_be(const FLVStreamOps* ops, FLVParser* p) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = (value << 8) | read_byte(ops, p);
  return value;
}

int32_t seek_stream(const FLVStreamOps* ops, FLVParser* p, int64_t offset, int32_t whence) {
  if (whence < 0 || whence > 2) return FLV_ERR_BAD_PARAMETER;
  if (p->ring_fill == 0) return ops->seek(p->file, offset, whence, p->app_context);
  if (whence == 2) {
    ring_clear(p);
    return ops->seek(p->file, offset, 2, p->app_context);
  }
  const int64_t host_pos = ops->tell(p->file, p->app_context);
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
  if (whence == 0) return ops->seek(p->file, offset, 0, p->app_context);
  // The host stands `held` bytes beyond the position the offset counts from.
  int64_t host_offset = 0;
  if (__builtin_sub_overflow(offset, held, &host_offset)) host_offset = INT64_MIN;
  return ops->seek(p->file, host_offset, 1, p->app_context);
}

uint64_t logical_position(FLVParser* p) {
  const int64_t host_pos = p->stream_ops.tell(p->file, p->app_context);
  const int64_t logical = host_pos - p->ring_fill;
  return logical > 0 ? static_cast<uint64_t>(logical) : 0;
}

void learn_stream_size(FLVParser* p) {
  if (p->file_size != kUnknownFileSize || p->stream_ops.size == nullptr) return;
  const int64_t size = p->stream_ops.size(p->file, p->app_context);
  if (size > 0) p->file_size = static_cast<uint64_t>(size);
}

bool bytes_available(FLVParser* p, uint32_t count) {
  learn_stream_size(p);
  if (p->stream_ops.check_available == nullptr) return true;
  const int64_t need = count;
  return p->stream_ops.check_available(p->file, need, p->app_context) + p->ring_fill >= need;
}

}  // namespace flv
