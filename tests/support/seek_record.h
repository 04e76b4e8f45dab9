// A parser record built by hand (ParserFixture) together with the test host
// it reads from, for the seek tests: the test sets the fields the code under
// test reads, as the open and the probe would leave them. On destruction the
// record's buffers go back to the host, which must then hold no block.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "flv_parser.h"
#include "parser_record.h"
#include "support/parser_fixture.h"
#include "test_host.h"

namespace flvtest {

class SeekRecord {
 public:
  explicit SeekRecord(std::vector<uint8_t> bytes);
  explicit SeekRecord(testhost::TestHost host);
  SeekRecord(const SeekRecord&) = delete;
  SeekRecord& operator=(const SeekRecord&) = delete;
  ~SeekRecord();

  FLVParser* get() { return fixture_->get(); }
  FLVParser* operator->() { return fixture_->get(); }
  testhost::TestHost& host() { return host_; }

  // Fills the keyframe index (allocated on first use) and sets has_index.
  void set_index(const std::vector<uint64_t>& positions, const std::vector<uint32_t>& times);
  // The logical stream position.
  uint64_t position();

 private:
  testhost::TestHost host_;
  std::unique_ptr<ParserFixture> fixture_;
};

}  // namespace flvtest
