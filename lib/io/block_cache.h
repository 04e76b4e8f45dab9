// A few blocks of the stream in host memory for a scan that reads many small
// pieces close together (the duration scan of the stream's tail, the walk
// back through its last size fields): one host read per block instead of
// one per piece. While a BlockCache is in place it stands in for the host's
// stream in the record (stream_ops and file), so the scans run unchanged;
// when it goes, the host's stream is put where the scan left it.
#pragma once

#include <stdint.h>

#include "parser_record.h"

namespace flv {

// The cache's bound: kBlockCacheBlocks blocks of kBlockCacheBlockSize bytes,
// the record's block_cache storage.

// Where a block is read when a piece misses: from the piece on (a scan that
// walks forward), or ending with it (a walk backwards from the end).
enum class BlockPlacement : uint8_t { kForward, kBackward };

class BlockCache {
 public:
  // Stands in for the host's stream (a host without read, seek or tell is
  // left to itself).
  BlockCache(FLVParser* p, BlockPlacement placement);
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;
  // Gives the host's stream back, standing at the position the scan left.
  ~BlockCache();

  // The host calls, as the record's stream table calls them while the cache
  // is in place (file is the cache).
  int32_t read(void* dst, uint32_t count);
  int32_t seek(int64_t offset, int32_t whence);
  int64_t tell();

  // The host's own table and handle, as they stood before the cache.
  FLVStreamOps host_ops;
  void* host_file;

 private:
  struct Block {
    uint64_t start;
    uint32_t length;
    bool short_read;  // the host delivered fewer bytes than asked: nothing follows
    uint32_t last_use;
    uint8_t* bytes;
  };

  const Block* block_holding(uint64_t pos, uint32_t count) const;
  int32_t host_seek_to(uint64_t target);
  bool host_moved_to(uint64_t target);
  bool host_stands_at(uint64_t target);
  int32_t pass_read(void* dst, uint32_t count);
  int32_t load_and_read(uint8_t* dst, uint32_t count);

  FLVParser* parser_;
  BlockPlacement placement_;
  bool active_ = false;
  Block blocks_[kBlockCacheBlocks] = {};
  uint32_t uses_ = 0;
  // The position the scan stands at, as it would stand in the host's stream.
  // While it is not known the host's stream stands there itself.
  uint64_t pos_ = 0;
  bool pos_known_ = false;
  // The host's own stream position, when known.
  uint64_t host_at_ = 0;
  bool host_at_known_ = false;
};

}  // namespace flv
