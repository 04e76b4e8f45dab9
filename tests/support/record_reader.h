// A hand-built record over a memory stream, positioned at the first tag unit,
// with the tracks found and enabled as a test says. Checks on destruction that
// every host block was returned.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "parser_record.h"
#include "support/flv_writer.h"
#include "support/hand_tracks.h"
#include "support/sample_reader.h"
#include "test_host.h"

namespace flvtest {

inline constexpr uint64_t kFirstUnit = 9;  // DataOffset of FlvWriter streams

// Deterministic payload bytes.
inline Bytes payload(size_t n, uint8_t seed = 1) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return b;
}

struct RecordReader {
  testhost::TestHost host;
  std::unique_ptr<HandRecord> rec;

  explicit RecordReader(Bytes stream, bool audio = true, bool video = true, uint32_t open_flags = 0,
                        bool live = false)
      : host(testhost::TestHost::from_memory(std::move(stream))) {
    if (live) host.set_live(true);
    rec = std::make_unique<HandRecord>(host, kFirstUnit, open_flags);
    FLVParser* p = rec->get();
    flvtest::set_default_tracks(p, audio, video);
    flv::audio_track(p).enabled = flv::audio_track(p).present;
    flv::video_track(p).enabled = flv::video_track(p).present;
  }
  ~RecordReader() {
    rec.reset();
    EXPECT_EQ(host.live_blocks(), 0u) << "host memory leaked";
    EXPECT_EQ(host.bad_frees(), 0u);
  }

  FLVParser* p() { return rec->get(); }
  HandRecord::Call next() { return rec->next(); }
  std::vector<Sample> read_all(int32_t* end = nullptr) { return rec->read_all(end); }
};

}  // namespace flvtest
