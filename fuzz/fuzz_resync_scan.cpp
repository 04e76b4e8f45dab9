// Resynchronising scan over arbitrary streams. Input: a control byte, then
// the stream.
//   control bits 0-3: the limit lies 8 * value bytes before file_size - 26
//   bit 4: a duration of 1000 ms is known (later timestamps are rejected)
//   bit 5: after a find, scan on from the byte after the found type byte
//          (otherwise from the unit after the found tag)
//   bit 6: scan_tag_time instead of resync_scan, with a start time of 100 ms
// Every tag found must be what the scan promises (a valid type, stream id 0,
// a following size field at least the tag's size), with its type byte at or
// after where the scan started, and the walk must end.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "container/resync_scan.h"
#include "io/byte_source.h"
#include "support/parser_fixture.h"
#include "test_host.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "scan check failed: %s\n", what);
    abort();
  }
}

uint32_t be(const std::vector<uint8_t>& b, uint64_t at, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | b[at + static_cast<uint64_t>(i)];
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t control = data[0];
  const std::vector<uint8_t> s(data + 1, data + size);
  auto host = testhost::TestHost::from_memory(s);
  {
    flvtest::ParserFixture fx(host);
    check(fx.ok(), "fixture");
    FLVParser* p = fx.get();
    if ((control & 16) != 0) p->duration_ms = 1000;
    if ((control & 64) != 0) p->start_time_ms = 100;
    const uint64_t shortfall = 8u * (control & 15u);
    const uint64_t limit = s.size() > 26 + shortfall ? s.size() - 26 - shortfall : 0;

    uint64_t from = 0;
    for (size_t round = 0; round <= s.size(); ++round) {
      check(flv::seek_stream(&p->stream_ops, p, static_cast<int64_t>(from), 0) == FLV_OK,
            "seek to the start");
      flv::FLVTagHeader h{};
      uint32_t found = 0, time_ms = 0;
      const int32_t r = (control & 64) != 0 ? flv::scan_tag_time(p, &time_ms, limit, &found)
                                            : flv::resync_scan(p, &h, limit, &found);
      // A type byte in the first four bytes of the stream has its unit before
      // the stream: the host refuses that seek (-1) and the scan passes it up.
      check(r == FLV_OK || r == FLV_ERR_READ_FAILED || r == FLV_ERR_SYNC_LOST ||
                (r == -1 && from < 4),
            "result code");
      if (r != FLV_OK || found == 0) break;
      const uint64_t u = flv::logical_position(p);
      check(u + 4 >= from, "found before the start of the scan");
      check(u + 15 <= s.size(), "found unit within the stream");
      const uint32_t type = s[u + 4], d = be(s, u + 5, 3);
      check(type == 8 || type == 9 || type == 18, "found tag type");
      check(be(s, u + 12, 3) == 0, "found stream id");
      check(u + 15 + d + 4 <= s.size(), "confirming size field within the stream");
      check(be(s, u + 15 + d, 4) >= d + 11, "confirming size field large enough");
      if ((control & 64) != 0) {
        const uint32_t ts = be(s, u + 11, 1) << 24 | be(s, u + 8, 3);
        check(time_ms == ts - 100 && flv::video_track(p).time_ms == time_ms &&
                  flv::audio_track(p).time_ms == time_ms,
              "found time");
      } else {
        check(h.tag_type == type && h.data_size == d && h.prev_tag_size == be(s, u + 15 + d, 4),
              "found header");
      }
      from = (control & 32) != 0 ? u + 5 : u + 15 + d;
    }
    check(host.counters().reads <= 8 * s.size() + 4096, "host reads bounded by the stream");
  }
  check(host.live_blocks() == 0 && host.bad_frees() == 0, "host memory returned");
  return 0;
}
