/*
 * Serves one byte source, held in memory, read from a file or generated on demand, to the parser
 * through C callback tables. A heap-allocated State is both the ctx argument and the file handle
 * of the callbacks, so position, cache and counters live there and outlast a move of the host. The
 * stream table is picked by source kind, and only its read entry differs. Reads clamp to the
 * source length, copy, then advance the position that seek, tell and the availability check share.
 */
#include "bench_host.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace flvbench {

namespace {
constexpr uint32_t kFileCacheSize = 32 * 1024;  // libavformat's IO buffer size too
enum class Kind { kMemory, kFile, kGenerator };
}  // namespace

struct BenchHost::State {
  Kind kind = Kind::kMemory;
  const uint8_t* data = nullptr;  // memory
  int fd = -1;                    // file
  ByteGenerator* generator = nullptr;
  uint64_t length = 0;
  uint64_t pos = 0;
  bool open = false;

  std::vector<uint8_t> cache;  // file block cache
  uint64_t cache_pos = 0;
  uint32_t cache_len = 0;

  std::vector<uint8_t> output;  // the one reused output buffer
  const FLVMemoryOps* mem_ops = nullptr;
  HostCalls calls;

  // Loops because pread may return fewer bytes than asked. End of file and an error both stop it,
  // so the caller learns of either only through a short count.
  uint32_t pread_all(uint64_t at, uint8_t* dst, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
      const ssize_t got = ::pread(fd, dst + done, count - done, static_cast<off_t>(at + done));
      if (got <= 0) break;
      done += static_cast<uint32_t>(got);
    }
    return done;
  }

  // Serves count bytes at pos from the cache first, then from the file; pos itself is left for the
  // callback to advance. With the cache holding bytes 0 to 32767, pos 32000 and count 1000, 768
  // bytes come from the cache, the block at 32768 is loaded, and the other 232 come from that.
  uint32_t read_file(uint8_t* dst, uint32_t count) {
    uint32_t done = 0;
    if (pos >= cache_pos && pos < cache_pos + cache_len) {
      const uint32_t in_cache = static_cast<uint32_t>(cache_pos + cache_len - pos);
      done = std::min(count, in_cache);
      std::memcpy(dst, cache.data() + (pos - cache_pos), done);
    }
    const uint32_t rest = count - done;
    if (rest == 0) return done;
    const uint64_t at = pos + done;
    if (rest >= kFileCacheSize) return done + pread_all(at, dst + done, rest);
    cache_pos = at;
    // A load near the end of the file may be short; cache_len then keeps stale bytes behind it
    // from being served.
    cache_len = pread_all(at, cache.data(), kFileCacheSize);
    const uint32_t take = std::min(rest, cache_len);
    std::memcpy(dst + done, cache.data(), take);
    return done + take;
  }
};

namespace {

using State = BenchHost::State;

State* state_of(void* file, void* ctx) {
  auto* s = static_cast<State*>(ctx);
  return file == s ? s : nullptr;
}

void* stream_open(const char*, const char*, void* ctx) {
  auto* s = static_cast<State*>(ctx);
  if (s->kind == Kind::kFile && s->fd < 0) return nullptr;
  s->open = true;
  // Each open starts at byte 0, while the call counters and the file cache carry over from an
  // earlier open.
  s->pos = 0;
  return s;
}

// The descriptor stays open for the host's lifetime, so the stream can be opened again; ~BenchHost
// closes it.
void stream_close(void*, void* ctx) { static_cast<State*>(ctx)->open = false; }

// One read function a source kind, so that the memory host's read is a
// bounds check and a memcpy, as a media framework's memory source would be.
uint32_t readable(const State* s, uint32_t count) {
  // A seek may leave pos past the end, where a plain subtraction would wrap to a huge count.
  const uint64_t left = s->pos < s->length ? s->length - s->pos : 0;
  return left < count ? static_cast<uint32_t>(left) : count;
}

int32_t read_memory(void* file, void* buffer, uint32_t count, void* ctx) {
  State* s = state_of(file, ctx);
  ++s->calls.reads;
  const uint32_t n = readable(s, count);
  std::memcpy(buffer, s->data + s->pos, n);
  s->pos += n;
  s->calls.bytes_read += n;
  return static_cast<int32_t>(n);
}

int32_t read_file(void* file, void* buffer, uint32_t count, void* ctx) {
  State* s = state_of(file, ctx);
  ++s->calls.reads;
  const uint32_t n = s->read_file(static_cast<uint8_t*>(buffer), readable(s, count));
  s->pos += n;
  s->calls.bytes_read += n;
  return static_cast<int32_t>(n);
}

int32_t read_generated(void* file, void* buffer, uint32_t count, void* ctx) {
  State* s = state_of(file, ctx);
  ++s->calls.reads;
  const uint32_t n = readable(s, count);
  s->generator->generate(s->pos, static_cast<uint8_t*>(buffer), n);
  s->pos += n;
  s->calls.bytes_read += n;
  return static_cast<int32_t>(n);
}

// Refused seeks are counted too, and leave pos as it was. A target past the end is accepted, and
// reads there return 0. With length 100, whence 2 and offset -4 give pos 96.
int32_t stream_seek(void* file, int64_t offset, int32_t whence, void* ctx) {
  State* s = state_of(file, ctx);
  ++s->calls.seeks;
  const int64_t base = whence == 0   ? 0
                       : whence == 1 ? static_cast<int64_t>(s->pos)
                                     : static_cast<int64_t>(s->length);
  const int64_t target = base + offset;
  if (whence < 0 || whence > 2 || target < 0) return -1;
  s->pos = static_cast<uint64_t>(target);
  return 0;
}

int64_t stream_tell(void* file, void* ctx) {
  State* s = state_of(file, ctx);
  ++s->calls.tells;
  return static_cast<int64_t>(s->pos);
}

int64_t stream_size(void* file, void* ctx) {
  State* s = state_of(file, ctx);
  ++s->calls.sizes;
  return static_cast<int64_t>(s->length);
}

int64_t stream_check_available(void* file, int64_t, void* ctx) {
  State* s = state_of(file, ctx);
  ++s->calls.check_available;
  return s->pos < s->length ? static_cast<int64_t>(s->length - s->pos) : 0;
}

// The block grows when needed and never shrinks. Every request hands out the same block, so a
// result is good only until the next request, which may reuse its bytes or move the block.
uint8_t* request_buffer(uint32_t, uint32_t* size, void**, void* ctx) {
  auto* s = static_cast<State*>(ctx);
  ++s->calls.buffer_requests;
  if (*size > s->output.size()) s->output.resize(*size);
  return s->output.data();
}

void never_called() { std::abort(); }

// malloc(0) may return null, which would read as a failed allocation, so one byte is asked for
// instead.
void* plain_malloc(uint32_t size) { return std::malloc(size == 0 ? 1 : size); }
void plain_free(void* block) { std::free(block); }
void* plain_realloc(void* block, uint32_t size) {
  return std::realloc(block, size == 0 ? 1 : size);
}

constexpr FLVStreamOps stream_table(int32_t (*read)(void*, void*, uint32_t, void*)) {
  return {stream_open, stream_close,           read,         stream_seek, stream_tell,
          stream_size, stream_check_available, never_called, never_called};
}
constexpr FLVStreamOps kMemoryStream = stream_table(read_memory);
constexpr FLVStreamOps kFileStream = stream_table(read_file);
constexpr FLVStreamOps kGeneratedStream = stream_table(read_generated);
constexpr FLVBufferOps kBufferOps = {request_buffer, never_called};
constexpr FLVMemoryOps kPlainMemory = {never_called, plain_malloc, plain_free, plain_realloc};

}  // namespace

BenchHost::BenchHost(State* state) : state_(state) { state_->mem_ops = &kPlainMemory; }

BenchHost BenchHost::over_memory(const uint8_t* data, uint64_t size) {
  auto* s = new State;
  s->kind = Kind::kMemory;
  s->data = data;
  s->length = size;
  return BenchHost(s);
}

BenchHost BenchHost::over_file(const std::string& path) {
  auto* s = new State;
  s->kind = Kind::kFile;
  // A failed open leaves fd at -1 and length at 0; ok() then reports false and stream_open returns
  // null.
  s->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (s->fd >= 0) {
    const off_t end = ::lseek(s->fd, 0, SEEK_END);
    s->length = end > 0 ? static_cast<uint64_t>(end) : 0;
  }
  s->cache.resize(kFileCacheSize);
  return BenchHost(s);
}

BenchHost BenchHost::over_generator(ByteGenerator* generator) {
  auto* s = new State;
  s->kind = Kind::kGenerator;
  s->generator = generator;
  s->length = generator->size();
  return BenchHost(s);
}

// The State keeps its address, so a context pointer taken before the move stays valid. The
// moved-from host holds null, which the destructor accepts but the accessors would dereference.
BenchHost::BenchHost(BenchHost&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}

BenchHost::~BenchHost() {
  if (state_ == nullptr) return;
  if (state_->fd >= 0) ::close(state_->fd);
  delete state_;
}

bool BenchHost::ok() const { return state_->kind != Kind::kFile || state_->fd >= 0; }
const FLVStreamOps* BenchHost::stream_ops() const {
  switch (state_->kind) {
    case Kind::kFile:
      return &kFileStream;
    case Kind::kGenerator:
      return &kGeneratedStream;
    case Kind::kMemory:
      break;
  }
  return &kMemoryStream;
}
const FLVMemoryOps* BenchHost::mem_ops() const { return state_->mem_ops; }
void BenchHost::set_mem_ops(const FLVMemoryOps* accounting) {
  state_->mem_ops = accounting != nullptr ? accounting : &kPlainMemory;
}
const FLVBufferOps* BenchHost::buffer_ops() const { return &kBufferOps; }
void* BenchHost::context() { return state_; }
const HostCalls& BenchHost::calls() const { return state_->calls; }
void BenchHost::reset_calls() { state_->calls = HostCalls{}; }

}  // namespace flvbench
