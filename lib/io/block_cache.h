// A few blocks of the stream in host memory for a scan that reads many small
// pieces close together (the duration scan of the stream's tail, the walk
// back through its last size fields): one host read per block instead of
// one per piece. The blocks are part of
// the input: while a BlockCache is in place the byte source's host reads,
// seeks and tells are served by the cache (cache_read, cache_seek,
// cache_tell), so the scans run unchanged; when it goes, the host's stream is
// put where the scan left it.
#pragma once

#include <stdint.h>

#include "parser_record.h"

namespace flv {

// The cache's bound: kBlockCacheBlocks blocks of kBlockCacheBlockSize bytes,
// the record's block_cache storage; its state is the record's cache.

// The scope in which the cache serves the stream.
class BlockCache {
 public:
  // Starts the cache (a host without read, seek or tell is left to itself,
  // and a cache already in place goes on serving as it was).
  BlockCache(FLVParser* p, BlockPlacement placement);
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;
  // Ends it, the host's stream standing at the position the scan left.
  ~BlockCache();

  // Reads the length bytes at start (which end inside the stream) in one
  // piece into a host block that serves the scan's reads among them, for a
  // scan that moves about a known stretch: one host read where a read per
  // piece and a seek over each body would cost a jump each. FLV_OK (also
  // for a cache that is not in place, which does nothing), the host's code
  // for a failed seek or read (the stretch is then not held), or
  // FLV_ERR_NO_MEMORY.
  int32_t hold(uint64_t start, uint32_t length);

 private:
  FLVParser* p_;
  bool started_ = false;
};

// The host's read, seek and tell as the byte source makes them while the
// cache is active, with the host's own results.
int32_t cache_read(FLVParser* p, void* dst, uint32_t count);
int32_t cache_seek(FLVParser* p, int64_t offset, int32_t whence);
int64_t cache_tell(FLVParser* p);

}  // namespace flv
