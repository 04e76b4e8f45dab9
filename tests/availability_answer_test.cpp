// The host's availability answer stands for the bytes it covers: the parser
// asks check_available again only for bytes beyond them, and forgets the
// answer when the stream is moved. Three hosts serve the same bytes and
// differ only in what check_available says:
//   whole:      everything after the position (the test host's own answer);
//   as asked:   no more than the count asked for;
//   restarting: what has arrived of a download that restarts at every seek,
//               4 KiB more each time the host is asked.
// Every host sees the same samples, the restarting one is never read past
// what has arrived, and only the host that says less is asked more often.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "md5.h"
#include "support/corpus.h"
#include "support/enhanced_corpus.h"
#include "test_host.h"

namespace {

enum class Answer { kWhole, kAsAsked, kRestarting };

constexpr int64_t kArrivalPerAsk = 4096;

// Forwards every call to a test host over memory and answers
// check_available as its mode says.
class AnsweringHost {
 public:
  AnsweringHost(const corpus::Bytes& bytes, Answer answer)
      : inner_(testhost::TestHost::from_memory(bytes)), answer_(answer), length_(bytes.size()) {
    ops_ = *inner_.stream_ops();
    ops_.open = open;
    ops_.close = close;
    ops_.tell = tell;
    ops_.size = size;
    ops_.read = read;
    ops_.seek = seek;
    ops_.check_available = check_available;
    buffers_ = *inner_.buffer_ops();
    buffers_.request_buffer = request_buffer;
  }

  const FLVStreamOps* stream_ops() const { return &ops_; }
  const FLVMemoryOps* mem_ops() const { return inner_.mem_ops(); }
  const FLVBufferOps* buffer_ops() const { return &buffers_; }
  void* context() { return this; }

  // Counts only while the host is reading samples (the open and a seek's
  // own reads take what a file has: they are not this test's concern).
  void set_reading(bool reading) { reading_ = reading; }
  uint64_t reads_past_arrival() const { return reads_past_arrival_; }
  uint64_t availability_asks() const { return asks_; }
  uint64_t size_asks() const { return inner_.counters().sizes - sizes_at_reset_; }
  void reset_counts() {
    asks_ = 0;
    sizes_at_reset_ = inner_.counters().sizes;
  }

 private:
  static AnsweringHost* self(void* context) { return static_cast<AnsweringHost*>(context); }

  static void* open(const char* name, const char* mode, void* context) {
    AnsweringHost* h = self(context);
    return h->inner_.stream_ops()->open(name, mode, h->inner_.context());
  }
  static void close(void* file, void* context) {
    AnsweringHost* h = self(context);
    h->inner_.stream_ops()->close(file, h->inner_.context());
  }
  static int64_t tell(void* file, void* context) {
    AnsweringHost* h = self(context);
    return h->inner_.stream_ops()->tell(file, h->inner_.context());
  }
  static int64_t size(void* file, void* context) {
    AnsweringHost* h = self(context);
    return h->inner_.stream_ops()->size(file, h->inner_.context());
  }

  static int32_t read(void* file, void* buffer, uint32_t count, void* context) {
    AnsweringHost* h = self(context);
    const uint64_t pos = h->inner_.position();
    if (h->reading_ && h->answer_ == Answer::kRestarting && pos + count > h->arrived_ &&
        pos < h->length_) {
      ++h->reads_past_arrival_;
    }
    return h->inner_.stream_ops()->read(file, buffer, count, h->inner_.context());
  }

  static int32_t seek(void* file, int64_t offset, int32_t whence, void* context) {
    AnsweringHost* h = self(context);
    const int32_t r = h->inner_.stream_ops()->seek(file, offset, whence, h->inner_.context());
    h->arrived_ = h->inner_.position();  // the download starts again from here
    return r;
  }

  static int64_t check_available(void* file, int64_t count, void* context) {
    AnsweringHost* h = self(context);
    if (h->reading_) ++h->asks_;
    const int64_t whole = h->inner_.stream_ops()->check_available(file, count, h->inner_.context());
    const int64_t pos = static_cast<int64_t>(h->inner_.position());
    switch (h->answer_) {
      case Answer::kWhole:
        return whole;
      case Answer::kAsAsked:
        return std::min(whole, std::max<int64_t>(count, 0));
      case Answer::kRestarting:
        h->arrived_ = std::min<uint64_t>(h->arrived_ + kArrivalPerAsk, h->length_);
        return std::max<int64_t>(static_cast<int64_t>(h->arrived_) - pos, 0);
    }
    return whole;
  }

  static uint8_t* request_buffer(uint32_t track, uint32_t* size, void** buffer_context,
                                 void* context) {
    AnsweringHost* h = self(context);
    return h->inner_.buffer_ops()->request_buffer(track, size, buffer_context, h->inner_.context());
  }

  testhost::TestHost inner_;
  Answer answer_;
  uint64_t length_;
  FLVStreamOps ops_{};
  FLVBufferOps buffers_{};
  uint64_t arrived_ = 0;
  bool reading_ = false;
  uint64_t reads_past_arrival_ = 0;
  uint64_t asks_ = 0;
  uint64_t sizes_at_reset_ = 0;
};

struct Reading {
  std::vector<std::string> samples;  // track, time, flags, size and MD5 of each
  int32_t end = FLV_ERR_UNDEFINED;
  // What the host saw while samples were read.
  uint64_t reads_past_arrival = 0;
  uint64_t availability_asks = 0;
  uint64_t size_asks = 0;
};

// Reads up to `count` samples (all when 0), calling again on
// FLV_NEED_MORE_DATA as a host does once more bytes have come.
void read_samples(FLVParserHandle h, AnsweringHost& host, uint32_t count, Reading* out) {
  const corpus::Api& api = corpus::api();
  host.set_reading(true);
  for (uint32_t n = 0, waits = 0; count == 0 || n < count;) {
    uint32_t track = 0, size = 0, flags = 0;
    uint8_t* buffer = nullptr;
    void* context = nullptr;
    uint64_t time_us = 0, presentation = 0;
    const int32_t r =
        api.next_sample(h, &track, &buffer, &context, &size, &time_us, &presentation, &flags);
    if (r == FLV_NEED_MORE_DATA && ++waits < 100000) continue;
    waits = 0;
    if (r != FLV_OK) {
      out->samples.push_back("result " + std::to_string(r));
      if (r == FLV_END_OF_STREAM || out->samples.size() > 100000) {
        out->end = r;
        break;
      }
      continue;
    }
    ++n;
    out->samples.push_back(std::to_string(track) + " " + std::to_string(time_us) + " " +
                           std::to_string(flags) + " " + std::to_string(size) + " " +
                           testhost::md5_hex(buffer, size));
  }
  host.set_reading(false);
}

// The same host script for every answer: a stretch from the start, a seek
// to the middle, a stretch from there, a seek back to the start and the
// rest to the end.
Reading run(const corpus::Bytes& bytes, Answer answer) {
  AnsweringHost host(bytes, answer);
  const corpus::Api& api = corpus::api();
  Reading reading;
  FLVParserHandle h = nullptr;
  if (api.create2(0, host.stream_ops(), host.mem_ops(), host.buffer_ops(), host.context(), &h) !=
      FLV_OK) {
    reading.samples.push_back("create failed");
    return reading;
  }
  uint32_t tracks = 0;
  api.num_tracks(h, &tracks);
  for (uint32_t t = 0; t < tracks; ++t) api.enable(h, t, 1);
  uint64_t duration_us = 0;
  api.duration(h, &duration_us);
  host.reset_counts();

  read_samples(h, host, 40, &reading);
  FLVEntryPoint e = nullptr;
  VekParserQueryInterface(FLV_IF_SEEK, &e);
  const auto seek = reinterpret_cast<FLVSeekFn>(e);
  uint64_t target = duration_us / 2;
  reading.samples.push_back("seek " + std::to_string(seek(h, 0, &target, FLV_SEEK_AT_OR_BEFORE)) +
                            " " + std::to_string(target));
  read_samples(h, host, 40, &reading);
  target = 0;
  reading.samples.push_back("seek " + std::to_string(seek(h, 0, &target, FLV_SEEK_AT_OR_BEFORE)) +
                            " " + std::to_string(target));
  read_samples(h, host, 0, &reading);
  api.destroy(h);
  reading.reads_past_arrival = host.reads_past_arrival();
  reading.availability_asks = host.availability_asks();
  reading.size_asks = host.size_asks();
  return reading;
}

struct Case {
  std::string name;
  std::string path;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<Case> cases() {
  std::vector<Case> out;
  for (const corpus::Fixture& f : corpus::load_manifest()) {
    // A small indexed file and one of large frames.
    if (f.name == "h264_index_yamdi" || f.name == "h264_1080") out.push_back({f.name, f.path});
  }
  for (const corpus::EnhancedFixture& f : corpus::load_enhanced_manifest()) {
    if (f.name == "mt_many_aac" || f.name == "mt_many_codecs") out.push_back({f.name, f.path});
  }
  return out;
}

class AvailabilityAnswer : public testing::TestWithParam<Case> {};

TEST_P(AvailabilityAnswer, EveryAnswerGivesTheSameSamples) {
  const corpus::Bytes bytes = corpus::read_file(GetParam().path);
  ASSERT_FALSE(bytes.empty());
  const Reading whole = run(bytes, Answer::kWhole);
  const Reading asked = run(bytes, Answer::kAsAsked);
  const Reading restarting = run(bytes, Answer::kRestarting);
  ASSERT_EQ(whole.end, FLV_END_OF_STREAM);
  ASSERT_GT(whole.samples.size(), 12u);
  EXPECT_EQ(asked.samples, whole.samples);
  EXPECT_EQ(restarting.samples, whole.samples);
  // Bytes the host has not said it has are never asked for.
  EXPECT_EQ(restarting.reads_past_arrival, 0u);
  // An answer that covers the rest of the stream is asked for once after
  // each seek, and the end test needs the size only at the end; an answer
  // of just what was asked is asked again for the next bytes.
  EXPECT_LE(whole.availability_asks, 8u);
  EXPECT_LE(whole.size_asks, 8u);
  EXPECT_GT(asked.availability_asks, whole.samples.size() / 2);
}

INSTANTIATE_TEST_SUITE_P(Streams, AvailabilityAnswer, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
