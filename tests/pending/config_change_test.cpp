// Configuration changes mid-stream, on files made the way they arise: two
// ffmpeg recordings of different picture sizes joined at tag level (a new AVC
// sequence header part-way), AAC at 44.1 kHz stereo joined with AAC at 48 kHz
// mono, and MP3 at rates the tag header cannot say. Expected values come from
// the files' own sequence headers and from ffprobe/ffmpeg (refs/).
#include <gtest/gtest.h>

#include "support/realworld.h"

namespace {

using realworld::Bytes;
using realworld::Open;

constexpr uint32_t kAudio = 0, kVideo = 1;

Bytes annexb_sets(const Bytes& record) {
  corpus::AvcConfig config;
  EXPECT_TRUE(corpus::parse_avc_config(record, &config));
  Bytes out;
  for (const auto* list : {&config.sps, &config.pps})
    for (const Bytes& set : *list) {
      out.insert(out.end(), {0, 0, 0, 1});
      out.insert(out.end(), set.begin(), set.end());
    }
  return out;
}

bool starts_with(const Bytes& b, const Bytes& prefix) {
  return b.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), b.begin());
}

// Start codes: from the change on the new SPS/PPS lead the next frame, so
// the delivered stream decodes as ffmpeg decodes the file, frame for frame.
TEST(ConfigChange, JoinedAvcSizesDecodeLikeTheFileWithStartCodes) {
  const Bytes file = realworld::fixture("joined_avc_sizes");
  const std::vector<Bytes> records = realworld::avc_records(file);
  ASSERT_EQ(records.size(), 2u);
  Open o(file);
  ASSERT_EQ(o.result, FLV_OK);
  Bytes whole;
  size_t video = 0, keyframes = 0;
  bool second_sets_seen = false;
  for (const flvtest::Sample& s : realworld::with_bytes(o.all())) {
    if (s.track != kVideo) continue;
    ++video;
    if ((s.flags & FLV_SAMPLE_SYNC) != 0 && ++keyframes == 3) {
      // The first keyframe of the second recording (each has two).
      EXPECT_TRUE(starts_with(s.data, annexb_sets(records[1])));
      second_sets_seen = true;
    }
    whole.insert(whole.end(), s.data.begin(), s.data.end());
  }
  EXPECT_TRUE(second_sets_seen);
  const std::vector<std::string> want = realworld::framemd5("joined_avc_sizes", "video");
  EXPECT_EQ(video, want.size());
  if (realworld::have_ffmpeg()) {
    EXPECT_EQ(realworld::decode(whole, "h264", "joined_avc_sizes"), want);
  }
}

// Length fields: the decoder-specific information answers with the new
// record from the change on, and a host that ignores the change still
// decodes: the samples, converted with the first record alone, decode like
// the file (the new sets reach it in-band in front of the frame).
TEST(ConfigChange, JoinedAvcSizesWithLengthFields) {
  const Bytes file = realworld::fixture("joined_avc_sizes");
  const std::vector<Bytes> records = realworld::avc_records(file);
  ASSERT_EQ(records.size(), 2u);
  Open o(file, FLV_OPEN_NAL_LENGTH);
  ASSERT_EQ(o.result, FLV_OK);
  EXPECT_EQ(o.decoder_info(kVideo), records[0]);
  corpus::AvcConfig first;
  ASSERT_TRUE(corpus::parse_avc_config(records[0], &first));
  Bytes whole = annexb_sets(records[0]);
  size_t keyframes = 0;
  for (Open::Got g = o.next(); g.result == FLV_OK; g = o.next()) {
    if (g.sample.track != kVideo || g.sample.data.empty()) continue;
    if ((g.sample.flags & FLV_SAMPLE_SYNC) != 0 && ++keyframes == 3) {
      EXPECT_EQ(o.decoder_info(kVideo), records[1]) << "at the first frame after the change";
    }
    ASSERT_TRUE(corpus::length_prefixed_to_annexb(g.sample.data, first.nal_length_size, &whole));
  }
  EXPECT_EQ(o.decoder_info(kVideo), records[1]);
  if (realworld::have_ffmpeg()) {
    EXPECT_EQ(realworld::decode(whole, "h264", "joined_avc_sizes"),
              realworld::framemd5("joined_avc_sizes", "video"));
  }
}

// A seek into the second recording, past its sequence header: the keyframe
// it lands on carries the parameter sets in force there.
TEST(ConfigChange, SeekIntoTheSecondPartDeliversItsParameterSets) {
  const Bytes file = realworld::fixture("joined_avc_sizes");
  const std::vector<Bytes> records = realworld::avc_records(file);
  ASSERT_EQ(records.size(), 2u);
  for (const realworld::Seek& s : realworld::seeks("joined_avc_sizes")) {
    if (s.stream != "v" || s.target_ms < 2500) continue;
    SCOPED_TRACE("seek to " + std::to_string(s.target_ms) + " ms");
    Open o(file);
    uint64_t t = uint64_t{s.target_ms} * 1000;
    ASSERT_EQ(FLVSeek(o.h, kVideo, &t, FLV_SEEK_AT_OR_BEFORE), FLV_OK);
    Open::Got g = o.next();
    while (g.result == FLV_OK && g.sample.track != kVideo) g = o.next();
    ASSERT_EQ(g.result, FLV_OK);
    EXPECT_EQ(g.sample.time_us, static_cast<uint64_t>(s.dts_ms) * 1000);
    EXPECT_TRUE(starts_with(g.sample.data, annexb_sets(records[1])));
  }
}

// AAC 44.1 kHz stereo, then 48 kHz mono: the new AudioSpecificConfig reaches
// the host from the change on, every frame is delivered as ffprobe lists it,
// and ADTS headers made from the configuration in force decode like
// ffmpeg's decode of the FLV.
TEST(ConfigChange, JoinedAacRates) {
  const Bytes file = realworld::fixture("joined_aac_rates");
  const std::vector<Bytes> configs = realworld::aac_configs(file);
  ASSERT_EQ(configs.size(), 2u);
  const std::vector<realworld::Packet> packets = realworld::packets("joined_aac_rates");
  Open o(file);
  ASSERT_EQ(o.result, FLV_OK);
  EXPECT_EQ(o.decoder_info(kAudio), configs[0]);
  Bytes adts;
  size_t i = 0;
  uint32_t rate = 0;
  for (Open::Got g = o.next(); g.result == FLV_OK; g = o.next(), ++i) {
    ASSERT_LT(i, packets.size());
    EXPECT_EQ(realworld::md5(g.sample.data), packets[i].md5) << "frame " << i;
    EXPECT_EQ(g.sample.time_us, static_cast<uint64_t>(packets[i].dts_ms) * 1000) << "frame " << i;
    const Bytes asc = o.decoder_info(kAudio);
    ASSERT_GE(asc.size(), 2u);
    // The ADTS header of the configuration in force (profile, rate, channels).
    const uint32_t object = asc[0] >> 3, freq = ((asc[0] & 7) << 1) | (asc[1] >> 7),
                   channels = (asc[1] >> 3) & 15;
    const uint32_t length = static_cast<uint32_t>(g.sample.data.size()) + 7;
    adts.insert(
        adts.end(),
        {0xFF, 0xF1, static_cast<uint8_t>(((object - 1) << 6) | (freq << 2) | (channels >> 2)),
         static_cast<uint8_t>(((channels & 3) << 6) | (length >> 11)),
         static_cast<uint8_t>(length >> 3), static_cast<uint8_t>(((length & 7) << 5) | 0x1F),
         0xFC});
    adts.insert(adts.end(), g.sample.data.begin(), g.sample.data.end());
    ASSERT_EQ(FLVGetAudioSampleRate(o.h, kAudio, &rate), FLV_OK);
  }
  EXPECT_EQ(i, packets.size());
  EXPECT_EQ(o.decoder_info(kAudio), configs[1]);
  EXPECT_EQ(rate, 48000u);
  uint32_t channels = 0;
  ASSERT_EQ(FLVGetAudioNumChannels(o.h, kAudio, &channels), FLV_OK);
  EXPECT_EQ(channels, 1u);
  if (realworld::have_ffmpeg()) {
    EXPECT_EQ(realworld::decode(adts, "aac", "joined_aac_rates"),
              realworld::framemd5("joined_aac_rates", "audio"));
  }
}

// MP3 rates the FLV rate bits cannot say: taken from the MPEG audio frame
// header. The rate and channels are ffprobe's (refs/NAME.streams.csv).
TEST(ConfigChange, Mp3RatesFromTheFrameHeader) {
  for (const char* name : {"mp3_48000_stereo", "mp3_8000_format14", "mp3_8000_format2"}) {
    SCOPED_TRACE(name);
    const auto streams = realworld::csv(realworld::dir() + "/refs/" + name + ".streams.csv");
    ASSERT_EQ(streams.size(), 1u);
    const uint32_t want_rate = static_cast<uint32_t>(std::stoul(streams[0][9]));
    const uint32_t want_channels = static_cast<uint32_t>(std::stoul(streams[0][10]));
    Open o(realworld::fixture(name));
    ASSERT_EQ(o.result, FLV_OK);
    uint32_t rate = 0, channels = 0;
    ASSERT_EQ(FLVGetAudioSampleRate(o.h, kAudio, &rate), FLV_OK);
    ASSERT_EQ(FLVGetAudioNumChannels(o.h, kAudio, &channels), FLV_OK);
    EXPECT_EQ(rate, want_rate);
    EXPECT_EQ(channels, want_channels);
    // Every frame is delivered whole, as ffprobe lists it.
    const std::vector<realworld::Packet> packets = realworld::packets(name);
    const std::vector<flvtest::Sample> samples = o.all();
    ASSERT_EQ(samples.size(), packets.size());
    for (size_t i = 0; i < samples.size(); ++i) {
      EXPECT_EQ(realworld::md5(samples[i].data), packets[i].md5) << "frame " << i;
    }
  }
}

}  // namespace
