// AMF0 metadata reader over arbitrary script bodies. Input: a control byte,
// a signed body-end shift, then the stream that starts at the body.
//   control bit 0/1: the header announces audio / video; bit 2: the index is
//   locked; bit 3: a duration is already known; bit 4: the body is read a
//   second time from its start (a metadata tag met again in playback)
//   shift: the body end lies this many bytes after (or before) the stream's
//   end, as a host that over- or under-reports availability would have it
// Checks: the result is FLV_OK or FLV_ERR_CORRUPT_STREAM, the index stays
// within its capacity, the name buffer stays terminated, host memory is
// untouched, and the reads stay bounded by the stream. (Where the reader
// stands afterwards is free: a count or date passed over may move it beyond
// the body and the stream, and every caller moves the stream itself.)
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "container/amf0_reader.h"
#include "io/byte_source.h"
#include "support/parser_fixture.h"
#include "test_host.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "AMF0 check failed: %s\n", what);
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t control = data[0];
  const int64_t shift = static_cast<int8_t>(data[1]);
  const std::vector<uint8_t> stream(data + 2, data + size);
  const int64_t end = static_cast<int64_t>(stream.size()) + shift;
  const uint64_t body_end = end > 0 ? static_cast<uint64_t>(end) : 0;

  auto host = testhost::TestHost::from_memory(stream);
  {
    flvtest::ParserFixture fx(host);
    check(fx.ok(), "fixture");
    FLVParser* p = fx.get();
    // One index for the whole process: allocating and filling 1 MiB per input
    // would cost more than the reading itself.
    static FLVIndexEntry* const index = new FLVIndexEntry[flv::kIndexCapacity];
    p->index = index;
    p->header_has_audio = control & 1;
    p->header_has_video = (control >> 1) & 1;
    p->index_locked = (control >> 2) & 1;
    if ((control & 8) != 0) p->duration_ms = 1234;
    const uint64_t blocks = host.live_blocks();

    for (int pass = 0; pass < ((control & 16) != 0 ? 2 : 1); ++pass) {
      check(flv::seek_stream(&p->stream_ops, p, 0, 0) == FLV_OK, "seek to the body");
      const int32_t r = flv::parse_script_tag(p, body_end);
      // A stream of unknown size waits for a value that runs past the body.
      const bool waits = r == FLV_NEED_MORE_DATA && !flv::stream_size_known(p);
      check(r == FLV_OK || r == FLV_ERR_CORRUPT_STREAM || waits, "result code");
      check(p->index_count <= p->index_capacity, "index count within capacity");
      check(memchr(p->amf_name, 0, sizeof p->amf_name) != nullptr, "name buffer terminated");
      check(p->has_index <= 1, "has_index is a flag");
      if ((control & 4) != 0) check(p->index_count == 0, "a locked index is left alone");
      check(host.live_blocks() == blocks, "the reader allocates nothing");
    }
    p->index = nullptr;  // not the host's
    // Reads that consume nothing would repeat without end: bound them by the
    // bytes the stream holds (each read call must come with progress or an end).
    check(host.counters().reads <= 4 * stream.size() + 4096, "host reads bounded by the stream");
  }
  check(host.live_blocks() == 0 && host.bad_frees() == 0, "host memory returned");
  return 0;
}
