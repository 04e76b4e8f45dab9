// A parser record built by hand for unit tests of the internal modules, as the
// open would leave it before the probe runs, without running the open:
//
//   auto host = testhost::TestHost::from_memory(stream);
//   flvtest::ParserFixture fx(host, {.with_index = true});
//   FLVParser* p = fx.get();          // stream open at 0, tables copied
//   ... call flv:: internals on p ...
//   // the destructor frees ring, pending, index and the dsi copies through
//   // the host and closes the stream; the host then holds no block.
//
// The record itself lives in test memory (not the host's); only the buffers
// it owns come from the host, exactly as the parser takes them.
#pragma once

#include <cstdint>
#include <memory>

#include "parser_record.h"
#include "test_host.h"

namespace flvtest {

struct ParserSetup {
  uint32_t open_flags = 0;   // kept in open_flags; both low bits make it live
  bool with_index = false;   // allocate the 65536-entry index through the host
  uint64_t data_offset = 9;  // probe_pos, first_tag_pos and keyframe_pos
};

// Fills a zeroed record: the host's three tables and context copied, the
// stream opened through the host (file), file_size from the host size
// (kUnknownFileSize when it reports 0, which also makes the stream live),
// nal_length_size 4, sync_seek_armed 1, index_capacity 65536, and the index
// when asked. False when the host open or the index allocation failed (the
// record is still safe to release).
bool init_record(FLVParser* p, testhost::TestHost& host, const ParserSetup& setup = {});

// Frees what the record owns through its memory table (ring, pending, index,
// audio_dsi, video_dsi), clearing each pointer, and closes the stream.
// Safe to call twice.
void release_record(FLVParser* p);

// Owns a record set up by init_record and releases it on destruction.
class ParserFixture {
 public:
  explicit ParserFixture(testhost::TestHost& host, const ParserSetup& setup = {});
  ParserFixture(const ParserFixture&) = delete;
  ParserFixture& operator=(const ParserFixture&) = delete;
  ~ParserFixture();

  FLVParser* get() { return record_.get(); }
  FLVParser* operator->() { return record_.get(); }
  bool ok() const { return ok_; }  // the host open (and index) succeeded
  void release() { release_record(record_.get()); }

 private:
  std::unique_ptr<FLVParser> record_;
  bool ok_ = false;
};

}  // namespace flvtest
