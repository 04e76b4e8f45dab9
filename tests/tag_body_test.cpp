// The tag-body header reader: every classic and enhanced header layout, and
// every way a header can run past its body.
#include "container/tag_body.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec/codec_table.h"
#include "flv_parser.h"

namespace {

using Bytes = std::vector<uint8_t>;
using flv::BodyStep;
using flv::MediaKind;
using flv::PacketKind;

constexpr uint32_t kHvc1 = flv::fourcc("hvc1");
constexpr uint32_t kAv01 = flv::fourcc("av01");
constexpr uint32_t kOpus = flv::fourcc("Opus");
constexpr uint32_t kMp4a = flv::fourcc("mp4a");

// A FourCC as it lies in the stream, high byte first: 0x68766331 becomes 68 76 63 31, "hvc1".
Bytes fcc(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

// Joins the pieces of a body. A piece in braces lists its bytes, while Bytes(257, 0x55) in
// parentheses is 257 copies of one byte.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One body and the header expected from it. The table fills the fields by position, so a new field
// has to be added to each row. When step is not kTrack, the fields after it are placeholders and
// are not compared.
struct Case {
  std::string what;
  MediaKind media;
  Bytes body;
  BodyStep step;
  bool enhanced;
  // The classic codec number or, for an enhanced header, the FourCC. Classic audio has it in the
  // high four bits of the first byte (0xAF gives 10), classic video in the low four (0x17 gives
  // 7).
  uint32_t codec_id;
  // In an enhanced header the low four bits of the first byte give the packet type, so 0x90 starts
  // a sequence and 0x91 carries coded frames. After a ModEx block or a multitrack byte the type
  // comes from the low four bits of a later byte.
  PacketKind packet;
  // For enhanced video the frame type is the three bits below the top one: 0xC1 gives 4, a key,
  // and 0xA3 gives 2, not a key. Audio rows expect false, and so do metadata and command packets.
  bool keyframe;
  // A signed 24-bit value: FF FF FE is -2 and 00 00 28 is 40.
  int32_t composition_ms;
  // Taken from a ModEx block of type 0: the bytes 07 A1 20 are 500000 nanoseconds.
  uint32_t nano_offset;
  // Counted from the start of the body. For hvc1 coded frames it is 1 + 4 + 3 = 8: first byte,
  // FourCC and composition time.
  uint32_t payload_offset;
};

// Stands for media data behind the header; the reader should only count it in the payload size.
const Bytes kPayload = {0xAA, 0xBB, 0xCC};

// The rows also fix how a short body is reported. If the codec is known, or the header is classic,
// the step stays kTrack with packet kTruncated, and the offset stops before the incomplete field:
// 27 01 00 gives offset 1. If an enhanced header breaks off before its codec is known, or a size
// points past the body, the step is kDamaged.
std::vector<Case> cases() {
  const MediaKind A = MediaKind::kAudio;
  const MediaKind V = MediaKind::kVideo;
  // A ModEx trace, for 97 02 07 A1 20 01: type 7 in the first byte announces a block, 02 means 3
  // data bytes, and 01 holds block type 0 and the real packet type 1. With the FourCC and
  // composition time, the payload starts at 1 + 1 + 3 + 1 + 4 + 3 = 13. In the 16-bit form FF 01
  // 00 means 256 + 1 = 257 bytes, and the payload starts at 1 + 3 + 257 + 1 + 4 = 266.
  return {
      // Classic audio: the sound header, then AAC's packet type.
      {"mp3 frame", A, cat({{0x2F}, kPayload}), BodyStep::kTrack, false, 2, PacketKind::kCodedFrame,
       false, 0, 0, 1},
      {"aac raw", A, cat({{0xAF, 0x01}, kPayload}), BodyStep::kTrack, false, 10,
       PacketKind::kCodedFrame, false, 0, 0, 2},
      {"aac config",
       A,
       {0xAF, 0x00, 0x12, 0x10},
       BodyStep::kTrack,
       false,
       10,
       PacketKind::kConfiguration,
       false,
       0,
       0,
       2},
      {"aac without packet type",
       A,
       {0xAF},
       BodyStep::kTrack,
       false,
       10,
       PacketKind::kTruncated,
       false,
       0,
       0,
       1},
      {"aac packet type 2",
       A,
       {0xAF, 0x02, 0x00},
       BodyStep::kTrack,
       false,
       10,
       PacketKind::kInvalid,
       false,
       0,
       0,
       2},
      // Classic video: frame type and codec, VP6's adjustment byte, the AVC layout.
      {"h263 key", V, cat({{0x12}, kPayload}), BodyStep::kTrack, false, 2, PacketKind::kCodedFrame,
       true, 0, 0, 1},
      {"vp6 inter", V, cat({{0x24, 0x00}, kPayload}), BodyStep::kTrack, false, 4,
       PacketKind::kCodedFrame, false, 0, 0, 2},
      {"vp6 without adjustment",
       V,
       {0x14},
       BodyStep::kTrack,
       false,
       4,
       PacketKind::kTruncated,
       true,
       0,
       0,
       1},
      {"avc nal units, negative composition", V, cat({{0x17, 0x01, 0xFF, 0xFF, 0xFE}, kPayload}),
       BodyStep::kTrack, false, 7, PacketKind::kCodedFrame, true, -2, 0, 5},
      {"avc sequence header",
       V,
       {0x17, 0x00, 0x00, 0x00, 0x00, 0x01},
       BodyStep::kTrack,
       false,
       7,
       PacketKind::kConfiguration,
       true,
       0,
       0,
       5},
      {"avc end of sequence",
       V,
       {0x17, 0x02, 0x00, 0x00, 0x00},
       BodyStep::kTrack,
       false,
       7,
       PacketKind::kEndOfSequence,
       true,
       0,
       0,
       5},
      {"avc short of its header",
       V,
       {0x27, 0x01, 0x00},
       BodyStep::kTrack,
       false,
       7,
       PacketKind::kTruncated,
       false,
       0,
       0,
       1},
      {"avc packet type 3",
       V,
       {0x27, 0x03, 0x00, 0x00, 0x00},
       BodyStep::kTrack,
       false,
       7,
       PacketKind::kInvalid,
       false,
       0,
       0,
       5},
      {"empty body", V, {}, BodyStep::kTrack, false, 0, PacketKind::kTruncated, false, 0, 0, 0},
      // Enhanced video: FourCC, composition time only for coded frames of
      // the NAL codecs, frame types 1 and 4 are keys.
      {"hvc1 sequence start", V, cat({{0x90}, fcc(kHvc1), kPayload}), BodyStep::kTrack, true, kHvc1,
       PacketKind::kConfiguration, true, 0, 0, 5},
      {"hvc1 coded frames", V, cat({{0x91}, fcc(kHvc1), {0x00, 0x00, 0x28}, kPayload}),
       BodyStep::kTrack, true, kHvc1, PacketKind::kCodedFrame, true, 40, 0, 8},
      {"hvc1 coded frames x", V, cat({{0xA3}, fcc(kHvc1), kPayload}), BodyStep::kTrack, true, kHvc1,
       PacketKind::kCodedFrame, false, 0, 0, 5},
      {"av01 coded frames, generated key", V, cat({{0xC1}, fcc(kAv01), kPayload}), BodyStep::kTrack,
       true, kAv01, PacketKind::kCodedFrame, true, 0, 0, 5},
      {"hvc1 sequence end", V, cat({{0x92}, fcc(kHvc1)}), BodyStep::kTrack, true, kHvc1,
       PacketKind::kEndOfSequence, true, 0, 0, 5},
      {"metadata ignores the frame type", V, cat({{0x94}, fcc(kHvc1), kPayload}), BodyStep::kTrack,
       true, kHvc1, PacketKind::kMetadata, false, 0, 0, 5},
      {"mpeg-2 ts sequence start", V, cat({{0x95}, fcc(kAv01), kPayload}), BodyStep::kTrack, true,
       kAv01, PacketKind::kOther, true, 0, 0, 5},
      {"command frame: one byte, no codec",
       V,
       {0xD1, 0x00},
       BodyStep::kTrack,
       true,
       0,
       PacketKind::kCommand,
       false,
       0,
       0,
       2},
      {"reserved packet type", V, cat({{0x98}, fcc(kHvc1)}), BodyStep::kTrack, true, kHvc1,
       PacketKind::kInvalid, true, 0, 0, 5},
      {"hvc1 coded frames short of composition", V, cat({{0x91}, fcc(kHvc1), {0x00}}),
       BodyStep::kTrack, true, kHvc1, PacketKind::kTruncated, true, 0, 0, 5},
      {"fourcc cut short",
       V,
       {0x91, 'h', 'v'},
       BodyStep::kDamaged,
       true,
       0,
       PacketKind::kCodedFrame,
       false,
       0,
       0,
       0},
      // ModEx: an 8-bit size (n + 1), or 0xFF and a 16-bit size; the
      // nanosecond offset is type 0; unknown types pass by their size.
      {"modex nano offset, 8-bit size", V,
       cat({{0x97, 0x02, 0x07, 0xA1, 0x20, 0x01}, fcc(kHvc1), {0, 0, 0}, kPayload}),
       BodyStep::kTrack, true, kHvc1, PacketKind::kCodedFrame, true, 0, 500000, 13},
      {"modex, 16-bit size, unknown type", V,
       cat({{0x97, 0xFF, 0x01, 0x00}, Bytes(257, 0x55), {0x53}, fcc(kAv01), kPayload}),
       BodyStep::kTrack, true, kAv01, PacketKind::kCodedFrame, true, 0, 0, 266},
      {"two modex blocks", A,
       cat({{0x97, 0x00, 0x11, 0x17, 0x02, 0x00, 0x00, 0x64, 0x01}, fcc(kOpus), kPayload}),
       BodyStep::kTrack, true, kOpus, PacketKind::kCodedFrame, false, 0, 100, 13},
      {"modex size past the body",
       V,
       {0x97, 0x10, 0x00, 0x00},
       BodyStep::kDamaged,
       true,
       0,
       PacketKind::kCodedFrame,
       false,
       0,
       0,
       0},
      {"modex cut before its size",
       V,
       {0x97},
       BodyStep::kDamaged,
       true,
       0,
       PacketKind::kCodedFrame,
       false,
       0,
       0,
       0},
      // Enhanced audio.
      {"opus sequence start", A, cat({{0x90}, fcc(kOpus), kPayload}), BodyStep::kTrack, true, kOpus,
       PacketKind::kConfiguration, false, 0, 0, 5},
      {"mp4a coded frames", A, cat({{0x91}, fcc(kMp4a), kPayload}), BodyStep::kTrack, true, kMp4a,
       PacketKind::kCodedFrame, false, 0, 0, 5},
      {"multichannel config", A, cat({{0x94}, fcc(kOpus), {0x01, 0x02}}), BodyStep::kTrack, true,
       kOpus, PacketKind::kMultichannelConfig, false, 0, 0, 5},
      // Multitrack: OneTrack has a track id and no size.
      {"one-track video", V, cat({{0x96, 0x01}, fcc(kHvc1), {0x03, 0, 0, 0}, kPayload}),
       BodyStep::kTrack, true, kHvc1, PacketKind::kCodedFrame, true, 0, 0, 10},
      {"multitrack inside multitrack", V, cat({{0x96, 0x16}, fcc(kHvc1)}), BodyStep::kDamaged, true,
       0, PacketKind::kCodedFrame, false, 0, 0, 0},
      {"many tracks, size past the body", A,
       cat({{0x95, 0x11}, fcc(kOpus), {0x00, 0x00, 0x00, 0x09}, kPayload}), BodyStep::kDamaged,
       true, 0, PacketKind::kCodedFrame, false, 0, 0, 0},
  };
}

TEST(TagBody, ReadsEveryHeaderLayout) {
  for (const Case& c : cases()) {
    flv::TagBodyHeader h{};
    const BodyStep step = flv::read_body_header_in_memory(c.media, c.body.data(),
                                                          static_cast<uint32_t>(c.body.size()), &h);
    // A wrong step ends the test, since the fields below would mean nothing.
    ASSERT_EQ(step, c.step) << c.what;
    if (step != BodyStep::kTrack) continue;
    EXPECT_EQ(h.enhanced, c.enhanced) << c.what;
    EXPECT_EQ(h.codec_id, c.codec_id) << c.what;
    EXPECT_EQ(h.packet, c.packet) << c.what;
    EXPECT_EQ(h.keyframe, c.keyframe) << c.what;
    EXPECT_EQ(h.composition_ms, c.composition_ms) << c.what;
    EXPECT_EQ(h.nano_offset, c.nano_offset) << c.what;
    EXPECT_EQ(h.payload_offset, c.payload_offset) << c.what;
    // Header and payload must fill the body exactly, also for truncated and invalid packets, so no
    // byte goes unaccounted for.
    EXPECT_EQ(h.payload_offset + h.payload_size, c.body.size()) << c.what;
  }
}

// Every prefix of every body: the reader never reads past what it is given.
TEST(TagBody, EveryTruncationStaysInsideTheBody) {
  for (const Case& c : cases()) {
    // Includes 0, the empty body, and the full length.
    for (size_t n = 0; n <= c.body.size(); ++n) {
      // The prefix is copied into a vector of its own, so a read past n leaves the buffer instead
      // of quietly finding the rest of the body.
      const Bytes cut(c.body.begin(), c.body.begin() + static_cast<ptrdiff_t>(n));
      flv::TagBodyHeader h{};
      const BodyStep step = flv::read_body_header_in_memory(c.media, cut.data(),
                                                            static_cast<uint32_t>(cut.size()), &h);
      if (step == BodyStep::kTrack) {
        // Added in 64 bits, so that a huge payload size cannot wrap round to a small sum and pass.
        EXPECT_LE(uint64_t{h.payload_offset} + h.payload_size, n) << c.what << " at " << n;
      } else {
        // Damage is the only other answer allowed; kEnd or kFailed for a prefix is an error.
        EXPECT_EQ(step, BodyStep::kDamaged) << c.what << " at " << n;
      }
    }
  }
}

// A memory source that also counts what it serves.
struct CountingSource {
  // Borrowed: the bytes must outlive the source.
  const Bytes* body;
  // Bytes read or skipped so far. It never passes the body's size, because both functions check
  // before they advance it.
  uint32_t pos = 0;
  static int32_t read(void* c, uint8_t* dst, uint32_t n) {
    auto* s = static_cast<CountingSource*>(c);
    // Compares with what is left, which cannot overflow as pos + n could. A request that is too
    // long fails whole: nothing is copied and pos stays.
    if (n > s->body->size() - s->pos) return FLV_ERR_READ_FAILED;
    std::copy_n(s->body->begin() + s->pos, n, dst);
    s->pos += n;
    return FLV_OK;
  }
  // Moves the same position as read, so pos covers skipped payloads as well as header bytes.
  static int32_t skip(void* c, uint32_t n) {
    auto* s = static_cast<CountingSource*>(c);
    if (n > s->body->size() - s->pos) return FLV_ERR_READ_FAILED;
    s->pos += n;
    return FLV_OK;
  }
};

// Walks a 25-byte body with two tracks the way a caller must: take a header, consume its payload
// from the source, report that to the cursor, then ask for the next track.
TEST(TagBody, ManyTracksAreHandedOutOneAtATime) {
  // ManyTracksManyCodecs: FourCC, track id and size for each track.
  const Bytes body = cat({{0x96, 0x21},
                          fcc(kHvc1),
                          {0x02, 0x00, 0x00, 0x05},
                          {0x00, 0x00, 0x00, 0xA1, 0xA2},
                          fcc(kAv01),
                          {0x00, 0x00, 0x00, 0x02},
                          {0xB1, 0xB2}});
  CountingSource src{&body};
  const flv::BodySource source{&src, CountingSource::read, CountingSource::skip};
  flv::TagBodyCursor cursor = flv::start_tag_body(MediaKind::kVideo, uint32_t(body.size()));
  int32_t result = 0;
  flv::TagBodyHeader h{};
  ASSERT_EQ(flv::next_body_track(&cursor, source, &h, &result), BodyStep::kTrack);
  EXPECT_EQ(h.codec_id, kHvc1);
  EXPECT_EQ(h.track_id, 2u);
  EXPECT_TRUE(h.multitrack);
  EXPECT_EQ(h.payload_size, 2u);  // after the 3-byte composition time
  // The cursor does not move the source over the payload. This skip takes it from 13 to 15, where
  // the second track's FourCC starts.
  ASSERT_EQ(CountingSource::skip(&src, h.payload_size), FLV_OK);
  flv::payload_consumed(&cursor, h);
  ASSERT_EQ(flv::next_body_track(&cursor, source, &h, &result), BodyStep::kTrack);
  // The same header object is used again, so these checks also show that the first track's codec
  // and id were replaced.
  EXPECT_EQ(h.codec_id, kAv01);
  EXPECT_EQ(h.track_id, 0u);
  EXPECT_EQ(h.payload_size, 2u);
  // The offset counts from the start of the whole body, not of the track: 15 + 4 + 4 = 23, which
  // is where the source stands after the header.
  EXPECT_EQ(src.pos, h.payload_offset);
  ASSERT_EQ(CountingSource::skip(&src, h.payload_size), FLV_OK);
  flv::payload_consumed(&cursor, h);
  // The second payload ends at 25, the body's size, so no track is left.
  EXPECT_EQ(flv::next_body_track(&cursor, source, &h, &result), BodyStep::kEnd);
}

TEST(TagBody, AFailingSourcePassesItsCodeUp) {
  // Only the size of this body is used; it is not 0, so the reader has to ask the source for
  // bytes.
  const Bytes body = {0x17, 0x01};
  // Both functions ignore their context, so it can be null.
  const flv::BodySource failing{
      nullptr, [](void*, uint8_t*, uint32_t) { return int32_t{FLV_ERR_SEEK_FAILED}; },
      [](void*, uint32_t) { return int32_t{FLV_ERR_SEEK_FAILED}; }};
  flv::TagBodyCursor cursor = flv::start_tag_body(MediaKind::kVideo, uint32_t(body.size()));
  int32_t result = 0;
  flv::TagBodyHeader h{};
  // An error of the source is kept apart from a damaged body: the step is kFailed and result
  // carries the source's own code.
  EXPECT_EQ(flv::next_body_track(&cursor, failing, &h, &result), BodyStep::kFailed);
  EXPECT_EQ(result, FLV_ERR_SEEK_FAILED);
}

}  // namespace
