/*
 * Owns a test host and a hand-built record over it, and lets a test plant a keyframe index. The
 * fixture is built on the member host_, so the host must be in place first and outlive it.
 */
#include "support/seek_record.h"

#include <gtest/gtest.h>

#include "io/byte_source.h"

namespace flvtest {

SeekRecord::SeekRecord(std::vector<uint8_t> bytes)
    : SeekRecord(testhost::TestHost::from_memory(std::move(bytes))) {}

SeekRecord::SeekRecord(testhost::TestHost host)
    : host_(std::move(host)), fixture_(std::make_unique<ParserFixture>(host_)) {
  EXPECT_TRUE(fixture_->ok());
}

SeekRecord::~SeekRecord() {
  // The record must give its blocks back before the host counts them.
  fixture_.reset();
  EXPECT_EQ(host_.live_blocks(), 0u) << "host memory leaked";
  EXPECT_EQ(host_.bad_frees(), 0u);
}

void SeekRecord::set_index(const std::vector<uint64_t>& positions,
                           const std::vector<uint32_t>& times) {
  FLVParser* p = get();
  if (p->index == nullptr) {
    // Allocated at full capacity, so later calls can reuse it; positions must not exceed
    // kIndexCapacity.
    p->index = static_cast<FLVIndexEntry*>(
        p->mem_ops.malloc(static_cast<uint32_t>(flv::kIndexCapacity * sizeof(FLVIndexEntry))));
  }
  const size_t n = positions.size();
  for (size_t i = 0; i < n; ++i) {
    p->index[i].file_pos = positions[i];
    p->index[i].time_ms = i < times.size() ? times[i] : 0;
  }
  p->index_count = static_cast<uint32_t>(n);
  p->has_index = n != 0 ? 1 : 0;
}

uint64_t SeekRecord::position() { return flv::logical_position(get()); }

}  // namespace flvtest
