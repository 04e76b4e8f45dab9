// A test host over a handmade stream together with a hand-built record over
// it (ParserFixture), for the tests of the container readers. The index is
// allocated and cleared; on destruction the record is released and the host
// must hold no block.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "io/byte_source.h"
#include "parser_record.h"
#include "support/parser_fixture.h"
#include "test_host.h"

namespace flvtest {

class StreamRecord {
 public:
  explicit StreamRecord(std::vector<uint8_t> stream, uint32_t open_flags = 0, bool live = false)
      : host_(make_host(std::move(stream), live)), fixture_(host_, setup(open_flags)) {
    EXPECT_TRUE(fixture_.ok());
    if (p()->index != nullptr) {
      std::memset(p()->index, 0, flv::kIndexCapacity * sizeof(FLVIndexEntry));
    }
  }
  StreamRecord(const StreamRecord&) = delete;
  StreamRecord& operator=(const StreamRecord&) = delete;
  ~StreamRecord() {
    fixture_.release();
    EXPECT_EQ(host_.live_blocks(), 0u) << "host memory leaked";
  }

  FLVParser* p() { return fixture_.get(); }
  testhost::TestHost& host() { return host_; }
  // The logical position: the next byte the parser consumes.
  uint64_t pos() { return flv::logical_position(p()); }
  int32_t seek(uint64_t pos) {
    return flv::seek_stream(&p()->stream_ops, p(), static_cast<int64_t>(pos), 0);
  }
  // Host allocations so far, the index of the next one for fail_alloc_at.
  int64_t allocations() const {
    return static_cast<int64_t>(host_.counters().mallocs + host_.counters().reallocs);
  }

 private:
  static testhost::TestHost make_host(std::vector<uint8_t> stream, bool live) {
    testhost::TestHost host = testhost::TestHost::from_memory(std::move(stream));
    host.set_live(live);
    return host;
  }
  static ParserSetup setup(uint32_t open_flags) {
    ParserSetup s;
    s.open_flags = open_flags;
    s.with_index = true;
    return s;
  }

  testhost::TestHost host_;
  ParserFixture fixture_;
};

}  // namespace flvtest
