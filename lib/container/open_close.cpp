// Create and delete. A create that fails after the record exists still hands
// the record back, so delete must be able to release it whatever step failed.
#include "container/open_close.h"

#include <string.h>

#include "container/tag_unit.h"
#include "flv_parser.h"
#include "io/byte_source.h"
#include "io/host_memory.h"
#include "parser_record.h"

namespace flv {
namespace {

inline constexpr uint8_t kSignature[3] = {'F', 'L', 'V'};
inline constexpr uint8_t kFlagsNone = 0x00;
inline constexpr uint8_t kFlagsBoth = 0x05;  // a header announcing nothing is read as both
inline constexpr uint32_t kFlagsOffset = 4;
inline constexpr uint32_t kDataOffsetOffset = 5;
inline constexpr uint32_t kNalLengthSizeDefault = 4;

int32_t read_file_header(FLVParser* p) {
  uint8_t header[kFileHeaderSize];
  if (int32_t r = read_bytes(&p->stream_ops, p, header, kFileHeaderSize); r != FLV_OK) return r;
  if (memcmp(header, kSignature, sizeof kSignature) != 0) return FLV_ERR_CORRUPT_STREAM;
  uint8_t flags = header[kFlagsOffset];
  p->header_flags = flags;
  if (flags == kFlagsNone) flags = kFlagsBoth;
  p->header_has_video = (flags & kHeaderFlagVideo) != 0 ? 1u : 0u;
  p->header_has_audio = (flags & kHeaderFlagAudio) != 0 ? 1u : 0u;
  const uint64_t data_offset = load_be32(header + kDataOffsetOffset);
  p->probe_pos = data_offset;
  p->first_tag_pos = data_offset;
  p->keyframe_pos = data_offset;
  p->index_count = 0;
  p->index_last_time_ms = 0;
  return FLV_OK;
}

}  // namespace

int32_t open_stream(FLVParser* p, const FLVStreamOps* stream_ops, const FLVMemoryOps* mem_ops,
                    const FLVBufferOps* buffer_ops, void* app_context) {
  // The tables are copied before the host open so that a delete after a
  // failed open can still free the record through the host.
  p->stream_ops = *stream_ops;
  p->mem_ops = *mem_ops;
  p->buffer_ops = *buffer_ops;
  p->app_context = app_context;

  p->file = host_open(p);
  if (p->file == nullptr) return FLV_ERR_OPEN_FAILED;

  if (int32_t r = read_file_header(p); r != FLV_OK) return r;

  // The keyframe index takes host memory only once metadata brings one, as
  // much as its entries need (amf0_reader.cpp).
  p->index = nullptr;
  p->index_capacity = 0;

  // A negative size is no size at all: the stream is treated as live.
  const int64_t size = host_size(p);
  if (size > 0) {
    p->file_size = static_cast<uint64_t>(size);
  } else {
    p->file_size = kUnknownFileSize;
    p->is_live = 1;
  }
  // The stream is read in large pieces from here on (what the host has, on
  // a live stream).
  if (int32_t r = attach_read_block(p); r != FLV_OK) return r;

  p->reader.rest.block = nullptr;
  p->ring = nullptr;
  p->ring_size = p->ring_fill = p->ring_read = p->ring_write = 0;
  flv::video_track(p).param_sets_size = 0;
  flv::video_track(p).param_sets_sent = 0;
  p->sync_seek_armed = 1;
  flv::video_track(p).nal_length_size = kNalLengthSizeDefault;

  return FLV_OK;
}

}  // namespace flv

namespace flv {

int32_t close_parser(FLVParser* p) {
  // The stream is closed before any memory goes back, the record last.
  host_close(p);
  p->file = nullptr;
  // A configuration copy is freed whenever it exists, whatever its size says.
  for (FLVTrack& t : p->tracks) {
    flv::host_free(p, t.dsi);
    t.dsi = nullptr;
    t.dsi_size = 0;
  }
  for (uint32_t i = 0; i < p->retained_config_count; ++i) {
    flv::host_free(p, p->retained_configs[i]);
    p->retained_configs[i] = nullptr;
  }
  p->retained_config_count = 0;
  flv::host_free(p, p->reader.rest.block);
  p->reader.rest.block = nullptr;
  p->reader.rest.held = flv::RestHeld::kNone;
  p->reader.rest.size = 0;
  flv::host_free(p, p->ring);
  p->ring = nullptr;
  p->ring_size = p->ring_fill = p->ring_read = p->ring_write = 0;
  flv::host_free(p, p->index);
  p->index = nullptr;
  flv::host_free(p, p->timeline_map);
  p->timeline_map = nullptr;
  release_read_block(p);
  flv::host_free(p, p);
  return FLV_OK;
}

}  // namespace flv
