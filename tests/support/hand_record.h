// A parser record built by hand over a test host, without running the open:
// a test sets the fields the code under test reads. The record and every
// buffer it owns come from the host's memory callbacks and are returned on
// destruction, after which the host must hold no block.
#pragma once

#include <cstdint>
#include <vector>

#include "flv_parser.h"
#include "parser_record.h"
#include "test_host.h"

namespace flvtest {

class HandRecord {
 public:
  explicit HandRecord(std::vector<uint8_t> bytes);
  explicit HandRecord(testhost::TestHost host);
  HandRecord(const HandRecord&) = delete;
  HandRecord& operator=(const HandRecord&) = delete;
  ~HandRecord();

  FLVParser* get() { return p_; }
  FLVParser* operator->() { return p_; }
  testhost::TestHost& host() { return host_; }

  // Fills the keyframe index (allocated on first use) and sets has_index.
  void set_index(const std::vector<uint64_t>& positions, const std::vector<uint32_t>& times);
  // The logical stream position.
  uint64_t position();

 private:
  void open();
  testhost::TestHost host_;
  FLVParser* p_ = nullptr;
};

}  // namespace flvtest
