/*
 * Builds a parser record directly over a test host's callbacks, and later hands its blocks and
 * file back through those same callbacks. The fixture runs both halves from its constructor and
 * destructor, so release also follows a failed setup.
 */
#include "support/parser_fixture.h"

#include <cstring>

namespace flvtest {

bool init_record(FLVParser* p, testhost::TestHost& host, const ParserSetup& setup) {
  // Must come first: null pointers and zero counts let release_record run after a failure at any
  // later step.
  std::memset(p, 0, sizeof *p);
  p->stream_ops = *host.stream_ops();
  p->mem_ops = *host.mem_ops();
  p->buffer_ops = *host.buffer_ops();
  p->app_context = host.context();
  p->open_flags = setup.open_flags;
  // Live needs the full mask; having just some of its bits leaves this 0.
  p->is_live = (setup.open_flags & FLV_OPEN_LIVE_BITS) == FLV_OPEN_LIVE_BITS ? 1u : 0u;
  flv::video_track(p).nal_length_size = 4;
  p->sync_seek_armed = 1;
  p->index_capacity = flv::kIndexCapacity;
  p->probe_pos = setup.data_offset;
  p->first_tag_pos = setup.data_offset;
  p->keyframe_pos = setup.data_offset;

  p->file = p->stream_ops.open(nullptr, "rb", p->app_context);
  if (p->file == nullptr) return false;
  const int64_t size = p->stream_ops.size(p->file, p->app_context);
  // Size 0 forces live mode, while a negative size keeps the flag's choice; both store
  // kUnknownFileSize.
  if (size == 0) p->is_live = 1;
  p->file_size = size > 0 ? static_cast<uint64_t>(size) : flv::kUnknownFileSize;

  if (setup.with_index) {
    p->index = static_cast<FLVIndexEntry*>(
        p->mem_ops.malloc(flv::kIndexCapacity * static_cast<uint32_t>(sizeof(FLVIndexEntry))));
    // The file is still open here, and release_record closes it.
    if (p->index == nullptr) return false;
  }
  return true;
}

namespace {
template <typename T>
void free_owned(FLVParser* p, T*& block) {
  if (block != nullptr && p->mem_ops.free != nullptr) p->mem_ops.free(block);
  // Clearing the caller's pointer through the reference makes a repeated release skip the block.
  block = nullptr;
}
}  // namespace

void release_record(FLVParser* p) {
  free_owned(p, p->ring);
  free_owned(p, p->reader.rest.block);
  free_owned(p, p->index);
  free_owned(p, flv::audio_track(p).dsi);
  free_owned(p, flv::video_track(p).dsi);
  // Configurations a track replaced stay until delete.
  for (uint32_t i = 0; i < p->retained_config_count; ++i) free_owned(p, p->retained_configs[i]);
  p->retained_config_count = 0;
  p->ring_size = p->ring_fill = p->ring_read = p->ring_write = 0;
  p->reader.rest.held = flv::RestHeld::kNone;
  p->reader.rest.size = p->reader.rest.offset = 0;
  flv::audio_track(p).dsi_size = flv::video_track(p).dsi_size = 0;
  if (p->file != nullptr && p->stream_ops.close != nullptr)
    p->stream_ops.close(p->file, p->app_context);
  p->file = nullptr;
}

ParserFixture::ParserFixture(testhost::TestHost& host, const ParserSetup& setup)
    : record_(std::make_unique<FLVParser>()) {
  ok_ = init_record(record_.get(), host, setup);
}

ParserFixture::~ParserFixture() { release_record(record_.get()); }

}  // namespace flvtest
