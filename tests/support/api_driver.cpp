// The whole-API driver: runs a script through the entry points handed out by
// VekParserQueryInterface, with the test host behind a thin layer of
// callbacks that checks how the parser calls the host, injects the
// availability pattern and bounds the work of each call.
#include "support/api_driver.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "support/host_cost.h"
#include "test_host.h"

namespace flvtest {

namespace {

constexpr size_t kMaxSteps = 64;
constexpr uint32_t kMaxSampleCalls = 2000;  // next-sample calls in one run
constexpr uint32_t kMaxDrainCalls = 600;    // next-sample calls of one drain step
constexpr uint32_t kMaxSyncCalls = 64;
// 16777216 + 1048576 = 17825792 bytes; cb_read reports a larger single request but still serves
// it, unless the call is over its work budget.
constexpr uint32_t kMaxTagRead = (1u << 24) + (1u << 20);  // a tag's worth and a ring load
// Outputs are preset to these patterns before a call, so a value that was not written differs from
// a written zero. kUnsetU32 also equals four bytes of a 0xA5 memset, which stream_info relies on.
constexpr uint64_t kUnsetU64 = 0xA5A5A5A5A5A5A5A5ull;
constexpr uint32_t kUnsetU32 = 0xA5A5A5A5u;
constexpr uint8_t kUnsetByte = 0xA5;

// What the parser may hold at once: the record (within its documented
// bound), the 1 MiB keyframe index, the initial ring, and a few copies of a
// tag's worth of the stream (ring grown to a tag, the pending rest with start
// codes, decoder configuration).
uint64_t memory_bound(size_t stream_size) {
  // For a 1000-byte stream this gives FLV_RECORD_MAX_BYTES + 1048576 + 524288 + 307200 + 8000. The
  // braces widen stream_size before the multiplication, so a narrow size_t cannot wrap.
  return FLV_RECORD_MAX_BYTES + (1u << 20) + (512u << 10) + 307200 + 8 * uint64_t{stream_size};
}

// Result codes as bits: -22 to 3, and the host's own seek failure.
using CodeSet = uint32_t;
// Bit number is c + 22, so -22 is bit 0, 0 is bit 22 and 3 is bit 25. The host's seek failure
// takes bit 26 and is tested first. A code outside both maps to 0, which no set can contain.
constexpr CodeSet code(int32_t c) {
  return c == kHostSeekFailure ? (1u << 26) : (c >= -22 && c <= 3 ? 1u << (c + 22) : 0);
}
// A code that code() cannot represent adds nothing here and would then be refused by allowed(), so
// a result code beyond the -22 to 3 range needs the mapping widened first.
constexpr CodeSet codes(std::initializer_list<int32_t> list) {
  CodeSet s = 0;
  for (int32_t c : list) s |= code(c);
  return s;
}
constexpr bool allowed(CodeSet set, int32_t c) { return code(c) != 0 && (set & code(c)) != 0; }

// The only set with FLV_ERR_OPEN_FAILED: the other entry points work on a stream that create has
// already opened.
constexpr CodeSet kCreateCodes =
    codes({FLV_OK, FLV_NEED_MORE_DATA, FLV_ERR_NO_MEMORY, FLV_ERR_OPEN_FAILED, FLV_ERR_READ_FAILED,
           FLV_ERR_CORRUPT_STREAM, FLV_ERR_SYNC_LOST, kHostSeekFailure});
// The probe's codes, and for an open that stopped at the probe those of the
// rest of the open (the duration scan and the zero seek) as well.
constexpr CodeSet kInfoCodes =
    codes({FLV_OK, FLV_NEED_MORE_DATA, FLV_ERR_NO_MEMORY, FLV_ERR_READ_FAILED,
           FLV_ERR_CORRUPT_STREAM, FLV_ERR_SYNC_LOST, kHostSeekFailure});
constexpr CodeSet kNextCodes =
    codes({FLV_OK, FLV_END_OF_STREAM, FLV_NEED_MORE_DATA, FLV_ERR_NO_MEMORY, FLV_ERR_NO_BUFFER,
           FLV_ERR_READ_FAILED, FLV_ERR_CORRUPT_STREAM, FLV_ERR_SYNC_LOST, kHostSeekFailure});
// Unlike the sample calls, a seek may not report a lack of memory or of a host buffer, but it may
// land at the start of the stream or be refused as impossible.
constexpr CodeSet kSeekCodes =
    codes({FLV_OK, FLV_END_OF_STREAM, FLV_START_OF_STREAM, FLV_NEED_MORE_DATA, FLV_ERR_READ_FAILED,
           FLV_ERR_CORRUPT_STREAM, FLV_ERR_CANNOT_SEEK, FLV_ERR_SYNC_LOST, kHostSeekFailure});
// A sync call can both seek and read a sample, so it may return what either returns, and also a
// bad parameter; sync_sample accepts that one only for a stream without video.
constexpr CodeSet kSyncCodes = kNextCodes | kSeekCodes | code(FLV_ERR_BAD_PARAMETER);

// 64-bit FNV-1a. Passing an earlier result as h continues it: hashing "ab" and then "cd" from that
// value equals hashing "abcd". This makes a sample's chain independent of how it was cut into
// buffers. Size 0 returns h and reads nothing.
uint64_t fnv1a(const uint8_t* data, size_t size, uint64_t h = 14695981039346656037ull) {
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
  return h;
}

struct Entries {
  FLVParserVersionInfoFn version = nullptr;
  FLVCreateParserFn create = nullptr;
  FLVDeleteParserFn destroy = nullptr;
  FLVCreateParser2Fn create2 = nullptr;
  FLVIsSeekableFn is_seekable = nullptr;
  FLVGetDurationFn duration = nullptr;
  FLVGetNumTracksFn num_tracks = nullptr;
  FLVGetTrackTypeFn track_type = nullptr;
  FLVGetTrackDurationFn track_duration = nullptr;
  FLVGetBitRateFn bit_rate = nullptr;
  FLVGetDecoderSpecificInfoFn dsi = nullptr;
  FLVGetVideoFrameWidthFn width = nullptr;
  FLVGetVideoFrameHeightFn height = nullptr;
  FLVGetVideoFrameRateFn frame_rate = nullptr;
  FLVGetAudioNumChannelsFn channels = nullptr;
  FLVGetAudioSampleRateFn sample_rate = nullptr;
  FLVGetReadModeFn get_read_mode = nullptr;
  FLVSetReadModeFn set_read_mode = nullptr;
  FLVEnableTrackFn enable = nullptr;
  FLVGetFileNextSampleFn next = nullptr;
  FLVGetFileNextSyncSampleFn sync = nullptr;
  FLVSeekFn seek = nullptr;
};

// The cast goes from the generic entry type to the type of the field, and the compiler cannot
// check that the id belongs to that type: a wrong pairing calls a function through the wrong
// signature. On failure *out is left as it was.
template <typename Fn>
bool query(int32_t id, Fn* out) {
  FLVEntryPoint e = nullptr;
  if (VekParserQueryInterface(id, &e) != FLV_OK || e == nullptr) return false;
  *out = reinterpret_cast<Fn>(e);
  return true;
}

// Stops at the first id that is not served and leaves the later fields null, so none of the
// entries may be called after a false result.
bool query_all(Entries* e) {
  return query(FLV_IF_VERSION_INFO, &e->version) && query(FLV_IF_CREATE_PARSER, &e->create) &&
         query(FLV_IF_DELETE_PARSER, &e->destroy) && query(FLV_IF_CREATE_PARSER2, &e->create2) &&
         query(FLV_IF_IS_SEEKABLE, &e->is_seekable) && query(FLV_IF_GET_DURATION, &e->duration) &&
         query(FLV_IF_GET_NUM_TRACKS, &e->num_tracks) &&
         query(FLV_IF_GET_TRACK_TYPE, &e->track_type) &&
         query(FLV_IF_GET_TRACK_DURATION, &e->track_duration) &&
         query(FLV_IF_GET_BIT_RATE, &e->bit_rate) &&
         query(FLV_IF_GET_DECODER_SPECIFIC_INFO, &e->dsi) &&
         query(FLV_IF_GET_VIDEO_FRAME_WIDTH, &e->width) &&
         query(FLV_IF_GET_VIDEO_FRAME_HEIGHT, &e->height) &&
         query(FLV_IF_GET_VIDEO_FRAME_RATE, &e->frame_rate) &&
         query(FLV_IF_GET_AUDIO_NUM_CHANNELS, &e->channels) &&
         query(FLV_IF_GET_AUDIO_SAMPLE_RATE, &e->sample_rate) &&
         query(FLV_IF_GET_READ_MODE, &e->get_read_mode) &&
         query(FLV_IF_SET_READ_MODE, &e->set_read_mode) && query(FLV_IF_ENABLE_TRACK, &e->enable) &&
         query(FLV_IF_GET_FILE_NEXT_SAMPLE, &e->next) &&
         query(FLV_IF_GET_FILE_NEXT_SYNC_SAMPLE, &e->sync) && query(FLV_IF_SEEK, &e->seek);
}

// What a sample call handed out: with FLV_OK, the sample (the outputs of
// other results say nothing the host may use).
uint64_t sample_digest(int32_t r, uint32_t track, const uint8_t* buffer, uint32_t size,
                       uint64_t time_us, uint32_t flags) {
  if (r != FLV_OK) return 0;
  const uint64_t fields[] = {track, size, flags, time_us};
  uint64_t h = fnv1a(reinterpret_cast<const uint8_t*>(fields), sizeof fields);
  if (size > 0 && buffer != nullptr) h = fnv1a(buffer, size, h);
  return h;
}

class Session;
// The session whose callbacks are running: the memory callbacks carry no
// context, and a foreign context must be detected without dereferencing it.
thread_local Session* g_session = nullptr;

class Session {
 public:
  Session(const Bytes& stream, const ApiScript& script)
      : script_(script),
        stream_size_(stream.size()),
        host_(testhost::TestHost::from_memory(stream)) {
    host_ops_ = *host_.stream_ops();
    host_context_ = host_.context();
    ops_ = FLVStreamOps{&cb_open, &cb_close,           &cb_read, &cb_seek, &cb_tell,
                        &cb_size, &cb_check_available, nullptr,  nullptr};
    buffer_ops_ = FLVBufferOps{&cb_request_buffer, nullptr};
    host_mem_ = *host_.mem_ops();
    mem_ops_ = FLVMemoryOps{host_mem_.reserved0, &cb_malloc, &cb_free, &cb_realloc};
    grant_ = script.buffer_grant;
    null_buffers_ = script.host_null_buffers;
    if (script.host_live) {
      host_.set_live(true);
      host_.set_live_size_at_end(script.host_live_size_at_end);
      host_.set_available(script.live_initial_bytes != 0 ? script.live_initial_bytes
                                                         : 512u * script.live_available);
    }
    switch (script.fault) {
      case ApiFault::kAlloc:
        host_.fail_alloc_at(script.fault_index);
        break;
      case ApiFault::kShortRead:
        host_.short_read_at_call(script.fault_index, script.fault_deliver);
        break;
      case ApiFault::kSeek:
        host_.fail_seek_at_call(script.fault_index, kHostSeekFailure);
        break;
      case ApiFault::kOpen:
        host_.fail_open(true);
        break;
      case ApiFault::kNone:
        break;
    }
  }

  ApiRun run();

 private:
  // ---- Failure reports ----
  void fail(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (!run_.failure.empty()) return;  // the first violation is the one that matters
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    run_.failure = std::string(text) + " (step " + std::to_string(step_index_) + ")";
  }
  bool failed() const { return !run_.failure.empty(); }

  // ---- Host callbacks ----
  static Session* from(void* app_context, const char* callback) {
    Session* s = g_session;
    if (s == nullptr) std::abort();  // a callback outside every session
    if (app_context != s)
      s->fail("%s got context %p, not the create context", callback, app_context);
    if (!s->in_call_) s->fail("%s called outside an entry point", callback);
    if (s->deleted_) s->fail("%s called after delete", callback);
    return s;
  }
  void check_file(void* file, const char* callback) {
    if (file != file_) fail("%s got file %p, not the handle open returned", callback, file);
  }
  // Work bound of one entry point call; past it the host fails every call
  // so that a looping parser comes out.
  // Over the stream as the host shows it: a size it reported beyond the
  // bytes it holds lets the parser plan its reads by that size.
  bool over_budget() {
    const uint64_t n = std::max<uint64_t>(stream_size_, reported_size());
    if (call_reads_ > 4 * n + 4096 || call_bytes_ > 32 * n + (2u << 20) ||
        call_seeks_ > 4 * n + 4096 || call_checks_ > 4 * n + 4096) {
      fail("one call made %" PRIu64 " reads (%" PRIu64 " bytes), %" PRIu64 " seeks and %" PRIu64
           " availability checks over a %" PRIu64 "-byte stream",
           call_reads_, call_bytes_, call_seeks_, call_checks_, n);
      return true;
    }
    return false;
  }

  // The size a host event made the host report, 0 without one.
  uint64_t reported_size() const {
    return size_override_ > 0 ? static_cast<uint64_t>(size_override_) : 0;
  }

  // ---- Host script ----
  // The event of the script for this call of its callback, if any; the call
  // is then one in which the host misbehaved.
  bool take_event(HostAct act, uint64_t index, uint8_t* param = nullptr) {
    for (const HostEvent& e : script_.host_events) {
      if (e.act != act || e.index != index) continue;
      if (param != nullptr) *param = e.param;
      note_event(act);
      return true;
    }
    return false;
  }
  bool event_at(HostAct act, uint64_t index) const {
    for (const HostEvent& e : script_.host_events)
      if (e.act == act && e.index == index) return true;
    return false;
  }
  void note_event(HostAct act) {
    call_faulted_ = true;
    if (changes_the_offer(act)) call_offer_changed_ = true;
  }

  static void* cb_malloc(uint32_t size) {
    Session* s = g_session;
    if (s == nullptr) std::abort();
    if (s->take_event(HostAct::kAllocFails, s->allocs_total_++)) return nullptr;
    return s->host_mem_.malloc(size);
  }
  static void cb_free(void* block) {
    Session* s = g_session;
    if (s == nullptr) std::abort();
    s->host_mem_.free(block);
  }
  static void* cb_realloc(void* block, uint32_t size) {
    Session* s = g_session;
    if (s == nullptr) std::abort();
    if (s->take_event(HostAct::kAllocFails, s->allocs_total_++)) return nullptr;
    return s->host_mem_.realloc(block, size);
  }

  static void* cb_open(const char* name, const char* mode, void* ctx) {
    Session* s = from(ctx, "open");
    if (name != nullptr || mode == nullptr || std::strcmp(mode, "rb") != 0)
      s->fail("open asked with name %p and mode %s", static_cast<const void*>(name),
              mode != nullptr ? mode : "(null)");
    ++s->opens_;
    s->file_ = s->host_ops_.open(name, mode, s->host_context_);
    return s->file_;
  }
  static void cb_close(void* file, void* ctx) {
    Session* s = from(ctx, "close");
    s->check_file(file, "close");
    ++s->closes_;
    s->host_ops_.close(file, s->host_context_);
  }
  static int32_t cb_read(void* file, void* buffer, uint32_t count, void* ctx) {
    Session* s = from(ctx, "read");
    s->check_file(file, "read");
    if (count > kMaxTagRead) s->fail("read of %u bytes asked", count);
    ++s->call_reads_;
    ++s->cost_.reads;
    // A read may ask past the stream's end (a large block near it); what it
    // can cost is at most the stream itself.
    s->call_bytes_ += std::min<uint64_t>(count, s->stream_size_);
    if (s->over_budget()) return 0;
    const uint64_t index = s->reads_total_++;
    uint8_t param = 0;
    if (s->take_event(HostAct::kReadFails, index)) return -1;
    uint32_t ask = count;
    if (s->take_event(HostAct::kReadShort, index, &param) && param < ask) ask = param;
    const int32_t got = s->host_ops_.read(file, buffer, ask, s->host_context_);
    ++s->run_.reads;
    if (got > 0) s->cost_.bytes += static_cast<uint32_t>(got);
    // More than asked, which says nothing sure of what came (a count within
    // the asked one that lied could not be told from a true one).
    if (s->take_event(HostAct::kReadOverReports, index, &param)) {
      return count > static_cast<uint32_t>(INT32_MAX) - 256
                 ? INT32_MAX
                 : static_cast<int32_t>(count) + 1 + param;
    }
    return got;
  }
  static int32_t cb_seek(void* file, int64_t offset, int32_t whence, void* ctx) {
    Session* s = from(ctx, "seek");
    s->check_file(file, "seek");
    if (whence < 0 || whence > 2) s->fail("seek with whence %d", whence);
    ++s->call_seeks_;
    ++s->cost_.seeks;
    if (s->over_budget()) return kHostSeekFailure;
    ++s->run_.seeks;
    const uint64_t index = s->seeks_total_++;
    if (s->take_event(HostAct::kSeekFails, index)) return kHostSeekFailure;
    const bool moved_and_fails = s->take_event(HostAct::kSeekFailsMoved, index);
    const int32_t r = s->host_ops_.seek(file, offset, whence, s->host_context_);
    return r == 0 && !moved_and_fails ? 0 : kHostSeekFailure;
  }
  static int64_t cb_tell(void* file, void* ctx) {
    Session* s = from(ctx, "tell");
    s->check_file(file, "tell");
    ++s->cost_.tells;
    return s->host_ops_.tell(file, s->host_context_);
  }
  static int64_t cb_size(void* file, void* ctx) {
    Session* s = from(ctx, "size");
    s->check_file(file, "size");
    ++s->cost_.sizes;
    uint8_t param = 0;
    if (s->take_event(HostAct::kSizeChanges, s->sizes_total_++, &param)) {
      s->size_override_ = 4096 * int64_t{param};
    }
    if (s->size_override_ >= 0) {
      s->note_event(HostAct::kSizeChanges);
      return s->size_override_;
    }
    return s->host_ops_.size(file, s->host_context_);
  }
  static int64_t cb_check_available(void* file, int64_t count, void* ctx) {
    Session* s = from(ctx, "check_available");
    s->check_file(file, "check_available");
    if (count < 0) s->fail("check_available for %" PRId64 " bytes", count);
    const uint32_t i = s->checks_++ % 8;
    ++s->call_checks_;
    ++s->cost_.checks;
    if (s->over_budget() || (s->script_.unavailable_pattern >> i & 1) != 0) return 0;
    uint8_t param = 0;
    if (s->take_event(HostAct::kOverAvailable, s->availability_total_++, &param)) {
      s->over_available_ = 256 * int64_t{param};
    }
    const int64_t ready = s->host_ops_.check_available(file, count, s->host_context_);
    if (s->over_available_ == 0) return ready;
    s->note_event(HostAct::kOverAvailable);
    return ready + s->over_available_;
  }
  static uint8_t* cb_request_buffer(uint32_t track, uint32_t* size, void** buffer_context,
                                    void* ctx) {
    Session* s = from(ctx, "request_buffer");
    if (buffer_context != s->buffer_context_)
      s->fail("request_buffer got buffer context %p, not the caller's %p",
              static_cast<void*>(buffer_context), static_cast<void*>(s->buffer_context_));
    if (track >= s->num_tracks_)
      s->fail("request_buffer for track %u of %u", track, s->num_tracks_);
    if (s->null_buffers_) return nullptr;
    const uint64_t index = s->requests_total_++;
    if (s->take_event(HostAct::kNullBuffer, index)) return nullptr;
    const uint32_t want = *size;
    uint32_t n = s->grant_ != 0 && s->grant_ < want ? s->grant_ : want;
    uint8_t param = 0;
    if (s->take_event(HostAct::kGrant, index, &param) && param < n) n = param;
    *size = n;
    // An exact-size block: AddressSanitizer reports any write beyond it.
    s->buffers_.push_back({std::make_unique<uint8_t[]>(n == 0 ? 1 : n), n});
    return s->buffers_.back().data.get();
  }

  // ---- Entry point calls ----
  // Marks the span in which callbacks are expected and resets the per-call
  // work counters.
  struct CallScope {
    CallScope(Session* s, const char* entry) : s_(s), entry_(entry) {
      s->in_call_ = true;
      s->call_reads_ = s->call_bytes_ = s->call_seeks_ = s->call_checks_ = 0;
      s->call_faulted_ = s->call_offer_changed_ = false;
      s->cost_ = HostCost{};
    }
    ~CallScope() {
      s_->in_call_ = false;
      s_->end_of_call(entry_);
    }
    Session* s_;
    const char* entry_;
  };
  // The host-cost oracle: the call's host stream calls and bytes against the
  // bound the public header states, over the bytes the stream holds (on a
  // live stream, those that have arrived), or a larger size the host
  // reported.
  void end_of_call(const char* entry) {
    const uint64_t n = std::max<uint64_t>(
        script_.host_live ? std::min<uint64_t>(stream_size_, host_.available()) : stream_size_,
        reported_size());
    run_.cost += cost_;
    run_.call_costs.push_back({entry, cost_, n});
    const std::string verdict = check_host_cost(cost_, n, entry_calls_++, entry);
    if (!verdict.empty())
      fail("%s; the input so far %" PRIu64 " bytes in %" PRIu64 " host calls", verdict.c_str(),
           run_.cost.bytes, run_.cost.calls());
  }
  // A query made as part of the call just made (its digest of the tracks):
  // its host events count with that call's, its host cost is its own.
  struct QueryScope {
    QueryScope(Session* s, const char* entry) : s_(s), entry_(entry) {
      s->in_call_ = true;
      s->cost_ = HostCost{};
    }
    ~QueryScope() {
      s_->in_call_ = false;
      s_->end_of_call(entry_);
    }
    Session* s_;
    const char* entry_;
  };

  void check_code(const char* entry, int32_t r, CodeSet set) {
    if (!allowed(set, r)) fail("%s returned %d, which it may not return", entry, r);
  }

  void null_handle_checks();
  // The call just made, for the host script oracle.
  void record_call(int32_t r, uint64_t answer) {
    run_.calls.push_back({r, answer, call_faulted_, call_offer_changed_});
  }
  uint64_t tracks_digest();
  bool create();
  void refresh_tracks();
  void destroy();
  void step(const ApiStep& st);
  void feed();
  void next_sample(bool* more, bool capped = true);
  void sync_sample(uint32_t direction);
  void seek(const ApiStep& st);
  void queries(uint32_t track);
  void stream_info();
  // Checks the outputs of a sample call and records the sample.
  void take_sample(const char* entry, int32_t r, uint32_t track, const uint8_t* buffer,
                   uint32_t size, uint64_t time_us, uint64_t reserved, uint32_t flags);

  struct Buffer {
    std::unique_ptr<uint8_t[]> data;
    uint32_t size;
  };

  ApiScript script_;
  size_t stream_size_;
  testhost::TestHost host_;
  FLVStreamOps host_ops_{};
  void* host_context_ = nullptr;
  FLVStreamOps ops_{};
  FLVBufferOps buffer_ops_{};
  FLVMemoryOps host_mem_{};
  FLVMemoryOps mem_ops_{};
  Entries e_;
  FLVParserHandle handle_ = nullptr;
  void* file_ = nullptr;

  bool in_call_ = false, deleted_ = false;
  uint64_t opens_ = 0, closes_ = 0;
  uint64_t call_reads_ = 0, call_bytes_ = 0, call_seeks_ = 0, call_checks_ = 0;
  HostCost cost_;           // of the entry-point call running
  size_t entry_calls_ = 0;  // entry-point calls that may reach the host so far
  uint32_t checks_ = 0;
  // The host script: calls of each callback so far, and the lasting acts.
  uint64_t reads_total_ = 0, seeks_total_ = 0, sizes_total_ = 0, availability_total_ = 0;
  uint64_t requests_total_ = 0, allocs_total_ = 0;
  int64_t size_override_ = -1;
  int64_t over_available_ = 0;
  bool call_faulted_ = false, call_offer_changed_ = false;
  int32_t digest_failure_ = FLV_OK;  // a query of tracks_digest that failed
  uint32_t grant_ = 0;
  bool null_buffers_ = false;
  std::vector<Buffer> buffers_;  // handed out during the current call
  // The cell whose address is passed as buffer context. It is a member so that cb_request_buffer
  // can compare the address it gets with buffer_context_.
  void* buffer_context_value_ = nullptr;
  void** buffer_context_ = nullptr;

  // Tracks as the queries report them.
  uint32_t num_tracks_ = 0;
  bool has_audio_ = false, has_video_ = false, live_ = false;
  bool timed_tracks_ = false;  // the stream has timed-data tracks (opened for them)
  uint32_t video_track_ = 0;
  // 16 audio and 16 video tracks, and the three timed-data tracks.
  static constexpr uint32_t kMaxTracks = 35;
  uint32_t media_[kMaxTracks] = {};
  const uint8_t* dsi_[2] = {nullptr, nullptr};
  uint32_t dsi_size_[2] = {0, 0};

  // The sample being delivered in parts: the next parts repeat its track,
  // time and sync flag.
  bool partial_ = false;
  // The latest part that held bytes or announced a continuation. It carries the running chain hash
  // from part to part, and it is meaningful only while partial_ is set.
  ApiSample partial_sample_;

  uint32_t sample_calls_ = 0, sync_calls_ = 0;
  // Result of the latest next-sample or stream-info call. Seeks and sync calls do not touch it;
  // feed() reads it straight after next_sample to decide whether to wait, retry or stop.
  int32_t last_result_ = FLV_OK;
  size_t step_index_ = 0;
  ApiRun run_;
};

// Runs before a parser exists, with g_session set but without a CallScope, so a stream or buffer
// callback made for a null handle is reported too.
void Session::null_handle_checks() {
  uint32_t u = kUnsetU32, u2 = kUnsetU32, u3 = kUnsetU32;
  uint64_t t = kUnsetU64;
  const uint8_t* data = nullptr;
  struct Case {
    const char* entry;
    int32_t r;
  };
  uint8_t* buf = nullptr;
  void* bctx = nullptr;
  // The initializers of a braced list are evaluated from left to right, so by the end of this
  // array the calls have been made. They share the outputs, and one comparison afterwards shows
  // whether u or t was written by any of them.
  const Case cases[] = {
      {"FLVDeleteParser", e_.destroy(nullptr)},
      {"FLVIsSeekable", e_.is_seekable(nullptr, &u)},
      {"FLVGetDuration", e_.duration(nullptr, &t)},
      {"FLVGetNumTracks", e_.num_tracks(nullptr, &u)},
      {"FLVGetTrackType", e_.track_type(nullptr, 0, &u, &u2, &u3)},
      {"FLVGetTrackDuration", e_.track_duration(nullptr, 0, &t)},
      {"FLVGetBitRate", e_.bit_rate(nullptr, 0, &u)},
      {"FLVGetDecoderSpecificInfo", e_.dsi(nullptr, 0, &data, &u)},
      {"FLVGetVideoFrameWidth", e_.width(nullptr, 0, &u)},
      {"FLVGetVideoFrameHeight", e_.height(nullptr, 0, &u)},
      {"FLVGetVideoFrameRate", e_.frame_rate(nullptr, 0, &u, &u2)},
      {"FLVGetAudioNumChannels", e_.channels(nullptr, 0, &u)},
      {"FLVGetAudioSampleRate", e_.sample_rate(nullptr, 0, &u)},
      {"FLVEnableTrack", e_.enable(nullptr, 0, 1)},
      {"FLVGetFileNextSample", e_.next(nullptr, &u, &buf, &bctx, &u2, &t, &t, &u3)},
      {"FLVGetFileNextSyncSample", e_.sync(nullptr, 1, &u, &buf, &bctx, &u2, &t, &t, &u3)},
      {"FLVSeek", e_.seek(nullptr, 0, &t, 0)},
      {"flv_parser_get_stream_info", flv_parser_get_stream_info(nullptr, nullptr)},
  };
  for (const Case& c : cases)
    if (c.r != FLV_ERR_BAD_PARAMETER) fail("%s with a null handle returned %d", c.entry, c.r);
  if (u != kUnsetU32 || t != kUnsetU64)
    fail("an entry point wrote through a null handle's outputs");
  uint32_t mode = kUnsetU32;
  if (e_.get_read_mode(nullptr, &mode) != FLV_ERR_BAD_PARAMETER || mode != kUnsetU32)
    fail("FLVGetReadMode with a null handle stored a mode");
  // Mode 0 is the one mode that a real handle accepts, so a refusal here can only come from the
  // null handle.
  if (e_.set_read_mode(nullptr, 0) != FLV_ERR_BAD_PARAMETER)
    fail("FLVSetReadMode with a null handle accepted mode 0");
  const char* version = e_.version();
  if (version == nullptr || std::strstr(version, "build on") == nullptr)
    fail("FLVParserVersionInfo gave no build text");
}

// What the queries tell of the tracks, in one digest.
uint64_t Session::tracks_digest() {
  uint64_t h = fnv1a(nullptr, 0);
  auto add = [&h](uint64_t v) { h = fnv1a(reinterpret_cast<const uint8_t*>(&v), sizeof v, h); };
  uint32_t n = 0;
  uint64_t duration = 0;
  e_.num_tracks(handle_, &n);
  {
    // The first duration query may check the duration against the stream's
    // end: a host failure there is the query's answer.
    QueryScope scope(this, "FLVGetDuration");
    const int32_t r = e_.duration(handle_, &duration);
    if (r != FLV_OK) digest_failure_ = r;
  }
  add(n);
  add(duration);
  for (uint32_t t = 0; t < n && t < kMaxTracks; ++t) {
    uint32_t media = 0, codec = 0, subtype = 0, width = 0, height = 0, rate = 0, channels = 0;
    uint32_t size = 0;
    const uint8_t* data = nullptr;
    e_.track_type(handle_, t, &media, &codec, &subtype);
    e_.width(handle_, t, &width);
    e_.height(handle_, t, &height);
    e_.sample_rate(handle_, t, &rate);
    e_.channels(handle_, t, &channels);
    e_.dsi(handle_, t, &data, &size);
    for (uint64_t v : {media, codec, subtype, width, height, rate, channels, size}) add(v);
    if (data != nullptr) add(fnv1a(data, size));
  }
  return h;
}

bool Session::create() {
  uint64_t unset = 0;
  FLVParserHandle h = reinterpret_cast<FLVParserHandle>(&unset);
  int32_t r;
  {
    CallScope scope(this, script_.use_create_v1 ? "FLVCreateParser" : "FLVCreateParser2");
    r = script_.use_create_v1
            ? e_.create(script_.create_flags & 3, &ops_, &mem_ops_, &buffer_ops_, this, &h)
            : e_.create2(script_.create_flags, &ops_, &mem_ops_, &buffer_ops_, this, &h);
  }
  run_.create_result = r;
  check_code("create", r, kCreateCodes);
  // The record is the first allocation, made before the stream is opened: a
  // host script that fails it leaves the open unasked.
  const bool record_refused = r == FLV_ERR_NO_MEMORY && event_at(HostAct::kAllocFails, 0);
  if (script_.fault == ApiFault::kOpen && r != FLV_ERR_OPEN_FAILED && !record_refused)
    fail("create with a host that cannot open returned %d", r);
  if (h == reinterpret_cast<FLVParserHandle>(&unset)) {
    fail("create returned %d without storing a handle", r);
    return false;
  }
  if (h == nullptr) run_.calls.push_back({r, 0, call_faulted_, call_offer_changed_});
  handle_ = h;
  run_.opened = r == FLV_OK;
  if (h == nullptr) {
    if (r != FLV_ERR_NO_MEMORY) fail("create returned %d and no record", r);
    if (host_.live_blocks() != 0)
      fail("create without a record left %" PRIu64 " blocks", host_.live_blocks());
    return false;
  }
  if (r != FLV_OK && r != FLV_NEED_MORE_DATA) {
    run_.calls.push_back({r, 0, call_faulted_, call_offer_changed_});
    return false;
  }
  digest_failure_ = FLV_OK;
  const uint64_t digest = r == FLV_OK ? tracks_digest() : 0;
  // A failure of the digest's queries stands for the open's result: the
  // host's failure reached the host there.
  run_.calls.push_back({digest_failure_ != FLV_OK ? digest_failure_ : r, digest, call_faulted_,
                        call_offer_changed_});
  if (digest_failure_ != FLV_OK) {
    // As an open that failed: the host that saw the failure goes no further.
    run_.create_result = digest_failure_;
    run_.opened = false;
    return false;
  }

  if (!script_.tracks_disabled) {
    // Every track, and the classic two even when absent (refused then).
    uint32_t n = 0;
    e_.num_tracks(h, &n);
    for (uint32_t t = 0; t < 2 || (t < n && t < kMaxTracks); ++t) e_.enable(h, t, 1);
  }
  refresh_tracks();
  return true;
}

// The track model the later checks use, from the queries themselves, with
// the consistency the numbering rule demands.
void Session::refresh_tracks() {
  uint32_t n = kUnsetU32, seekable = kUnsetU32;
  if (e_.num_tracks(handle_, &n) != FLV_OK || n > kMaxTracks) fail("FLVGetNumTracks gave %u", n);
  if (e_.is_seekable(handle_, &seekable) != FLV_OK || seekable > 1)
    fail("FLVIsSeekable gave %u", seekable);
  num_tracks_ = n > kMaxTracks ? 0 : n;
  live_ = seekable == 0;
  has_audio_ = has_video_ = timed_tracks_ = false;
  uint32_t audio_tracks = 0, video_tracks = 0;
  for (uint32_t t = 0; t < num_tracks_; ++t) {
    uint32_t media = kUnsetU32, codec = kUnsetU32, subtype = kUnsetU32;
    const int32_t r = e_.track_type(handle_, t, &media, &codec, &subtype);
    // Timed-data tracks, opened for, come after every audio and video track.
    const bool timed = media == FLV_MEDIA_TEXT || media == FLV_MEDIA_TIMED_METADATA;
    if (r == FLV_OK && timed && (script_.create_flags & FLV_OPEN_TIMED_DATA) != 0 &&
        !script_.use_create_v1) {
      media_[t] = media;
      timed_tracks_ = true;
      continue;
    }
    if (timed_tracks_ && r == FLV_OK) fail("track %u of media %u after a timed track", t, media);
    if (r != FLV_OK || (media != FLV_MEDIA_AUDIO && media != FLV_MEDIA_VIDEO)) {
      fail("FLVGetTrackType(%u) of %u tracks returned %d with media type %u", t, num_tracks_, r,
           media);
      media_[t] = 0;
      continue;
    }
    media_[t] = media;
    if (media == FLV_MEDIA_AUDIO) {
      // The default audio track is track 0; further ones follow the video ones.
      if (audio_tracks == 0 && t != 0) fail("the audio track is track %u", t);
      ++audio_tracks;
      has_audio_ = true;
    } else {
      if (video_tracks == 0) {
        video_track_ = t;
        if (t != (has_audio_ ? 1u : 0u)) fail("the video track is track %u", t);
      } else if (audio_tracks > 1) {
        fail("a further video track %u after further audio tracks", t);
      }
      ++video_tracks;
      has_video_ = true;
    }
  }
  if (audio_tracks > 16 || video_tracks > 16)
    fail("%u audio and %u video tracks", audio_tracks, video_tracks);
}

void Session::take_sample(const char* entry, int32_t r, uint32_t track, const uint8_t* buffer,
                          uint32_t size, uint64_t time_us, uint64_t reserved, uint32_t flags) {
  if (reserved != 0) fail("%s left its reserved output at %" PRIx64, entry, reserved);
  if (r != FLV_OK) {
    // A read failure after the first part was placed in the host's buffer
    // leaves its size set; the host ignores it. A failure to keep the rest
    // drops the sample whole.
    if (size != 0 && r != FLV_ERR_READ_FAILED) fail("%s returned %d with size %u", entry, r, size);
    if (r != FLV_ERR_NO_BUFFER) partial_ = false;  // a continuation without a buffer keeps its rest
    return;
  }
  const uint32_t timed_flags = timed_tracks_ ? FLV_SAMPLE_TRUNCATED : 0;
  if ((flags & ~(FLV_SAMPLE_SYNC | FLV_SAMPLE_PARTIAL | timed_flags)) != 0)
    fail("%s gave flags %#x", entry, flags);
  if (size > 0) {
    const Buffer* owner = nullptr;
    for (const Buffer& b : buffers_)
      if (b.data.get() == buffer) owner = &b;
    if (owner == nullptr) {
      fail("%s delivered %u bytes in a buffer the host did not hand out in this call", entry, size);
      return;
    }
    if (size > owner->size)
      fail("%s delivered %u bytes into a %u-byte buffer", entry, size, owner->size);
    if (track >= num_tracks_)
      fail("%s delivered a sample of track %u of %u", entry, track, num_tracks_);
  }
  ApiSample s;
  s.track = track;
  s.media = track < num_tracks_ ? media_[track] : 0;
  s.size = size;
  s.flags = flags;
  s.time_us = time_us;
  s.digest = size > 0 ? fnv1a(buffer, size) : 0;
  s.chain = partial_ ? fnv1a(buffer, size, partial_sample_.chain) : fnv1a(buffer, size);
  const testhost::HostCounters& c = host_.counters();
  s.allocs = c.mallocs + c.reallocs;
  s.reads = run_.reads;
  s.seeks = run_.seeks;
  if (partial_ && size > 0) {
    if (track != partial_sample_.track || time_us != partial_sample_.time_us ||
        (flags & FLV_SAMPLE_SYNC) != (partial_sample_.flags & FLV_SAMPLE_SYNC))
      fail("%s continued a sample of track %u at %" PRIu64 " us as track %u at %" PRIu64 " us",
           entry, partial_sample_.track, partial_sample_.time_us, track, time_us);
  }
  if (size > 0 || (flags & FLV_SAMPLE_PARTIAL) != 0) {
    partial_ = (flags & FLV_SAMPLE_PARTIAL) != 0;
    partial_sample_ = s;
  }
  if (size > 0) run_.samples.push_back(s);
}

void Session::next_sample(bool* more, bool capped) {
  *more = false;
  if (capped && sample_calls_ >= kMaxSampleCalls) return;
  ++sample_calls_;
  uint32_t track = kUnsetU32, size = kUnsetU32, flags = kUnsetU32;
  uint64_t time_us = kUnsetU64, reserved = kUnsetU64;
  uint8_t unset = 0;
  uint8_t* buffer = &unset;
  buffer_context_value_ = this;
  buffer_context_ = &buffer_context_value_;
  buffers_.clear();
  int32_t r;
  {
    CallScope scope(this, "FLVGetFileNextSample");
    r = e_.next(handle_, &track, &buffer, buffer_context_, &size, &time_us, &reserved, &flags);
  }
  run_.results.push_back(r);
  last_result_ = r;
  record_call(r, sample_digest(r, track, buffer, size, time_us, flags));
  check_code("FLVGetFileNextSample", r, kNextCodes);
  take_sample("FLVGetFileNextSample", r, track, buffer, size, time_us, reserved, flags);
  *more = r == FLV_OK;
}

void Session::sync_sample(uint32_t direction) {
  if (sync_calls_ >= kMaxSyncCalls) return;
  ++sync_calls_;
  uint32_t track = kUnsetU32, size = kUnsetU32, flags = kUnsetU32;
  uint64_t time_us = kUnsetU64, reserved = kUnsetU64;
  uint8_t unset = 0;
  uint8_t* buffer = &unset;
  buffer_context_value_ = this;
  buffer_context_ = &buffer_context_value_;
  buffers_.clear();
  int32_t r;
  {
    CallScope scope(this, "FLVGetFileNextSyncSample");
    r = e_.sync(handle_, direction, &track, &buffer, buffer_context_, &size, &time_us, &reserved,
                &flags);
  }
  run_.results.push_back(r);
  record_call(r, sample_digest(r, track, buffer, size, time_us, flags));
  check_code("FLVGetFileNextSyncSample", r, kSyncCodes);
  if (r == FLV_ERR_BAD_PARAMETER && has_video_)
    fail("FLVGetFileNextSyncSample refused a stream with video");
  // A refusal, or a seek that fails or lands at the start, returns before
  // any sample is read: the outputs are not touched then.
  if (r == FLV_ERR_BAD_PARAMETER || r == FLV_ERR_CANNOT_SEEK) reserved = 0;
  if (r != FLV_OK) size = 0;
  // A sync call either finishes a keyframe or seeks to a new one: from the
  // outside the two cannot be told apart, so no continuity is checked here.
  partial_ = false;
  take_sample("FLVGetFileNextSyncSample", r, track, buffer, size, time_us, reserved, flags);
}

void Session::seek(const ApiStep& st) {
  const uint32_t mode = st.arg & 7;
  uint64_t target;
  if ((st.arg & 8) != 0)
    target = st.value == 0xFFFF ? UINT64_MAX : st.value;
  else
    target = uint64_t{st.value} * 10000;
  uint64_t t = target;
  int32_t r;
  {
    CallScope scope(this, "FLVSeek");
    r = e_.seek(handle_, 0, &t, mode);
  }
  run_.results.push_back(r);
  record_call(r, t);
  check_code("FLVSeek", r, kSeekCodes);
  const uint32_t ms = static_cast<uint32_t>(target / 1000);
  if (live_ && ms != 0 && r != FLV_ERR_CANNOT_SEEK)
    fail("FLVSeek to %" PRIu64 " us on a live stream returned %d", target, r);
  if (r != FLV_OK && target != UINT64_MAX && t != target)
    fail("FLVSeek returned %d and changed the time to %" PRIu64, r, t);
  partial_ = false;
}

void Session::queries(uint32_t track) {
  uint32_t u = kUnsetU32, u2 = kUnsetU32, u3 = kUnsetU32;
  uint64_t t = kUnsetU64;
  // The entry point runs while the arguments of expect are evaluated, so u to t already hold its
  // outputs when the body looks at them. A refused track must leave them unset; they are then
  // preset again for the next query.
  auto expect = [&](const char* entry, int32_t r, bool accepted) {
    if (r != (accepted ? FLV_OK : FLV_ERR_BAD_PARAMETER))
      fail("%s(track %u) returned %d with %u tracks (audio %d, video %d)", entry, track, r,
           num_tracks_, has_audio_, has_video_);
    if (!accepted && (u != kUnsetU32 || u2 != kUnsetU32 || u3 != kUnsetU32 || t != kUnsetU64))
      fail("%s(track %u) refused the track and wrote an output", entry, track);
    u = u2 = u3 = kUnsetU32;
    t = kUnsetU64;
  };
  // The queries answer from the record: no CallScope, so a host stream or
  // buffer callback from one of them is reported.
  const bool either = track < num_tracks_;
  // The bounds test comes first and guards the media_ index, since the script may ask for a track
  // beyond the last one.
  const bool video = either && media_[track] == FLV_MEDIA_VIDEO;
  // Track 0 answers the frame rate even when it is the audio track.
  const bool rate = video || (has_video_ && track == 0);
  const bool audio = either && media_[track] == FLV_MEDIA_AUDIO;
  expect("FLVGetTrackType", e_.track_type(handle_, track, &u, &u2, &u3), either);
  expect("FLVGetTrackDuration", e_.track_duration(handle_, track, &t), either);
  int32_t r = e_.bit_rate(handle_, track, &u);
  if (r == FLV_OK && u != 0) fail("FLVGetBitRate gave %u", u);
  expect("FLVGetBitRate", r, either);
  expect("FLVGetVideoFrameWidth", e_.width(handle_, track, &u), video);
  expect("FLVGetVideoFrameHeight", e_.height(handle_, track, &u), video);
  r = e_.frame_rate(handle_, track, &u, &u2);
  if (r == FLV_OK && (u != 30 || u2 != 1)) fail("FLVGetVideoFrameRate gave %u/%u", u, u2);
  expect("FLVGetVideoFrameRate", r, rate);
  expect("FLVGetAudioNumChannels", e_.channels(handle_, track, &u), audio);
  expect("FLVGetAudioSampleRate", e_.sample_rate(handle_, track, &u), audio);

  const uint8_t* data = &kUnsetByte;
  uint32_t size = kUnsetU32;
  r = e_.dsi(handle_, track, &data, &size);
  // Unlike the other queries this one must succeed for any track number; having no decoder
  // information is expressed by a null pointer together with size 0.
  if (r != FLV_OK) fail("FLVGetDecoderSpecificInfo(track %u) returned %d", track, r);
  if ((data == nullptr) != (size == 0))
    fail("FLVGetDecoderSpecificInfo gave %u bytes at %p", size, static_cast<const void*>(data));
  if (data != nullptr && size != 0) {
    // The volatile result keeps the compiler from dropping the hash, and with it the reads that
    // AddressSanitizer is to check.
    volatile uint64_t sink = fnv1a(data, size);  // every byte must be readable
    (void)sink;
    if (track < 2) {
      dsi_[track] = data;
      dsi_size_[track] = size;
    }
  }
  uint64_t d = kUnsetU64;
  // Times are kept in milliseconds and reported in microseconds, so a remainder would mean a wrong
  // conversion.
  if (e_.duration(handle_, &d) != FLV_OK || d % 1000 != 0) fail("FLVGetDuration gave %" PRIu64, d);
}

void Session::stream_info() {
  FLVStreamInfo info;
  std::memset(&info, 0xA5, sizeof info);
  int32_t r;
  {
    CallScope scope(this, "flv_parser_get_stream_info");
    r = flv_parser_get_stream_info(handle_, &info);
  }
  run_.results.push_back(r);
  last_result_ = r;
  if (r == FLV_OK) run_.opened = true;
  record_call(r, r == FLV_OK
                     ? fnv1a(reinterpret_cast<const uint8_t*>(&info), sizeof info) ^ tracks_digest()
                     : 0);
  check_code("flv_parser_get_stream_info", r, kInfoCodes);
  if (r == FLV_OK) {
    if (info.reserved20 != kUnsetU32 || info.reserved36[0] != kUnsetU32 ||
        info.reserved36[4] != kUnsetU32)
      fail("flv_parser_get_stream_info wrote its reserved words");
    if (info.has_index > 1 || info.has_file_size > 1 || info.header_has_audio > 1 ||
        info.header_has_video > 1)
      fail("flv_parser_get_stream_info gave a flag above 1");
  }
  // The probe may have found tracks a live host could not supply before.
  refresh_tracks();
}

void Session::step(const ApiStep& st) {
  bool more = false;
  switch (st.op) {
    case ApiOp::kNext:
      for (uint32_t i = 0; i < 1u + 4u * st.arg && !failed(); ++i) next_sample(&more);
      break;
    case ApiOp::kDrain:
      for (uint32_t i = 0; i < kMaxDrainCalls && !failed(); ++i) {
        next_sample(&more);
        if (!more) break;
      }
      break;
    case ApiOp::kSeek:
      seek(st);
      break;
    case ApiOp::kSync:
      for (uint32_t i = 0; i <= (st.arg >> 2u) && !failed(); ++i) sync_sample(st.arg & 3u);
      break;
    case ApiOp::kInfo:
      stream_info();
      break;
    case ApiOp::kQueries:
      queries(st.arg);
      break;
    case ApiOp::kEnable: {
      const uint32_t track = st.arg & 3u;
      const int32_t r = e_.enable(handle_, track, st.arg >> 2u);
      if (r != (track < num_tracks_ ? FLV_OK : FLV_ERR_BAD_PARAMETER))
        fail("FLVEnableTrack(track %u) of %u tracks returned %d", track, num_tracks_, r);
      break;
    }
    case ApiOp::kGrant:
      grant_ = 16u * (st.value & 0xFFu);
      break;
    case ApiOp::kGrow:
      if (script_.host_live) host_.grow_available(256u * (st.value & 0xFFu));
      break;
    case ApiOp::kNullBuffer:
      null_buffers_ = (st.arg & 1u) != 0;
      break;
    case ApiOp::kReadMode: {
      const int32_t r = e_.set_read_mode(handle_, st.arg);
      if (r != (st.arg == 0 ? FLV_OK : FLV_ERR_BAD_PARAMETER))
        fail("FLVSetReadMode(%u) returned %d", st.arg, r);
      uint32_t mode = kUnsetU32;
      if (e_.get_read_mode(handle_, &mode) != FLV_OK || mode != 0)
        fail("FLVGetReadMode gave %u", mode);
      break;
    }
    case ApiOp::kFeed:
      feed();
      break;
    case ApiOp::kHostEvent:
      break;  // the host script is no step
    case ApiOp::kPosition: {
      uint64_t t = kUnsetU64;
      const int32_t r = flv_parser_get_current_position(handle_, st.arg, &t);
      if (r != (st.arg <= 1 ? FLV_OK : FLV_ERR_BAD_PARAMETER))
        fail("flv_parser_get_current_position(clock %u) returned %d", st.arg, r);
      if (r == FLV_OK && t % 1000 != 0) fail("current position %" PRIu64 " us", t);
      break;
    }
  }
}

// Reads the stream to its end, first finishing an open that still lacks data. On a live host more
// bytes arrive only when the parser asks for them. The bound divides by 15 because an FLV tag
// takes at least 11 header bytes and a 4-byte size field: 1000 bytes in pieces of 16 allow 4 * (62
// + 66) + 4096 = 4608 calls.
void Session::feed() {
  // A piece of 0 would divide by zero below and would let a live host grow without gaining a byte.
  const uint32_t piece = script_.feed_piece != 0 ? script_.feed_piece : 1;
  // Every call is one arrival or one result: bounded by the arrivals the
  // stream needs and the tags it can hold.
  const uint64_t max_calls = 4 * (stream_size_ / piece + stream_size_ / 15) + 4096;
  // Lets one more piece arrive and tells whether that was possible. False for a plain file or once
  // the whole stream is available, which turns FLV_NEED_MORE_DATA into a final answer.
  auto grow = [&] {
    if (!script_.host_live || host_.available() >= stream_size_) return false;
    host_.grow_available(piece);
    return true;
  };
  // Shared by both loops, so calls spent on the open count against the reading.
  uint64_t calls = 0;
  if (!run_.opened) {
    while (!run_.opened && !failed() && calls++ < max_calls) {
      if (!grow()) return;  // every byte is there and the open cannot finish
      stream_info();
    }
    // The tracks the finished open found, enabled as create enables them.
    if (!script_.tracks_disabled)
      for (uint32_t t = 0; t < num_tracks_; ++t) e_.enable(handle_, t, 1);
  }
  uint32_t failures = 0;
  while (!failed() && calls++ < max_calls) {
    bool more = false;
    next_sample(&more, false);
    if (more) continue;
    // Waiting for data is normal on a live host, so it is neither recorded nor counted as a
    // failure. That keeps feed_failures comparable between a file and the same bytes arriving in
    // pieces.
    if (last_result_ == FLV_NEED_MORE_DATA && grow()) continue;
    if (last_result_ != FLV_NEED_MORE_DATA) run_.feed_failures.push_back(last_result_);
    if (last_result_ == FLV_END_OF_STREAM || last_result_ == FLV_NEED_MORE_DATA) return;
    // Reading goes on after an error, since the parser may find its way to later tags. The 65th
    // such result ends it, so a permanent error does not use up the whole bound.
    if (++failures > 64) return;
  }
}

void Session::destroy() {
  // Decoder information stays valid until delete.
  for (uint32_t t = 0; t < 2; ++t)
    if (dsi_[t] != nullptr) {
      volatile uint64_t sink = fnv1a(dsi_[t], dsi_size_[t]);
      (void)sink;
    }
  int32_t r;
  {
    CallScope scope(this, "FLVDeleteParser");
    r = e_.destroy(handle_);
  }
  deleted_ = true;
  if (r != FLV_OK) fail("FLVDeleteParser returned %d", r);
}

ApiRun Session::run() {
  // Must come before the first entry point call: from() aborts the process when no session is set.
  // It is cleared on both ways out, so the pointer does not outlive the session.
  g_session = this;
  if (!query_all(&e_)) {
    fail("VekParserQueryInterface is missing an entry point");
    g_session = nullptr;
    return run_;
  }
  null_handle_checks();
  const bool usable = create();
  if (usable) {
    const size_t steps = script_.steps.size() < kMaxSteps ? script_.steps.size() : kMaxSteps;
    for (step_index_ = 0; step_index_ < steps && !failed(); ++step_index_)
      step(script_.steps[step_index_]);
  }
  // Also reached when create failed but left a record, and when a step recorded a violation;
  // otherwise the leak check below would blame the parser for blocks it had no chance to free.
  if (handle_ != nullptr) destroy();
  buffers_.clear();

  run_.peak_bytes = host_.peak_bytes();
  const testhost::HostCounters& c = host_.counters();
  run_.allocs = c.mallocs + c.reallocs;
  // Measured after the delete, when nothing may remain. As fail() keeps the first message, a leak
  // is reported only if nothing went wrong earlier.
  if (host_.live_blocks() != 0) {
    std::string blocks;
    for (const std::string& b : host_.leaked_blocks()) blocks += " [" + b + "]";
    fail("%" PRIu64 " blocks of host memory left after delete:%s", host_.live_blocks(),
         blocks.c_str());
  }
  if (host_.bad_frees() != 0)
    fail("%" PRIu64 " frees of blocks the host did not hand out", host_.bad_frees());
  // A stream that was opened must be closed exactly once, and one that failed to open not at all.
  // More than one open is an error in itself.
  if (closes_ != (file_ != nullptr ? 1u : 0u) || opens_ > 1)
    fail("%" PRIu64 " opens and %" PRIu64 " closes of the stream", opens_, closes_);
  if (run_.peak_bytes > memory_bound(stream_size_))
    fail("host memory peaked at %" PRIu64 " bytes for a %zu-byte stream", run_.peak_bytes,
         stream_size_);
  g_session = nullptr;
  return run_;
}

}  // namespace

// Each run gets its own session and host, so runs over the same bytes share no counters, faults or
// parser state and can be compared.
ApiRun run_api_script(const Bytes& stream, const ApiScript& script) {
  Session session(stream, script);
  return session.run();
}

namespace {

// A sample put together from its parts.
struct WholeSample {
  // Holds the media type rather than the track number, so two runs are compared without regard to
  // numbering. The flags keep only the sync bit, since the partial bit depends on the buffer size.
  uint32_t media, flags;
  uint64_t time_us, size, chain;
  bool operator==(const WholeSample& o) const {
    return media == o.media && flags == o.flags && time_us == o.time_us && size == o.size &&
           chain == o.chain;
  }
};

// The whole samples of a run; a sample whose last part did not arrive is left out.
std::vector<WholeSample> whole_samples(const ApiRun& run) {
  // Parts of 64, 64 and 20 bytes, the first two flagged partial, become one sample of 148 bytes.
  // The chain of the last part already covers all three.
  std::vector<WholeSample> out;
  uint64_t size = 0;
  for (const ApiSample& s : run.samples) {
    size += s.size;
    if ((s.flags & FLV_SAMPLE_PARTIAL) != 0) continue;
    out.push_back({s.media, s.flags & FLV_SAMPLE_SYNC, s.time_us, size, s.chain});
    size = 0;
  }
  return out;
}

// a is the sample from the whole-buffer reading and b the one under test; the text names b first.
std::string describe(const char* what, size_t i, const WholeSample& a, const WholeSample& b) {
  char text[256];
  std::snprintf(text, sizeof text,
                "%s: sample %zu is media %u at %" PRIu64 " us, %" PRIu64
                " bytes, flags %u; whole buffers gave media %u at %" PRIu64 " us, %" PRIu64
                " bytes, flags %u",
                what, i, b.media, b.time_us, b.size, b.flags, a.media, a.time_us, a.size, a.flags);
  return text;
}

// The stream read to its end as a file with whole buffers: the reading both
// differentials compare with.
ApiScript file_reading(uint32_t create_flags) {
  ApiScript file;
  // Only the flag that changes the delivered bytes' form is kept, so live bits in a script cannot
  // turn the reference into a live reading.
  file.create_flags = create_flags & FLV_OPEN_NAL_LENGTH;
  file.steps = {{ApiOp::kFeed, 0, 0}};
  return file;
}

// Returns an empty string on agreement, otherwise the first difference. The content is compared
// through size and chain hash, so the parts may be cut anywhere as long as they join to the same
// bytes.
std::string compare_parts(const Bytes& stream, const ApiScript& script, bool live,
                          const ApiRun& whole) {
  ApiScript small = file_reading(script.create_flags);
  small.buffer_grant = script.buffer_grant != 0 ? script.buffer_grant : 64;
  const ApiRun parts = run_api_script(stream, small);
  if (!parts.failure.empty()) return "small buffers: " + parts.failure;

  ApiRun streamed;
  if (live) {
    ApiScript s = file_reading(script.create_flags);
    s.host_live = true;
    s.live_available = 255;  // 130560 bytes: more than any input holds
    s.create_flags |= FLV_OPEN_LIVE_BITS;
    streamed = run_api_script(stream, s);
    if (!streamed.failure.empty()) return "live host: " + streamed.failure;
  }
  // A failed create leaves no samples to compare, but it must fail alike with either grant, since
  // buffers matter only once samples are read.
  if (whole.create_result != FLV_OK || parts.create_result != FLV_OK) {
    if (whole.create_result != parts.create_result)
      return "the buffer grant changed the create result";
    return {};
  }

  const std::vector<WholeSample> a = whole_samples(whole), b = whole_samples(parts),
                                 c = whole_samples(streamed);
  // The small-buffer reading may stop early: it needs more calls.
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (!(a[i] == b[i])) return describe("small buffers", i, a[i], b[i]);
  if (b.size() > a.size()) return "small buffers delivered more samples than whole buffers";
  // The live reading may stop short of the file's but must match it sample by sample up to there.
  // The stricter test with equal counts is in compare_live_end.
  if (live && streamed.create_result == FLV_OK) {
    if (c.size() > a.size()) return "the live host delivered more samples than the file";
    for (size_t i = 0; i < c.size(); ++i)
      if (!(a[i] == c[i])) return describe("live host", i, a[i], c[i]);
  }
  return {};
}

// The same bytes arriving in pieces, on a host that reports its size at the end, must give the
// same samples, the same count and the same list of failures as the file reading passed in as a.
std::string compare_live_end(const Bytes& stream, uint32_t create_flags, uint32_t piece,
                             const ApiRun& a) {
  ApiScript live = file_reading(create_flags);
  live.create_flags |= FLV_OPEN_LIVE_BITS;
  live.host_live = true;
  live.host_live_size_at_end = true;
  live.feed_piece = piece;
  ApiRun b;
  // The first bytes a live host has at create: as many as it takes for the
  // header to be readable (a create without them fails as a host's would).
  for (uint64_t first = 64;; first *= 2) {
    // A 100-byte stream is tried with 64 bytes and then with 100. The loop ends at the first
    // create that does not fail to read, or once the whole stream was offered.
    live.live_initial_bytes = static_cast<uint32_t>(std::min<uint64_t>(first, stream.size()));
    b = run_api_script(stream, live);
    if (!b.failure.empty()) return "live host: " + b.failure;
    if (b.create_result != FLV_ERR_READ_FAILED || first >= stream.size()) break;
  }
  if (a.opened != b.opened) {
    return std::string("the file ") + (a.opened ? "opened" : "did not open") +
           " and the live stream " + (b.opened ? "did" : "did not");
  }
  if (!a.opened) return {};
  const std::vector<WholeSample> x = whole_samples(a), y = whole_samples(b);
  for (size_t i = 0; i < x.size() && i < y.size(); ++i)
    if (!(x[i] == y[i])) return describe("live host whose end is reported", i, x[i], y[i]);
  if (x.size() != y.size()) {
    return "the live host whose end is reported delivered " + std::to_string(y.size()) +
           " samples, the file " + std::to_string(x.size());
  }
  // The order matters too, and the end of the stream is part of the list, so both readings must
  // also finish in the same way.
  if (a.feed_failures != b.feed_failures) {
    std::string text = "failure results differ: file";
    for (int32_t r : a.feed_failures) text += " " + std::to_string(r);
    text += "; live";
    for (int32_t r : b.feed_failures) text += " " + std::to_string(r);
    return text;
  }
  return {};
}

// Answers that tell the host the call did what it asked (or that the stream
// ends there): a host fault must never turn into one of them with less.
bool reported_as_success(int32_t r) {
  return r == FLV_OK || r == FLV_END_OF_STREAM || r == FLV_START_OF_STREAM;
}

// The host script oracle of run_api_input. The runs agree call by call until
// a call in which the host changed what it offers, or in which a host event
// applied and the call reported a failure; from there they may rightly part.
std::string compare_without_host_script(const Bytes& stream, const ApiScript& script,
                                        const ApiRun& faulted) {
  ApiScript plain = script;
  plain.host_events.clear();
  const ApiRun clean = run_api_script(stream, plain);
  if (!clean.failure.empty()) return "without the host script: " + clean.failure;
  for (size_t i = 0; i < faulted.calls.size(); ++i) {
    const ApiCall& f = faulted.calls[i];
    if (f.offer_changed || (f.faulted && !reported_as_success(f.result))) return {};
    if (i >= clean.calls.size()) return "more calls with the host script than without it";
    const ApiCall& c = clean.calls[i];
    if (f.result != c.result || f.answer != c.answer) {
      char text[256];
      std::snprintf(text, sizeof text,
                    "call %zu answered %d (answer %016" PRIx64
                    ") with the host script%s, %d "
                    "(answer %016" PRIx64 ") without it",
                    i, f.result, f.answer, f.faulted ? ", whose event applied in it" : "", c.result,
                    c.answer);
      return text;
    }
  }
  return {};
}

}  // namespace

// The whole-buffer reading comes first because both comparisons use it as reference; a violation
// inside it is returned before anything is compared.
std::string run_api_differential(const Bytes& stream, const ApiScript& script, bool live) {
  const ApiRun whole = run_api_script(stream, file_reading(script.create_flags));
  if (!whole.failure.empty()) return "whole buffers: " + whole.failure;
  return compare_parts(stream, script, live, whole);
}

std::string run_api_live_differential(const Bytes& stream, uint32_t create_flags, uint32_t piece) {
  const ApiRun file = run_api_script(stream, file_reading(create_flags));
  if (!file.failure.empty()) return "file: " + file.failure;
  return compare_live_end(stream, create_flags, piece, file);
}

ApiRun run_api_input(const uint8_t* data, size_t size) {
  size_t stream_size = 0;
  const ApiScript script = decode_api_input(data, size, &stream_size);
  const Bytes stream(data, data + stream_size);
  ApiRun run = run_api_script(stream, script);
  // The oracle needs the host calls of both runs to be counted alike: the
  // single fault and the availability pattern count them from the start.
  if (run.failure.empty() && !script.host_events.empty() && script.fault == ApiFault::kNone &&
      script.unavailable_pattern == 0) {
    run.failure = compare_without_host_script(stream, script, run);
    if (!run.failure.empty()) return run;
  }
  if (run.failure.empty() && script.differential) {
    // One file reading serves both comparisons.
    const ApiRun file = run_api_script(stream, file_reading(script.create_flags));
    if (!file.failure.empty()) {
      run.failure = "whole buffers: " + file.failure;
      return run;
    }
    run.failure = compare_parts(stream, script, false, file);
    // Arrivals of 16 to about 1000 bytes: enough calls to matter, few
    // enough for the fuzzer's pace.
    if (run.failure.empty())
      run.failure =
          compare_live_end(stream, script.create_flags, 16u + script.fault_index % 1009u, file);
  }
  return run;
}

}  // namespace flvtest
