// Live streams that end, and damage in live streams. A live host reports no
// size while the bytes arrive; a host that meets the stream's end (a pipe at
// its end of file) then reports the size. From that moment the reader judges
// the stream as it judges a file: it delivers every remaining sample and then
// FLV_END_OF_STREAM. So the same bytes, read as a file and read as a live
// stream arriving in pieces whose end is reported, deliver the same samples,
// whatever the damage: the differential below checks that over many damaged
// variants of real files and many piece sizes.
//
// Regressions: a changed data-size byte in a tag header 6 KB into a live
// stream (the unit then claimed 41 kB, more than the stream held) made the
// reader wait for that body forever, after 25 of the file's 144 samples, even
// once every byte had arrived and the host knew the end; the same damage near
// the end lost the last 20 samples the same way.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/corpus.h"
#include "support/sample_reader.h"

using namespace flvtest;

namespace {

Bytes fixture(const std::string& name) {
  return corpus::read_file(corpus::corpus_dir() + "/fixtures/" + name);
}

// Samples that carry bytes. An empty sample (an AVC end of sequence) that is
// the stream's last tag is where a file read meets its end and reports
// FLV_END_OF_STREAM instead; a live read whose final size field has not yet
// arrived delivers it first. It carries nothing a decoder needs.
std::vector<Sample> with_bytes(const std::vector<Sample>& samples) {
  std::vector<Sample> out;
  for (const Sample& s : samples)
    if (!s.data.empty()) out.push_back(s);
  return out;
}

struct Feed {
  const char* name;
  uint32_t piece;  // bytes per FLV_NEED_MORE_DATA
  uint32_t seed;   // not 0: random pieces of 1..piece bytes
};
const Feed kFeeds[] = {
    {"1 byte", 1, 0},
    {"7 bytes", 7, 0},
    {"64 bytes", 64, 0},
    {"1000 bytes", 1000, 0},
    {"random up to 300", 300, 9},
};

PullResult read_live(const Bytes& stream, const Feed& feed, bool end_reported) {
  PullOptions o;
  o.live = true;
  o.live_size_at_end = end_reported;
  o.piece = feed.piece;
  o.random_seed = feed.seed;
  return pull_samples(stream, o);
}

// The differential: the live read whose end is reported delivers what the
// file read delivers, and ends as it does.
void expect_live_as_file(const Bytes& stream, const PullResult& file, const Feed& feed) {
  const PullResult live = read_live(stream, feed, true);
  EXPECT_EQ(live.leaked_blocks, 0u);
  EXPECT_EQ(live.error, "");
  if (file.create_result != FLV_OK) {
    // An open that cannot finish as a file cannot finish live either.
    EXPECT_EQ(live.create_result, file.create_result);
    return;
  }
  ASSERT_EQ(live.create_result, FLV_OK);
  EXPECT_EQ(live.end_result, FLV_END_OF_STREAM);
  EXPECT_EQ(live.failures, file.failures);
  const std::vector<Sample> want = with_bytes(file.samples), got = with_bytes(live.samples);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    ASSERT_TRUE(same_sample(got[i], want[i]))
        << "sample " << i << ": live " << describe(got[i]) << ", file " << describe(want[i]);
  }
}

// The two damages of the regression, on a real file: a data size of 41 kB
// claimed 6 kB into the stream and near its end.
TEST(LiveStreamEnd, DataSizeClaimingMoreThanTheStreamHolds) {
  const Bytes file = fixture("h264_high_aac_stereo48.flv");
  ASSERT_FALSE(file.empty());
  const std::vector<TagInfo> tags = walk_tags(file);
  const size_t clean = with_bytes(pull_samples(file, PullOptions{}).samples).size();
  for (uint64_t where : {uint64_t{6000}, uint64_t{file.size() - 3000}}) {
    size_t k = 0;
    while (k + 1 < tags.size() && tags[k].unit_pos < where) ++k;
    SCOPED_TRACE("tag at " + std::to_string(tags[k].unit_pos));
    Bytes damaged = file;
    damaged[tags[k].unit_pos + 6] = 0xA0;  // data size 0x00A0xx: about 41 kB
    const PullResult as_file = pull_samples(damaged, PullOptions{});
    ASSERT_EQ(as_file.create_result, FLV_OK);
    ASSERT_EQ(as_file.end_result, FLV_END_OF_STREAM);
    // The file loses only the damaged tag.
    EXPECT_EQ(with_bytes(as_file.samples).size(), clean - 1);
    for (const Feed& feed : kFeeds) {
      SCOPED_TRACE(feed.name);
      expect_live_as_file(damaged, as_file, feed);
      // Without the end reported the reader can only wait: what it has
      // delivered is a beginning of the file's samples.
      const PullResult waiting = read_live(damaged, feed, false);
      EXPECT_EQ(waiting.end_result, FLV_NEED_MORE_DATA);
      const std::vector<Sample> want = with_bytes(as_file.samples);
      const std::vector<Sample> got = with_bytes(waiting.samples);
      ASSERT_LE(got.size(), want.size());
      for (size_t i = 0; i < got.size(); ++i) ASSERT_TRUE(same_sample(got[i], want[i])) << i;
    }
  }
}

// Damaged variants of a real file: every byte of a few tag units changed
// (a bit flipped, or set to a value), a few bytes flipped anywhere, and
// pairs of changes.
std::vector<std::pair<std::string, Bytes>> damaged_variants(const Bytes& file, uint32_t seed) {
  std::vector<std::pair<std::string, Bytes>> out;
  const std::vector<TagInfo> tags = walk_tags(file);
  std::mt19937 random(seed);
  for (size_t n = 0; n < 6; ++n) {
    const TagInfo& t = tags[1 + (tags.size() - 2) * n / 5];
    for (uint64_t at = t.unit_pos; at < t.unit_pos + 16 && at < file.size(); ++at) {
      Bytes d = file;
      const bool flip = (at + n) % 2 == 0;
      if (flip)
        d[at] ^= static_cast<uint8_t>(1u << (random() % 8));
      else
        d[at] = static_cast<uint8_t>(random());
      out.emplace_back((flip ? "bit flipped at " : "byte set at ") + std::to_string(at), d);
    }
  }
  for (int i = 0; i < 30; ++i) {
    Bytes d = file;
    std::string name = "flips at";
    for (int j = 0; j <= i % 2; ++j) {
      const uint64_t at = 13 + random() % (file.size() - 13);
      d[at] ^= static_cast<uint8_t>(1u << (random() % 8));
      name += " " + std::to_string(at);
    }
    out.emplace_back(name, d);
  }
  return out;
}

class LiveStreamEndDifferential : public testing::TestWithParam<const char*> {};

TEST_P(LiveStreamEndDifferential, DamagedVariantsDeliverTheFileSamples) {
  const Bytes file = fixture(GetParam());
  ASSERT_FALSE(file.empty());
  const auto variants =
      damaged_variants(file, static_cast<uint32_t>(std::hash<std::string>{}(GetParam())));
  ASSERT_GT(variants.size(), 100u);
  for (const auto& [name, bytes] : variants) {
    SCOPED_TRACE(name);
    const PullResult as_file = pull_samples(bytes, PullOptions{});
    for (const Feed& feed : kFeeds) {
      SCOPED_TRACE(feed.name);
      expect_live_as_file(bytes, as_file, feed);
      if (HasFatalFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, LiveStreamEndDifferential,
                         testing::Values("h264_high_aac_stereo48.flv", "h264_index_yamdi.flv",
                                         "mp3_stereo_44100.flv", "flv1_custom8_mp3.flv"),
                         [](const testing::TestParamInfo<const char*>& i) {
                           std::string n = i.param;
                           return n.substr(0, n.size() - 4);
                         });

}  // namespace
