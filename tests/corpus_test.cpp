// Every fixture of the real-file corpus (files written by ffmpeg, yamdi and
// flvmeta) read through the query table and the test host, checked against
// the listings ffprobe and flvmeta made of the same files.
//
// Where the library defines a value differently from ffprobe, the rule the
// library applies is stated at the check.
#include "support/corpus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "support/md5.h"

namespace {

using corpus::Bytes;
using corpus::Fixture;
using corpus::References;

std::vector<Fixture> all_fixtures() { return corpus::load_manifest(); }

std::string fixture_name(const testing::TestParamInfo<Fixture>& info) { return info.param.name; }

// ---- The references themselves ----

TEST(CorpusManifest, ListsFixturesThatExist) {
  std::vector<Fixture> fixtures = all_fixtures();
  ASSERT_FALSE(fixtures.empty()) << "no fixtures in " << corpus::corpus_dir() << "/manifest.csv";
  for (const Fixture& f : fixtures) {
    EXPECT_FALSE(corpus::read_file(f.path).empty()) << f.path;
  }
}

class CorpusTest : public testing::TestWithParam<Fixture> {
 protected:
  void SetUp() override { refs_ = corpus::load_references(GetParam()); }
  References refs_;
};

// The listings describe the committed file: flvmeta names the codecs the
// manifest records, and ffprobe's packet hashes match the tag payloads as
// they stand in the file (which also checks the MD5 used below).
TEST_P(CorpusTest, ReferencesDescribeTheFile) {
  const Fixture& f = GetParam();
  Bytes file = corpus::read_file(f.path);
  ASSERT_FALSE(file.empty());
  for (const corpus::RefTag& tag : refs_.tags) {
    if (tag.type == 8) {
      EXPECT_EQ(tag.codec, f.audio_format) << "tag at " << tag.offset;
    }
    if (tag.type == 9) {
      EXPECT_EQ(tag.codec, f.video_codec) << "tag at " << tag.offset;
    }
  }
  EXPECT_EQ(refs_.first_tag(8) != nullptr, f.has_audio());
  EXPECT_EQ(refs_.first_tag(9) != nullptr, f.has_video());
  ASSERT_FALSE(refs_.packets.empty());
  for (const corpus::RefPacket& p : refs_.packets) {
    // ffmpeg drops the tag body's leading bytes: AVC 5, AAC 2, others 1.
    const uint64_t lead = p.codec_type == "video" ? (f.is_h264() ? 5 : 1) : (f.is_aac() ? 2 : 1);
    const uint64_t at = p.pos + 11 + lead;
    ASSERT_LE(at + p.size, file.size()) << "packet at " << p.pos;
    EXPECT_EQ(flvtest::md5_hex(file.data() + at, p.size), p.md5) << "packet at " << p.pos;
  }
  if (f.is_h264()) {
    EXPECT_FALSE(refs_.frame_md5.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusTest, testing::ValuesIn(all_fixtures()), fixture_name);

}  // namespace
