// One duration per file, from the writers whose claims it is judged by: the
// duration query and a seek to the end answer the same value; onMetaData's
// duration stands where its filesize and keyframe index describe the file
// the host holds (ffmpeg's index, yamdi's), and the stream's extent, its
// last tag's time, replaces a claim longer than the stream where they do
// not (a download cut inside a tag, a dump that stopped at a tag boundary)
// or where an index comes without a duration.
// Expected values come from ffprobe (refs/NAME.duration.csv): its format
// duration, which is the writer's claim, or its largest dts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/realworld.h"

namespace {

using realworld::Bytes;

struct DurationRef {
  uint64_t format_ms = 0;
  uint64_t last_dts_ms = 0;
};

DurationRef duration_ref(const std::string& name) {
  const auto rows = realworld::csv(realworld::dir() + "/refs/" + name + ".duration.csv");
  EXPECT_EQ(rows.size(), 1u);
  DurationRef ref;
  if (rows.size() == 1 && rows[0].size() == 2) {
    ref.format_ms = std::stoull(rows[0][0]);
    ref.last_dts_ms = std::stoull(rows[0][1]);
  }
  return ref;
}

// A host over the file's bytes that notes the farthest byte any read asked
// for: the cost contract is whether the open read the file's end at all.
struct FarthestReadHost {
  uint64_t farthest = 0;
  testhost::TestHost host;
  explicit FarthestReadHost(const Bytes& file)
      : host(testhost::TestHost::from_generator(
            file.size(), [this, &file](uint64_t offset, uint8_t* out, size_t count) {
              std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(offset), count, out);
              farthest = std::max<uint64_t>(farthest, offset + count);
            })) {}
};

struct Case {
  const char* name;
  bool metadata_trusted;  // onMetaData's filesize and index describe the file
};

const Case kCases[] = {
    {"duration_ffmpeg_indexed", true},
    {"duration_yamdi", true},
    {"duration_truncated", false},
    {"duration_dump_ended", false},
    // An index without a duration: the stream's extent, not the last keyframe.
    {"index_no_duration_ffmpeg", false},
    {"index_no_duration_yamdi", false},
};

TEST(Duration, QueryAndSeekToTheEndAgreeWithTheReference) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes file = realworld::fixture(c.name);
    const DurationRef ref = duration_ref(c.name);
    const uint64_t want_ms = c.metadata_trusted ? ref.format_ms : ref.last_dts_ms;
    realworld::Open o(file);
    ASSERT_EQ(o.result, FLV_OK);
    uint64_t duration_us = 0;
    ASSERT_EQ(FLVGetDuration(o.h, &duration_us), FLV_OK);
    EXPECT_EQ(duration_us, want_ms * 1000);
    uint64_t t = ~0ull;
    EXPECT_EQ(FLVSeek(o.h, 1, &t, FLV_SEEK_AT_OR_BEFORE), FLV_END_OF_STREAM);
    EXPECT_EQ(t, duration_us);
    EXPECT_EQ(o.next().result, FLV_END_OF_STREAM);
    // A seek within the duration still lands.
    t = duration_us / 2;
    EXPECT_EQ(FLVSeek(o.h, 1, &t, FLV_SEEK_AT_OR_BEFORE), FLV_OK);
  }
}

// The open reads the end of the file only where it does not trust the
// metadata: a trusted file is read no farther than its first tags.
TEST(Duration, OpenReadsTheEndOnlyWhereTheMetadataIsNotTrusted) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes file = realworld::fixture(c.name);
    FarthestReadHost counting(file);
    FLVParserHandle h = nullptr;
    ASSERT_EQ(FLVCreateParser2(0, counting.host.stream_ops(), counting.host.mem_ops(),
                               counting.host.buffer_ops(), counting.host.context(), &h),
              FLV_OK);
    if (c.metadata_trusted) {
      EXPECT_LT(counting.farthest, file.size() / 2);
    } else {
      EXPECT_EQ(counting.farthest, file.size());
    }
    FLVDeleteParser(h);
  }
}

}  // namespace
