// Header recovery keeps tags larger than its initial ring. A real H.264 file
// whose keyframe is grown to 400 kB and to 2 MB by a filler-data NAL unit (as
// a constant-bit-rate encoder pads a picture), damaged right before that
// keyframe: the keyframe and its group of pictures arrive as in the undamaged
// file, read as a file and read live in pieces, and the ring that confirmed
// the keyframe stays within its bound.
//
// Regression: a candidate whose confirmation needed more than the ring's
// 307200 bytes was rejected, so such a keyframe was lost with its group of
// pictures.
#include <gtest/gtest.h>

#include <string>

#include "io/ring_buffer.h"
#include "support/corpus.h"
#include "support/flv_writer.h"
#include "support/sample_reader.h"
#include "test_host.h"

using namespace flvtest;

namespace {

constexpr uint8_t kFillerNalType = 12;

uint32_t be(const Bytes& b, uint64_t at, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | b[at + static_cast<uint64_t>(i)];
  return v;
}

void put_be(Bytes& b, uint64_t at, uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i, v >>= 8)
    b[at + static_cast<uint64_t>(i)] = static_cast<uint8_t>(v);
}

// A filler-data NAL unit of `size` bytes behind its length field: the
// header byte, 0xFF bytes, and the stop bit.
Bytes filler_unit(uint32_t size, uint32_t length_size) {
  Bytes out(length_size, 0);
  put_be(out, 0, size, static_cast<int>(length_size));
  out.push_back(kFillerNalType);
  out.insert(out.end(), size - 2, 0xFF);
  out.push_back(0x80);
  return out;
}

struct Padded {
  Bytes file;
  uint64_t key_unit = 0;     // unit position of the grown keyframe
  uint64_t before_unit = 0;  // unit position of the tag in front of it
  Bytes key_payload;         // the keyframe's payload as delivered (length fields kept)
};

// The fixture with its second video keyframe grown to about `target` bytes.
Padded grow_keyframe(const Bytes& file, uint32_t target) {
  Padded out;
  const std::vector<TagInfo> tags = walk_tags(file);
  uint32_t length_size = 0;
  size_t keys = 0, k = 0;
  for (size_t i = 0; i < tags.size(); ++i) {
    const TagInfo& t = tags[i];
    if (t.type != 9 || t.data_size < 6) continue;
    const uint8_t lead = file[t.body_pos()], packet = file[t.body_pos() + 1];
    if (packet == 0) {  // sequence header: the record starts at body + 5
      corpus::AvcConfig config;
      const Bytes record(file.begin() + static_cast<ptrdiff_t>(t.body_pos() + 5),
                         file.begin() + static_cast<ptrdiff_t>(t.end()));
      if (corpus::parse_avc_config(record, &config)) length_size = config.nal_length_size;
    } else if (lead >> 4 == 1 && ++keys == 2) {
      k = i;
      break;
    }
  }
  EXPECT_NE(length_size, 0u);
  EXPECT_NE(k, 0u);
  if (length_size == 0 || k == 0) return out;
  const TagInfo& key = tags[k];
  const Bytes filler = filler_unit(target - key.data_size - length_size, length_size);
  out.file.assign(file.begin(), file.begin() + static_cast<ptrdiff_t>(key.end()));
  out.file.insert(out.file.end(), filler.begin(), filler.end());
  out.file.insert(out.file.end(), file.begin() + static_cast<ptrdiff_t>(key.end()), file.end());
  const uint32_t size = key.data_size + static_cast<uint32_t>(filler.size());
  put_be(out.file, key.unit_pos + 5, size, 3);
  put_be(out.file, key.end() + filler.size(), size + 11, 4);  // the next PreviousTagSize
  out.key_unit = key.unit_pos;
  out.before_unit = tags[k - 1].unit_pos;
  out.key_payload.assign(out.file.begin() + static_cast<ptrdiff_t>(key.body_pos() + 5),
                         out.file.begin() + static_cast<ptrdiff_t>(key.body_pos() + size));
  EXPECT_EQ(be(out.file, key.unit_pos + 5, 3), size);
  return out;
}

struct Read {
  PullResult result;
  uint64_t peak_bytes = 0;
};

Read read(const Bytes& stream, uint32_t piece = 0, uint32_t seed = 0) {
  auto host = testhost::TestHost::from_memory(stream);
  PullOptions o;
  o.open_flags = FLV_OPEN_NAL_LENGTH;
  o.live = piece != 0;
  o.live_size_at_end = true;
  o.piece = piece;
  o.random_seed = seed;
  Read out;
  out.result = pull_samples(host, o);
  out.peak_bytes = host.peak_bytes();
  return out;
}

void expect_same(const std::vector<Sample>& got, const std::vector<Sample>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i)
    ASSERT_TRUE(same_sample(got[i], want[i]))
        << "sample " << i << ": " << describe(got[i]) << ", expected " << describe(want[i]);
}

TEST(LargeTagRecovery, KeyframeLargerThanTheRingRightAfterDamageIsKept) {
  const Bytes source =
      corpus::read_file(corpus::corpus_dir() + "/fixtures/h264_high_aac_stereo48.flv");
  ASSERT_FALSE(source.empty());
  for (uint32_t target : {400'000u, 2'000'000u}) {
    SCOPED_TRACE(std::to_string(target) + "-byte keyframe");
    const Padded padded = grow_keyframe(source, target);
    ASSERT_FALSE(padded.file.empty());
    const Read clean = read(padded.file);
    ASSERT_EQ(clean.result.create_result, FLV_OK);
    ASSERT_EQ(clean.result.end_result, FLV_END_OF_STREAM);
    ASSERT_LE(clean.result.probe_pos, padded.before_unit) << "the damage must lie after the probe";
    // The grown keyframe is delivered whole, filler included.
    size_t key = 0;
    while (key < clean.result.samples.size() &&
           clean.result.samples[key].data != padded.key_payload)
      ++key;
    ASSERT_LT(key, clean.result.samples.size()) << "the grown keyframe is not delivered";
    EXPECT_EQ(clean.result.samples[key].flags, FLV_SAMPLE_SYNC);

    struct Variant {
      const char* name;
      Bytes bytes;
      bool loses_tag_before;  // the tag in front of the keyframe is lost with the damage
    };
    Bytes garbage_before = padded.file;
    FlvWriter junk;
    junk.garbage(100, 17);
    garbage_before.insert(garbage_before.begin() + static_cast<ptrdiff_t>(padded.key_unit),
                          junk.bytes().begin() + 9, junk.bytes().end());
    Bytes header_before = padded.file;
    for (uint64_t i = padded.before_unit + 4; i < padded.before_unit + 15; ++i)
      header_before[i] = 0xEE;
    const Variant variants[] = {
        {"100 garbage bytes in front of the keyframe", garbage_before, false},
        {"the header of the tag in front of it overwritten", header_before, true},
    };
    for (const Variant& v : variants) {
      SCOPED_TRACE(v.name);
      std::vector<Sample> expected = clean.result.samples;
      if (v.loses_tag_before) expected.erase(expected.begin() + static_cast<ptrdiff_t>(key) - 1);
      const Read file = read(v.bytes);
      ASSERT_EQ(file.result.create_result, FLV_OK);
      EXPECT_EQ(file.result.failures, std::vector<int32_t>{FLV_END_OF_STREAM});
      expect_same(file.result.samples, expected);
      // The record, the index and the ring grown for the keyframe and the
      // unit after it; its payload is read straight into the host's buffer.
      EXPECT_LE(file.peak_bytes, clean.peak_bytes + 2 * uint64_t{target} + 64);
      EXPECT_EQ(file.result.leaked_blocks, 0u);
      for (uint32_t piece : {1000u, 65536u}) {
        SCOPED_TRACE("live, " + std::to_string(piece) + "-byte pieces");
        const Read live = read(v.bytes, piece, piece == 1000 ? 5 : 0);
        ASSERT_EQ(live.result.create_result, FLV_OK);
        EXPECT_EQ(live.result.end_result, FLV_END_OF_STREAM);
        expect_same(live.result.samples, expected);
        EXPECT_LE(live.peak_bytes, static_cast<uint64_t>(flv::kRingMaxSize) + clean.peak_bytes);
        EXPECT_EQ(live.result.leaked_blocks, 0u);
      }
    }
  }
}

}  // namespace
