// Damaged and live variants of every real fixture, made here from the files
// (deterministically): garbage between tags, an overwritten tag header, a
// body cut short, truncation at many offsets, bytes flipped at random, and
// garbage alone. Each is compared with the undamaged read: the samples of the
// tags the damage did not touch arrive unchanged, with their own times, and
// the stream ends with FLV_END_OF_STREAM. Read live, in pieces, every fixture
// delivers exactly the samples of the file read.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "parser_record.h"
#include "support/corpus.h"
#include "support/flv_writer.h"
#include "support/sample_reader.h"

using namespace flvtest;
using corpus::Fixture;

namespace {

std::vector<Fixture> all_fixtures() { return corpus::load_manifest(); }
std::string fixture_name(const testing::TestParamInfo<Fixture>& info) { return info.param.name; }

// Body bytes in front of the payload the host gets.
uint32_t leading_bytes(const Bytes& file, const TagInfo& tag) {
  const uint8_t lead = file[tag.body_pos()];
  if (tag.type == 8) return (lead >> 4) == 10 ? 2 : 1;
  if ((lead & 15) == 7) return 5;
  return (lead & 15) == 4 ? 2 : 1;
}

struct DamagedRead {
  std::vector<Sample> samples;
  std::vector<int32_t> failures;  // END last
  bool ended = false;
  std::string part_error;
  uint64_t leaked_blocks = 0;
};

class RecoveryCorpusTest : public testing::TestWithParam<Fixture> {
 protected:
  void SetUp() override {
    file_ = corpus::read_file(GetParam().path);
    ASSERT_FALSE(file_.empty());
    PullOptions options;
    options.open_flags = FLV_OPEN_NAL_LENGTH;  // payloads exactly as the file holds them
    base_ = pull_samples(file_, options);
    ASSERT_EQ(base_.create_result, FLV_OK);
    ASSERT_EQ(base_.end_result, FLV_END_OF_STREAM);
    ASSERT_EQ(base_.error, "");
    ASSERT_FALSE(base_.samples.empty());
    tags_ = walk_tags(file_);
    ASSERT_FALSE(tags_.empty());
    ASSERT_EQ(tags_.back().end() + 4, file_.size()) << "the fixture is not a clean tag chain";
    // Which tag each delivered sample came from: the sample tags from where
    // the open left the stream.
    for (size_t t = 0; t < tags_.size(); ++t) {
      if (tags_[t].unit_pos < base_.start_pos || !delivers_sample(file_, tags_[t])) continue;
      sample_tag_.push_back(t);
    }
    ASSERT_EQ(sample_tag_.size(), base_.samples.size());
    for (size_t i = 0; i < sample_tag_.size(); ++i) {
      const TagInfo& tag = tags_[sample_tag_[i]];
      ASSERT_EQ(base_.samples[i].data.size(), tag.data_size - leading_bytes(file_, tag))
          << "sample " << i << " is not the tag at " << tag.unit_pos;
    }
  }

  // Reads a damaged copy with a record that starts as the undamaged open left
  // it (the damage lies after that point), going on through failures.
  DamagedRead read_damaged(const Bytes& damaged) {
    DamagedRead out;
    testhost::TestHost host = testhost::TestHost::from_memory(damaged);
    {
      HandRecord rec(host, base_.start_pos, base_.opened.open_flags);
      rec.adopt(base_.opened);
      out.ended = rec.read_through(&out.samples, &out.failures, 100'000, &out.part_error);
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
  PullResult base_;
  std::vector<TagInfo> tags_;
  std::vector<size_t> sample_tag_;  // index into tags_ of each base sample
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
    if (touched[j]) {
      if (i < got.samples.size() && same_sample(got.samples[i], base[j])) ++i;
      continue;
    }
    size_t k = i;
    while (k < got.samples.size() && !same_sample(got.samples[k], base[j])) ++k;
    if (k == got.samples.size()) {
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
    expect_only_touched_lost(read_damaged(damaged), base_.samples,
                             std::vector<bool>(base_.samples.size(), false), 0);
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
    std::vector<bool> touched(base_.samples.size(), false);
    touched[s] = true;
    expect_only_touched_lost(read_damaged(damaged), base_.samples, touched, 0);
  }
}

// A body shorter than its unit says: that sample takes the first bytes of the
// next unit, so the tag after it is lost as well.
TEST_P(RecoveryCorpusTest, BodyCutShortLosesThatTagAndTheNext) {
  const size_t s = middle_sample();
  const TagInfo& at = tag_of_sample(s);
  if (at.data_size < 2) GTEST_SKIP() << "body too short to cut";
  const uint32_t cut = std::min<uint32_t>(10, at.data_size - 1);
  Bytes damaged = file_;
  damaged.erase(damaged.begin() + static_cast<ptrdiff_t>(at.end() - cut),
                damaged.begin() + static_cast<ptrdiff_t>(at.end()));
  std::vector<bool> touched(base_.samples.size(), false);
  touch(at.unit_pos, at.end() + 15, &touched);
  expect_only_touched_lost(read_damaged(damaged), base_.samples, touched, 1);
}

TEST_P(RecoveryCorpusTest, TruncationAtManyOffsetsEndsAfterTheLastWholeTag) {
  std::vector<uint64_t> cuts;
  for (size_t k = 0; k < 10; ++k) {
    const TagInfo& t = tag_of_sample(sample_tag_.size() * k / 10);
    for (uint64_t at : {t.unit_pos, t.unit_pos + 3, t.unit_pos + 15, t.unit_pos + 16,
                        t.body_pos() + t.data_size / 2, t.end() - 1, t.end(), t.end() + 2}) {
      if (at > base_.start_pos && at < file_.size()) cuts.push_back(at);
    }
  }
  for (uint64_t cut : cuts) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const Bytes damaged(file_.begin(), file_.begin() + static_cast<ptrdiff_t>(cut));
    DamagedRead got = read_damaged(damaged);
    EXPECT_TRUE(got.ended);
    EXPECT_EQ(got.failures, std::vector<int32_t>{FLV_END_OF_STREAM});
    EXPECT_EQ(got.leaked_blocks, 0u);
    std::vector<Sample> expected;
    for (size_t i = 0; i < base_.samples.size(); ++i) {
      if (tag_of_sample(i).end() <= cut) expected.push_back(base_.samples[i]);
    }
    ASSERT_EQ(got.samples.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      ASSERT_TRUE(same_sample(got.samples[i], expected[i])) << "sample " << i;
    }
  }
}

TEST_P(RecoveryCorpusTest, RandomByteFlipsCostOnlyTheTagsTheyHit) {
  std::mt19937 random(static_cast<uint32_t>(std::hash<std::string>{}(GetParam().name)));
  for (int variant = 0; variant < 8; ++variant) {
    Bytes damaged = file_;
    std::vector<bool> touched(base_.samples.size(), false);
    std::string where;
    const int flips = 1 + variant % 3;
    for (int f = 0; f < flips; ++f) {
      const uint64_t x = base_.start_pos + random() % (file_.size() - base_.start_pos);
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
        // follows up to it, and the tag after it may go with it.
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
    expect_only_touched_lost(read_damaged(damaged), base_.samples, touched,
                             2 * static_cast<size_t>(flips));
  }
}

// Nothing but garbage after the point where the open left the stream.
TEST_P(RecoveryCorpusTest, GarbageAloneEndsTheStream) {
  for (size_t n : {size_t{1000}, size_t{400000}}) {
    SCOPED_TRACE(std::to_string(n) + " bytes of garbage");
    Bytes damaged(file_.begin(), file_.begin() + static_cast<ptrdiff_t>(base_.start_pos));
    const Bytes junk = garbage(n, 99);
    damaged.insert(damaged.end(), junk.begin(), junk.end());
    DamagedRead got = read_damaged(damaged);
    EXPECT_TRUE(got.ended);
    EXPECT_EQ(got.samples.size(), 0u);
    for (int32_t r : got.failures) {
      EXPECT_TRUE(r == FLV_ERR_SYNC_LOST || r == FLV_END_OF_STREAM) << r;
    }
    EXPECT_EQ(got.leaked_blocks, 0u);
  }
  // A file of its header and garbage cannot be opened, and nothing leaks.
  Bytes damaged(file_.begin(), file_.begin() + 13);
  const Bytes junk = garbage(5000, 7);
  damaged.insert(damaged.end(), junk.begin(), junk.end());
  PullResult opened = pull_samples(damaged, PullOptions{});
  EXPECT_NE(opened.create_result, FLV_OK);
  EXPECT_EQ(opened.leaked_blocks, 0u);
}

// Through the whole library, as a live stream whose bytes arrive in pieces:
// from where the live open starts delivery, exactly the samples of the file.
TEST_P(RecoveryCorpusTest, LiveReadDeliversTheFileSamples) {
  struct Feed {
    const char* name;
    uint32_t piece, seed;
  } feeds[] = {{"1 byte", 1, 0}, {"7 bytes", 7, 0}, {"random up to 300", 300, 3}};
  for (uint32_t flags : {uint32_t{FLV_OPEN_NAL_LENGTH}, uint32_t{0}}) {
    PullOptions file_options;
    file_options.open_flags = flags;
    const PullResult file =
        flags == FLV_OPEN_NAL_LENGTH ? base_ : pull_samples(file_, file_options);
    ASSERT_EQ(file.end_result, FLV_END_OF_STREAM);
    ASSERT_EQ(file.samples.size(), base_.samples.size());
    for (const Feed& feed : feeds) {
      SCOPED_TRACE(std::string(feed.name) + (flags != 0 ? ", length fields" : ", start codes"));
      PullOptions options;
      options.open_flags = flags;
      options.live = true;
      options.piece = feed.piece;
      options.random_seed = feed.seed;
      PullResult live = pull_samples(file_, options);
      ASSERT_TRUE(live.create_result == FLV_OK || live.create_result == FLV_NEED_MORE_DATA)
          << live.create_result;
      EXPECT_EQ(live.error, "");
      EXPECT_EQ(live.failures, std::vector<int32_t>{});
      EXPECT_EQ(live.leaked_blocks, 0u);
      // A live open starts delivery where its probe stopped.
      size_t skipped = 0;
      while (skipped < sample_tag_.size() && tag_of_sample(skipped).unit_pos < live.start_pos) {
        ++skipped;
      }
      ASSERT_EQ(live.samples.size(), file.samples.size() - skipped);
      const bool first_frame_differs = flags == 0 && skipped != 0 && GetParam().is_h264();
      for (size_t i = first_frame_differs ? 1 : 0; i < live.samples.size(); ++i) {
        ASSERT_TRUE(same_sample(live.samples[i], file.samples[skipped + i]))
            << "sample " << i << ": " << describe(live.samples[i]) << ", file read "
            << describe(file.samples[skipped + i]);
      }
    }
  }
}

// Every host allocation failing in turn during a full read (small host
// buffers, garbage in the middle, so the pending buffer and the ring are
// used): a clear code, no crash, nothing leaked.
TEST_P(RecoveryCorpusTest, EveryAllocationFailingInTurn) {
  Bytes damaged = file_;
  const Bytes junk = garbage(300, 5);
  const TagInfo& at = tag_of_sample(middle_sample());
  damaged.insert(damaged.begin() + static_cast<ptrdiff_t>(at.unit_pos), junk.begin(), junk.end());
  for (int64_t n = 0; n < 5000; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
    testhost::TestHost host = testhost::TestHost::from_memory(damaged);
    host.fail_alloc_at(n);
    PullOptions options;
    options.buffer_grant = 1000;
    options.max_errors = 1000;
    PullResult r = pull_samples(host, options);
    const uint64_t allocations = host.counters().mallocs + host.counters().reallocs;
    EXPECT_EQ(r.leaked_blocks, 0u);
    EXPECT_EQ(r.bad_frees, 0u);
    if (static_cast<uint64_t>(n) >= allocations) {
      // The fault was never reached: a clean read, and every allocation tried.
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
      EXPECT_EQ(r.error, "");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, RecoveryCorpusTest, testing::ValuesIn(all_fixtures()),
                         fixture_name);

}  // namespace
