// Pulls every sample of a stream the way a host does: over the test host,
// from memory, as a file or as a live stream whose bytes arrive in pieces,
// with small output buffers, joining the partial parts of each sample and
// checking that every part repeats the sample's track, time and flags.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flv_parser.h"
#include "parser_record.h"
#include "support/flv_writer.h"
#include "support/parser_fixture.h"
#include "test_host.h"

namespace flvtest {

// A sample once all its parts have arrived.
struct Sample {
  uint32_t track = 0;
  uint64_t time_us = 0;
  uint32_t flags = 0;  // FLV_SAMPLE_PARTIAL cleared
  Bytes data;
  uint32_t parts = 0;
};
bool same_sample(const Sample& a, const Sample& b);  // track, time, flags and bytes
std::string describe(const Sample& s);

// Accumulates the parts of samples as the calls deliver them.
class SampleJoiner {
 public:
  // One OK result of a next-sample call.
  void add_part(uint32_t track, const uint8_t* buffer, uint32_t size, uint64_t time_us,
                uint32_t flags);
  // A failure result arrived: a sample whose parts were still coming is
  // dropped, as a host would drop it.
  void abandon() { open_ = false; }
  bool in_sample() const { return open_; }
  std::vector<Sample>& samples() { return samples_; }
  const std::string& error() const { return error_; }

 private:
  std::vector<Sample> samples_;
  Sample current_;
  bool open_ = false;
  std::string error_;
};

struct PullOptions {
  uint32_t open_flags = 0;
  uint32_t buffer_grant = 0;  // bytes per request_buffer; 0: what is asked
  bool enable_audio = true;
  bool enable_video = true;
  // Tracks numbered from this on are left disabled (2: the default tracks).
  uint32_t track_limit = UINT32_MAX;
  // Live: the host reports size 0. The open gets what its probe needs (the
  // grant doubles until the create stops asking for more); after that `piece`
  // bytes arrive on each FLV_NEED_MORE_DATA (random sizes 1..piece when
  // random_seed is not 0).
  bool live = false;
  bool live_size_at_end = false;  // the live host reports its size once all bytes arrived
  uint32_t piece = 0;
  uint32_t random_seed = 0;
  uint64_t max_calls = 20'000'000;
  uint32_t max_errors = 10'000;  // failure results tolerated (damaged streams)
};

struct PullResult {
  int32_t create_result = FLV_ERR_UNDEFINED;
  std::vector<Sample> samples;
  std::vector<int32_t> failures;  // every result other than OK and NEED_MORE_DATA, END last
  int32_t end_result = FLV_ERR_UNDEFINED;  // FLV_END_OF_STREAM, or what ended a live read
  std::string error;                       // part disagreements, a read that did not end
  uint64_t first_tag_pos = 0;              // as the open left it
  uint64_t probe_pos = 0;
  uint64_t start_pos = 0;  // where the reading began: the logical position after the open
  FLVParser opened{};      // the record as the open left it, tracks enabled
  uint64_t calls = 0;
  uint64_t leaked_blocks = 0;  // host blocks still allocated after delete
  uint64_t bad_frees = 0;
};

// Creates a parser over host (FLVCreateParser2), enables the tracks asked
// for, reads until FLV_END_OF_STREAM (a live read: until every byte has
// arrived and the parser asks for more), and deletes it. A live open that
// still asks for more data with every byte granted (its probe looks for a
// track the stream does not have) is read all the same. The host's faults and
// grants stay as the caller set them.
PullResult pull_samples(testhost::TestHost& host, const PullOptions& options);
PullResult pull_samples(const Bytes& stream, const PullOptions& options);

// ---- The stream's own tags, for the tests' expectations ----

struct TagInfo {
  uint64_t unit_pos = 0;  // position of the PreviousTagSize field in front of it
  uint32_t type = 0;
  uint32_t data_size = 0;
  uint32_t timestamp = 0;
  uint64_t body_pos() const { return unit_pos + 15; }
  uint64_t end() const { return unit_pos + 15 + data_size; }  // one past the body
};
// Walks an undamaged stream from its DataOffset.
std::vector<TagInfo> walk_tags(const Bytes& stream);

// ---- A record built by hand, for unit-level tests ----

// A record set up as by init_record (parser_fixture.h) with the stream
// positioned at `start`, as the open would leave it; the test then sets the
// track fields it cares about. Releases everything through the host when
// destroyed.
class HandRecord {
 public:
  HandRecord(testhost::TestHost& host, uint64_t start, uint32_t open_flags = 0);

  FLVParser* get() { return p_; }
  FLVParser* operator->() { return p_; }

  // Takes the stream and track state of a record that an open left (see
  // PullResult::opened): tracks, times, modes, parameter sets. Owned blocks
  // are not taken; a copied decoder configuration keeps only its size.
  void adopt(const FLVParser& opened);

  // One next-sample call through the exported entry point.
  struct Call {
    int32_t result = 0;
    uint32_t track = 0;
    uint8_t* buffer = nullptr;
    uint32_t size = 0;
    uint64_t time_us = 0;
    uint32_t flags = 0;
    Bytes data;  // the bytes placed in the buffer
  };
  Call next();
  // Calls until END_OF_STREAM (or a failure), joining the parts.
  std::vector<Sample> read_all(int32_t* end_result = nullptr, uint32_t max_calls = 1'000'000);
  // Calls until END_OF_STREAM, going on after failures (damaged streams);
  // every failure result is kept, END last. False when it did not end.
  bool read_through(std::vector<Sample>* samples, std::vector<int32_t>* failures,
                    uint32_t max_failures = 100'000, std::string* part_error = nullptr);

 private:
  ParserFixture fixture_;
  FLVParser* p_;
};

}  // namespace flvtest
