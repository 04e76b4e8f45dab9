/*
 * Builds a zeroed parser record in host memory, gives it copies of the host's callback tables and
 * opens the stream. Both constructors end in open(), and the destructor undoes it through the same
 * host, a member still alive while the destructor body runs. The leak checks come last, once the
 * record itself has been returned.
 */
#include "support/hand_record.h"

#include <gtest/gtest.h>

#include <cstring>

#include "io/byte_source.h"

namespace flvtest {

HandRecord::HandRecord(std::vector<uint8_t> bytes)
    : host_(testhost::TestHost::from_memory(std::move(bytes))) {
  open();
}

HandRecord::HandRecord(testhost::TestHost host) : host_(std::move(host)) { open(); }

void HandRecord::open() {
  const FLVMemoryOps* mem = host_.mem_ops();
  p_ = static_cast<FLVParser*>(mem->malloc(sizeof(FLVParser)));
  std::memset(p_, 0, sizeof(FLVParser));
  p_->stream_ops = *host_.stream_ops();
  p_->mem_ops = *mem;
  p_->buffer_ops = *host_.buffer_ops();
  p_->app_context = host_.context();
  p_->file = p_->stream_ops.open(nullptr, "rb", p_->app_context);
  const int64_t size = p_->stream_ops.size(p_->file, p_->app_context);
  // A reported size of 0 marks the stream live, with kLiveFileSize in place of a length.
  p_->file_size = size != 0 ? static_cast<uint64_t>(size) : flv::kLiveFileSize;
  p_->is_live = size == 0 ? 1 : 0;
  p_->probe_pos = p_->first_tag_pos = p_->keyframe_pos = 9;
  p_->index_capacity = flv::kIndexCapacity;
  p_->nal_length_size = 4;
  p_->sync_seek_armed = 1;
}

HandRecord::~HandRecord() {
  // Copied out because the record holding the table is itself the last block freed.
  FLVMemoryOps mem = p_->mem_ops;
  if (p_->file != nullptr) p_->stream_ops.close(p_->file, p_->app_context);
  for (void* block : {static_cast<void*>(p_->index), static_cast<void*>(p_->pending),
                      static_cast<void*>(p_->ring), static_cast<void*>(p_->audio_dsi),
                      static_cast<void*>(p_->video_dsi)}) {
    if (block != nullptr) mem.free(block);
  }
  mem.free(p_);
  EXPECT_EQ(host_.live_blocks(), 0u) << "host memory leaked";
  EXPECT_EQ(host_.bad_frees(), 0u);
}

// The entry count follows positions, which must fit in kIndexCapacity; missing times become 0.
// Positions {9, 500} with times {0} give (9, 0) and (500, 0). Empty positions clear has_index but
// keep the buffer.
void HandRecord::set_index(const std::vector<uint64_t>& positions,
                           const std::vector<uint32_t>& times) {
  if (p_->index == nullptr) {
    p_->index = static_cast<FLVIndexEntry*>(
        p_->mem_ops.malloc(static_cast<uint32_t>(flv::kIndexCapacity * sizeof(FLVIndexEntry))));
  }
  const size_t n = positions.size();
  for (size_t i = 0; i < n; ++i) {
    p_->index[i].file_pos = positions[i];
    p_->index[i].time_ms = i < times.size() ? times[i] : 0;
  }
  p_->index_count = static_cast<uint32_t>(n);
  p_->has_index = n != 0 ? 1 : 0;
}

uint64_t HandRecord::position() { return flv::logical_position(p_); }

}  // namespace flvtest
