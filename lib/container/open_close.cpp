// Create and delete. A create that fails after the record exists still hands
// the record back, so delete must be able to release it whatever step failed.
#include "container/open_close.h"

#include <string.h>

#include "container/probe.h"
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

uint32_t read_be32(const uint8_t* b) {
  return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
         (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
}

int32_t read_file_header(FLVParser* p) {
  uint8_t header[kFileHeaderSize];
  if (int32_t r = read_bytes(&p->stream_ops, p, header, kFileHeaderSize); r != FLV_OK) return r;
  if (memcmp(header, kSignature, sizeof kSignature) != 0) return FLV_ERR_CORRUPT_STREAM;
  uint8_t flags = header[kFlagsOffset];
  if (flags == kFlagsNone) flags = kFlagsBoth;
  p->header_has_video = (flags & kHeaderFlagVideo) != 0 ? 1u : 0u;
  p->header_has_audio = (flags & kHeaderFlagAudio) != 0 ? 1u : 0u;
  const uint64_t data_offset = read_be32(header + kDataOffsetOffset);
  p->probe_pos = data_offset;
  p->first_tag_pos = data_offset;
  p->keyframe_pos = data_offset;
  p->index_count = 0;
  p->index_last_time_ms = 0;
  return FLV_OK;
}

// Everything after the record exists. The duration ends relative to the
// start time the zero seek settles.
int32_t open_stream(FLVParser* p, const FLVStreamOps* stream_ops, const FLVMemoryOps* mem_ops,
                    const FLVBufferOps* buffer_ops, void* app_context) {
  // The tables are copied before the host open so that a delete after a
  // failed open can still free the record through the host.
  p->stream_ops = *stream_ops;
  p->mem_ops = *mem_ops;
  p->buffer_ops = *buffer_ops;
  p->app_context = app_context;

  p->file =
      p->stream_ops.open != nullptr ? p->stream_ops.open(nullptr, "rb", app_context) : nullptr;
  if (p->file == nullptr) return FLV_ERR_OPEN_FAILED;

  if (int32_t r = read_file_header(p); r != FLV_OK) return r;

  p->index = static_cast<FLVIndexEntry*>(
      host_malloc(p, kIndexCapacity * static_cast<uint32_t>(sizeof(FLVIndexEntry))));
  if (p->index == nullptr) return FLV_ERR_NO_MEMORY;

  // A negative size is no size at all: the stream is treated as live.
  const int64_t size = p->stream_ops.size(p->file, p->app_context);
  if (size > 0) {
    p->file_size = static_cast<uint64_t>(size);
  } else {
    p->file_size = kLiveFileSize;
    p->is_live = 1;
  }

  p->pending = nullptr;
  p->ring = nullptr;
  p->ring_size = p->ring_fill = p->ring_read = p->ring_write = 0;
  p->index_capacity = kIndexCapacity;
  p->param_sets_size = 0;
  p->param_sets_sent = 0;
  p->sync_seek_armed = 1;
  p->nal_length_size = kNalLengthSizeDefault;

  if (int32_t r = flv_parser_probe(p); r != FLV_OK) return r;
  return finish_open(p);
}

}  // namespace

int32_t finish_open(FLVParser* p) {
  // Metadata and index durations are absolute and lose the final start time;
  // a tail-scan duration is relative to the probe's start time and is
  // re-based on the final one.
  bool from_tail_scan = false;
  const uint32_t probe_start_ms = p->start_time_ms;
  if (p->duration_ms == 0) {
    // An index that cannot be used (has_index 0) gives no duration either.
    if (p->has_index != 0 && p->index_count != 0) {
      p->duration_ms = p->index_last_time_ms;
    } else if (p->is_live == 0) {
      if (int32_t r = flv_parser_seekduration(p, &p->duration_ms); r != FLV_OK) return r;
      from_tail_scan = true;
    }
  }

  if (int32_t r = flv_parser_seek(p, 0, FLV_SEEK_AT_OR_BEFORE); r != FLV_OK) return r;

  if (from_tail_scan) {
    // The last tag's absolute time, made relative to the final start time; a
    // last tag at or before that start leaves no duration (0, never a wrap).
    if (p->duration_ms != 0) {
      const uint64_t end_ms = static_cast<uint64_t>(probe_start_ms) + p->duration_ms;
      p->duration_ms =
          end_ms > p->start_time_ms ? static_cast<uint32_t>(end_ms - p->start_time_ms) : 0;
    }
  } else if (p->duration_ms > p->start_time_ms) {
    p->duration_ms -= p->start_time_ms;
  }
  p->open_done = 1;
  return FLV_OK;
}

}  // namespace flv

extern "C" int32_t flv_parser_open(FLVParserHandle* handle_out, uint32_t flags,
                                   const FLVStreamOps* stream_ops, const FLVMemoryOps* mem_ops,
                                   const FLVBufferOps* buffer_ops, void* app_context) {
  if (handle_out == nullptr || stream_ops == nullptr || mem_ops == nullptr ||
      buffer_ops == nullptr) {
    return FLV_ERR_BAD_PARAMETER;
  }
  *handle_out = nullptr;
  void* block = mem_ops->malloc != nullptr ? mem_ops->malloc(sizeof(FLVParser)) : nullptr;
  if (block == nullptr) return FLV_ERR_NO_MEMORY;
  auto* p = static_cast<FLVParser*>(block);
  memset(p, 0, sizeof *p);
  p->open_flags = flags;
  p->is_live = (flags & FLV_OPEN_LIVE_BITS) == FLV_OPEN_LIVE_BITS ? 1u : 0u;
  *handle_out = p;  // handed back on every later failure; delete releases it
  return flv::open_stream(p, stream_ops, mem_ops, buffer_ops, app_context);
}

extern "C" int32_t flv_parser_close(FLVParserHandle p) {
  // The stream is closed before any memory goes back, the record last.
  if (p->stream_ops.close != nullptr && p->file != nullptr) {
    p->stream_ops.close(p->file, p->app_context);
  }
  p->file = nullptr;
  // A configuration copy is freed whenever it exists, whatever its size says.
  flv::host_free(p, p->audio_dsi);
  p->audio_dsi = nullptr;
  p->audio_dsi_size = 0;
  flv::host_free(p, p->video_dsi);
  p->video_dsi = nullptr;
  p->video_dsi_size = 0;
  flv::host_free(p, p->pending);
  p->pending = nullptr;
  p->pending_size = 0;
  flv::host_free(p, p->ring);
  p->ring = nullptr;
  p->ring_size = p->ring_fill = p->ring_read = p->ring_write = 0;
  flv::host_free(p, p->index);
  p->index = nullptr;
  flv::host_free(p, p);
  return FLV_OK;
}

extern "C" int32_t FLVCreateParser2(uint32_t flags, const FLVStreamOps* stream_ops,
                                    const FLVMemoryOps* mem_ops, const FLVBufferOps* buffer_ops,
                                    void* app_context, FLVParserHandle* handle_out) {
  // The context is never dereferenced, but a host that passes none is refused.
  if (stream_ops == nullptr || mem_ops == nullptr || buffer_ops == nullptr ||
      app_context == nullptr || handle_out == nullptr) {
    return FLV_ERR_BAD_PARAMETER;
  }
  return flv_parser_open(handle_out, flags, stream_ops, mem_ops, buffer_ops, app_context);
}

extern "C" int32_t FLVCreateParser(uint32_t live, const FLVStreamOps* stream_ops,
                                   const FLVMemoryOps* mem_ops, const FLVBufferOps* buffer_ops,
                                   void* app_context, FLVParserHandle* handle_out) {
  return FLVCreateParser2(live != 0 ? FLV_OPEN_LIVE_BITS : 0u, stream_ops, mem_ops, buffer_ops,
                          app_context, handle_out);
}

extern "C" int32_t FLVDeleteParser(FLVParserHandle handle) {
  if (handle == nullptr) return FLV_ERR_BAD_PARAMETER;
  return flv_parser_close(handle);
}
