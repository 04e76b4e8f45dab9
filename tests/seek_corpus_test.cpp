// Seeking in the real-file corpus: the fixtures indexed by ffmpeg, yamdi and
// flvmeta, sought through the query table in every mode, checked against the
// tags flvmeta lists and the packets ffprobe lists (time and MD5); the same
// files with their index positions shifted; seeks in files without an
// index; keyframe stepping; the seek to the end; live refusals.
//
// Where the seek lands follows from the index and the tag list: an entry
// leads to the first video tag at or after its position, and the modes step
// through the entries by that tag's time. The samples read afterwards must
// be ffprobe's packets from there on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "flv_parser.h"
#include "md5.h"
#include "support/corpus.h"
#include "test_host.h"

namespace {

using corpus::Bytes;
using corpus::ExpectedSample;
using corpus::Fixture;
using corpus::References;
using corpus::RefTag;

constexpr uint64_t kAllOnes = ~0ull;

// The entry points, each taken from the query table as a host takes them.
template <typename Fn>
Fn entry(FLVInterfaceId id) {
  FLVEntryPoint fn = nullptr;
  EXPECT_EQ(VekParserQueryInterface(id, &fn), FLV_OK) << id;
  return reinterpret_cast<Fn>(fn);
}

struct Entries {
  FLVCreateParser2Fn create = entry<FLVCreateParser2Fn>(FLV_IF_CREATE_PARSER2);
  FLVDeleteParserFn destroy = entry<FLVDeleteParserFn>(FLV_IF_DELETE_PARSER);
  FLVGetDurationFn duration = entry<FLVGetDurationFn>(FLV_IF_GET_DURATION);
  FLVEnableTrackFn enable = entry<FLVEnableTrackFn>(FLV_IF_ENABLE_TRACK);
  FLVGetNumTracksFn tracks = entry<FLVGetNumTracksFn>(FLV_IF_GET_NUM_TRACKS);
  FLVGetFileNextSampleFn next = entry<FLVGetFileNextSampleFn>(FLV_IF_GET_FILE_NEXT_SAMPLE);
  FLVGetFileNextSyncSampleFn sync =
      entry<FLVGetFileNextSyncSampleFn>(FLV_IF_GET_FILE_NEXT_SYNC_SAMPLE);
  FLVSeekFn seek = entry<FLVSeekFn>(FLV_IF_SEEK);
};

const Entries& api() {
  static const Entries e;
  return e;
}

// One sample with all its parts joined.
struct Got {
  int32_t result = FLV_ERR_UNDEFINED;
  uint32_t track = 0;
  uint64_t time_us = 0;
  uint32_t flags = 0;  // of the first part
  Bytes data;
};

// A parser over file bytes, both tracks enabled, created through the table.
class Parser {
 public:
  Parser(const Bytes& file, uint32_t flags, uint32_t grant = 0)
      : host_(testhost::TestHost::from_memory(file)) {
    host_.set_buffer_grant(grant);
    result_ = api().create(flags, host_.stream_ops(), host_.mem_ops(), host_.buffer_ops(),
                           host_.context(), &h_);
    if (result_ == FLV_OK) {
      uint32_t n = 0;
      EXPECT_EQ(api().tracks(h_, &n), FLV_OK);
      for (uint32_t t = 0; t < n; ++t) EXPECT_EQ(api().enable(h_, t, 1), FLV_OK);
    }
  }
  ~Parser() {
    if (h_ != nullptr) {
      EXPECT_EQ(api().destroy(h_), FLV_OK);
    }
    EXPECT_EQ(host_.live_blocks(), 0u) << "host memory leaked";
  }
  FLVParserHandle get() const { return h_; }
  int32_t create_result() const { return result_; }
  testhost::TestHost& host() { return host_; }

  uint32_t duration_ms() const {
    uint64_t us = 0;
    EXPECT_EQ(api().duration(h_, &us), FLV_OK);
    return static_cast<uint32_t>(us / 1000);
  }

  int32_t seek(uint64_t* time_us, uint32_t mode) { return api().seek(h_, 0, time_us, mode); }

  // The next whole sample through FLVGetFileNextSample.
  Got next() {
    return whole([&](Part& p) { return call_next(p); });
  }

  // The next keyframe step, finished over as many calls as it takes.
  Got step(uint32_t direction) {
    return whole([&](Part& p) {
      uint64_t reserved = 5;
      const int32_t r = api().sync(h_, direction, &p.track, &p.buffer, &p.ctx, &p.size, &p.time_us,
                                   &reserved, &p.flags);
      EXPECT_EQ(reserved, 0u);
      return r;
    });
  }

 private:
  struct Part {
    uint32_t track = 0;
    uint8_t* buffer = nullptr;
    void* ctx = nullptr;
    uint32_t size = 0;
    uint64_t time_us = 0;
    uint32_t flags = 0;
  };
  int32_t call_next(Part& p) {
    uint64_t reserved = 5;
    return api().next(h_, &p.track, &p.buffer, &p.ctx, &p.size, &p.time_us, &reserved, &p.flags);
  }
  template <typename Call>
  Got whole(Call call) {
    Got g;
    for (int parts = 0; parts < 10000; ++parts) {
      Part p;
      g.result = call(p);
      if (g.result != FLV_OK) return g;
      if (parts == 0) {
        g.track = p.track;
        g.time_us = p.time_us;
        g.flags = p.flags & ~FLV_SAMPLE_PARTIAL;
      } else {
        EXPECT_EQ(p.time_us, g.time_us);
        EXPECT_EQ(p.flags & ~FLV_SAMPLE_PARTIAL, g.flags);
      }
      if (p.buffer != nullptr) g.data.insert(g.data.end(), p.buffer, p.buffer + p.size);
      if ((p.flags & FLV_SAMPLE_PARTIAL) == 0) return g;
    }
    ADD_FAILURE() << "a sample that never ends";
    return g;
  }

  testhost::TestHost host_;
  FLVParserHandle h_ = nullptr;
  int32_t result_ = FLV_ERR_UNDEFINED;
};

std::string md5(const Bytes& b) { return testhost::md5_hex(b.data(), b.size()); }

// Adds delta to every number of the metadata's "filepositions" array, in
// place (an AMF0 number keeps its size).
bool shift_filepositions(Bytes& file, double delta) {
  static const char kName[] = "filepositions";
  const size_t name_len = sizeof(kName) - 1;
  auto it = std::search(file.begin(), file.end(), kName, kName + name_len);
  if (it == file.end()) return false;
  size_t i = static_cast<size_t>(it - file.begin()) + name_len;
  if (i + 5 > file.size() || file[i] != 10) return false;  // strict array
  const uint32_t n = (uint32_t{file[i + 1]} << 24) | (uint32_t{file[i + 2]} << 16) |
                     (uint32_t{file[i + 3]} << 8) | file[i + 4];
  i += 5;
  for (uint32_t k = 0; k < n; ++k, i += 9) {
    if (i + 9 > file.size() || file[i] != 0) return false;
    uint64_t bits = 0;
    for (int b = 0; b < 8; ++b) bits = (bits << 8) | file[i + 1 + b];
    double v;
    std::memcpy(&v, &bits, 8);
    v += delta;
    std::memcpy(&bits, &v, 8);
    for (int b = 7; b >= 0; --b, bits >>= 8) file[i + 1 + b] = static_cast<uint8_t>(bits);
  }
  return true;
}

// What a fixture's listings say about seeking in it.
class Model {
 public:
  Model(const Fixture& f, const References& refs) : refs_(refs) {
    start_ = corpus::start_time_ms(refs);
    corpus::ReadOptions options;
    samples_ = corpus::expected_samples(f, refs, options);
    const std::vector<double> pos = refs.meta.numbers("keyframes.filepositions");
    const std::vector<double> times = refs.meta.numbers("keyframes.times");
    // An entry that leads to an AVC end of sequence (yamdi and flvmeta index
    // the stream's last tag) names no keyframe: ffprobe lists no packet there.
    for (size_t i = 0; i < std::min(pos.size(), times.size()); ++i) {
      const FLVIndexEntry e{static_cast<uint64_t>(pos[i]) - 4,
                            static_cast<uint32_t>(times[i] * 1000)};
      const RefTag* tag = tag_at(e.file_pos, 9);
      if (tag == nullptr || !tag->is_avc_end_of_sequence()) index_.push_back(e);
    }
    video_track_ = corpus::video_track(f);
  }

  bool has_index() const { return !index_.empty(); }
  uint32_t start() const { return start_; }
  const std::vector<ExpectedSample>& samples() const { return samples_; }

  // The first tag at or after a unit position, of the type asked (0: any).
  const RefTag* tag_at(uint64_t unit_pos, int type) const {
    for (const RefTag& t : refs_.tags) {
      if (t.unit_pos() >= unit_pos && (type == 0 || t.type == type)) return &t;
    }
    return nullptr;
  }
  // The first expected sample of a track (or any, -1) at or after a tag offset.
  const ExpectedSample* sample_at(uint64_t tag_offset, int track) const {
    for (const ExpectedSample& s : samples_) {
      if (s.tag_offset >= tag_offset && (track < 0 || s.track == uint32_t(track))) return &s;
    }
    return nullptr;
  }
  uint32_t video_track() const { return video_track_; }

  enum Kind { kFound, kEnd, kStart, kBeyond };
  struct Landing {
    Kind kind;
    const RefTag* tag;  // kFound
  };

  // Where a seek to absolute time t in a mode lands with the index.
  Landing land(uint32_t t, uint32_t mode, uint32_t duration_ms) const {
    if (t > start_ + duration_ms) return {kBeyond, nullptr};
    const uint32_t n = static_cast<uint32_t>(index_.size());
    uint32_t k = n - 1;
    for (uint32_t i = 1; i < n; ++i) {
      if (index_[i].time_ms > t) {
        k = i - 1;
        break;
      }
      if (index_[i].time_ms == t) {
        k = i;
        break;
      }
    }
    const auto dist = [](uint32_t a, uint32_t b) { return a > b ? a - b : b - a; };
    if (mode == FLV_SEEK_FORWARD) ++k;
    if (mode == FLV_SEEK_NEAREST && k + 1 < n &&
        dist(t, index_[k].time_ms) > dist(index_[k + 1].time_ms, t)) {
      ++k;
    }
    if (k >= n) return {kEnd, nullptr};
    for (;;) {
      const RefTag* tag = tag_at(index_[k].file_pos, 9);
      if (tag == nullptr) return {kEnd, nullptr};
      if (mode == FLV_SEEK_BACKWARD) {
        if (tag->timestamp <= t) return {kFound, tag};
        if (k == 0) return {kStart, nullptr};
        --k;
      } else if (mode == FLV_SEEK_FORWARD) {
        if (tag->timestamp >= t) return {kFound, tag};
        if (++k >= n) return {kEnd, nullptr};
      } else {
        return {kFound, tag};
      }
    }
  }

  // The distinct times of the video tags the index entries lead to.
  std::vector<uint32_t> keyframe_times() const {
    std::vector<uint32_t> out;
    for (const auto& e : index_) {
      const RefTag* tag = tag_at(e.file_pos, 9);
      if (tag != nullptr) out.push_back(tag->timestamp - start_);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }
  const RefTag* keyframe_tag(uint32_t rel_ms) const {
    for (const auto& e : index_) {
      const RefTag* tag = tag_at(e.file_pos, 9);
      if (tag != nullptr && tag->timestamp - start_ == rel_ms) return tag;
    }
    return nullptr;
  }

 private:
  const References& refs_;
  uint32_t start_ = 0;
  std::vector<ExpectedSample> samples_;
  std::vector<FLVIndexEntry> index_;
  uint32_t video_track_ = 0;
};

// The sample read must be the one expected (time, track, payload MD5).
void expect_sample(const Got& got, const ExpectedSample& want) {
  ASSERT_EQ(got.result, FLV_OK);
  EXPECT_EQ(got.track, want.track);
  EXPECT_EQ(got.time_us, want.time_us);
  EXPECT_EQ(got.flags, want.flags);
  EXPECT_EQ(got.data.size(), want.size);
  EXPECT_EQ(md5(got.data), want.md5) << "tag at " << want.tag_offset;
}

// Reads until the first video sample (audio may come first when the
// keyframe is a sequence header).
Got next_video(Parser& parser, uint32_t video_track) {
  for (int i = 0; i < 100; ++i) {
    Got g = parser.next();
    if (g.result != FLV_OK || g.track == video_track) return g;
  }
  ADD_FAILURE() << "no video sample";
  return {};
}

// ---- Indexed fixtures ----

std::vector<Fixture> indexed_fixtures() {
  std::vector<Fixture> out;
  for (const Fixture& f : corpus::load_manifest()) {
    if (f.indexer != "none" && f.has_video()) out.push_back(f);
  }
  return out;
}

std::string fixture_name(const testing::TestParamInfo<Fixture>& info) { return info.param.name; }

class IndexedSeek : public testing::TestWithParam<Fixture> {
 protected:
  void SetUp() override {
    refs_ = corpus::load_references(GetParam());
    file_ = corpus::read_file(GetParam().path);
    ASSERT_FALSE(file_.empty());
  }
  // Every mode at many targets through one parser over `file`.
  void seek_everywhere(const Bytes& file) {
    const Model model(GetParam(), refs_);
    ASSERT_TRUE(model.has_index());
    Parser parser(file, FLV_OPEN_NAL_LENGTH);
    ASSERT_EQ(parser.create_result(), FLV_OK);
    const uint32_t duration = parser.duration_ms();
    std::vector<uint64_t> targets_us;
    for (uint32_t ms = 1; ms < duration + 300; ms += 97) targets_us.push_back(ms * 1000ull + 500);
    for (uint32_t t : model.keyframe_times()) {
      for (int64_t d : {-1, 0, 1}) {
        if (int64_t(t) + d > 0) targets_us.push_back(uint64_t(int64_t(t) + d) * 1000);
      }
    }
    for (uint64_t target_us : targets_us) {
      for (uint32_t mode = 0; mode < 4; ++mode) {
        SCOPED_TRACE(testing::Message() << "target " << target_us << " us, mode " << mode);
        const uint32_t t = model.start() + static_cast<uint32_t>(target_us / 1000);
        const Model::Landing want = model.land(t, mode, duration);
        uint64_t time_us = target_us;
        const int32_t r = parser.seek(&time_us, mode);
        switch (want.kind) {
          case Model::kFound: {
            ASSERT_EQ(r, FLV_OK);
            EXPECT_EQ(time_us, uint64_t(want.tag->timestamp - model.start()) * 1000);
            const ExpectedSample* s = model.sample_at(want.tag->offset, int(model.video_track()));
            const Got got = next_video(parser, model.video_track());
            if (s == nullptr) {
              // The stream's last tag: an AVC end of sequence, which ends the stream.
              EXPECT_EQ(got.result, FLV_END_OF_STREAM);
            } else {
              expect_sample(got, *s);
            }
            break;
          }
          case Model::kEnd:
            ASSERT_EQ(r, FLV_END_OF_STREAM);
            EXPECT_EQ(time_us, target_us);
            EXPECT_EQ(parser.next().result, FLV_END_OF_STREAM);
            break;
          case Model::kBeyond:
            ASSERT_EQ(r, FLV_END_OF_STREAM);
            EXPECT_EQ(time_us, target_us);
            break;
          case Model::kStart:
            ASSERT_EQ(r, FLV_START_OF_STREAM);
            expect_sample(parser.next(), model.samples().front());
            break;
        }
      }
    }
  }
  References refs_;
  Bytes file_;
};

TEST_P(IndexedSeek, EveryModeLandsOnTheKeyframeItSelects) { seek_everywhere(file_); }

// As when a tool rewrites the metadata tag after computing the index: the
// first keyframe repairs the positions and seeks land exactly as before.
TEST_P(IndexedSeek, ShiftedIndexIsRepaired) {
  for (double shift : {57.0, -23.0, 400.0}) {
    SCOPED_TRACE(shift);
    Bytes shifted = file_;
    ASSERT_TRUE(shift_filepositions(shifted, shift));
    seek_everywhere(shifted);
  }
}

TEST_P(IndexedSeek, SyncSteppingVisitsEveryKeyframe) {
  const Model model(GetParam(), refs_);
  const std::vector<uint32_t> keys = model.keyframe_times();
  ASSERT_GE(keys.size(), 2u);
  Parser parser(file_, FLV_OPEN_NAL_LENGTH, 700);  // keyframes arrive in parts
  ASSERT_EQ(parser.create_result(), FLV_OK);

  const auto expect_keyframe = [&](const Got& got, uint32_t rel_ms) {
    ASSERT_EQ(got.result, FLV_OK);
    EXPECT_EQ(got.track, model.video_track());
    EXPECT_EQ(got.time_us, uint64_t{rel_ms} * 1000);
    EXPECT_EQ(got.flags, FLV_SAMPLE_SYNC);
    const RefTag* tag = model.keyframe_tag(rel_ms);
    ASSERT_NE(tag, nullptr);
    const ExpectedSample* s = model.sample_at(tag->offset, int(model.video_track()));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(md5(got.data), s->md5);
  };

  // Forward from the open's position at 0. A keyframe that is the stream's
  // last tag (an AVC end of sequence, indexed by some tools) is reached, but
  // reading it meets the end of the stream.
  for (size_t k = 1; k < keys.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "forward to " << keys[k]);
    if (model.keyframe_tag(keys[k]) == &refs_.tags.back()) {
      EXPECT_EQ(parser.step(1).result, FLV_END_OF_STREAM);
      break;
    }
    expect_keyframe(parser.step(1), keys[k]);
  }
  EXPECT_EQ(parser.step(1).result, FLV_END_OF_STREAM);
  // Backward from the end (the clocks stand at the duration) to the start.
  const uint32_t duration = parser.duration_ms();
  for (size_t k = keys.size() - 1; k >= 1; --k) {
    if (keys[k] >= duration || model.keyframe_tag(keys[k]) == &refs_.tags.back()) continue;
    SCOPED_TRACE(testing::Message() << "backward to " << keys[k]);
    expect_keyframe(parser.step(0), keys[k]);
  }
  EXPECT_EQ(parser.step(0).result, FLV_START_OF_STREAM);

  // Audio stays enabled: reading on from the start delivers both tracks.
  uint64_t zero = 0;
  ASSERT_EQ(parser.seek(&zero, FLV_SEEK_AT_OR_BEFORE), FLV_OK);
  bool audio = false;
  for (int i = 0; i < 20 && !audio; ++i) audio = parser.next().track != model.video_track();
  EXPECT_TRUE(audio);
}

// The end is the duration the query answers, whatever window the tail scan
// would read (its margin stops it short of the last tags).
TEST_P(IndexedSeek, SeekToTheEndReportsTheDuration) {
  Parser parser(file_, FLV_OPEN_NAL_LENGTH);
  ASSERT_EQ(parser.create_result(), FLV_OK);
  ASSERT_GT(parser.duration_ms(), 0u);
  uint64_t t = kAllOnes;
  EXPECT_EQ(parser.seek(&t, FLV_SEEK_AT_OR_BEFORE), FLV_END_OF_STREAM);
  EXPECT_EQ(t, uint64_t{parser.duration_ms()} * 1000);
  EXPECT_EQ(parser.next().result, FLV_END_OF_STREAM);
}

TEST_P(IndexedSeek, SeekDropsAPendingSample) {
  const Model model(GetParam(), refs_);
  Parser parser(file_, FLV_OPEN_NAL_LENGTH, 100);
  ASSERT_EQ(parser.create_result(), FLV_OK);
  // The first keyframe does not fit 100 bytes: read its first part only.
  uint32_t track = 0, size = 0, flags = 0;
  uint8_t* buffer = nullptr;
  void* ctx = nullptr;
  uint64_t time = 0, reserved = 0;
  for (int i = 0; i < 50 && (flags & FLV_SAMPLE_PARTIAL) == 0; ++i) {
    ASSERT_EQ(api().next(parser.get(), &track, &buffer, &ctx, &size, &time, &reserved, &flags),
              FLV_OK);
  }
  ASSERT_NE(flags & FLV_SAMPLE_PARTIAL, 0u);
  const std::vector<uint32_t> keys = model.keyframe_times();
  uint64_t t = uint64_t{keys[1]} * 1000;
  ASSERT_EQ(parser.seek(&t, FLV_SEEK_AT_OR_BEFORE), FLV_OK);
  const RefTag* tag = model.keyframe_tag(keys[1]);
  ASSERT_NE(tag, nullptr);
  expect_sample(next_video(parser, model.video_track()),
                *model.sample_at(tag->offset, int(model.video_track())));
}

// In start-code mode a host that seeks before reading anything still gets
// the stream's SPS and PPS (ffprobe's extradata) once, in front of the first
// keyframe delivered, and that keyframe's units behind start codes.
TEST_P(IndexedSeek, StartCodeSeekBeforeReadingCarriesTheParameterSets) {
  if (!GetParam().is_h264()) GTEST_SKIP() << "not H.264";
  const Model model(GetParam(), refs_);
  const corpus::RefStream* stream = refs_.stream("video");
  ASSERT_NE(stream, nullptr);
  corpus::AvcConfig config;
  ASSERT_TRUE(corpus::parse_avc_config(stream->extradata, &config));
  Bytes sets;
  for (const std::vector<Bytes>* list : {&config.sps, &config.pps}) {
    for (const Bytes& set : *list) {
      sets.insert(sets.end(), {0, 0, 0, 1});
      sets.insert(sets.end(), set.begin(), set.end());
    }
  }
  const std::vector<uint32_t> keys = model.keyframe_times();
  ASSERT_GE(keys.size(), 2u);
  const RefTag* key_tag = model.keyframe_tag(keys[1]);
  ASSERT_NE(key_tag, nullptr);
  const ExpectedSample* key = model.sample_at(key_tag->offset, int(model.video_track()));
  ASSERT_NE(key, nullptr);
  // The keyframe's NAL units as the file holds them, behind the tag header
  // (11 bytes) and the five leading body bytes.
  const auto body = file_.begin() + static_cast<std::ptrdiff_t>(key->tag_offset + 11 + 5);
  Bytes want = sets;
  ASSERT_TRUE(corpus::length_prefixed_to_annexb(Bytes(body, body + key->size),
                                                config.nal_length_size, &want));

  for (bool step : {false, true}) {
    SCOPED_TRACE(step ? "FLVGetFileNextSyncSample forward" : "FLVSeek");
    Parser parser(file_, 0);
    ASSERT_EQ(parser.create_result(), FLV_OK);
    Got got;
    if (step) {
      got = parser.step(1);
    } else {
      uint64_t t = uint64_t{keys[1]} * 1000;
      ASSERT_EQ(parser.seek(&t, FLV_SEEK_AT_OR_BEFORE), FLV_OK);
      got = next_video(parser, model.video_track());
    }
    ASSERT_EQ(got.result, FLV_OK);
    EXPECT_EQ(got.track, model.video_track());
    EXPECT_EQ(got.time_us, key->time_us);
    EXPECT_EQ(got.flags, FLV_SAMPLE_SYNC);
    EXPECT_EQ(corpus::hex(got.data), corpus::hex(want));
  }
}

TEST_P(IndexedSeek, LiveStreamRefusesToSeek) {
  Parser parser(file_, FLV_OPEN_LIVE_BITS);
  ASSERT_EQ(parser.create_result(), FLV_OK);
  uint64_t t = 1000000;
  EXPECT_EQ(parser.seek(&t, FLV_SEEK_AT_OR_BEFORE), FLV_ERR_CANNOT_SEEK);
  EXPECT_EQ(t, 1000000u);
  t = kAllOnes;
  EXPECT_EQ(parser.seek(&t, FLV_SEEK_AT_OR_BEFORE), FLV_ERR_CANNOT_SEEK);
  EXPECT_EQ(parser.step(1).result, FLV_ERR_CANNOT_SEEK);
  t = 0;
  EXPECT_EQ(parser.seek(&t, FLV_SEEK_AT_OR_BEFORE), FLV_OK);
}

INSTANTIATE_TEST_SUITE_P(Corpus, IndexedSeek, testing::ValuesIn(indexed_fixtures()), fixture_name);

// ---- Fixtures without an index: the sync point the mode asks for ----

std::vector<Fixture> unindexed_fixtures() {
  std::vector<Fixture> out;
  for (const Fixture& f : corpus::load_manifest()) {
    if (f.indexer == "none") out.push_back(f);
  }
  return out;
}

class ProportionalSeek : public testing::TestWithParam<Fixture> {};

// A sync point: a keyframe picture (not a sequence header or end) in a
// stream with video, any audio tag in one without.
bool sync_point(const RefTag& t, bool video) {
  if (!video) return t.type == 8;
  return t.type == 9 && t.keyframe && t.packet_type != "AVC sequence header" &&
         t.packet_type != "AVC sequence end";
}

// Without an index a seek lands where ffmpeg's does, on the sync point the
// mode asks for: the last at or before the target (or the first, when none
// is), the nearer of the two around it, the last before it (the start of the
// stream when none is), the first after it (the end when none is). It used
// to land on whatever tag followed the position proportional to the time.
TEST_P(ProportionalSeek, LandsOnTheSyncPointTheModeAsksFor) {
  const References refs = corpus::load_references(GetParam());
  const Model model(GetParam(), refs);
  if (model.has_index()) GTEST_SKIP() << "the metadata carries an index";
  const Bytes file = corpus::read_file(GetParam().path);
  const bool video = GetParam().has_video();
  Parser parser(file, FLV_OPEN_NAL_LENGTH);
  ASSERT_EQ(parser.create_result(), FLV_OK);
  const uint32_t duration = parser.duration_ms();
  ASSERT_GT(duration, 0u);
  for (uint32_t step = 1; step <= 9; ++step) {
    for (uint32_t mode = 0; mode < 4; ++mode) {
      const uint32_t rel = duration * step / 10;
      SCOPED_TRACE(testing::Message() << "target " << rel << " ms, mode " << mode);
      const uint32_t t = model.start() + rel;
      const RefTag* before = nullptr;
      const RefTag* after = nullptr;
      for (const RefTag& tag : refs.tags) {
        if (!sync_point(tag, video)) continue;
        if (tag.timestamp <= t) before = &tag;
        if (tag.timestamp >= t && after == nullptr) after = &tag;
      }
      const RefTag* want = nullptr;
      int32_t want_result = FLV_OK;
      switch (mode) {
        case FLV_SEEK_AT_OR_BEFORE:
          want = before != nullptr ? before : after;
          break;
        case FLV_SEEK_NEAREST:
          want = before == nullptr ||
                         (after != nullptr && t - before->timestamp > after->timestamp - t)
                     ? after
                     : before;
          break;
        case FLV_SEEK_BACKWARD:
          want = before;
          if (want == nullptr) want_result = FLV_START_OF_STREAM;
          break;
        default:
          want = after;
          break;
      }
      if (want == nullptr && want_result == FLV_OK) want_result = FLV_END_OF_STREAM;

      uint64_t zero = 0;
      ASSERT_EQ(parser.seek(&zero, FLV_SEEK_AT_OR_BEFORE), FLV_OK);  // clocks at 0
      uint64_t time_us = uint64_t{rel} * 1000;
      const int32_t r = parser.seek(&time_us, mode);
      ASSERT_EQ(r, want_result);
      if (r == FLV_END_OF_STREAM) {
        EXPECT_EQ(parser.next().result, FLV_END_OF_STREAM);
        continue;
      }
      if (r == FLV_START_OF_STREAM) {
        expect_sample(parser.next(), model.samples().front());
        continue;
      }
      EXPECT_EQ(time_us, uint64_t(want->timestamp - model.start()) * 1000);
      // From there the samples are the reference's.
      const std::vector<ExpectedSample>& all = model.samples();
      auto it = std::find_if(all.begin(), all.end(),
                             [&](const ExpectedSample& s) { return s.tag_offset >= want->offset; });
      for (int n = 0; n < 20 && it != all.end(); ++n, ++it) {
        SCOPED_TRACE(n);
        expect_sample(parser.next(), *it);
      }
    }
  }
}

// Without an index a keyframe step finds the next or the previous keyframe
// among the tags, each the packet ffprobe lists: forward from the open's
// position (the first video frame's time) every keyframe ffprobe flags after
// it, then backward from the end every keyframe after 0 ms, in order. It used
// to refuse with FLV_ERR_CANNOT_SEEK on every file without an index.
TEST_P(ProportionalSeek, KeyframeStepsVisitEveryKeyframe) {
  if (!GetParam().has_video()) GTEST_SKIP() << "no video";
  const References refs = corpus::load_references(GetParam());
  const Model model(GetParam(), refs);
  if (model.has_index()) GTEST_SKIP() << "the metadata carries an index";
  const RefTag* first_video = nullptr;  // the first frame: the open stands there
  for (const RefTag& t : refs.tags) {
    if (t.type == 9 && !t.is_codec_header() && first_video == nullptr) first_video = &t;
  }
  ASSERT_NE(first_video, nullptr);
  const uint64_t open_us = uint64_t{first_video->timestamp - model.start()} * 1000;
  std::vector<ExpectedSample> keys;
  for (const ExpectedSample& s : model.samples()) {
    if (s.track == model.video_track() && (s.flags & FLV_SAMPLE_SYNC) != 0 && s.time_us >= 1000) {
      keys.push_back(s);
    }
  }
  const Bytes file = corpus::read_file(GetParam().path);
  Parser parser(file, FLV_OPEN_NAL_LENGTH, 700);  // keyframes arrive in parts
  ASSERT_EQ(parser.create_result(), FLV_OK);
  for (const ExpectedSample& key : keys) {
    if (key.time_us <= open_us) continue;
    SCOPED_TRACE(testing::Message() << "forward to " << key.time_us << " us");
    expect_sample(parser.step(1), key);
  }
  EXPECT_EQ(parser.step(1).result, FLV_END_OF_STREAM);
  for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
    SCOPED_TRACE(testing::Message() << "backward to " << key->time_us << " us");
    expect_sample(parser.step(0), *key);
  }
  EXPECT_EQ(parser.step(0).result, FLV_START_OF_STREAM);
}

INSTANTIATE_TEST_SUITE_P(Corpus, ProportionalSeek, testing::ValuesIn(unindexed_fixtures()),
                         fixture_name);

}  // namespace
