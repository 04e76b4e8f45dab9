// The test host. Stream and buffer callbacks find their host through the
// create context (the State). The memory callbacks get no context, so each
// host claims one of a fixed set of slots, and its memory table points at
// functions bound to that slot: several hosts may live at once (on one thread
// or many) and every block is accounted to the host whose table handed it out.
#include "test_host.h"

#include <array>
#include <atomic>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <utility>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESTHOST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TESTHOST_ASAN 1
#endif
#if defined(TESTHOST_ASAN)
#include <sanitizer/asan_interface.h>
#define TESTHOST_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define TESTHOST_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define TESTHOST_POISON(p, n) ((void)(p), (void)(n))
#define TESTHOST_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace testhost {

namespace {

constexpr int64_t kNever = -1;
constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();
constexpr uint8_t kFreshFill = 0xA5;  // new blocks are not zero: the parser must clear
constexpr size_t kKeptBuffers = 16;   // output buffers stay valid for the next 15 requests
constexpr size_t kSlotCount = 256;    // hosts alive at the same time

}  // namespace

struct TestHost::State {
  // Source.
  bool from_file = false;
  std::vector<uint8_t> bytes;     // memory source
  TestHost::Generator generator;  // generated source
  std::string path;               // file source
  FILE* fp = nullptr;
  uint64_t length = 0;  // stream length, known once open (memory: always)
  bool open = false;
  uint64_t pos = 0;

  // Live stream.
  bool live = false;
  bool live_size_at_end = false;
  uint64_t available = 0;

  // Faults.
  bool fail_open = false;
  int64_t short_read_call = kNever;
  uint32_t short_read_deliver = 0;
  uint64_t short_read_offset = kNoLimit;
  int64_t fail_seek_call = kNever;
  int32_t fail_seek_result = -1;
  int64_t fail_alloc_call = kNever;
  int64_t last_seek_offset = 0;
  int32_t last_seek_whence = -1;

  // Output buffers.
  uint32_t buffer_grant = 0;
  bool null_buffer = false;
  bool zero_grant = false;
  std::deque<std::vector<uint8_t>> buffers;
  uint32_t last_request_track = 0;
  uint32_t last_request_size = 0;
  void* last_buffer_context = nullptr;

  // Memory accounting.
  size_t slot = 0;
  FLVMemoryOps mem_ops{};
  std::unordered_map<void*, uint32_t> blocks;
  std::vector<std::pair<void*, uint32_t>> retired;  // freed large blocks, for later hosts
  uint64_t live_bytes = 0;
  uint64_t peak_bytes = 0;
  uint64_t bad_frees = 0;

  HostCounters counters;

  // The position data has arrived up to: the end, or the live limit.
  uint64_t available_limit() const { return live && available < length ? available : length; }

  // The position reads may reach now; the truncation fault hides bytes the
  // host still claims to have.
  uint64_t read_limit() const {
    const uint64_t limit = available_limit();
    return short_read_offset < limit ? short_read_offset : limit;
  }

  bool alloc_fault_now() {
    const uint64_t index = counters.mallocs + counters.reallocs;  // this call, 0-based
    return fail_alloc_call >= 0 && static_cast<uint64_t>(fail_alloc_call) == index;
  }

  void track(void* block, uint32_t size) {
    blocks[block] = size;
    live_bytes += size;
    if (live_bytes > peak_bytes) peak_bytes = live_bytes;
  }
};

namespace {

using State = TestHost::State;

// ---- Slots for the context-free memory callbacks ----

std::mutex g_slot_mutex;
std::array<std::atomic<State*>, kSlotCount> g_slots{};

// ---- Recycled large blocks (TestHost::recycle_large_blocks) ----
// A fuzzer creates a parser per input, and a parser's large blocks (the
// keyframe index, the ring) come from mmap and go back with munmap each
// time: the page faults would cost more than the parsing. Kept blocks go to
// a later host only (a host keeps what it frees until it is destroyed, so a
// use after free is never served the same block again), only at their exact
// size (a read or write past the end still meets AddressSanitizer's
// redzone), and poisoned while they wait.
constexpr uint32_t kRecycleMin = 64u << 10;
constexpr size_t kRecyclePerSize = 4;
constexpr size_t kRecycleSizes = 16;

std::atomic<bool> g_recycle{false};
std::mutex g_recycle_mutex;
// Never destroyed: the kept blocks stay reachable until the process ends, so
// the leak check at exit (which runs after static destructors) finds them.
auto* const g_recycled = new std::unordered_map<uint32_t, std::vector<void*>>;

void* take_recycled(uint32_t size) {
  if (size < kRecycleMin || !g_recycle.load(std::memory_order_relaxed)) return nullptr;
  std::lock_guard<std::mutex> lock(g_recycle_mutex);
  auto it = g_recycled->find(size);
  if (it == g_recycled->end() || it->second.empty()) return nullptr;
  void* block = it->second.back();
  it->second.pop_back();
  TESTHOST_UNPOISON(block, size);
  return block;
}

// Returns false when the block is not kept (the caller frees it).
bool keep_for_recycling(State* s, void* block, uint32_t size) {
  if (size < kRecycleMin || !g_recycle.load(std::memory_order_relaxed)) return false;
  TESTHOST_POISON(block, size);
  s->retired.push_back({block, size});
  return true;
}

void recycle_retired(State* s) {
  std::lock_guard<std::mutex> lock(g_recycle_mutex);
  for (auto& [block, size] : s->retired) {
    auto it = g_recycled->find(size);
    if (it == g_recycled->end() && g_recycled->size() < kRecycleSizes)
      it = g_recycled->emplace(size, std::vector<void*>{}).first;
    if (it != g_recycled->end() && it->second.size() < kRecyclePerSize) {
      it->second.push_back(block);
    } else {
      TESTHOST_UNPOISON(block, size);
      std::free(block);
    }
  }
  s->retired.clear();
}

void* host_malloc(State* s, uint32_t size) {
  if (s == nullptr) return nullptr;  // the host is gone: a test bug
  const bool fail = s->alloc_fault_now();
  ++s->counters.mallocs;
  if (fail) return nullptr;
  void* block = take_recycled(size);
  if (block == nullptr) {
    block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) return nullptr;
    std::memset(block, kFreshFill, size == 0 ? 1 : size);
  }
  // A recycled block is not filled again: it holds the fill and what an
  // earlier parser wrote, which is no more zero than the fill, and filling
  // a megabyte per create was the fuzzer's largest single cost.
  s->track(block, size);
  return block;
}

void host_free(State* s, void* block) {
  if (s == nullptr) return;
  ++s->counters.frees;
  if (block == nullptr) return;
  auto it = s->blocks.find(block);
  if (it == s->blocks.end()) {
    ++s->bad_frees;  // never handed out here, or freed twice: keep libc out of it
    return;
  }
  s->live_bytes -= it->second;
  const uint32_t size = it->second;
  s->blocks.erase(it);
  if (!keep_for_recycling(s, block, size)) std::free(block);
}

void* host_realloc(State* s, void* block, uint32_t size) {
  if (s == nullptr) return nullptr;
  const bool fail = s->alloc_fault_now();
  ++s->counters.reallocs;
  if (fail) return nullptr;  // the old block stays valid, as with realloc
  uint32_t old_size = 0;
  if (block != nullptr) {
    auto it = s->blocks.find(block);
    if (it == s->blocks.end()) {
      ++s->bad_frees;
      return nullptr;
    }
    old_size = it->second;
  }
  void* grown = std::realloc(block, size == 0 ? 1 : size);
  if (grown == nullptr) return nullptr;
  if (size > old_size)
    std::memset(static_cast<uint8_t*>(grown) + old_size, kFreshFill, size - old_size);
  if (block != nullptr) {
    s->live_bytes -= old_size;
    s->blocks.erase(block);
  }
  s->track(grown, size);
  return grown;
}

template <size_t I>
void* slot_malloc(uint32_t size) {
  return host_malloc(g_slots[I].load(std::memory_order_acquire), size);
}
template <size_t I>
void slot_free(void* block) {
  host_free(g_slots[I].load(std::memory_order_acquire), block);
}
template <size_t I>
void* slot_realloc(void* block, uint32_t size) {
  return host_realloc(g_slots[I].load(std::memory_order_acquire), block, size);
}

// The parser never calls the reserved slots; one that does is stopped loudly.
void unused_slot() {
  std::fprintf(stderr, "testhost: a reserved callback slot was called\n");
  std::abort();
}

template <size_t... I>
constexpr std::array<FLVMemoryOps, sizeof...(I)> make_memory_tables(std::index_sequence<I...>) {
  return {FLVMemoryOps{unused_slot, slot_malloc<I>, slot_free<I>, slot_realloc<I>}...};
}
constexpr auto kMemoryTables = make_memory_tables(std::make_index_sequence<kSlotCount>{});

size_t claim_slot(State* s) {
  std::lock_guard<std::mutex> lock(g_slot_mutex);
  for (size_t i = 0; i < kSlotCount; ++i) {
    if (g_slots[i].load() == nullptr) {
      g_slots[i].store(s, std::memory_order_release);
      return i;
    }
  }
  std::fprintf(stderr, "testhost: more than %zu hosts alive at once\n", kSlotCount);
  std::abort();
}

void release_slot(size_t slot) {
  std::lock_guard<std::mutex> lock(g_slot_mutex);
  g_slots[slot].store(nullptr, std::memory_order_release);
}

// ---- Stream callbacks: the context is the State, the handle too ----

State* state_of(void* file, void* app_context) {
  auto* s = static_cast<State*>(app_context);
  return (s != nullptr && file == s && s->open) ? s : nullptr;
}

void* stream_open(const char* /*name*/, const char* /*mode*/, void* app_context) {
  auto* s = static_cast<State*>(app_context);
  if (s == nullptr) return nullptr;
  ++s->counters.opens;
  if (s->fail_open) return nullptr;
  if (s->from_file && s->fp == nullptr) {
    s->fp = std::fopen(s->path.c_str(), "rb");
    if (s->fp == nullptr) return nullptr;
    if (fseeko(s->fp, 0, SEEK_END) != 0) return nullptr;
    const off_t end = ftello(s->fp);
    s->length = end > 0 ? static_cast<uint64_t>(end) : 0;
  }
  s->open = true;
  s->pos = 0;
  return s;
}

void stream_close(void* file, void* app_context) {
  auto* s = static_cast<State*>(app_context);
  if (s == nullptr) return;
  ++s->counters.closes;
  if (file != s) return;
  if (s->fp != nullptr) {
    std::fclose(s->fp);
    s->fp = nullptr;
  }
  s->open = false;
}

int32_t stream_read(void* file, void* buffer, uint32_t count, void* app_context) {
  auto* ctx = static_cast<State*>(app_context);
  if (ctx != nullptr) ++ctx->counters.reads;
  State* s = state_of(file, app_context);
  if (s == nullptr || buffer == nullptr) return 0;
  const uint64_t call = s->counters.reads - 1;
  uint64_t want = count;
  const uint64_t limit = s->read_limit();
  want = s->pos < limit ? std::min<uint64_t>(want, limit - s->pos) : 0;
  if (s->short_read_call >= 0 && static_cast<uint64_t>(s->short_read_call) == call)
    want = std::min<uint64_t>(want, s->short_read_deliver);
  if (want > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
    want = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
  uint64_t got = 0;
  if (want > 0) {
    if (s->from_file) {
      if (fseeko(s->fp, static_cast<off_t>(s->pos), SEEK_SET) == 0)
        got = std::fread(buffer, 1, static_cast<size_t>(want), s->fp);
    } else if (s->generator) {
      s->generator(s->pos, static_cast<uint8_t*>(buffer), static_cast<size_t>(want));
      got = want;
    } else {
      std::memcpy(buffer, s->bytes.data() + s->pos, static_cast<size_t>(want));
      got = want;
    }
  }
  s->pos += got;
  s->counters.bytes_read += got;
  return static_cast<int32_t>(got);
}

int32_t stream_seek(void* file, int64_t offset, int32_t whence, void* app_context) {
  auto* ctx = static_cast<State*>(app_context);
  if (ctx != nullptr) {
    ++ctx->counters.seeks;
    ctx->last_seek_offset = offset;
    ctx->last_seek_whence = whence;
  }
  State* s = state_of(file, app_context);
  if (s == nullptr) return -1;
  const uint64_t call = s->counters.seeks - 1;
  if (s->fail_seek_call >= 0 && static_cast<uint64_t>(s->fail_seek_call) == call)
    return s->fail_seek_result;
  int64_t base = 0;
  switch (whence) {
    case 0:
      base = 0;
      break;
    case 1:
      base = static_cast<int64_t>(s->pos);
      break;
    case 2:
      base = static_cast<int64_t>(s->length);
      break;
    default:
      return -1;
  }
  int64_t target = 0;
  if (__builtin_add_overflow(base, offset, &target) || target < 0) return -1;
  s->pos = static_cast<uint64_t>(target);  // past the end is allowed, as with fseeko
  return 0;
}

int64_t stream_tell(void* file, void* app_context) {
  auto* ctx = static_cast<State*>(app_context);
  if (ctx != nullptr) ++ctx->counters.tells;
  State* s = state_of(file, app_context);
  return s != nullptr ? static_cast<int64_t>(s->pos) : -1;
}

int64_t stream_size(void* file, void* app_context) {
  auto* ctx = static_cast<State*>(app_context);
  if (ctx != nullptr) ++ctx->counters.sizes;
  State* s = state_of(file, app_context);
  if (s == nullptr) return 0;
  if (s->live && !(s->live_size_at_end && s->available >= s->length)) return 0;
  return static_cast<int64_t>(s->length);
}

// Bytes readable now from the current position, whatever count asks for.
int64_t stream_check_available(void* file, int64_t /*count*/, void* app_context) {
  auto* ctx = static_cast<State*>(app_context);
  if (ctx != nullptr) ++ctx->counters.check_available;
  State* s = state_of(file, app_context);
  if (s == nullptr) return 0;
  const uint64_t limit = s->available_limit();
  return s->pos < limit ? static_cast<int64_t>(limit - s->pos) : 0;
}

uint8_t* request_buffer(uint32_t track, uint32_t* size, void** buffer_context, void* app_context) {
  auto* s = static_cast<State*>(app_context);
  if (s == nullptr || size == nullptr) return nullptr;
  ++s->counters.buffer_requests;
  s->last_request_track = track;
  s->last_request_size = *size;
  s->last_buffer_context = buffer_context;
  if (s->null_buffer) return nullptr;
  if (s->buffer_grant != 0 && *size > s->buffer_grant) *size = s->buffer_grant;
  if (s->zero_grant) *size = 0;
  if (s->buffers.size() == kKeptBuffers) s->buffers.pop_front();
  s->buffers.emplace_back(*size == 0 ? 1 : *size, kFreshFill);
  return s->buffers.back().data();
}

constexpr FLVStreamOps kStreamOps = {
    stream_open, stream_close,           stream_read, stream_seek, stream_tell,
    stream_size, stream_check_available, unused_slot, unused_slot};
constexpr FLVBufferOps kBufferOps = {request_buffer, unused_slot};

}  // namespace

// ---- TestHost ----

TestHost::TestHost(State* state) : state_(state) {
  state_->slot = claim_slot(state_);
  state_->mem_ops = kMemoryTables[state_->slot];
}

TestHost TestHost::from_memory(std::vector<uint8_t> bytes) {
  auto* s = new State;
  s->length = bytes.size();
  s->bytes = std::move(bytes);
  return TestHost(s);
}

TestHost TestHost::from_generator(uint64_t length, Generator fill) {
  auto* s = new State;
  s->length = length;
  s->generator = std::move(fill);
  return TestHost(s);
}

TestHost TestHost::from_file(const std::string& path) {
  auto* s = new State;
  s->from_file = true;
  s->path = path;
  return TestHost(s);
}

TestHost::TestHost(TestHost&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}

TestHost& TestHost::operator=(TestHost&& other) noexcept {
  if (this != &other) {
    this->~TestHost();
    state_ = std::exchange(other.state_, nullptr);
  }
  return *this;
}

TestHost::~TestHost() {
  if (state_ == nullptr) return;
  release_slot(state_->slot);
  if (state_->fp != nullptr) std::fclose(state_->fp);
  // Blocks a parser leaked are returned here so the sanitizers report the
  // leak through leaked_blocks() only, once.
  for (auto& [block, size] : state_->blocks) std::free(block);
  recycle_retired(state_);
  delete state_;
  state_ = nullptr;
}

void TestHost::recycle_large_blocks(bool recycle) { g_recycle.store(recycle); }

const FLVStreamOps* TestHost::stream_ops() const { return &kStreamOps; }
const FLVMemoryOps* TestHost::mem_ops() const { return &state_->mem_ops; }
const FLVBufferOps* TestHost::buffer_ops() const { return &kBufferOps; }
void* TestHost::context() { return state_; }

void TestHost::set_live(bool live) { state_->live = live; }
void TestHost::set_live_size_at_end(bool report) { state_->live_size_at_end = report; }
void TestHost::set_available(uint64_t bytes_from_start) { state_->available = bytes_from_start; }
void TestHost::grow_available(uint64_t bytes) { state_->available += bytes; }
uint64_t TestHost::available() const { return state_->available; }

void TestHost::fail_open(bool fail) { state_->fail_open = fail; }
void TestHost::short_read_at_call(int64_t call_index, uint32_t deliver) {
  state_->short_read_call = call_index;
  state_->short_read_deliver = deliver;
}
void TestHost::short_read_at_offset(uint64_t offset) { state_->short_read_offset = offset; }
void TestHost::fail_seek_at_call(int64_t call_index, int32_t result) {
  state_->fail_seek_call = call_index;
  state_->fail_seek_result = result;
}
void TestHost::fail_alloc_at(int64_t call_index) { state_->fail_alloc_call = call_index; }

int64_t TestHost::last_seek_offset() const { return state_->last_seek_offset; }
int32_t TestHost::last_seek_whence() const { return state_->last_seek_whence; }

void TestHost::set_buffer_grant(uint32_t bytes) { state_->buffer_grant = bytes; }
void TestHost::set_null_buffer(bool null_buffer) { state_->null_buffer = null_buffer; }
void TestHost::set_zero_grant(bool zero_grant) { state_->zero_grant = zero_grant; }
uint32_t TestHost::last_request_track() const { return state_->last_request_track; }
uint32_t TestHost::last_request_size() const { return state_->last_request_size; }
void* TestHost::last_buffer_context() const { return state_->last_buffer_context; }

uint64_t TestHost::live_blocks() const { return state_->blocks.size(); }
uint64_t TestHost::live_bytes() const { return state_->live_bytes; }
uint64_t TestHost::peak_bytes() const { return state_->peak_bytes; }
std::vector<std::string> TestHost::leaked_blocks() const {
  std::vector<std::string> out;
  for (const auto& [block, size] : state_->blocks) {
    char line[64];
    std::snprintf(line, sizeof line, "%" PRIu32 " bytes at %p", size, block);
    out.emplace_back(line);
  }
  return out;
}
uint64_t TestHost::bad_frees() const { return state_->bad_frees; }

const HostCounters& TestHost::counters() const { return state_->counters; }
void TestHost::reset_counters() { state_->counters = HostCounters{}; }

const std::vector<uint8_t>& TestHost::bytes() const { return state_->bytes; }
uint64_t TestHost::position() const { return state_->pos; }
bool TestHost::is_open() const { return state_->open; }
uint64_t TestHost::length() const { return state_->length; }

std::vector<uint8_t> read_file(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* fp = std::fopen(path.c_str(), "rb");
  if (fp == nullptr) return out;
  uint8_t chunk[65536];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, fp)) > 0)
    out.insert(out.end(), chunk, chunk + got);
  std::fclose(fp);
  return out;
}

}  // namespace testhost
