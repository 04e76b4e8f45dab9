#include "stdin_host.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace flvdemux {
namespace {

// Bytes kept behind the read position for backward seeks. The parser seeks
// back by at most a few tags (its zero seek, a rescan after damage).
constexpr uint64_t kKeepBehind = 32u << 20;
// One check_available waits for at most this much: a tag holds at most
// 16 MiB of data.
constexpr int64_t kMaxLookahead = 17 << 20;

struct MemoryAccount {
  std::unordered_map<void*, uint32_t> blocks;
  uint64_t bytes = 0;
};
MemoryAccount& account() {
  static MemoryAccount instance;
  return instance;
}

void* mem_malloc(uint32_t size) {
  void* p = malloc(size == 0 ? 1 : size);
  if (p != nullptr) {
    account().blocks[p] = size;
    account().bytes += size;
  }
  return p;
}

void mem_free(void* p) {
  if (p == nullptr) return;
  auto it = account().blocks.find(p);
  if (it == account().blocks.end()) return;  // not ours: never hand it to free()
  account().bytes -= it->second;
  account().blocks.erase(it);
  free(p);
}

void* mem_realloc(void* p, uint32_t size) {
  if (p == nullptr) return mem_malloc(size);
  auto it = account().blocks.find(p);
  if (it == account().blocks.end()) return nullptr;
  void* q = realloc(p, size == 0 ? 1 : size);
  if (q == nullptr) return nullptr;
  account().bytes -= it->second;
  account().blocks.erase(it);
  account().blocks[q] = size;
  account().bytes += size;
  return q;
}

const FLVMemoryOps kMemoryOps = {nullptr, mem_malloc, mem_free, mem_realloc};

StdinHost* self(void* ctx) { return static_cast<StdinHost*>(ctx); }

}  // namespace

StdinHost::StdinHost(int fd, bool owns_fd) : fd_(fd), owns_fd_(owns_fd) {
  stream_ops_.open = cb_open;
  stream_ops_.close = cb_close;
  stream_ops_.read = cb_read;
  stream_ops_.seek = cb_seek;
  stream_ops_.tell = cb_tell;
  stream_ops_.size = cb_size;
  stream_ops_.check_available = cb_check_available;
  buffer_ops_.request_buffer = cb_request_buffer;
}

StdinHost::~StdinHost() {
  if (owns_fd_) ::close(fd_);
}

const FLVMemoryOps* StdinHost::mem_ops() const { return &kMemoryOps; }

uint64_t StdinHost::live_blocks() { return account().blocks.size(); }
uint64_t StdinHost::live_bytes() { return account().bytes; }

void StdinHost::serve_as_file() {
  as_file_ = true;
  position_ = 0;
}

void StdinHost::fill_to(uint64_t end) {
  while (!ended_ && window_end() < end) {
    uint8_t chunk[65536];
    uint64_t want = end - window_end();
    ssize_t n = ::read(fd_, chunk, want < sizeof chunk ? want : sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended_ = true;  // an error ends the pipe like its end does
      break;
    }
    window_.insert(window_.end(), chunk, chunk + n);
  }
}

void StdinHost::trim() {
  if (as_file_) return;
  if (position_ < window_start_ + 2 * kKeepBehind) return;
  uint64_t drop = position_ - kKeepBehind - window_start_;
  if (drop > window_.size()) drop = window_.size();
  window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(drop));
  window_start_ += drop;
}

void* StdinHost::cb_open(const char*, const char*, void* ctx) {
  StdinHost* h = self(ctx);
  if (h->open_) return nullptr;  // one stream, one parser
  h->open_ = true;
  return h;
}

void StdinHost::cb_close(void*, void* ctx) { self(ctx)->open_ = false; }

int32_t StdinHost::cb_read(void*, void* buffer, uint32_t count, void* ctx) {
  StdinHost* h = self(ctx);
  if (count > INT32_MAX) count = INT32_MAX;
  h->fill_to(h->position_ + count);
  uint64_t have = h->window_end() > h->position_ ? h->window_end() - h->position_ : 0;
  uint32_t n = have < count ? static_cast<uint32_t>(have) : count;
  if (n != 0) memcpy(buffer, h->window_.data() + (h->position_ - h->window_start_), n);
  h->position_ += n;
  h->trim();
  return static_cast<int32_t>(n);
}

int32_t StdinHost::cb_seek(void*, int64_t offset, int32_t whence, void* ctx) {
  StdinHost* h = self(ctx);
  int64_t base;
  switch (whence) {
    case 0:
      base = 0;
      break;
    case 1:
      base = static_cast<int64_t>(h->position_);
      break;
    case 2:
      // The end of a pipe is known only once it has come.
      if (!h->ended_) return -1;
      base = static_cast<int64_t>(h->window_end());
      break;
    default:
      return -1;
  }
  if ((offset > 0 && base > INT64_MAX - offset)) return -1;
  int64_t target = base + offset;
  if (target < 0 || static_cast<uint64_t>(target) < h->window_start_) return -1;
  // Forward beyond what came so far: the bytes between are read (and kept)
  // by the next read.
  h->position_ = static_cast<uint64_t>(target);
  return 0;
}

int64_t StdinHost::cb_tell(void*, void* ctx) { return static_cast<int64_t>(self(ctx)->position_); }

int64_t StdinHost::cb_size(void*, void* ctx) {
  StdinHost* h = self(ctx);
  // Once the pipe has ended its size is known, as a file's is: the parser
  // then sees where the stream ends instead of waiting for more.
  return h->as_file_ || h->ended_ ? static_cast<int64_t>(h->window_end()) : 0;
}

int64_t StdinHost::cb_check_available(void*, int64_t count, void* ctx) {
  StdinHost* h = self(ctx);
  if (count <= 0) return 0;
  // A pipe delivers by waiting: everything asked for is available unless
  // the pipe ends first.
  h->fill_to(h->position_ + static_cast<uint64_t>(count < kMaxLookahead ? count : kMaxLookahead));
  uint64_t have = h->window_end() > h->position_ ? h->window_end() - h->position_ : 0;
  return static_cast<int64_t>(have);
}

uint8_t* StdinHost::cb_request_buffer(uint32_t, uint32_t* size, void**, void* ctx) {
  StdinHost* h = self(ctx);
  if (h->grant_ != 0 && *size > h->grant_) *size = h->grant_;
  h->output_.resize(*size == 0 ? 1 : *size);
  return h->output_.data();
}

}  // namespace flvdemux
