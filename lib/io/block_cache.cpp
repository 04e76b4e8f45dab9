// While pos is not known (after a host call that failed, or a seek from the
// end) the host's stream stands where the scan does, and every call goes
// straight to the host. The host is moved to pos when it has to read there,
// and when the cache ends.
#include "io/block_cache.h"

#include <string.h>

#include "flv_parser.h"
#include "io/byte_source.h"
#include "io/host_memory.h"
#include "io/read_block.h"

namespace flv {
namespace {

int32_t host_read_direct(FLVParser* p, void* dst, uint32_t count) {
  return input_read(p, dst, count);
}

int32_t host_seek_direct(FLVParser* p, int64_t offset, int32_t whence) {
  return input_seek(p, offset, whence);
}

bool span_holds(const BlockCacheState& c, uint64_t pos, uint32_t count) {
  return c.span != nullptr && c.span_start <= pos && pos - c.span_start + count <= c.span_length;
}

const CachedBlock* block_holding(const BlockCacheState& c, uint64_t pos, uint32_t count) {
  for (const CachedBlock& b : c.blocks) {
    if (b.length != 0 && b.start <= pos && pos - b.start + count <= b.length) return &b;
  }
  return nullptr;
}

uint8_t* bytes_of(FLVParser* p, const CachedBlock* b) {
  return p->block_cache[b - p->cache.blocks];
}

int32_t host_seek_to(FLVParser* p, uint64_t target) {
  const int32_t r = host_seek_direct(p, static_cast<int64_t>(target), 0);
  p->cache.host_at_known = r == FLV_OK;
  p->cache.host_at = target;
  return r;
}

bool host_moved_to(FLVParser* p, uint64_t target) {
  BlockCacheState& c = p->cache;
  if (!c.host_at_known) return host_seek_to(p, target) == FLV_OK;
  // The host is moved by the bytes between, as the scan moves it itself.
  const int64_t by = static_cast<int64_t>(target) - static_cast<int64_t>(c.host_at);
  const int32_t r = host_seek_direct(p, by, 1);
  c.host_at_known = r == FLV_OK;
  c.host_at = target;
  return r == FLV_OK;
}

bool host_stands_at(FLVParser* p, uint64_t target) {
  const BlockCacheState& c = p->cache;
  return (c.host_at_known && c.host_at == target) || host_moved_to(p, target);
}

int32_t pass_read(FLVParser* p, void* dst, uint32_t count) {
  BlockCacheState& c = p->cache;
  if (c.pos_known && !host_stands_at(p, c.pos)) return -1;
  const int32_t got = host_read_direct(p, dst, count);
  if (got < 0 || static_cast<uint32_t>(got) > count) {
    c.pos_known = c.host_at_known = false;
  } else if (c.pos_known) {
    c.pos += static_cast<uint32_t>(got);
    c.host_at = c.pos;
  }
  return got;
}

int32_t load_and_read(FLVParser* p, uint8_t* dst, uint32_t count) {
  BlockCacheState& c = p->cache;
  CachedBlock* victim = &c.blocks[0];
  for (CachedBlock& b : c.blocks) {
    if (b.last_use < victim->last_use) victim = &b;
  }
  const uint64_t end = c.pos + count;
  uint64_t start = c.pos;
  if (c.placement == BlockPlacement::kBackward) {
    start = end > kBlockCacheBlockSize ? end - kBlockCacheBlockSize : 0;
  }
  const uint32_t need = static_cast<uint32_t>(end - start);
  uint32_t ask = c.placement == BlockPlacement::kBackward ? need : kBlockCacheBlockSize;
  // Nothing past the stream's end, which no host delivers.
  const uint64_t size = p->file_size;
  if (size != kUnknownFileSize && size > start && size - start < ask) {
    ask = size - start > need ? static_cast<uint32_t>(size - start) : need;
  }
  if (!host_stands_at(p, start)) return -1;
  victim->length = 0;
  uint8_t* bytes = bytes_of(p, victim);
  const int32_t got = host_read_direct(p, bytes, ask);
  if (got < 0 || static_cast<uint32_t>(got) > ask) {
    c.host_at_known = false;
    return got < 0 ? got : -1;
  }
  const uint32_t length = static_cast<uint32_t>(got);
  c.host_at = start + length;
  victim->start = start;
  victim->length = length;
  victim->last_use = ++c.uses;
  const uint64_t skip = c.pos - start;
  const uint32_t n =
      length > skip ? (length - skip < count ? static_cast<uint32_t>(length - skip) : count) : 0;
  if (n != 0) memcpy(dst, bytes + skip, n);
  c.pos += n;
  return static_cast<int32_t>(n);
}

}  // namespace

BlockCache::BlockCache(FLVParser* p, BlockPlacement placement) : p_(p) {
  const FLVStreamOps& ops = p->stream_ops;
  if (p->cache.active || ops.read == nullptr || ops.seek == nullptr || ops.tell == nullptr) return;
  started_ = true;
  BlockCacheState& c = p->cache;
  c = BlockCacheState{};
  c.active = true;
  c.placement = placement;
  c.pos_known = c.host_at_known = p->host_pos_known != 0;
  c.pos = c.host_at = p->host_pos;
  p->readable = ReadableAnswer::kNone;  // the cache keeps a position of its own
}

BlockCache::~BlockCache() {
  if (!started_) return;
  BlockCacheState& c = p_->cache;
  host_free(p_, c.span);
  c.span = nullptr;
  c.active = false;
  p_->readable = ReadableAnswer::kNone;
  if (c.pos_known && !host_stands_at(p_, c.pos)) {
    p_->host_pos_known = 0;  // the parser asks the host where it stands
  }
}

int32_t BlockCache::hold(uint64_t start, uint32_t length) {
  if (!started_ || length == 0) return FLV_OK;
  BlockCacheState& c = p_->cache;
  host_free(p_, c.span);
  c.span = static_cast<uint8_t*>(host_malloc(p_, length));
  c.span_length = 0;
  if (c.span == nullptr) return FLV_ERR_NO_MEMORY;
  // Through the byte source, which notes a host failure as for any read.
  // The scan may stand there already.
  if (int32_t r = c.pos_known && c.pos == start
                      ? FLV_OK
                      : seek_stream(&p_->stream_ops, p_, static_cast<int64_t>(start), 0);
      r != FLV_OK) {
    return r;
  }
  if (int32_t r = read_bytes(&p_->stream_ops, p_, c.span, static_cast<int32_t>(length));
      r != FLV_OK) {
    return r;
  }
  c.span_start = start;
  c.span_length = length;
  // The scan goes on from the stretch's start, among the held bytes.
  return seek_stream(&p_->stream_ops, p_, static_cast<int64_t>(start), 0);
}

int32_t cache_read(FLVParser* p, void* dst, uint32_t count) {
  BlockCacheState& c = p->cache;
  if (c.pos_known && count != 0 && dst != nullptr && span_holds(c, c.pos, count)) {
    memcpy(dst, c.span + (c.pos - c.span_start), count);
    c.pos += count;
    return static_cast<int32_t>(count);
  }
  if (!c.pos_known || count == 0 || count > kBlockCacheBlockSize || dst == nullptr) {
    return pass_read(p, dst, count);
  }
  if (const CachedBlock* b = block_holding(c, c.pos, count)) {
    memcpy(dst, bytes_of(p, b) + (c.pos - b->start), count);
    c.blocks[b - c.blocks].last_use = ++c.uses;
    c.pos += count;
    return static_cast<int32_t>(count);
  }
  auto* out = static_cast<uint8_t*>(dst);
  if (c.placement == BlockPlacement::kForward && c.host_at_known) {
    // A piece that runs on past the block the host has just read goes on
    // from where the host stands, without a seek.
    for (CachedBlock& b : c.blocks) {
      if (b.length != 0 && b.start + b.length == c.host_at && b.start <= c.pos &&
          c.pos < c.host_at) {
        const uint32_t head = static_cast<uint32_t>(c.host_at - c.pos);  // below count
        memcpy(out, bytes_of(p, &b) + (c.pos - b.start), head);
        b.last_use = ++c.uses;
        c.pos += head;
        const int32_t rest = load_and_read(p, out + head, count - head);
        return static_cast<int32_t>(head) + (rest > 0 ? rest : 0);
      }
    }
  }
  return load_and_read(p, out, count);
}

int32_t cache_seek(FLVParser* p, int64_t offset, int32_t whence) {
  BlockCacheState& c = p->cache;
  int64_t target = -1;
  if (whence == 0) {
    target = offset;
  } else if (whence == 1 && c.pos_known &&
             __builtin_add_overflow(static_cast<int64_t>(c.pos), offset, &target)) {
    target = -1;
  }
  if (target >= 0) {
    const uint64_t to = static_cast<uint64_t>(target);
    if (span_holds(c, to, 0)) {
      c.pos = to;
      c.pos_known = true;
      return FLV_OK;
    }
    for (const CachedBlock& b : c.blocks) {
      if (b.length != 0 && b.start <= to && to - b.start <= b.length) {
        c.pos = to;
        c.pos_known = true;
        return FLV_OK;
      }
    }
    const int32_t r = host_seek_to(p, to);
    c.pos = to;
    c.pos_known = r == FLV_OK;
    return r;
  }
  // From the end, or from a position the cache cannot name: the host's
  // stream is put where the scan stands, and the host answers.
  if (whence == 1 && c.pos_known) (void)host_stands_at(p, c.pos);
  const int32_t r = host_seek_direct(p, offset, whence);
  c.pos_known = c.host_at_known = false;
  return r;
}

int64_t cache_tell(FLVParser* p) {
  BlockCacheState& c = p->cache;
  if (c.pos_known) return static_cast<int64_t>(c.pos);
  const int64_t r = input_tell(p);
  if (r >= 0) {
    c.pos = c.host_at = static_cast<uint64_t>(r);
    c.pos_known = c.host_at_known = true;
  }
  return r;
}

}  // namespace flv
