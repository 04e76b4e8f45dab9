// The stream's health (FLVGetStreamDetails) as the reader meets it, on real
// files made damaged, cut and joined, where flvmeta's tag list says exactly
// where each tag lies: the bytes recovery skips and where, rejected units,
// timestamps that jump, configurations after the first frame, and a stream
// that ends before its metadata's duration and size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/corpus.h"
#include "support/flv_writer.h"
#include "support/stream_info_refs.h"

namespace {

using corpus::Bytes;
using corpus::OpenParser;

corpus::Fixture fixture_named(const std::string& name) {
  for (const corpus::Fixture& f : corpus::load_manifest()) {
    if (f.name == name) return f;
  }
  ADD_FAILURE() << "no fixture " << name;
  return {};
}

FLVStreamDetails read_through(Bytes bytes, int32_t* end = nullptr) {
  OpenParser parser(std::move(bytes), 0);
  EXPECT_EQ(parser.result(), FLV_OK);
  const int32_t r = parser.read_to_end();
  if (end != nullptr) *end = r;
  return parser.stream();
}

TEST(StreamHealth, CleanFilesReadToTheEnd) {
  for (const corpus::Fixture& f : corpus::load_manifest()) {
    SCOPED_TRACE(f.name);
    int32_t end = FLV_OK;
    const FLVStreamDetails s = read_through(corpus::read_file(f.path), &end);
    EXPECT_EQ(end, FLV_END_OF_STREAM);
    EXPECT_EQ(s.damage_count, 0u);
    EXPECT_EQ(s.bytes_skipped, 0u);
    EXPECT_EQ(s.units_rejected, 0u);
    EXPECT_EQ(s.timestamp_jumps, 0u);
    EXPECT_EQ(s.config_updates, 0u);
    EXPECT_EQ(s.end_reached, 1u);
    EXPECT_EQ(s.truncated, 0u);
    EXPECT_EQ(s.file_size, corpus::read_file(f.path).size());
    const corpus::References refs = corpus::load_references(f);
    if (const auto size = refs.meta.number("filesize")) {
      EXPECT_EQ(s.announced_file_size, *size);
    }
    // (A timestamp offset lies outside the metadata's duration; a piped file
    // has none.)
    const auto duration = refs.meta.number("duration");
    if (duration && *duration > 0 && f.ts_offset_ms == 0) {
      EXPECT_EQ(s.announced_duration_ms, static_cast<uint32_t>(*duration * 1000));
      EXPECT_LE(s.last_time_ms, s.announced_duration_ms + 1000);
      EXPECT_LE(s.announced_duration_ms, s.last_time_ms + 1000);
    }
  }
}

// Garbage between two tags: recovery passes over exactly those bytes, and
// the first of them is where the garbage starts; a fake tag header inside it
// that the next size field does not confirm is a rejected unit.
TEST(StreamHealth, GarbageIsCountedWhereItLies) {
  const corpus::Fixture f = fixture_named("h264_index_none");
  const corpus::References refs = corpus::load_references(f);
  const Bytes file = corpus::read_file(f.path);
  const uint64_t at = refs.tags[refs.tags.size() / 2].unit_pos();
  struct Case {
    const char* what;
    Bytes garbage;
    uint32_t rejected;
  } cases[] = {
      {"plain", Bytes(1000, 0xAA), 0},
      // PreviousTagSize, a video tag of 16 bytes at time 5, stream id 0:
      // valid on its own, not followed by a matching size field.
      {"fake tag",
       flvtest::concat(
           {Bytes(40, 0x55), {0, 0, 0, 0, 9, 0, 0, 16, 0, 0, 5, 0, 0, 0, 0}, Bytes(200, 0x55)}),
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes damaged(file.begin(), file.begin() + static_cast<long>(at));
    damaged.insert(damaged.end(), c.garbage.begin(), c.garbage.end());
    damaged.insert(damaged.end(), file.begin() + static_cast<long>(at), file.end());
    const FLVStreamDetails s = read_through(damaged);
    EXPECT_EQ(s.damage_count, 1u);
    EXPECT_EQ(s.bytes_skipped, c.garbage.size());
    EXPECT_EQ(s.first_damage_pos, at);
    EXPECT_GE(s.units_rejected, c.rejected);
    EXPECT_EQ(s.end_reached, 1u);
  }
}

// A cut file: shorter than its metadata's size at once, and once read, ended
// well before its duration.
TEST(StreamHealth, ACutFileIsTruncated) {
  const corpus::Fixture f = fixture_named("h264_index_none");
  const corpus::References refs = corpus::load_references(f);
  Bytes file = corpus::read_file(f.path);
  file.resize(file.size() * 6 / 10);
  OpenParser parser(file, 0);
  ASSERT_EQ(parser.result(), FLV_OK);
  FLVStreamDetails s = parser.stream();
  EXPECT_EQ(s.truncated, FLV_TRUNCATED_FILE_SIZE);
  EXPECT_EQ(s.announced_file_size, *refs.meta.number("filesize"));
  EXPECT_EQ(s.file_size, file.size());
  parser.read_to_end();
  s = parser.stream();
  EXPECT_EQ(s.truncated, FLV_TRUNCATED_FILE_SIZE | FLV_TRUNCATED_DURATION);
  EXPECT_LT(s.last_time_ms + 1000, s.announced_duration_ms);
}

// Two files joined: the second header is passed over as damage (its 9 bytes
// and the size field in front of it), every track's time goes back, and the
// second file's configurations come after the first frames.
TEST(StreamHealth, JoinedFiles) {
  const corpus::Fixture f = fixture_named("h264_index_none");
  const corpus::References refs = corpus::load_references(f);
  const Bytes file = corpus::read_file(f.path);
  Bytes joined = file;
  joined.insert(joined.end(), file.begin(), file.end());
  const FLVStreamDetails s = read_through(joined);
  EXPECT_EQ(s.damage_count, 1u);
  EXPECT_EQ(s.bytes_skipped, 13u);
  EXPECT_EQ(s.first_damage_pos, file.size() - 4);
  EXPECT_EQ(s.timestamp_jumps, 2u);  // audio and video
  EXPECT_EQ(s.first_jump_to_ms, 0u);
  uint32_t last_ts = 0;
  for (const corpus::RefTag& t : refs.tags) {
    if (t.type == 8 || t.type == 9) last_ts = t.timestamp;
  }
  EXPECT_LE(s.first_jump_from_ms, last_ts);
  EXPECT_GT(s.first_jump_from_ms + 100, last_ts);
  EXPECT_EQ(s.config_updates, 2u);  // the AAC and AVC sequence headers again
  EXPECT_EQ(s.first_config_ms, 0u);
}

// A seek starts each track afresh: going back is no jump.
TEST(StreamHealth, ASeekIsNoJump) {
  const corpus::Fixture f = fixture_named("h264_index_ffmpeg");
  OpenParser parser(f.path, 0);
  ASSERT_EQ(parser.result(), FLV_OK);
  parser.read_to_end();
  FLVEntryPoint e = nullptr;
  VekParserQueryInterface(FLV_IF_SEEK, &e);
  uint64_t to = 0;
  ASSERT_EQ(reinterpret_cast<FLVSeekFn>(e)(parser.handle(), 0, &to, FLV_SEEK_AT_OR_BEFORE), FLV_OK);
  parser.read_to_end();
  EXPECT_EQ(parser.stream().timestamp_jumps, 0u);
}

// A forward jump of more than a second, and a changed configuration, in a
// handmade stream whose every tag is known.
TEST(StreamHealth, ForwardJumpAndNewConfiguration) {
  flvtest::FlvWriter w(0x01);
  const Bytes config = flvtest::avc_config({flvtest::sps_1280x720()}, {flvtest::pps_small()});
  const Bytes frame = flvtest::nal_payload({{0x65, 0x88, 0x84}});
  w.avc_header(0, config);
  w.avc_frame(0, true, frame);
  w.avc_frame(40, false, frame);
  w.avc_frame(1041, false, frame);  // 1001 ms after the last: a jump
  w.avc_header(1080, config);
  w.avc_frame(1080, true, frame);
  const FLVStreamDetails s = read_through(w.finish());
  EXPECT_EQ(s.timestamp_jumps, 1u);
  EXPECT_EQ(s.first_jump_track, 0u);
  EXPECT_EQ(s.first_jump_from_ms, 40u);
  EXPECT_EQ(s.first_jump_to_ms, 1041u);
  EXPECT_EQ(s.config_updates, 1u);
  EXPECT_EQ(s.first_config_track, 0u);
  EXPECT_EQ(s.first_config_ms, 1080u);
  EXPECT_EQ(s.damage_count, 0u);
}

}  // namespace
