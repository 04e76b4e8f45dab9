// The Enhanced FLV corpus and its references agree with each other: every
// source packet stands byte for byte (by its MD5) where the muxer says it
// put it, each track's configuration is in the file, every kind has one
// default track. This checks the fixtures and the muxer, not the library.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "md5.h"
#include "support/enhanced_corpus.h"

namespace {

using corpus::Bytes;
using corpus::EnhancedFixture;

std::string fixture_name(const testing::TestParamInfo<EnhancedFixture>& info) {
  return info.param.name;
}

TEST(EnhancedCorpusManifest, ListsFixturesThatExist) {
  const std::vector<EnhancedFixture> fixtures = corpus::load_enhanced_manifest();
  ASSERT_FALSE(fixtures.empty());
  for (const EnhancedFixture& f : fixtures) {
    EXPECT_FALSE(corpus::read_file(f.path).empty()) << f.path;
  }
}

class EnhancedCorpusRefs : public testing::TestWithParam<EnhancedFixture> {};

TEST_P(EnhancedCorpusRefs, DescribeTheFile) {
  const EnhancedFixture& f = GetParam();
  const corpus::EnhancedRefs refs = corpus::load_enhanced_references(f);
  const Bytes file = corpus::read_file(f.path);
  ASSERT_FALSE(file.empty());
  ASSERT_FALSE(refs.tracks.empty());

  uint32_t video = 0, audio = 0;
  for (const corpus::EnhancedTrackRef& t : refs.tracks) {
    SCOPED_TRACE(t.kind + " track " + std::to_string(t.track_id));
    (t.video() ? video : audio) += 1;
    EXPECT_EQ(refs.samples_of(t).size(), t.samples);
    EXPECT_GT(t.samples, 0u);
    if (!t.config.empty()) {
      EXPECT_NE(std::search(file.begin(), file.end(), t.config.begin(), t.config.end()), file.end())
          << "configuration not in the file";
    }
  }
  EXPECT_EQ(video, f.video_tracks);
  EXPECT_EQ(audio, f.audio_tracks);
  EXPECT_EQ(refs.default_track("video") != nullptr, f.has_video());
  EXPECT_EQ(refs.default_track("audio") != nullptr, f.has_audio());
  if (const corpus::EnhancedTrackRef* v = refs.default_track("video")) {
    EXPECT_EQ(v->codec, f.video);
    EXPECT_EQ(v->width, f.width);
    EXPECT_EQ(v->height, f.height);
  }
  if (const corpus::EnhancedTrackRef* a = refs.default_track("audio")) {
    EXPECT_EQ(a->codec, f.audio);
  }

  int mismatches = 0;
  for (const corpus::EnhancedSampleRef& s : refs.samples) {
    ASSERT_LE(s.payload_pos + s.size, file.size());
    ASSERT_LT(s.tag_pos, s.payload_pos);
    if (testhost::md5_hex(file.data() + s.payload_pos, s.size) != s.md5 && ++mismatches < 5) {
      ADD_FAILURE() << s.kind << " track " << s.track_id << " packet " << s.index;
    }
    // The tag type at the tag header names the packet's kind.
    EXPECT_EQ(file[s.tag_pos], s.kind == "video" ? 9 : 8);
  }
}

INSTANTIATE_TEST_SUITE_P(Enhanced, EnhancedCorpusRefs,
                         testing::ValuesIn(corpus::load_enhanced_manifest()), fixture_name);

}  // namespace
