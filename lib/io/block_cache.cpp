// The cache keeps two positions: the one the scan stands at (pos_) and the
// host's own (host_at_). They differ only while the scan moves among held
// bytes; the host is moved to pos_ when it has to read there, and when the
// cache goes. While pos_ is not known (after a host call that failed, or a
// seek from the end) the host's stream stands where the scan does, and every
// call goes straight to the host.
#include "io/block_cache.h"

#include <string.h>

#include "flv_parser.h"

namespace flv {
namespace {

BlockCache* cache_of(void* file) { return static_cast<BlockCache*>(file); }

int32_t cache_read(void* file, void* buffer, uint32_t count, void*) {
  return cache_of(file)->read(buffer, count);
}

int32_t cache_seek(void* file, int64_t offset, int32_t whence, void*) {
  return cache_of(file)->seek(offset, whence);
}

int64_t cache_tell(void* file, void*) { return cache_of(file)->tell(); }

int64_t cache_size(void* file, void* app_context) {
  BlockCache* c = cache_of(file);
  return c->host_ops.size(c->host_file, app_context);
}

int64_t cache_available(void* file, int64_t count, void* app_context) {
  BlockCache* c = cache_of(file);
  return c->host_ops.check_available(c->host_file, count, app_context);
}

}  // namespace

BlockCache::BlockCache(FLVParser* p, BlockPlacement placement)
    : host_ops(p->stream_ops), host_file(p->file), parser_(p), placement_(placement) {
  if (host_ops.read == nullptr || host_ops.seek == nullptr || host_ops.tell == nullptr) return;
  active_ = true;
  for (uint32_t i = 0; i < kBlockCacheBlocks; ++i) blocks_[i].bytes = p->block_cache[i];
  pos_known_ = host_at_known_ = p->host_pos_known != 0;
  pos_ = host_at_ = p->host_pos;
  FLVStreamOps ops = host_ops;
  ops.open = nullptr;  // neither is called while a scan runs
  ops.close = nullptr;
  ops.read = cache_read;
  ops.seek = cache_seek;
  ops.tell = cache_tell;
  if (ops.size != nullptr) ops.size = cache_size;
  if (ops.check_available != nullptr) ops.check_available = cache_available;
  p->stream_ops = ops;
  p->file = this;
  p->readable_end = 0;  // the cache keeps a position of its own
  p->readable_paused = 1;
}

BlockCache::~BlockCache() {
  if (!active_) return;
  parser_->stream_ops = host_ops;
  parser_->file = host_file;
  parser_->readable_end = 0;
  parser_->readable_paused = 0;
  if (pos_known_ && !host_stands_at(pos_)) {
    parser_->host_pos_known = 0;  // the parser asks the host where it stands
  }
}

const BlockCache::Block* BlockCache::block_holding(uint64_t pos, uint32_t count) const {
  for (const Block& b : blocks_) {
    if (b.length != 0 && b.start <= pos && pos - b.start + count <= b.length) return &b;
  }
  return nullptr;
}

int32_t BlockCache::host_seek_to(uint64_t target) {
  const int32_t r = host_ops.seek(host_file, static_cast<int64_t>(target), 0, parser_->app_context);
  host_at_known_ = r == FLV_OK;
  host_at_ = target;
  return r;
}

bool BlockCache::host_moved_to(uint64_t target) {
  if (!host_at_known_) return host_seek_to(target) == FLV_OK;
  // The host is moved by the bytes between, as the scan moves it itself.
  const int64_t by = static_cast<int64_t>(target) - static_cast<int64_t>(host_at_);
  const int32_t r = host_ops.seek(host_file, by, 1, parser_->app_context);
  host_at_known_ = r == FLV_OK;
  host_at_ = target;
  return r == FLV_OK;
}

bool BlockCache::host_stands_at(uint64_t target) {
  return (host_at_known_ && host_at_ == target) || host_moved_to(target);
}

int32_t BlockCache::pass_read(void* dst, uint32_t count) {
  if (pos_known_ && !host_stands_at(pos_)) return -1;
  const int32_t got = host_ops.read(host_file, dst, count, parser_->app_context);
  if (got < 0 || static_cast<uint32_t>(got) > count) {
    pos_known_ = host_at_known_ = false;
  } else if (pos_known_) {
    pos_ += static_cast<uint32_t>(got);
    host_at_ = pos_;
  }
  return got;
}

int32_t BlockCache::load_and_read(uint8_t* dst, uint32_t count) {
  Block* victim = &blocks_[0];
  for (Block& b : blocks_) {
    if (b.last_use < victim->last_use) victim = &b;
  }
  const uint64_t end = pos_ + count;
  uint64_t start = pos_;
  if (placement_ == BlockPlacement::kBackward) {
    start = end > kBlockCacheBlockSize ? end - kBlockCacheBlockSize : 0;
  }
  const uint32_t need = static_cast<uint32_t>(end - start);
  uint32_t ask = placement_ == BlockPlacement::kBackward ? need : kBlockCacheBlockSize;
  // Nothing past the stream's end, which no host delivers.
  const uint64_t size = parser_->file_size;
  if (size != kUnknownFileSize && size > start && size - start < ask) {
    ask = size - start > need ? static_cast<uint32_t>(size - start) : need;
  }
  if (!host_stands_at(start)) return -1;
  victim->length = 0;
  const int32_t got = host_ops.read(host_file, victim->bytes, ask, parser_->app_context);
  if (got < 0 || static_cast<uint32_t>(got) > ask) {
    host_at_known_ = false;
    return got < 0 ? got : -1;
  }
  const uint32_t length = static_cast<uint32_t>(got);
  host_at_ = start + length;
  victim->start = start;
  victim->length = length;
  victim->last_use = ++uses_;
  const uint64_t skip = pos_ - start;
  const uint32_t n =
      length > skip ? (length - skip < count ? static_cast<uint32_t>(length - skip) : count) : 0;
  if (n != 0) memcpy(dst, victim->bytes + skip, n);
  pos_ += n;
  return static_cast<int32_t>(n);
}

int32_t BlockCache::read(void* dst, uint32_t count) {
  if (!pos_known_ || count == 0 || count > kBlockCacheBlockSize || dst == nullptr) {
    return pass_read(dst, count);
  }
  if (const Block* b = block_holding(pos_, count)) {
    memcpy(dst, b->bytes + (pos_ - b->start), count);
    blocks_[b - blocks_].last_use = ++uses_;
    pos_ += count;
    return static_cast<int32_t>(count);
  }
  auto* out = static_cast<uint8_t*>(dst);
  if (placement_ == BlockPlacement::kForward && host_at_known_) {
    // A piece that runs on past the block the host has just read goes on
    // from where the host stands, without a seek.
    for (Block& b : blocks_) {
      if (b.length != 0 && b.start + b.length == host_at_ && b.start <= pos_ && pos_ < host_at_) {
        const uint32_t head = static_cast<uint32_t>(host_at_ - pos_);  // below count
        memcpy(out, b.bytes + (pos_ - b.start), head);
        b.last_use = ++uses_;
        pos_ += head;
        const int32_t rest = load_and_read(out + head, count - head);
        return static_cast<int32_t>(head) + (rest > 0 ? rest : 0);
      }
    }
  }
  return load_and_read(out, count);
}

int32_t BlockCache::seek(int64_t offset, int32_t whence) {
  int64_t target = -1;
  if (whence == 0) {
    target = offset;
  } else if (whence == 1 && pos_known_ &&
             __builtin_add_overflow(static_cast<int64_t>(pos_), offset, &target)) {
    target = -1;
  }
  if (target >= 0) {
    const uint64_t to = static_cast<uint64_t>(target);
    for (const Block& b : blocks_) {
      if (b.length != 0 && b.start <= to && to - b.start <= b.length) {
        pos_ = to;
        pos_known_ = true;
        return FLV_OK;
      }
    }
    const int32_t r = host_seek_to(to);
    pos_ = to;
    pos_known_ = r == FLV_OK;
    return r;
  }
  // From the end, or from a position the cache cannot name: the host's
  // stream is put where the scan stands, and the host answers.
  if (whence == 1 && pos_known_) (void)host_stands_at(pos_);
  const int32_t r = host_ops.seek(host_file, offset, whence, parser_->app_context);
  pos_known_ = host_at_known_ = false;
  return r;
}

int64_t BlockCache::tell() {
  if (pos_known_) return static_cast<int64_t>(pos_);
  const int64_t r = host_ops.tell(host_file, parser_->app_context);
  if (r >= 0) {
    pos_ = host_at_ = static_cast<uint64_t>(r);
    pos_known_ = host_at_known_ = true;
  }
  return r;
}

}  // namespace flv
