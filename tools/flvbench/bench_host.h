// The benchmark's lean host: the same three callback tables as the test
// host, without its per-call bookkeeping, so that the figures measure the
// parser rather than the host. Output buffers are one reused block (as a
// media framework's buffer pool would hand out), memory goes to the C library
// unless an accounting table is given, and only call counters are kept.
//
// Host calls and peak host memory in the tables come from the accounting test
// host (testhost/test_host.h); these counters are kept only to cross-check.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flv_parser.h"

namespace flvbench {

struct HostCalls {
  uint64_t reads = 0, seeks = 0, tells = 0, sizes = 0, check_available = 0;
  uint64_t buffer_requests = 0, bytes_read = 0;
  uint64_t total() const {
    return reads + seeks + tells + sizes + check_available + buffer_requests;
  }
};

// Produces the bytes of a stream that is never held whole (a 1 GB file).
class ByteGenerator {
 public:
  virtual ~ByteGenerator() = default;
  virtual uint64_t size() const = 0;
  // Writes the count stream bytes that start at pos; pos + count <= size().
  virtual void generate(uint64_t pos, uint8_t* dst, uint32_t count) = 0;
};

class BenchHost {
 public:
  // The bytes stay the caller's and must outlive the host.
  static BenchHost over_memory(const uint8_t* data, uint64_t size);
  // Reads through a 64 KiB block cache with pread; reads larger than the
  // cache go straight into the destination, as stdio does.
  static BenchHost over_file(const std::string& path);
  static BenchHost over_generator(ByteGenerator* generator);

  BenchHost(BenchHost&&) noexcept;
  BenchHost& operator=(BenchHost&&) = delete;
  BenchHost(const BenchHost&) = delete;
  BenchHost& operator=(const BenchHost&) = delete;
  ~BenchHost();

  bool ok() const;  // a file host whose file could be opened

  const FLVStreamOps* stream_ops() const;
  // The C library's allocator, or the accounting table set here.
  const FLVMemoryOps* mem_ops() const;
  void set_mem_ops(const FLVMemoryOps* accounting);
  const FLVBufferOps* buffer_ops() const;
  void* context();

  const HostCalls& calls() const;
  void reset_calls();

  struct State;

 private:
  explicit BenchHost(State* state);
  State* state_;
};

}  // namespace flvbench
