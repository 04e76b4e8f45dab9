// The handmade Enhanced FLV cases are what they claim to be: whole tags
// end to end (each body as long as its tag says), every expected sample's
// bytes inside the stream, track expectations for each track the header
// announces. The parser's behaviour on them is checked elsewhere.
#include "support/enhanced_streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "flv_parser.h"
#include "support/sample_reader.h"

namespace flvtest {
namespace {

TEST(EnhancedStreams, CasesAreWellFormed) {
  const std::vector<EnhancedCase> cases = enhanced_cases();
  ASSERT_FALSE(cases.empty());
  std::set<std::string> names;
  for (const EnhancedCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(names.insert(c.name).second) << "duplicate name";
    EXPECT_FALSE(c.outcome.empty());
    ASSERT_GE(c.stream.size(), 13u);
    const std::vector<TagInfo> tags = walk_tags(c.stream);
    ASSERT_FALSE(tags.empty());
    // The final PreviousTagSize closes the last tag.
    EXPECT_EQ(tags.back().end() + 4, c.stream.size());
    const uint8_t flags = c.stream[4];
    EXPECT_EQ(c.tracks.size(), size_t((flags & 1) != 0) + size_t((flags & 4) != 0));
    for (const ExpectedSample& s : c.samples) {
      EXPECT_LT(s.track, c.tracks.size());
      const bool found = std::search(c.stream.begin(), c.stream.end(), s.data.begin(),
                                     s.data.end()) != c.stream.end();
      EXPECT_TRUE(found) << "sample at " << s.time_us << " us is not in the stream";
    }
  }
}

TEST(EnhancedStreams, SeedNamesFollowTheCases) {
  const std::vector<HandmadeStream> streams = enhanced_streams();
  const std::vector<EnhancedCase> cases = enhanced_cases();
  ASSERT_EQ(streams.size(), cases.size());
  for (size_t i = 0; i < streams.size(); ++i) {
    EXPECT_EQ(streams[i].name, "enhanced_" + cases[i].name);
    EXPECT_EQ(streams[i].bytes, cases[i].stream);
  }
}

}  // namespace
}  // namespace flvtest
