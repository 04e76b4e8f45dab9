// Configurations that change mid-stream, on handmade streams: a second AVC
// sequence header with another picture size, an AAC sequence header with
// another rate, the same header repeated, a stream that keeps changing, and
// seeks that jump over the header that is in force where they land. The
// real files of these kinds are in config_change_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "support/enhanced_streams.h"
#include "support/flv_writer.h"
#include "support/realworld.h"
#include "support/record_reader.h"

namespace {

using flvtest::avc_config;
using flvtest::Bytes;
using flvtest::concat;
using flvtest::FlvWriter;
using flvtest::nal_payload;
using flvtest::payload;
using realworld::Open;

// Baseline SPS NAL units (profile 66, level 31, POC type 2, no cropping) for
// 1280x720 and for 640x368.
const Bytes kSps720 = flvtest::sps_1280x720();
const Bytes kSps368 = {0x67, 0x42, 0xC0, 0x1F, 0xDA, 0x02, 0x80, 0xBE, 0x40};
const Bytes kPps = flvtest::pps_small();
const Bytes kRecordA = avc_config({kSps720}, {kPps});
const Bytes kRecordB = avc_config({kSps368}, {kPps});

Bytes start_codes(const std::vector<Bytes>& units) {
  Bytes out;
  for (const Bytes& u : units) out = concat({out, {0, 0, 0, 1}, u});
  return out;
}

// A frame's units, each behind its 4-byte length field.
Bytes frame(uint8_t seed) {
  return nal_payload({payload(30, seed), payload(12, static_cast<uint8_t>(seed + 1))});
}

// Record A, a keyframe and an inter frame; record B, the same; record B
// again (an encoder that repeats its header), a keyframe.
Bytes avc_stream() {
  FlvWriter w(0x01);
  w.avc_header(0, kRecordA);
  w.avc_frame(0, true, frame(1));
  w.avc_frame(40, false, frame(2));
  w.avc_header(80, kRecordB);
  w.avc_frame(80, true, frame(3));
  w.avc_frame(120, false, frame(4));
  w.avc_header(160, kRecordB);
  w.avc_frame(160, true, frame(5));
  return w.finish();
}

uint32_t dimension(Open& o, bool width) {
  uint32_t v = 0;
  EXPECT_EQ(width ? FLVGetVideoFrameWidth(o.h, 0, &v) : FLVGetVideoFrameHeight(o.h, 0, &v), FLV_OK);
  return v;
}

// Start codes: the new sets lead the first frame after the change, the
// repeated header sends nothing again; the picture size follows.
TEST(ConfigChangeStream, StartCodesPutTheNewSetsInFrontOfTheNextFrame) {
  Open o(avc_stream());
  ASSERT_EQ(o.result, FLV_OK);
  EXPECT_EQ(dimension(o, true), 1280u);
  const Bytes want[] = {
      concat({start_codes({kSps720, kPps}), start_codes({payload(30, 1), payload(12, 2)})}),
      start_codes({payload(30, 2), payload(12, 3)}),
      concat({start_codes({kSps368, kPps}), start_codes({payload(30, 3), payload(12, 4)})}),
      start_codes({payload(30, 4), payload(12, 5)}),
      start_codes({payload(30, 5), payload(12, 6)}),
  };
  for (const Bytes& w : want) {
    const Open::Got g = o.next();
    ASSERT_EQ(g.result, FLV_OK);
    EXPECT_EQ(g.sample.data, w);
    EXPECT_EQ(g.sample.flags & FLV_SAMPLE_NEW_CONFIG, 0u) << "not asked for";
  }
  EXPECT_EQ(o.next().result, FLV_END_OF_STREAM);
  EXPECT_EQ(dimension(o, true), 640u);
  EXPECT_EQ(dimension(o, false), 368u);
}

// Length fields: the decoder-specific information is the new record from the
// first frame after the change on, the block handed out before stays valid
// (ASan would see a read of a freed one), and the new sets lead that frame
// as length-prefixed units, so that a host that ignores the change still
// decodes. With FLV_OPEN_CONFIG_CHANGES that frame, and only it, says so.
TEST(ConfigChangeStream, LengthFieldsHandTheNewRecordOverAndInBand) {
  for (uint32_t extra : {0u, FLV_OPEN_CONFIG_CHANGES}) {
    SCOPED_TRACE(extra != 0 ? "changes asked for" : "classic host");
    Open o(avc_stream(), FLV_OPEN_NAL_LENGTH | extra);
    ASSERT_EQ(o.result, FLV_OK);
    const uint8_t* first = nullptr;
    uint32_t first_size = 0;
    ASSERT_EQ(FLVGetDecoderSpecificInfo(o.h, 0, &first, &first_size), FLV_OK);
    ASSERT_EQ(Bytes(first, first + first_size), kRecordA);
    const struct {
      Bytes data;
      const Bytes* record;  // the decoder-specific information after the sample
      bool new_config;
    } want[] = {
        {frame(1), &kRecordA, false},
        {frame(2), &kRecordA, false},
        {concat({nal_payload({kSps368, kPps}), frame(3)}), &kRecordB, true},
        {frame(4), &kRecordB, false},
        {frame(5), &kRecordB, false},
    };
    for (const auto& w : want) {
      const Open::Got g = o.next();
      ASSERT_EQ(g.result, FLV_OK);
      EXPECT_EQ(g.sample.data, w.data);
      EXPECT_EQ(o.decoder_info(0), *w.record);
      EXPECT_EQ((g.sample.flags & FLV_SAMPLE_NEW_CONFIG) != 0, extra != 0 && w.new_config);
    }
    EXPECT_EQ(o.next().result, FLV_END_OF_STREAM);
    EXPECT_EQ(Bytes(first, first + first_size), kRecordA) << "the first block stays valid";
    EXPECT_EQ(dimension(o, true), 640u);
  }
}

// An enhanced HEVC track whose record changes (another PPS): the same in
// both modes as for AVC, with the VPS among the sets.
TEST(ConfigChangeStream, HevcRecordChange) {
  const Bytes a = flvtest::hvcc_160x120();
  Bytes b = a;
  b.back() ^= 0x10;  // the PPS's last byte
  // The record's units: 23 header bytes, then VPS, SPS and PPS arrays, each
  // with one unit behind its 5-byte array header.
  const auto unit = [](const Bytes& r, size_t at, size_t n) {
    return Bytes(r.begin() + static_cast<ptrdiff_t>(at),
                 r.begin() + static_cast<ptrdiff_t>(at + n));
  };
  const Bytes vps = unit(a, 28, 24), sps = unit(a, 57, 43), pps_a = unit(a, 105, 6),
              pps_b = unit(b, 105, 6);
  FlvWriter w(0x01);
  w.ex_video_start(0, flvtest::kFourCcHevc, a);
  w.ex_video_frame(0, flvtest::kFourCcHevc, true, 0, flvtest::hevc_frame(true, 1));
  w.ex_video_start(40, flvtest::kFourCcHevc, b);
  w.ex_video_frame(40, flvtest::kFourCcHevc, true, 0, flvtest::hevc_frame(true, 2));
  const Bytes stream = w.finish();
  const auto without_length = [](const Bytes& f) { return Bytes(f.begin() + 4, f.end()); };
  {
    Open o(stream);
    ASSERT_EQ(o.result, FLV_OK);
    EXPECT_EQ(o.next().sample.data,
              concat({start_codes({vps, sps, pps_a}),
                      start_codes({without_length(flvtest::hevc_frame(true, 1))})}));
    EXPECT_EQ(o.next().sample.data,
              concat({start_codes({vps, sps, pps_b}),
                      start_codes({without_length(flvtest::hevc_frame(true, 2))})}));
  }
  Open o(stream, FLV_OPEN_NAL_LENGTH);
  ASSERT_EQ(o.result, FLV_OK);
  EXPECT_EQ(o.next().sample.data, flvtest::hevc_frame(true, 1));
  EXPECT_EQ(o.decoder_info(0), a);
  EXPECT_EQ(o.next().sample.data,
            concat({nal_payload({vps, sps, pps_b}), flvtest::hevc_frame(true, 2)}));
  EXPECT_EQ(o.decoder_info(0), b);
}

// AAC 44.1 kHz stereo, then 48 kHz mono: the AudioSpecificConfig, the rate
// and the channels follow from the first frame after the change.
TEST(ConfigChangeStream, AacConfigurationChange) {
  const Bytes stereo44 = flvtest::aac_config(2, 4, 2), mono48 = flvtest::aac_config(2, 3, 1);
  FlvWriter w(0x04);
  w.aac_header(0, stereo44);
  w.aac_frame(0, payload(20, 1));
  w.aac_frame(23, payload(20, 2));
  w.aac_header(46, mono48);
  w.aac_frame(46, payload(20, 3));
  w.aac_header(67, mono48);  // repeated
  w.aac_frame(67, payload(20, 4));
  Open o(w.finish(), FLV_OPEN_CONFIG_CHANGES);
  ASSERT_EQ(o.result, FLV_OK);
  const struct {
    const Bytes* config;
    uint32_t rate, channels;
    bool new_config;
  } want[] = {{&stereo44, 44100, 2, false},
              {&stereo44, 44100, 2, false},
              {&mono48, 48000, 1, true},
              {&mono48, 48000, 1, false}};
  for (const auto& x : want) {
    const Open::Got g = o.next();
    ASSERT_EQ(g.result, FLV_OK);
    EXPECT_EQ(o.decoder_info(0), *x.config);
    uint32_t rate = 0, channels = 0;
    ASSERT_EQ(FLVGetAudioSampleRate(o.h, 0, &rate), FLV_OK);
    ASSERT_EQ(FLVGetAudioNumChannels(o.h, 0, &channels), FLV_OK);
    EXPECT_EQ(rate, x.rate);
    EXPECT_EQ(channels, x.channels);
    EXPECT_EQ((g.sample.flags & FLV_SAMPLE_NEW_CONFIG) != 0, x.new_config);
  }
}

// A stream that keeps changing: going back to an earlier configuration takes
// no more memory, and distinct ones are kept (every block handed out stays
// valid) up to the bound, after which the track keeps its last one.
TEST(ConfigChangeStream, ReplacedConfigurationsAreBounded) {
  const Bytes a = flvtest::aac_config(2, 4, 2), b = flvtest::aac_config(2, 3, 1);
  {
    FlvWriter w(0x04);
    for (uint32_t i = 0; i < 60; ++i) {
      w.aac_header(i * 40, i % 2 == 0 ? a : b);
      w.aac_frame(i * 40, payload(20, static_cast<uint8_t>(i)));
    }
    Open o(w.finish());
    ASSERT_EQ(o.result, FLV_OK);
    uint64_t blocks_after_four = 0;
    for (uint32_t i = 0; i < 60; ++i) {
      ASSERT_EQ(o.next().result, FLV_OK);
      EXPECT_EQ(o.decoder_info(0), i % 2 == 0 ? a : b);
      if (i == 3) blocks_after_four = o.host.live_blocks();
      if (i > 3) {
        EXPECT_EQ(o.host.live_blocks(), blocks_after_four) << "going back allocates nothing";
      }
    }
  }
  FlvWriter w(0x04);
  std::vector<Bytes> configs;
  for (uint8_t freq = 0; freq < 12; ++freq) {
    for (uint8_t channels = 1; channels <= 4; ++channels) {
      configs.push_back(flvtest::aac_config(2, freq, channels));
    }
  }
  for (size_t i = 0; i < configs.size(); ++i) {
    w.aac_header(static_cast<uint32_t>(i) * 40, configs[i]);
    w.aac_frame(static_cast<uint32_t>(i) * 40, payload(20, static_cast<uint8_t>(i)));
  }
  Open o(w.finish());
  ASSERT_EQ(o.result, FLV_OK);
  std::vector<std::pair<const uint8_t*, Bytes>> handed_out;
  std::vector<Bytes> seen;  // distinct configurations, in the order met
  for (size_t i = 0; i < configs.size(); ++i) {
    ASSERT_EQ(o.next().result, FLV_OK);
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(FLVGetDecoderSpecificInfo(o.h, 0, &data, &size), FLV_OK);
    handed_out.emplace_back(data, Bytes(data, data + size));
    if (std::find(seen.begin(), seen.end(), handed_out.back().second) == seen.end())
      seen.push_back(handed_out.back().second);
    // The first configuration, then one replacement per tag up to the bound.
    EXPECT_EQ(handed_out.back().second, configs[std::min<size_t>(i, 32)]) << i;
  }
  EXPECT_EQ(seen.size(), 33u);
  for (const auto& [data, bytes] : handed_out) {
    EXPECT_EQ(Bytes(data, data + bytes.size()), bytes) << "a block handed out was released";
  }
}

// Two parts without an index, record A then record B, keyframes every
// 500 ms; each part's frames carry its own marker. filler: bytes of each
// inter frame, to move the second header far from the keyframes after it.
struct TwoParts {
  Bytes bytes;
};

TwoParts two_parts(uint32_t filler = 10) {
  FlvWriter w(0x01);
  w.script(flvtest::on_metadata({{"duration", flvtest::amf_number(4.0)}}));
  for (uint32_t part = 0; part < 2; ++part) {
    w.avc_header(part * 2000, part == 0 ? kRecordA : kRecordB);
    for (uint32_t t = 0; t < 2000; t += 100) {
      const bool key = t % 500 == 0;
      w.avc_frame(
          part * 2000 + t, key,
          nal_payload({payload(key ? 30 : filler, static_cast<uint8_t>(part * 16 + t / 100))}));
    }
  }
  return {w.finish()};
}

// The first video sample after a seek to target_ms (at or before).
Open::Got seek_and_read(Open& o, uint32_t target_ms) {
  uint64_t t = uint64_t{target_ms} * 1000;
  EXPECT_EQ(FLVSeek(o.h, 0, &t, FLV_SEEK_AT_OR_BEFORE), FLV_OK);
  return o.next();
}

// A seek that jumps over the second header still delivers its sets (start
// codes) or hands over its record (length fields, the sets in-band as
// well); a seek back to the first part goes back to the first record.
TEST(ConfigChangeStream, SeekTakesTheConfigurationInForceWhereItLands) {
  const TwoParts s = two_parts();
  const struct {
    uint32_t target_ms, key_ms;
    const Bytes* sps;
  } seeks[] = {{3200, 3000, &kSps368}, {1200, 1000, &kSps720}, {2600, 2500, &kSps368}};
  {
    SCOPED_TRACE("start codes");
    Open o(s.bytes);
    ASSERT_EQ(o.result, FLV_OK);
    for (const auto& x : seeks) {
      SCOPED_TRACE(x.target_ms);
      const Open::Got g = seek_and_read(o, x.target_ms);
      ASSERT_EQ(g.result, FLV_OK);
      EXPECT_EQ(g.sample.time_us, uint64_t{x.key_ms} * 1000);
      const Bytes sets = start_codes({*x.sps, kPps});
      ASSERT_GE(g.sample.data.size(), sets.size());
      EXPECT_EQ(Bytes(g.sample.data.begin(), g.sample.data.begin() + sets.size()), sets);
    }
  }
  {
    SCOPED_TRACE("length fields");
    Open o(s.bytes, FLV_OPEN_NAL_LENGTH | FLV_OPEN_CONFIG_CHANGES);
    ASSERT_EQ(o.result, FLV_OK);
    for (const auto& x : seeks) {
      SCOPED_TRACE(x.target_ms);
      const Open::Got g = seek_and_read(o, x.target_ms);
      ASSERT_EQ(g.result, FLV_OK);
      EXPECT_EQ(o.decoder_info(0), x.sps == &kSps368 ? kRecordB : kRecordA);
      const Bytes sets = nal_payload({*x.sps, kPps});
      ASSERT_GE(g.sample.data.size(), sets.size());
      EXPECT_EQ(Bytes(g.sample.data.begin(), g.sample.data.begin() + sets.size()), sets);
      EXPECT_NE(g.sample.flags & FLV_SAMPLE_NEW_CONFIG, 0u);
    }
  }
}

// The header in force lies more than the look-back bound before the landing
// keyframe: once the reader has met it, a seek finds it whatever the
// distance; before, the last header the parser knows of stands in. (Sets
// already in force where the seek lands are not sent again: the decoder has
// them.)
TEST(ConfigChangeStream, SeekFindsAHeaderTheReaderMetAtAnyDistance) {
  const TwoParts s = two_parts(60000);  // 1.2 MB of inter frames per part
  {
    Open o(s.bytes);
    ASSERT_EQ(o.result, FLV_OK);
    const Open::Got g = seek_and_read(o, 3600);
    ASSERT_EQ(g.result, FLV_OK);
    const Bytes known = start_codes({kSps720, kPps});  // the bound: the first header stands in
    EXPECT_EQ(Bytes(g.sample.data.begin(), g.sample.data.begin() + known.size()), known);
  }
  // Read through (the sets of B were delivered last), into the first part
  // (A's sets again), then far into the second: B's sets again.
  Open o(s.bytes);
  ASSERT_EQ(o.result, FLV_OK);
  while (o.next().result == FLV_OK) {
  }
  const struct {
    uint32_t target_ms, key_ms;
    const Bytes* sps;
  } seeks[] = {{1200, 1000, &kSps720}, {3600, 3500, &kSps368}};
  for (const auto& x : seeks) {
    SCOPED_TRACE(x.target_ms);
    const Open::Got g = seek_and_read(o, x.target_ms);
    ASSERT_EQ(g.result, FLV_OK);
    EXPECT_EQ(g.sample.time_us, uint64_t{x.key_ms} * 1000);
    const Bytes sets = start_codes({*x.sps, kPps});
    ASSERT_GE(g.sample.data.size(), sets.size());
    EXPECT_EQ(Bytes(g.sample.data.begin(), g.sample.data.begin() + sets.size()), sets);
  }
}

}  // namespace
