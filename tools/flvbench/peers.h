// The library's side of each measurement, and the memcpy floor.
#pragma once

#include <cstdint>
#include <string>

#include "flv_parser.h"
#include "inputs.h"
#include "plugin.h"

namespace flvbench {

// The three tables and the context a host hands to the create call.
struct HostTables {
  const FLVStreamOps* stream;
  const FLVMemoryOps* memory;
  const FLVBufferOps* buffers;
  void* context;
};

template <typename Host>
HostTables tables_of(Host& host) {
  return {host.stream_ops(), host.mem_ops(), host.buffer_ops(), host.context()};
}

struct DemuxRun {
  bool ok = false;
  uint64_t samples = 0;  // whole samples (a sample in parts counts once)
  uint64_t bytes = 0;
  uint64_t sync_lost = 0;  // calls that reported FLV_ERR_SYNC_LOST and were repeated
  uint64_t calls = 0;      // next-sample calls
  std::string error;
};

// Creates a parser with flags, enables every track, pulls every sample until
// the end of the stream, deletes the parser. FLV_ERR_SYNC_LOST is answered
// by calling again (the parser moves on through damaged data).
DemuxRun demux_ours(const Plugin& plugin, const HostTables& host, uint32_t flags);

// Copies each payload range of stream into dst, which holds map.largest.
uint64_t memcpy_payloads(const uint8_t* stream, const PayloadMap& map, uint8_t* dst);

uint64_t now_ns();

}  // namespace flvbench
