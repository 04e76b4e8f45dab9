// Memory through the host's callbacks only: helpers that skip an empty slot,
// and a guard that returns a temporary block on every path.
#pragma once

#include <stdint.h>

#include "parser_record.h"

namespace flv {

inline void* host_malloc(FLVParser* p, uint32_t size) {
  return p->mem_ops.malloc != nullptr ? p->mem_ops.malloc(size) : nullptr;
}

inline void host_free(FLVParser* p, void* block) {
  if (block != nullptr && p->mem_ops.free != nullptr) p->mem_ops.free(block);
}

// Frees its block through the host when it leaves scope, unless released.
// A size of 0 takes no block.
class HostBlock {
 public:
  HostBlock(FLVParser* p, uint32_t size)
      : parser_(p), data_(size != 0 ? static_cast<uint8_t*>(host_malloc(p, size)) : nullptr) {}
  HostBlock(const HostBlock&) = delete;
  HostBlock& operator=(const HostBlock&) = delete;
  ~HostBlock() { host_free(parser_, data_); }

  // Replaces the block by a fresh one of size bytes (none for 0).
  void reset(uint32_t size) {
    host_free(parser_, data_);
    data_ = size != 0 ? static_cast<uint8_t*>(host_malloc(parser_, size)) : nullptr;
  }

  uint8_t* get() const { return data_; }
  explicit operator bool() const { return data_ != nullptr; }
  uint8_t* release() {
    uint8_t* d = data_;
    data_ = nullptr;
    return d;
  }

 private:
  FLVParser* parser_;
  uint8_t* data_;
};

}  // namespace flv
