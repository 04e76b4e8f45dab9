/*
 * Times nothing itself but supplies the work to be timed: a full pull of an FLV stream through the
 * plug-in's function pointers, and a bare copy of payload ranges to compare it with. demux_ours
 * calls through a Plugin whose pointers must already be filled, and it deletes the parser it
 * created on success and on failure alike.
 */
#include "peers.h"

#include <time.h>

#include <cstring>

namespace flvbench {

DemuxRun demux_ours(const Plugin& plugin, const HostTables& host, uint32_t flags) {
  DemuxRun run;
  FLVParserHandle parser = nullptr;
  int32_t r =
      plugin.create_parser2(flags, host.stream, host.memory, host.buffers, host.context, &parser);
  if (r != FLV_OK) {
    run.error = "create failed with " + std::to_string(r);
    // A failed create may still have set the handle, so a non-null one is deleted here too.
    if (parser != nullptr) plugin.delete_parser(parser);
    return run;
  }
  uint32_t tracks = 0;
  plugin.get_num_tracks(parser, &tracks);
  for (uint32_t t = 0; t < tracks; ++t) plugin.enable_track(parser, t, 1);

  // Damaged data costs at most one call per byte; anything more is a loop.
  const uint64_t call_limit = uint64_t{1} << 40;
  for (;;) {
    uint32_t track = 0;
    uint8_t* buffer = nullptr;
    void* buffer_context = nullptr;
    uint32_t size = 0;
    uint64_t time_us = 0;
    uint64_t reserved = 0;
    uint32_t sample_flags = 0;
    r = plugin.get_file_next_sample(parser, &track, &buffer, &buffer_context, &size, &time_us,
                                    &reserved, &sample_flags);
    ++run.calls;
    if (r == FLV_OK) {
      // Parts add to bytes but not to samples: parts of 10, 10 and 5 bytes, with only the last
      // unflagged, give 25 bytes and one sample.
      run.bytes += size;
      if ((sample_flags & FLV_SAMPLE_PARTIAL) == 0) ++run.samples;
    } else if (r == FLV_ERR_SYNC_LOST && run.calls < call_limit) {
      ++run.sync_lost;
    } else {
      break;
    }
  }
  plugin.delete_parser(parser);
  // r still holds the result of the last pull, because the delete call does not assign it.
  run.ok = r == FLV_END_OF_STREAM;
  if (!run.ok) run.error = "the demux ended with " + std::to_string(r);
  return run;
}

uint64_t memcpy_payloads(const uint8_t* stream, const PayloadMap& map, uint8_t* dst) {
  uint64_t bytes = 0;
  for (const PayloadRange& range : map.ranges) {
    // Each range overwrites the start of dst, so the returned total can exceed the size of dst.
    std::memcpy(dst, stream + range.offset, range.size);
    // The copy must happen although nothing reads it.
    asm volatile("" : : "r"(dst) : "memory");
    bytes += range.size;
  }
  return bytes;
}

uint64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace flvbench
