// A host media framework in miniature: serves the parser's three callback
// tables over a memory buffer or a file, can act as a live stream, injects
// faults, and accounts every block of host memory. Used by the unit tests,
// the command-line host, the fuzzers and the benchmark.
//
// Memory: the parser's memory callbacks get no context, so every host owns a
// memory table of its own (one of 256 slots, claimed at construction and
// released at destruction); each block is accounted to the host whose table
// allocated it. Any number of hosts (up to 256) may be alive at once, on any
// threads; one host serves one thread at a time. New blocks are filled with
// 0xA5, never zero. Blocks still allocated when the host is destroyed are
// returned to the C library then.
//
// Fault and call indexes count the calls since construction or the last
// reset_counters(), 0-based. Output buffers stay valid for the next 15
// request_buffer calls.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "flv_parser.h"

namespace testhost {

struct HostCounters {
  uint64_t opens = 0, closes = 0, reads = 0, seeks = 0, tells = 0, sizes = 0;
  uint64_t check_available = 0, buffer_requests = 0;
  uint64_t mallocs = 0, frees = 0, reallocs = 0;
  uint64_t bytes_read = 0;
};

class TestHost {
 public:
  // Stream sources.
  static TestHost from_memory(std::vector<uint8_t> bytes);
  static TestHost from_file(const std::string& path);  // opened lazily by open()
  // A stream whose bytes are made on demand: fill(offset, out, count) writes
  // the count stream bytes from offset. Nothing is held, so the stream may
  // be far larger than memory (a recording or live stream beyond 4 GiB).
  using Generator = std::function<void(uint64_t offset, uint8_t* out, size_t count)>;
  static TestHost from_generator(uint64_t length, Generator fill);

  TestHost(TestHost&&) noexcept;
  TestHost& operator=(TestHost&&) noexcept;
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;
  ~TestHost();

  // Tables and context to pass to FLVCreateParser2. The context is this host.
  const FLVStreamOps* stream_ops() const;
  const FLVMemoryOps* mem_ops() const;
  const FLVBufferOps* buffer_ops() const;
  void* context();

  // ---- Live stream ----
  // size() reports 0; `available` is the absolute stream offset data has
  // arrived up to (0 at first; the test raises it as data arrives).
  // check_available returns available minus the current position (never
  // negative, whatever count asks), and a read never delivers bytes at or
  // beyond it. Without live mode the whole stream is available. The
  // truncation fault below limits reads only, never check_available.
  void set_live(bool live);
  // A live host that learns its end: once every byte has arrived, size()
  // reports the stream's length instead of 0 (as a pipe host does at its end
  // of file).
  void set_live_size_at_end(bool report);
  void set_available(uint64_t bytes_from_start);  // absolute stream offset
  void grow_available(uint64_t bytes);
  uint64_t available() const;

  // ---- Faults ----
  void fail_open(bool fail);
  // The n-th read call (0-based) returns short by delivering at most
  // `deliver` bytes. -1 disables.
  void short_read_at_call(int64_t call_index, uint32_t deliver = 0);
  // Reads never deliver bytes at or beyond this stream offset (a truncated
  // stream whose size still reports the full length).
  void short_read_at_offset(uint64_t offset);
  // The n-th seek call (0-based) fails and returns `result`. -1 disables.
  void fail_seek_at_call(int64_t call_index, int32_t result = -1);
  // The n-th malloc or realloc (0-based, counted together) returns null.
  void fail_alloc_at(int64_t call_index);
  // Arguments of the last seek call (failed or not).
  int64_t last_seek_offset() const;
  int32_t last_seek_whence() const;

  // ---- Output buffers ----
  // Grant at most `bytes` per request_buffer (0: grant what is asked).
  void set_buffer_grant(uint32_t bytes);
  // request_buffer returns null.
  void set_null_buffer(bool null_buffer);
  // request_buffer lowers the size to 0 and returns a buffer.
  void set_zero_grant(bool zero_grant);
  // Arguments of the last request_buffer call (size as asked, before the
  // grant lowered it).
  uint32_t last_request_track() const;
  uint32_t last_request_size() const;
  void* last_buffer_context() const;

  // ---- Memory accounting ----
  // For every host of the process: blocks of 64 KiB and more that a host
  // frees are kept (poisoned under AddressSanitizer) and handed out again,
  // at exactly their size, by hosts created after it is destroyed. A fuzzer
  // that makes a parser per input then pays no page faults for its index
  // and ring. Off by default.
  static void recycle_large_blocks(bool recycle);

  uint64_t live_blocks() const;
  uint64_t live_bytes() const;
  uint64_t peak_bytes() const;
  // One line per block still allocated ("N bytes at 0x..."), empty when none.
  std::vector<std::string> leaked_blocks() const;
  // A free or realloc of a pointer this host did not hand out (or already
  // freed) is counted here instead of being passed to the C library.
  uint64_t bad_frees() const;

  const HostCounters& counters() const;
  void reset_counters();

  // The stream's bytes (memory source; empty for the others) and the
  // current host position.
  const std::vector<uint8_t>& bytes() const;
  uint64_t position() const;
  bool is_open() const;
  // Stream length in bytes (a file source knows it once opened).
  uint64_t length() const;

  struct State;

 private:
  explicit TestHost(State* state);
  State* state_;
};

// Reads the whole file into memory; empty on failure.
std::vector<uint8_t> read_file(const std::string& path);

}  // namespace testhost
