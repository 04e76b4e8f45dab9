// The extended stream information over arbitrary input: the input is an FLV
// stream (its first byte chooses the create flags) opened through the query
// table with the test host; every extended query is asked before and after
// the samples are read, and each answer must keep to its documented bounds.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "flv_parser.h"
#include "test_host.h"

namespace {

// Plays the part of a host application: entry points are looked up by id once per process and kept
// in function statics, then a parser is created over the in-memory stream, queried, read sample by
// sample and deleted. ask_everything runs before, during and after reading, because answers may
// change as the parser advances, and it cross-checks reported counts against what can be listed.
// The parser must be deleted before the test host's live blocks are counted.
template <typename Fn>
Fn entry(int32_t id) {
  FLVEntryPoint e = nullptr;
  VekParserQueryInterface(id, &e);
  // Nothing verifies that Fn belongs to id, so each caller has to pair them correctly.
  return reinterpret_cast<Fn>(e);
}

void check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "check failed: %s\n", what);
    abort();
  }
}

void ask_everything(FLVParserHandle h) {
  static const auto tracks = entry<FLVGetNumTracksFn>(FLV_IF_GET_NUM_TRACKS);
  static const auto details = entry<FLVGetTrackDetailsFn>(FLV_IF_GET_TRACK_DETAILS);
  static const auto stream = entry<FLVGetStreamDetailsFn>(FLV_IF_GET_STREAM_DETAILS);
  static const auto meta = entry<FLVGetMetadataEntryFn>(FLV_IF_GET_METADATA_ENTRY);
  static const auto index = entry<FLVGetIndexEntryFn>(FLV_IF_GET_INDEX_ENTRY);
  uint32_t count = 0;
  tracks(h, &count);
  // Goes one past the last track on purpose: with 2 tracks, ids 0 and 1 must succeed and id 2 must
  // be refused.
  for (uint32_t t = 0; t <= count; ++t) {
    FLVTrackDetails d{};
    // Set before the call to tell the parser how large the caller's structure is; it must come
    // back unchanged.
    d.struct_size = sizeof d;
    const int32_t r = details(h, t, &d);
    check(t < count ? r == FLV_OK : r == FLV_ERR_BAD_PARAMETER, "track details result");
    if (r == FLV_OK) {
      check(d.struct_size == sizeof d, "track details size");
      check(d.chroma_format <= 3 && d.color_range <= 2, "track details ranges");
      // The denominator may be zero only when no source supplied a frame rate.
      check(d.frame_rate_source == FLV_SOURCE_NONE || d.frame_rate_den != 0, "frame rate");
    }
  }
  FLVStreamDetails s{};
  s.struct_size = sizeof s;
  check(stream(h, &s) == FLV_OK, "stream details");
  check(s.metadata_entries <= 64, "metadata bound");
  uint32_t listed = 0;
  // Runs past the bound of 64, so entries beyond the reported count are noticed by the comparison
  // after the loop.
  for (uint32_t i = 0; i < 100; ++i) {
    FLVMetadataEntry e{};
    e.struct_size = sizeof e;
    if (meta(h, i, &e) != FLV_OK) break;
    ++listed;
    check(e.name != nullptr && e.name[e.name_size] == '\0', "entry name");
    check(e.text == nullptr || e.text[e.text_size] == '\0', "entry text");
    check(e.name_size <= 128 && e.depth <= 3, "entry bounds");
  }
  check(listed == s.metadata_entries, "entry count");
  // The cap limits the work per input if the reported count is huge.
  for (uint32_t i = 0; i < s.index_entries && i < 70000; ++i) {
    uint64_t pos = 0;
    uint32_t time_ms = 0;
    check(index(h, i, &pos, &time_ms) == FLV_OK, "index entry");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const auto create = entry<FLVCreateParser2Fn>(FLV_IF_CREATE_PARSER2);
  static const auto destroy = entry<FLVDeleteParserFn>(FLV_IF_DELETE_PARSER);
  static const auto enable = entry<FLVEnableTrackFn>(FLV_IF_ENABLE_TRACK);
  static const auto next = entry<FLVGetFileNextSampleFn>(FLV_IF_GET_FILE_NEXT_SAMPLE);
  const uint32_t flags = data[0] & (FLV_OPEN_NAL_LENGTH | FLV_OPEN_PRESENTATION_TIME);
  testhost::TestHost host =
      testhost::TestHost::from_memory(std::vector<uint8_t>(data + 1, data + size));
  host.set_buffer_grant(data[0] >> 4);  // 0: whole samples; else parts
  FLVParserHandle h = nullptr;
  const int32_t r =
      create(flags, host.stream_ops(), host.mem_ops(), host.buffer_ops(), host.context(), &h);
  if (r == FLV_OK) {
    ask_everything(h);
    // Results are ignored, since these ids may lie beyond the stream's tracks.
    for (uint32_t t = 0; t < 32; ++t) enable(h, t, 1);
    for (int n = 0; n < 2000; ++n) {
      uint32_t track = 0, bytes = 0, sample_flags = 0;
      uint8_t* buffer = nullptr;
      void* context = nullptr;
      uint64_t time_us = 0, pts_us = 0;
      const int32_t s =
          next(h, &track, &buffer, &context, &bytes, &time_us, &pts_us, &sample_flags);
      // Other errors do not stop the loop, so reading on after a failure is tested too; the 2000
      // calls bound it.
      if (s == FLV_END_OF_STREAM || s == FLV_ERR_NO_MEMORY) break;
      if (s == FLV_OK && (flags & FLV_OPEN_PRESENTATION_TIME) == 0) {
        // pts_us starts at 0 for every call, so this fails only if the parser wrote something
        // else.
        check(pts_us == 0, "the spare output without the flag");
      }
      // The eleventh call, reached only when reading has not ended earlier.
      if (n == 10) ask_everything(h);  // the walk in the middle of reading
    }
    ask_everything(h);
  }
  // Tests the handle, not the result, so a handle left by a failed create would be deleted as
  // well.
  if (h != nullptr) destroy(h);
  check(host.live_blocks() == 0, "host memory left after delete");
  return 0;
}
