// Damaged and live variants of every real fixture, made here from the files
// (deterministically): garbage between tags, an overwritten tag header, a
// body cut short, truncation at many offsets, bytes flipped at random, and
// garbage alone. Each is compared with the undamaged read: the samples of the
// tags the damage did not touch arrive unchanged, with their own times, and
// the stream ends with FLV_END_OF_STREAM. Read live, in pieces, every fixture
// delivers exactly the samples of the file read.
//
// The reads start from a record set up as the open leaves it for the fixture
// (its tracks, start time and length-field mode), positioned at the first tag
// unit, so that the damage and the pieces meet the sample reader alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "md5.h"
#include "parser_record.h"
#include "support/corpus.h"
#include "support/flv_writer.h"
#include "support/hand_tracks.h"
#include "support/sample_reader.h"

using namespace flvtest;
using corpus::Fixture;

namespace {

std::vector<Fixture> all_fixtures() { return corpus::load_manifest(); }
std::vector<Fixture> av_fixtures() {
  std::vector<Fixture> out;
  for (const Fixture& f : corpus::load_manifest()) {
    if (f.has_audio() && f.has_video()) out.push_back(f);
  }
  return out;
}
std::vector<Fixture> h264_fixtures() {
  std::vector<Fixture> out;
  for (const Fixture& f : corpus::load_manifest()) {
    if (f.is_h264()) out.push_back(f);
  }
  return out;
}
std::string fixture_name(const testing::TestParamInfo<Fixture>& info) { return info.param.name; }

// The tags as flvmeta lists them.
std::vector<TagInfo> listed_tags(const corpus::References& refs) {
  std::vector<TagInfo> tags;
  for (const corpus::RefTag& t : refs.tags) {
    TagInfo tag;
    tag.unit_pos = t.unit_pos();
    tag.type = static_cast<uint32_t>(t.type);
    tag.data_size = t.data_size;
    tag.timestamp = t.timestamp;
    tags.push_back(tag);
  }
  return tags;
}

struct DamagedRead {
  std::vector<Sample> samples;
  std::vector<int32_t> failures;  // END last
  bool ended = false;
  std::string part_error;
  uint64_t leaked_blocks = 0;
};

// Bytes that arrive after each FLV_NEED_MORE_DATA of a live read.
struct Feed {
  const char* name;
  uint32_t piece, seed;  // seed not 0: random pieces of 1..piece bytes
};

class RecoveryCorpusTest : public testing::TestWithParam<Fixture> {
 protected:
  void SetUp() override {
    const Fixture& f = GetParam();
    file_ = corpus::read_file(f.path);
    ASSERT_GT(file_.size(), 13u);
    const corpus::References refs = corpus::load_references(f);
    // What the open leaves in the record: the tracks found and enabled, the
    // start time, and H.264 in length-prefix mode with the probe's copy of
    // the configuration record (so that payloads are the file's bytes).
    flvtest::set_default_tracks(&opened_, f.has_audio(), f.has_video());
    flv::audio_track(&opened_).enabled = flv::audio_track(&opened_).present;
    flv::video_track(&opened_).enabled = flv::video_track(&opened_).present;
    opened_.header_has_audio = opened_.header_has_video = 1;
    opened_.start_time_ms = corpus::start_time_ms(refs);
    opened_.open_flags = FLV_OPEN_NAL_LENGTH;
    flv::video_track(&opened_).dsi_size = f.is_h264() ? 1 : 0;  // the reader looks at the size only
    flv::video_track(&opened_).nal_length_size = 4;
    start_pos_ = (uint64_t{file_[5]} << 24) | (uint64_t{file_[6]} << 16) |
                 (uint64_t{file_[7]} << 8) | file_[8];

    DamagedRead base = read(file_);
    ASSERT_TRUE(base.ended);
    ASSERT_EQ(base.failures, std::vector<int32_t>{FLV_END_OF_STREAM});
    ASSERT_EQ(base.part_error, "");
    base_ = base.samples;
    ASSERT_FALSE(base_.empty());
    // The tags and the sample each delivers come from the reference listings
    // (flvmeta's tags, ffprobe's packets), not from the parser's own rules:
    // the undamaged read must be exactly those samples.
    tags_ = listed_tags(refs);
    ASSERT_FALSE(tags_.empty());
    ASSERT_EQ(tags_.back().end() + 4, file_.size()) << "the fixture is not a clean tag chain";
    const std::vector<corpus::ExpectedSample> want =
        corpus::expected_samples(f, refs, corpus::ReadOptions{FLV_OPEN_NAL_LENGTH});
    ASSERT_EQ(base_.size(), want.size());
    size_t t = 0;
    for (size_t i = 0; i < want.size(); ++i) {
      const corpus::ExpectedSample& w = want[i];
      const Sample& s = base_[i];
      ASSERT_TRUE(s.track == w.track && s.time_us == w.time_us && s.flags == w.flags &&
                  s.data.size() == w.size &&
                  testhost::md5_hex(s.data.data(), s.data.size()) == w.md5)
          << "sample " << i << " " << describe(s) << " is not the packet of the tag at "
          << w.tag_offset;
      // Which tag each delivered sample came from.
      while (t < tags_.size() && tags_[t].unit_pos + 4 != w.tag_offset) ++t;
      ASSERT_LT(t, tags_.size()) << "no listed tag at " << w.tag_offset;
      sample_tag_.push_back(t++);
    }
    // An empty sample in the last tag (an AVC end of sequence) reads as the
    // end of the stream; a live read, which meets no end, delivers it.
    empty_last_sample_ = refs.tags.back().is_avc_end_of_sequence();
  }

  // Reads (a damaged copy of) the file from the first tag unit, going on
  // through failures; live in pieces when a feed is given.
  // Host buffers of `grant` bytes (0: what is asked); start_codes: H.264 in
  // start-code form, with no configuration copied by the probe.
  DamagedRead read(const Bytes& bytes, const Feed* feed = nullptr, uint32_t grant = 0,
                   bool start_codes = false) {
    DamagedRead out;
    testhost::TestHost host = testhost::TestHost::from_memory(bytes);
    host.set_buffer_grant(grant);
    if (feed != nullptr) {
      host.set_live(true);
      host.set_available(start_pos_);
    }
    {
      FLVParser opened = opened_;
      if (start_codes) {
        opened.open_flags = 0;
        flv::video_track(&opened).dsi_size = 0;
      }
      HandRecord rec(host, start_pos_, opened.open_flags);
      rec.adopt(opened);
      if (feed == nullptr) {
        out.ended = rec.read_through(&out.samples, &out.failures, 100'000, &out.part_error);
      } else {
        std::mt19937 random(feed->seed);
        SampleJoiner joiner;
        for (uint64_t calls = 0; calls < 20'000'000; ++calls) {
          HandRecord::Call c = rec.next();
          if (c.result == FLV_OK) {
            joiner.add_part(c.track, c.data.data(), c.size, c.time_us, c.flags);
            continue;
          }
          if (c.result != FLV_NEED_MORE_DATA) {
            out.failures.push_back(c.result);
            joiner.abandon();
            if (out.failures.size() > 1000) break;
            continue;
          }
          if (host.available() >= bytes.size()) {  // all there and read: a live end
            out.ended = true;
            break;
          }
          const uint32_t piece =
              feed->seed != 0 ? 1 + static_cast<uint32_t>(random() % feed->piece) : feed->piece;
          host.grow_available(piece);
        }
        out.part_error = joiner.error();
        out.samples = std::move(joiner.samples());
      }
    }
    out.leaked_blocks = host.live_blocks();
    return out;
  }

  // Sample tags in the middle of the stream, away from where reading starts.
  size_t middle_sample(size_t nth_of_8 = 4) const {
    return std::min(sample_tag_.size() - 1, sample_tag_.size() * nth_of_8 / 8);
  }
  const TagInfo& tag_of_sample(size_t i) const { return tags_[sample_tag_[i]]; }

  // Samples whose tag overlaps [lo, hi) are touched.
  void touch(uint64_t lo, uint64_t hi, std::vector<bool>* touched) const {
    for (size_t i = 0; i < sample_tag_.size(); ++i) {
      const TagInfo& t = tag_of_sample(i);
      if (t.unit_pos < hi && t.end() > lo) (*touched)[i] = true;
    }
  }

  Bytes file_;
  FLVParser opened_{};
  uint64_t start_pos_ = 0;
  std::vector<Sample> base_;
  std::vector<TagInfo> tags_;
  std::vector<size_t> sample_tag_;  // index into tags_ of each base sample
  bool empty_last_sample_ = false;  // the file ends with an empty sample (see SetUp)
};

// Every untouched sample of the undamaged read is delivered, in order and
// unchanged; at most max_foreign samples delivered are not in it.
void expect_only_touched_lost(const DamagedRead& got, const std::vector<Sample>& base,
                              const std::vector<bool>& touched, size_t max_foreign) {
  EXPECT_TRUE(got.ended) << "no FLV_END_OF_STREAM";
  EXPECT_EQ(got.part_error, "");
  EXPECT_EQ(got.leaked_blocks, 0u);
  size_t i = 0, foreign = 0;
  for (size_t j = 0; j < base.size(); ++j) {
    size_t k = i;
    while (k < got.samples.size() && !same_sample(got.samples[k], base[j])) ++k;
    if (k == got.samples.size()) {
      if (touched[j]) continue;  // lost with the damage
      ADD_FAILURE() << "untouched sample " << j << " " << describe(base[j]) << " was lost";
      return;
    }
    foreign += k - i;
    i = k + 1;
  }
  foreign += got.samples.size() - i;
  EXPECT_LE(foreign, max_foreign) << "samples delivered that the file does not hold";
}

Bytes garbage(size_t n, uint32_t seed) {
  FlvWriter w;
  w.garbage(n, seed);
  return Bytes(w.bytes().begin() + 9, w.bytes().end());
}

TEST_P(RecoveryCorpusTest, GarbageBetweenTagsLosesNothing) {
  const TagInfo& at = tag_of_sample(middle_sample());
  for (size_t n : {size_t{100}, size_t{100000}}) {
    SCOPED_TRACE(std::to_string(n) + " bytes of garbage");
    Bytes damaged = file_;
    const Bytes junk = garbage(n, static_cast<uint32_t>(n));
    damaged.insert(damaged.begin() + static_cast<ptrdiff_t>(at.unit_pos), junk.begin(), junk.end());
    expect_only_touched_lost(read(damaged), base_, std::vector<bool>(base_.size(), false), 0);
  }
}

TEST_P(RecoveryCorpusTest, OverwrittenTagHeaderLosesThatTag) {
  for (size_t nth : {size_t{2}, size_t{4}, size_t{7}}) {
    const size_t s = middle_sample(nth);
    SCOPED_TRACE("sample " + std::to_string(s));
    const TagInfo& at = tag_of_sample(s);
    Bytes damaged = file_;
    std::fill(damaged.begin() + static_cast<ptrdiff_t>(at.unit_pos + 4),
              damaged.begin() + static_cast<ptrdiff_t>(at.unit_pos + 15), 0xEE);
    std::vector<bool> touched(base_.size(), false);
    touched[s] = true;
    expect_only_touched_lost(read(damaged), base_, touched, 0);
  }
}

// A body shorter than its unit says: that sample takes the first bytes of the
// next unit, so the tag after it is lost as well.
TEST_P(RecoveryCorpusTest, BodyCutShortLosesThatTagAndTheNext) {
  const size_t s = middle_sample();
  const TagInfo& at = tag_of_sample(s);
  ASSERT_GE(at.data_size, 2u) << "body too short to cut";
  const uint32_t cut = std::min<uint32_t>(10, at.data_size - 1);
  Bytes damaged = file_;
  damaged.erase(damaged.begin() + static_cast<ptrdiff_t>(at.end() - cut),
                damaged.begin() + static_cast<ptrdiff_t>(at.end()));
  std::vector<bool> touched(base_.size(), false);
  touch(at.unit_pos, at.end() + 15, &touched);
  expect_only_touched_lost(read(damaged), base_, touched, 1);
}

TEST_P(RecoveryCorpusTest, TruncationAtManyOffsetsEndsAfterTheLastWholeTag) {
  std::vector<uint64_t> cuts;
  for (size_t k = 0; k < 10; ++k) {
    const TagInfo& t = tag_of_sample(sample_tag_.size() * k / 10);
    for (uint64_t at : {t.unit_pos, t.unit_pos + 3, t.unit_pos + 15, t.unit_pos + 16,
                        t.body_pos() + t.data_size / 2, t.end() - 1, t.end(), t.end() + 2}) {
      if (at > start_pos_ && at < file_.size()) cuts.push_back(at);
    }
  }
  for (uint64_t cut : cuts) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const Bytes damaged(file_.begin(), file_.begin() + static_cast<ptrdiff_t>(cut));
    DamagedRead got = read(damaged);
    EXPECT_TRUE(got.ended);
    EXPECT_EQ(got.failures, std::vector<int32_t>{FLV_END_OF_STREAM});
    EXPECT_EQ(got.leaked_blocks, 0u);
    std::vector<Sample> expected;
    for (size_t i = 0; i < base_.size(); ++i) {
      if (tag_of_sample(i).end() <= cut) expected.push_back(base_[i]);
    }
    ASSERT_EQ(got.samples.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      ASSERT_TRUE(same_sample(got.samples[i], expected[i])) << "sample " << i;
    }
  }
}

TEST_P(RecoveryCorpusTest, RandomByteFlipsCostOnlyTheTagsTheyHit) {
  std::mt19937 random(static_cast<uint32_t>(std::hash<std::string>{}(GetParam().name)));
  for (int variant = 0; variant < 40; ++variant) {
    Bytes damaged = file_;
    std::vector<bool> touched(base_.size(), false);
    std::string where;
    const int flips = 1 + variant % 3;
    for (int f = 0; f < flips; ++f) {
      const uint64_t x = start_pos_ + random() % (file_.size() - start_pos_);
      const uint8_t bit = static_cast<uint8_t>(1u << (random() % 8));
      damaged[x] ^= bit;
      where += " " + std::to_string(x) + "^" + std::to_string(bit);
      // The tag holding the byte, or the final size field.
      size_t k = 0;
      while (k + 1 < tags_.size() && tags_[k + 1].unit_pos <= x) ++k;
      const TagInfo& t = tags_[k];
      if (x >= tags_.back().end()) {
        touch(t.unit_pos, t.end(), &touched);  // confirms the last tag
      } else if (x < t.unit_pos + 4) {
        // The size field of the tag before: only a scan reads it.
        touch(k > 0 ? tags_[k - 1].unit_pos : t.unit_pos, t.end(), &touched);
      } else if (x < t.body_pos()) {
        // A header byte: the unit may claim another size and swallow what
        // follows up to it, and the tag after it may go with it; a unit made
        // invalid no longer confirms the tag before it in a scan.
        if (k > 0) touch(tags_[k - 1].unit_pos, tags_[k - 1].end(), &touched);
        uint32_t size = (uint32_t{damaged[t.unit_pos + 5]} << 16) |
                        (uint32_t{damaged[t.unit_pos + 6]} << 8) | damaged[t.unit_pos + 7];
        const uint64_t reach = std::max<uint64_t>(t.end(), t.body_pos() + size) + 15;
        touch(t.unit_pos, reach + 1, &touched);
        if (k + 1 < tags_.size()) touch(tags_[k + 1].unit_pos, tags_[k + 1].end(), &touched);
      } else {
        touch(t.unit_pos, t.end(), &touched);
      }
    }
    SCOPED_TRACE("flips at" + where);
    expect_only_touched_lost(read(damaged), base_, touched, 2 * static_cast<size_t>(flips));
  }
}

// Nothing but garbage after the point where the open left the stream.
TEST_P(RecoveryCorpusTest, GarbageAloneEndsTheStream) {
  for (size_t n : {size_t{1000}, size_t{400000}}) {
    SCOPED_TRACE(std::to_string(n) + " bytes of garbage");
    Bytes damaged(file_.begin(), file_.begin() + static_cast<ptrdiff_t>(start_pos_));
    const Bytes junk = garbage(n, 99);
    damaged.insert(damaged.end(), junk.begin(), junk.end());
    DamagedRead got = read(damaged);
    EXPECT_TRUE(got.ended);
    EXPECT_EQ(got.samples.size(), 0u);
    for (int32_t r : got.failures) {
      EXPECT_TRUE(r == FLV_ERR_SYNC_LOST || r == FLV_END_OF_STREAM) << r;
    }
    EXPECT_EQ(got.leaked_blocks, 0u);
  }
}

// A live stream whose bytes arrive in pieces delivers exactly the samples of
// the file read.
TEST_P(RecoveryCorpusTest, LiveReadDeliversTheFileSamples) {
  const Feed feeds[] = {{"1 byte", 1, 0}, {"7 bytes", 7, 0}, {"random up to 300", 300, 3}};
  for (const Feed& feed : feeds) {
    SCOPED_TRACE(feed.name);
    DamagedRead live = read(file_, &feed);
    EXPECT_TRUE(live.ended);
    EXPECT_EQ(live.failures, std::vector<int32_t>{});
    EXPECT_EQ(live.part_error, "");
    EXPECT_EQ(live.leaked_blocks, 0u);
    // A live stream has no end to meet: its empty last sample is delivered.
    if (empty_last_sample_) {
      ASSERT_FALSE(live.samples.empty());
      EXPECT_TRUE(live.samples.back().data.empty());
      live.samples.pop_back();
    }
    ASSERT_EQ(live.samples.size(), base_.size());
    for (size_t i = 0; i < base_.size(); ++i) {
      ASSERT_TRUE(same_sample(live.samples[i], base_[i]))
          << "sample " << i << ": " << describe(live.samples[i]) << ", file read "
          << describe(base_[i]);
    }
  }
}

// Host buffers of 1000 bytes and of 1 byte: every sample arrives whole over
// its partial calls, each part repeating its track, time and flags.
TEST_P(RecoveryCorpusTest, SmallHostBuffersDeliverEverySampleWhole) {
  const uint32_t video = GetParam().has_audio() ? 1 : 0;
  for (bool start_codes : {false, true}) {
    const DamagedRead whole = read(file_, nullptr, 0, start_codes);
    for (uint32_t grant : {1000u, 1u}) {
      SCOPED_TRACE("grant " + std::to_string(grant) +
                   (start_codes ? ", start codes" : ", length fields"));
      const DamagedRead parts = read(file_, nullptr, grant, start_codes);
      EXPECT_EQ(parts.failures, std::vector<int32_t>{FLV_END_OF_STREAM});
      EXPECT_EQ(parts.part_error, "");
      EXPECT_EQ(parts.leaked_blocks, 0u);
      ASSERT_EQ(parts.samples.size(), whole.samples.size());
      for (size_t i = 0; i < whole.samples.size(); ++i) {
        ASSERT_TRUE(same_sample(parts.samples[i], whole.samples[i])) << "sample " << i;
        const size_t size = whole.samples[i].data.size();
        const size_t calls = size == 0 ? 1 : (size + grant - 1) / grant;
        // One call per grant. An H.264 payload that does not fit the host's
        // buffer leaves the host buffer with the units that fit (none at all
        // in length-prefix form, where the payload is one piece) and goes on
        // from the pending buffer: at most one part more.
        const bool avc = GetParam().is_h264() && whole.samples[i].track == video;
        const size_t extra = avc && size > grant ? 1 : 0;
        EXPECT_GE(parts.samples[i].parts, calls) << "sample " << i;
        EXPECT_LE(parts.samples[i].parts, calls + extra) << "sample " << i;
      }
    }
  }
}

// In start-code form each H.264 payload is its NAL units behind 00 00 00 01,
// the first frame led by the configuration's parameter sets; audio is as it
// is in the file.
// ---- Through the whole library: FLVCreateParser2 over the test host ----

// The same damage read through the open: where it lies after the tags the
// probe examined, the open is unchanged and only the damaged tags are lost.
class RecoveryCorpusAvTest : public RecoveryCorpusTest {};

// (Files with both tracks: the probe stops once it has met both, while in a
// file with one track it walks every tag, and a damaged unit fails the open.)
TEST_P(RecoveryCorpusAvTest, DamageAfterTheProbeThroughTheWholeLibrary) {
  PullOptions options;
  options.open_flags = FLV_OPEN_NAL_LENGTH;
  const PullResult clean = pull_samples(file_, options);
  ASSERT_EQ(clean.create_result, FLV_OK);
  ASSERT_EQ(clean.end_result, FLV_END_OF_STREAM);
  // The samples of the open's read are the last ones of the record's read.
  ASSERT_LE(clean.samples.size(), base_.size());
  const size_t first = base_.size() - clean.samples.size();
  for (size_t i = 0; i < clean.samples.size(); ++i) {
    ASSERT_TRUE(same_sample(clean.samples[i], base_[first + i])) << "sample " << i;
  }
  const size_t s = middle_sample(6);
  const TagInfo& at = tag_of_sample(s);
  ASSERT_GE(s, first);
  ASSERT_GE(at.unit_pos, clean.probe_pos) << "the damage must lie after the probed tags";
  struct Variant {
    const char* name;
    Bytes bytes;
    bool touches;
  };
  std::vector<Variant> variants;
  for (size_t n : {size_t{100}, size_t{100000}}) {
    Bytes damaged = file_;
    const Bytes junk = garbage(n, 3);
    damaged.insert(damaged.begin() + static_cast<ptrdiff_t>(at.unit_pos), junk.begin(), junk.end());
    variants.push_back({n == 100 ? "100 bytes of garbage" : "100 kB of garbage", damaged, false});
  }
  Bytes overwritten = file_;
  std::fill(overwritten.begin() + static_cast<ptrdiff_t>(at.unit_pos + 4),
            overwritten.begin() + static_cast<ptrdiff_t>(at.unit_pos + 15), 0xEE);
  variants.push_back({"an overwritten header", overwritten, true});
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    const PullResult got = pull_samples(v.bytes, options);
    ASSERT_EQ(got.create_result, FLV_OK);
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.failures, std::vector<int32_t>{FLV_END_OF_STREAM});
    EXPECT_EQ(got.leaked_blocks, 0u);
    std::vector<Sample> expected(base_.begin() + static_cast<ptrdiff_t>(first), base_.end());
    if (v.touches) expected.erase(expected.begin() + static_cast<ptrdiff_t>(s - first));
    ASSERT_EQ(got.samples.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      ASSERT_TRUE(same_sample(got.samples[i], expected[i])) << "sample " << i;
    }
  }
}

// A file of its header and garbage cannot be opened, and nothing leaks.
TEST_P(RecoveryCorpusTest, HeaderAndGarbageFailsTheOpenCleanly) {
  Bytes damaged(file_.begin(), file_.begin() + 13);
  const Bytes junk = garbage(5000, 7);
  damaged.insert(damaged.end(), junk.begin(), junk.end());
  const PullResult opened = pull_samples(damaged, PullOptions{});
  EXPECT_NE(opened.create_result, FLV_OK);
  EXPECT_EQ(opened.leaked_blocks, 0u);
  EXPECT_EQ(opened.bad_frees, 0u);
}

// A live stream through the open, its bytes arriving in pieces, in both
// H.264 forms: exactly the samples of the same file opened as a file. (Files
// with both tracks: with one track the live probe keeps looking for the other
// over its 200 tags, and these files have fewer, so their open never ends.)
TEST_P(RecoveryCorpusAvTest, LiveThroughTheWholeLibrary) {
  const Feed feeds[] = {{"7 bytes", 7, 0}, {"random up to 300", 300, 4}};
  for (uint32_t flags : {uint32_t{FLV_OPEN_NAL_LENGTH}, uint32_t{0}}) {
    PullOptions file_options;
    file_options.open_flags = flags;
    const PullResult file = pull_samples(file_, file_options);
    ASSERT_EQ(file.create_result, FLV_OK);
    ASSERT_EQ(file.end_result, FLV_END_OF_STREAM);
    for (const Feed& feed : feeds) {
      SCOPED_TRACE(std::string(feed.name) + (flags != 0 ? ", length fields" : ", start codes"));
      PullOptions options = file_options;
      options.live = true;
      options.piece = feed.piece;
      options.random_seed = feed.seed;
      PullResult live = pull_samples(file_, options);
      ASSERT_EQ(live.create_result, FLV_OK);
      EXPECT_EQ(live.error, "");
      EXPECT_EQ(live.failures, std::vector<int32_t>{});
      EXPECT_EQ(live.leaked_blocks, 0u);
      // A live stream has no end to meet: its empty last sample is delivered.
      if (empty_last_sample_ && !live.samples.empty() && live.samples.back().data.empty()) {
        live.samples.pop_back();
      }
      ASSERT_EQ(live.samples.size(), file.samples.size());
      for (size_t i = 0; i < file.samples.size(); ++i) {
        ASSERT_TRUE(same_sample(live.samples[i], file.samples[i]))
            << "sample " << i << ": " << describe(live.samples[i]) << ", file read "
            << describe(file.samples[i]);
      }
    }
  }
}

// Every host allocation failing in turn during a full read (host buffers of
// 1000 bytes and garbage in the middle, so that the pending buffer and the
// ring are used): a clear code, no crash, nothing leaked.
TEST_P(RecoveryCorpusTest, EveryAllocationFailingInTurn) {
  const PullResult clean = pull_samples(file_, PullOptions{});
  ASSERT_EQ(clean.create_result, FLV_OK);
  // Garbage only where the probe does not walk: a damaged unit fails it.
  Bytes damaged = file_;
  const TagInfo& at = tag_of_sample(middle_sample());
  if (at.unit_pos >= clean.probe_pos) {
    const Bytes junk = garbage(300, 5);
    damaged.insert(damaged.begin() + static_cast<ptrdiff_t>(at.unit_pos), junk.begin(), junk.end());
  }
  for (int64_t n = 0; n < 5000; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
    testhost::TestHost host = testhost::TestHost::from_memory(damaged);
    host.fail_alloc_at(n);
    PullOptions options;
    options.buffer_grant = 1000;
    options.max_errors = 1000;
    const PullResult r = pull_samples(host, options);
    const uint64_t allocations = host.counters().mallocs + host.counters().reallocs;
    EXPECT_EQ(r.leaked_blocks, 0u);
    EXPECT_EQ(r.bad_frees, 0u);
    if (static_cast<uint64_t>(n) >= allocations) {
      // The fault was never reached: a clean read, every allocation tried.
      EXPECT_EQ(r.create_result, FLV_OK);
      EXPECT_EQ(r.failures, std::vector<int32_t>{FLV_END_OF_STREAM});
      break;
    }
    const bool reported =
        r.create_result == FLV_ERR_NO_MEMORY ||
        std::find(r.failures.begin(), r.failures.end(), FLV_ERR_NO_MEMORY) != r.failures.end();
    EXPECT_TRUE(reported) << "create " << r.create_result;
    if (r.create_result == FLV_OK) {
      EXPECT_EQ(r.end_result, FLV_END_OF_STREAM);
    }
  }
}

class RecoveryCorpusH264Test : public RecoveryCorpusTest {};

TEST_P(RecoveryCorpusH264Test, StartCodeFormIsTheAnnexBFormOfThePayloads) {
  // The configuration record as ffprobe reads it from the sequence header.
  const corpus::References refs = corpus::load_references(GetParam());
  const corpus::RefStream* stream = refs.stream("video");
  ASSERT_NE(stream, nullptr);
  corpus::AvcConfig config;
  ASSERT_TRUE(corpus::parse_avc_config(stream->extradata, &config));
  // (Fields of 1 or 3 bytes are read as 32 bits, unlike what the converter does.)
  ASSERT_TRUE(config.nal_length_size == 2 || config.nal_length_size == 4);
  Bytes sets;
  for (const std::vector<Bytes>* list : {&config.sps, &config.pps}) {
    for (const Bytes& set : *list) sets = concat({sets, {0, 0, 0, 1}, set});
  }
  const DamagedRead got = read(file_, nullptr, 0, true);
  EXPECT_EQ(got.failures, std::vector<int32_t>{FLV_END_OF_STREAM});
  ASSERT_EQ(got.samples.size(), base_.size());
  bool first_frame = true;
  const uint32_t video = GetParam().has_audio() ? 1 : 0;
  for (size_t i = 0; i < base_.size(); ++i) {
    Bytes expected = base_[i].data;
    if (base_[i].track == video && !expected.empty()) {
      expected = first_frame ? sets : Bytes{};
      first_frame = false;
      ASSERT_TRUE(
          corpus::length_prefixed_to_annexb(base_[i].data, config.nal_length_size, &expected));
    }
    EXPECT_EQ(got.samples[i].data, expected) << "sample " << i;
    EXPECT_EQ(got.samples[i].time_us, base_[i].time_us);
    EXPECT_EQ(got.samples[i].flags, base_[i].flags);
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, RecoveryCorpusTest, testing::ValuesIn(all_fixtures()),
                         fixture_name);

INSTANTIATE_TEST_SUITE_P(Corpus, RecoveryCorpusH264Test, testing::ValuesIn(h264_fixtures()),
                         fixture_name);

INSTANTIATE_TEST_SUITE_P(Corpus, RecoveryCorpusAvTest, testing::ValuesIn(av_fixtures()),
                         fixture_name);

}  // namespace
