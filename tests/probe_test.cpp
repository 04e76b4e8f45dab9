#include "container/probe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "flv_parser.h"
#include "support/flv_writer.h"
#include "support/stream_record.h"
#include "test_host.h"

namespace {

using flvtest::Bytes;
using flvtest::concat;
using flvtest::FlvWriter;

constexpr uint8_t kAacStereo44k = 0xAF;  // AAC, rate 3, 16 bit, stereo
constexpr uint8_t kMp3Mono = 0x22;       // MP3, rate 0, 16 bit, mono
const Bytes kStartCode = {0, 0, 0, 1};

// A record as the open leaves it before the probe: positions at DataOffset,
// NAL length size 4, the given create flags.
struct Probe {
  explicit Probe(const Bytes& stream, uint32_t flags = 0, bool live = false) : f(stream, live) {
    FLVParser* p = f.p();
    p->open_flags = flags;
    p->probe_pos = p->first_tag_pos = p->keyframe_pos = 9;
    flv::video_track(p).nal_length_size = 4;
    p->header_has_audio = p->header_has_video = 1;
  }
  int32_t run() { return flv::flv_parser_probe(f.p()); }
  FLVParser* p() { return f.p(); }
  flvtest::StreamRecord f;
};

Bytes avc_record() {
  return flvtest::avc_config({flvtest::sps_1280x720()}, {flvtest::pps_small()}, 2);
}

TEST(Probe, ScriptThenAacAndAvcHeaders) {
  FlvWriter w(0x05);
  w.script(flvtest::on_metadata({{"duration", flvtest::amf_number(5)}}));
  const uint64_t aac = w.aac_header(100, flvtest::aac_config(2, 3, 1));  // LC, 48 kHz, mono
  w.avc_header(80, avc_record());
  const uint64_t fourth = w.avc_frame(120, true, flvtest::nal_payload({{0x65, 1, 2}}));
  Probe t(w.finish());
  ASSERT_EQ(t.run(), FLV_OK);
  FLVParser* p = t.p();
  EXPECT_EQ(p->probed_tags, 3u);
  EXPECT_EQ(p->duration_ms, 5000u);
  EXPECT_EQ(flv::audio_track(p).present, 1u);
  EXPECT_EQ(flv::video_track(p).present, 1u);
  EXPECT_EQ(p->first_tag_pos, aac);
  EXPECT_EQ(p->keyframe_pos, aac);
  EXPECT_EQ(flv::audio_track(p).first_ts, 100u);
  EXPECT_EQ(flv::video_track(p).first_ts, 80u);
  EXPECT_EQ(p->start_time_ms, 80u);
  EXPECT_EQ(p->probe_pos, fourth);
  EXPECT_EQ(t.f.pos(), fourth);
  // The AudioSpecificConfig replaces the rate and channels of the header.
  EXPECT_EQ(flv::audio_track(p).codec_id, 10u);
  EXPECT_EQ(flv::audio_track(p).sample_rate, 48000u);
  EXPECT_EQ(flv::audio_track(p).channels, 1u);
  EXPECT_EQ(flv::audio_track(p).bits_per_sample, 16u);
  ASSERT_EQ(flv::audio_track(p).dsi_size, 2u);
  EXPECT_EQ(Bytes(flv::audio_track(p).dsi, flv::audio_track(p).dsi + 2),
            flvtest::aac_config(2, 3, 1));
  EXPECT_EQ(flv::video_track(p).codec_id, 7u);
  EXPECT_EQ(flv::video_track(p).width, 1280u);
  EXPECT_EQ(flv::video_track(p).height, 720u);
  // Without the NAL length flag no copy of the record is kept: its parameter
  // sets are taken in start-code form, with its length size.
  EXPECT_EQ(flv::video_track(p).dsi, nullptr);
  EXPECT_EQ(flv::video_track(p).nal_length_size, 2u);
  EXPECT_EQ(Bytes(flv::video_track(p).param_sets,
                  flv::video_track(p).param_sets + flv::video_track(p).param_sets_size),
            concat({kStartCode, flvtest::sps_1280x720(), kStartCode, flvtest::pps_small()}));
  EXPECT_EQ(flv::video_track(p).param_sets_sent, 0u);
}

TEST(Probe, NalLengthModeCopiesTheRecordAndTakesTheLengthSize) {
  FlvWriter w(0x01);
  w.avc_header(0, concat({avc_record(), Bytes{0xFD, 0xF8, 0xF8, 0x00}}));  // trailing High fields
  Probe t(w.finish(), FLV_OPEN_NAL_LENGTH);
  ASSERT_EQ(t.run(), FLV_OK);
  FLVParser* p = t.p();
  EXPECT_EQ(flv::video_track(p).nal_length_size, 2u);
  // Regression: the copy is the record as stored, to the tag's end; it
  // stopped after the last picture parameter set and lost the High fields.
  const Bytes stored = concat({avc_record(), Bytes{0xFD, 0xF8, 0xF8, 0x00}});
  ASSERT_EQ(flv::video_track(p).dsi_size, stored.size());
  EXPECT_EQ(Bytes(flv::video_track(p).dsi, flv::video_track(p).dsi + flv::video_track(p).dsi_size),
            stored);
}

TEST(Probe, AudioOnlyStreamIsWalkedToItsEnd) {
  FlvWriter w(0x04);
  const uint64_t first = w.audio(30, kMp3Mono, Bytes(10, 0x11));
  w.audio(56, kMp3Mono, Bytes(10, 0x11));
  w.audio(82, kMp3Mono, Bytes(10, 0x11));
  const Bytes bytes = w.finish();
  Probe t(bytes);
  ASSERT_EQ(t.run(), FLV_OK);
  FLVParser* p = t.p();
  EXPECT_EQ(p->probed_tags, 3u);
  EXPECT_EQ(flv::audio_track(p).present, 1u);
  EXPECT_EQ(flv::video_track(p).present, 0u);
  EXPECT_EQ(p->start_time_ms, 0u);  // no video timestamp yet
  EXPECT_EQ(flv::audio_track(p).first_ts, 30u);
  EXPECT_EQ(p->first_tag_pos, first);
  EXPECT_EQ(p->probe_pos, bytes.size() - 4);  // only the closing size field is left
  EXPECT_EQ(flv::audio_track(p).sample_rate, 5512u);
}

TEST(Probe, StopsAfter200TagsWithABody) {
  FlvWriter w(0x04);
  uint64_t unit_201 = 0;
  for (int k = 0; k < 250; ++k) {
    const uint64_t pos = w.audio(static_cast<uint32_t>(k), kMp3Mono, Bytes(3, 0x11));
    if (k == 200) unit_201 = pos;
  }
  Probe t(w.finish());
  ASSERT_EQ(t.run(), FLV_OK);
  EXPECT_EQ(t.p()->probed_tags, 200u);
  EXPECT_EQ(t.p()->probe_pos, unit_201);
  // A call made with 200 tags already counted examines one unit and stops.
  ASSERT_EQ(t.run(), FLV_OK);
  EXPECT_EQ(t.p()->probed_tags, 201u);
}

TEST(Probe, EmptyUnitsAreNotCounted) {
  FlvWriter w(0x05);
  for (int k = 0; k < 250; ++k) w.tag(8, 0, {});
  const uint64_t audio = w.audio(10, kMp3Mono, Bytes(3, 0x11));
  w.video(20, 1, 4, Bytes(5, 0x11));
  Probe t(w.finish());
  ASSERT_EQ(t.run(), FLV_OK);
  EXPECT_EQ(t.p()->probed_tags, 2u);
  EXPECT_EQ(flv::audio_track(t.p()).present, 1u);
  EXPECT_EQ(flv::video_track(t.p()).present, 1u);
  EXPECT_EQ(t.p()->first_tag_pos, audio);
}

TEST(Probe, VideoOnlyStreamStartsAtTheFirstVideoTime) {
  FlvWriter w(0x01);
  const uint64_t first = w.video(250, 1, 4, Bytes(5, 0x11));  // VP6
  w.video(290, 2, 4, Bytes(5, 0x11));
  Probe t(w.finish());
  flv::video_track(t.p()).width = 640;  // as metadata would have set it
  ASSERT_EQ(t.run(), FLV_OK);
  EXPECT_EQ(t.p()->start_time_ms, 250u);
  EXPECT_EQ(t.p()->first_tag_pos, first);
  EXPECT_EQ(flv::video_track(t.p()).codec_id, 4u);
  EXPECT_EQ(flv::video_track(t.p()).width, 640u);  // other codecs keep the metadata size
}

TEST(Probe, SoundHeaderGivesRateChannelsAndBits) {
  struct Case {
    uint8_t header;
    uint32_t format, rate, channels, bits;
  };
  const Case cases[] = {
      {0x20, 2, 5512, 1, 8},    // rate 0 gives 5512, not 5500
      {0x27, 2, 11025, 2, 16},  // rate 1
      {0x2A, 2, 22050, 1, 16},  // rate 2
      {0x2D, 2, 44100, 2, 8},   // rate 3
      {0x50, 5, 8000, 1, 8},    // Nellymoser 8 kHz whatever the rate
      {0x3E, 3, 44100, 1, 16},
      // Formats that fix what the header bits cannot say: Nellymoser 8 and
      // 16 kHz and Speex are mono at their rate, G.711 is 8 kHz.
      {0x5F, 5, 8000, 1, 16},
      {0x43, 4, 16000, 1, 16},
      {0xB2, 11, 16000, 1, 16},
      {0xB7, 11, 16000, 1, 16},
      {0x72, 7, 8000, 1, 16},
      {0x8D, 8, 8000, 2, 8},
  };
  for (const Case& c : cases) {
    FlvWriter w(0x04);
    w.audio(0, c.header, Bytes(4, 0x11));
    Probe t(w.finish());
    ASSERT_EQ(t.run(), FLV_OK);
    EXPECT_EQ(flv::audio_track(t.p()).codec_id, c.format) << int{c.header};
    EXPECT_EQ(flv::audio_track(t.p()).sample_rate, c.rate) << int{c.header};
    EXPECT_EQ(flv::audio_track(t.p()).channels, c.channels) << int{c.header};
    EXPECT_EQ(flv::audio_track(t.p()).bits_per_sample, c.bits) << int{c.header};
  }
}

// MP3: the rate bits cannot say 48 kHz or 8 kHz, so the first frame header
// gives the rate and channels (SoundFormat 14, MP3 8 kHz, too); a payload
// that does not start with a frame keeps the sound header's values.
TEST(Probe, Mp3RateAndChannelsFromTheFrameHeader) {
  struct Case {
    const char* what;
    uint8_t header;
    Bytes payload;  // a frame header and the start of its data
    uint32_t rate, channels;
  };
  const Case cases[] = {
      {"MPEG-1 layer III 48 kHz mono, rate bits 44 kHz stereo",
       0x2F,
       {0xFF, 0xFB, 0x94, 0xC4, 0, 0, 0, 0},
       48000,
       1},
      {"MPEG-2.5 layer III 8 kHz mono, rate bits 5.5 kHz",
       0x22,
       {0xFF, 0xE3, 0x28, 0xC4, 0, 0},
       8000,
       1},
      {"SoundFormat 14, MPEG-2.5 8 kHz stereo", 0xE3, {0xFF, 0xE3, 0x28, 0x04, 0, 0}, 8000, 2},
      {"no frame sync: the sound header's", 0x2F, {0x12, 0x34, 0x56, 0x78, 0, 0}, 44100, 2},
      {"a cut header: the sound header's", 0x2E, {0xFF, 0xFB, 0x94}, 44100, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FlvWriter w(0x04);
    w.audio(0, c.header, c.payload);
    Probe t(w.finish());
    ASSERT_EQ(t.run(), FLV_OK);
    EXPECT_EQ(flv::audio_track(t.p()).present, 1u);
    EXPECT_EQ(flv::audio_track(t.p()).sample_rate, c.rate);
    EXPECT_EQ(flv::audio_track(t.p()).channels, c.channels);
  }
}

TEST(Probe, AacRawFramesBeforeTheSequenceHeaderMoveTheFirstTag) {
  FlvWriter w(0x04);
  w.aac_frame(10, Bytes(6, 0x21), 0xAF);
  const uint64_t second = w.aac_frame(33, Bytes(6, 0x21), 0xAA);  // rate 2, mono
  {
    Probe t(w.finish());
    ASSERT_EQ(t.run(), FLV_OK);
    FLVParser* p = t.p();
    EXPECT_EQ(flv::audio_track(p).present, 0u);
    EXPECT_EQ(p->first_tag_pos, second);
    EXPECT_EQ(p->keyframe_pos, second);
    EXPECT_EQ(flv::audio_track(p).first_ts, 33u);
    EXPECT_EQ(flv::audio_track(p).sample_rate, 22050u);
    EXPECT_EQ(flv::audio_track(p).channels, 1u);
    EXPECT_EQ(flv::audio_track(p).dsi, nullptr);
  }
  const uint64_t header = w.aac_header(56, flvtest::aac_config(2, 4, 2));
  Probe t(w.finish());
  ASSERT_EQ(t.run(), FLV_OK);
  EXPECT_EQ(flv::audio_track(t.p()).present, 1u);
  EXPECT_EQ(t.p()->first_tag_pos, header);
  EXPECT_EQ(flv::audio_track(t.p()).sample_rate, 44100u);
  EXPECT_EQ(flv::audio_track(t.p()).dsi_size, 2u);
}

// AAC tags too short to carry a configuration are taken like raw frames, so
// a later complete sequence header still supplies it; a one-byte
// configuration is kept, and the fields it does not reach keep the header's
// values.
TEST(Probe, ShortAacSequenceHeaders) {
  struct Case {
    const char* what;
    Bytes body;  // the whole audio body
    uint32_t has_audio;
    uint32_t dsi_size;
    uint32_t rate, channels;
  };
  const std::vector<Case> cases = {
      {"data size 1: no packet type", Bytes{kAacStereo44k}, 0, 0, 44100, 2},
      {"data size 2: sequence header without configuration", Bytes{kAacStereo44k, 0}, 0, 0, 44100,
       2},
      {"data size 2: raw frame", Bytes{kAacStereo44k, 1}, 0, 0, 44100, 2},
      {"data size 3: one configuration byte", Bytes{kAacStereo44k, 0, 0x11}, 1, 1, 44100, 2},
  };
  for (const Case& c : cases) {
    FlvWriter w(0x04);
    w.tag(8, 0, c.body);
    w.video(5, 1, 4, Bytes(3, 0x11));
    {
      Probe t(w.finish());
      ASSERT_EQ(t.run(), FLV_OK) << c.what;
      EXPECT_EQ(flv::audio_track(t.p()).present, c.has_audio) << c.what;
      EXPECT_EQ(flv::audio_track(t.p()).dsi_size, c.dsi_size) << c.what;
      EXPECT_EQ(flv::audio_track(t.p()).sample_rate, c.rate) << c.what;
      EXPECT_EQ(flv::audio_track(t.p()).channels, c.channels) << c.what;
    }
    // A complete header later in the stream is taken when the short one was not.
    FlvWriter v(0x04);
    v.tag(8, 0, c.body);
    v.aac_header(7, flvtest::aac_config(2, 3, 1));
    Probe t(v.finish());
    ASSERT_EQ(t.run(), FLV_OK) << c.what;
    EXPECT_EQ(flv::audio_track(t.p()).present, 1u) << c.what;
    EXPECT_EQ(flv::audio_track(t.p()).sample_rate, c.has_audio ? c.rate : 48000u) << c.what;
  }
}

TEST(Probe, AvcNalUnitPacketFirstGivesNoSizeAndNoCopy) {
  FlvWriter w(0x01);
  w.avc_frame(0, true, flvtest::nal_payload({{0x65, 1, 2, 3}}));
  w.avc_header(40, avc_record());
  Probe t(w.finish(), FLV_OPEN_NAL_LENGTH);
  flv::video_track(t.p()).width = 640;
  flv::video_track(t.p()).height = 360;
  ASSERT_EQ(t.run(), FLV_OK);
  EXPECT_EQ(flv::video_track(t.p()).present, 1u);
  EXPECT_EQ(flv::video_track(t.p()).width, 0u);
  EXPECT_EQ(flv::video_track(t.p()).height, 0u);
  EXPECT_EQ(flv::video_track(t.p()).dsi, nullptr);
  EXPECT_EQ(flv::video_track(t.p()).nal_length_size, 4u);
}

// The record walk stays inside the body at every truncation: the length size
// needs a data size of 10, the picture size a whole first SPS, the copy a
// whole record.
TEST(Probe, AvcSequenceHeaderTruncatedAtEveryLength) {
  const Bytes payload = concat({Bytes{0, 0, 0, 0}, avc_record()});  // packet type, cts, record
  const uint32_t full = static_cast<uint32_t>(payload.size()) + 1;  // with the codec byte
  const uint32_t sps_whole = 1 + 4 + 6 + 2 + 9;  // codec, D[0..3], record to SPS end
  for (uint32_t s = 1; s <= full; ++s) {
    SCOPED_TRACE(s);
    FlvWriter w(0x01);
    const Bytes body = concat({Bytes{0x17}, Bytes(payload.begin(), payload.begin() + (s - 1))});
    w.tag(9, 0, body);
    Probe t(w.finish(), FLV_OPEN_NAL_LENGTH);
    ASSERT_EQ(t.run(), FLV_OK);
    FLVParser* p = t.p();
    EXPECT_EQ(flv::video_track(p).present, 1u);
    EXPECT_EQ(flv::video_track(p).nal_length_size, s >= 10 ? 2u : 4u);
    EXPECT_EQ(flv::video_track(p).width, s >= sps_whole ? 1280u : 0u);
    EXPECT_EQ(flv::video_track(p).height, s >= sps_whole ? 720u : 0u);
    EXPECT_EQ(flv::video_track(p).dsi_size, s == full ? avc_record().size() : 0u);
    EXPECT_EQ(flv::video_track(p).dsi == nullptr, s != full);
  }
}

// Start-code mode: the first video tag's record gives the in-band parameter
// sets only when it is a sequence header whose lists lie whole in the body;
// length-prefix mode leaves them to nobody (the record is handed out instead).
TEST(Probe, StartCodeModeTakesTheParameterSetsOfTheFirstHeader) {
  const Bytes sets =
      concat({kStartCode, flvtest::sps_1280x720(), kStartCode, flvtest::pps_small()});
  const Bytes payload = concat({Bytes{0, 0, 0, 0}, avc_record()});  // packet type, cts, record
  struct Case {
    std::string name;
    Bytes stream;
    uint32_t flags;
    Bytes sets;
    uint32_t nal_length_size;
  };
  std::vector<Case> cases;
  {
    FlvWriter w(0x01);
    w.avc_header(0, concat({avc_record(), Bytes{0xFD, 0xF8, 0xF8, 0x00}}));  // trailing fields
    cases.push_back({"sequence header with trailing fields", w.finish(), 0, sets, 2});
    cases.push_back({"length-prefix mode", w.finish(), FLV_OPEN_NAL_LENGTH, {}, 2});
  }
  {
    FlvWriter w(0x01);
    w.avc_frame(0, true, flvtest::nal_payload({{0x65, 1, 2, 3}}));
    w.avc_header(40, avc_record());  // not the first video tag: left to the reader
    cases.push_back({"NAL unit packet first", w.finish(), 0, {}, 4});
  }
  for (size_t cut = 0; cut < payload.size(); ++cut) {
    FlvWriter w(0x01);
    w.tag(9, 0, concat({Bytes{0x17}, Bytes(payload.begin(), payload.begin() + cut)}));
    cases.push_back({"record cut to " + std::to_string(cut) + " body bytes", w.finish(), 0, {}, 4});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Probe t(c.stream, c.flags);
    ASSERT_EQ(t.run(), FLV_OK);
    FLVParser* p = t.p();
    EXPECT_EQ(Bytes(flv::video_track(p).param_sets,
                    flv::video_track(p).param_sets + flv::video_track(p).param_sets_size),
              c.sets);
    EXPECT_EQ(flv::video_track(p).nal_length_size, c.nal_length_size);
    EXPECT_EQ(flv::video_track(p).param_sets_sent, 0u);
  }
}

TEST(Probe, H263PictureSizeReplacesTheMetadataSize) {
  struct Case {
    Bytes header;
    uint32_t width, height;
  };
  const std::vector<Case> cases = {
      {{0x00, 0x00, 0x80, 0x00, 0x58, 0x48, 0x00}, 176, 144},
      {{0x00, 0x00, 0x80, 0x00, 0x81, 0x40, 0x00, 0xB4, 0x00}, 640, 360},
      {{0x00, 0x00, 0x80, 0x01, 0x00}, 352, 288},
      {{0x00, 0x00, 0x80, 0x01}, 0, 0},        // the code's last bit is missing
      {{0x00, 0x00, 0x80, 0x03, 0x80}, 0, 0},  // PictureSize 7
      {{0x00, 0x00, 0x80, 0x00, 0x81}, 0, 0},  // code 1 cut short
      {{}, 0, 0},                              // nothing after the codec byte
  };
  for (const Case& c : cases) {
    FlvWriter w(0x01);
    w.video(0, 1, 2, c.header);
    Probe t(w.finish());
    flv::video_track(t.p()).width = 999;
    flv::video_track(t.p()).height = 999;
    ASSERT_EQ(t.run(), FLV_OK);
    EXPECT_EQ(flv::video_track(t.p()).codec_id, 2u);
    EXPECT_EQ(flv::video_track(t.p()).width, c.width) << c.header.size();
    EXPECT_EQ(flv::video_track(t.p()).height, c.height) << c.header.size();
  }
}

// Regression: a live stream lost every sample the probe had examined.
TEST(Probe, LiveStreamKeepsTheFirstTagForDelivery) {
  FlvWriter w(0x05);
  const uint64_t first = w.audio(0, kMp3Mono, Bytes(3, 0x11));
  w.video(0, 1, 4, Bytes(3, 0x11));
  const uint64_t third = w.audio(20, kMp3Mono, Bytes(3, 0x11));
  const Bytes bytes = w.finish();
  Probe t(bytes, 0, /*live=*/true);
  t.f.host().set_available(bytes.size());
  t.p()->is_live = 1;
  ASSERT_EQ(t.run(), FLV_OK);
  EXPECT_EQ(t.p()->probe_pos, third);
  EXPECT_EQ(t.p()->first_tag_pos, first);
}

TEST(Probe, ScriptTagThatDoesNotStartWithAStringFails) {
  FlvWriter w(0x05);
  w.audio(0, kMp3Mono, Bytes(3, 0x11));
  const uint64_t script = w.script(flvtest::amf_object({{"duration", flvtest::amf_number(1)}}));
  w.video(0, 1, 4, Bytes(3, 0x11));
  Probe t(w.finish());
  EXPECT_EQ(t.run(), FLV_ERR_CORRUPT_STREAM);
  EXPECT_EQ(t.p()->probe_pos, script);
}

TEST(Probe, InvalidTagTypeAndShortUnitFailBeforeAnyStream) {
  {
    FlvWriter w(0x05);
    const uint64_t bad = w.tag(10, 0, Bytes(3, 0x11));
    Probe t(w.finish());
    EXPECT_EQ(t.run(), FLV_ERR_CORRUPT_STREAM);
    EXPECT_EQ(t.p()->probe_pos, bad);
  }
  {
    // The host claims the bytes but cannot deliver them.
    FlvWriter w(0x05);
    const uint64_t audio = w.audio(0, kMp3Mono, Bytes(3, 0x11));
    Probe t(w.finish());
    t.f.host().short_read_at_offset(audio + 5);
    EXPECT_EQ(t.run(), FLV_ERR_READ_FAILED);
    EXPECT_EQ(t.p()->probe_pos, audio);
  }
  {
    // A seekable stream cut inside its first unit: the size is reached, no
    // more data can come (see StreamCutBeforeAnyTrackIsTruncated).
    FlvWriter w(0x05);
    w.raw({0, 0, 0, 0, 8, 0, 0});
    Probe t(w.bytes());
    EXPECT_EQ(t.run(), FLV_ERR_READ_FAILED);
    EXPECT_EQ(t.p()->probe_pos, 9u);
  }
}

// Regression: a file cut before any track was found made the probe ask for
// more data, the live-stream answer, and a host that follows it waits
// forever. Where the stream's size is known and reached, it is cut short;
// a live stream of unknown size still waits.
TEST(Probe, StreamCutBeforeAnyTrackIsTruncated) {
  FlvWriter w(0x05);
  const uint64_t script = w.script(flvtest::on_metadata({{"duration", flvtest::amf_number(3)}}));
  const uint64_t audio = w.aac_header(10, flvtest::aac_config(2, 4, 2));
  w.video(20, 1, 4, Bytes(30, 0x11));
  const Bytes whole = w.finish();
  enum class Host { kFile, kLiveSizeAtEnd, kLiveNoSize };
  struct Case {
    const char* what;
    uint64_t cut;
    Host host;
    int32_t result;
    uint64_t probe_pos;
  };
  const Case cases[] = {
      {"inside the first unit", script + 6, Host::kFile, FLV_ERR_READ_FAILED, script},
      {"inside the first body (script data)", script + 20, Host::kFile, FLV_ERR_READ_FAILED,
       script},
      {"inside the first audio unit", audio + 6, Host::kFile, FLV_ERR_READ_FAILED, audio},
      {"inside the first audio body", audio + 16, Host::kFile, FLV_ERR_READ_FAILED, audio},
      {"live, its size known at the end", audio + 16, Host::kLiveSizeAtEnd, FLV_ERR_READ_FAILED,
       audio},
      {"live, no size", audio + 16, Host::kLiveNoSize, FLV_NEED_MORE_DATA, audio},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.cut));
    Probe t(cut);
    if (c.host != Host::kFile) {
      t.f.host().set_live(true);
      t.f.host().set_available(cut.size());
      t.f.host().set_live_size_at_end(c.host == Host::kLiveSizeAtEnd);
      t.p()->is_live = 1;
      t.p()->file_size = flv::kUnknownFileSize;
    }
    EXPECT_EQ(t.run(), c.result);
    EXPECT_EQ(t.p()->probe_pos, c.probe_pos);
    EXPECT_EQ(flv::audio_track(t.p()).present, 0u);
    // The create reports the same.
    auto host = testhost::TestHost::from_memory(cut);
    host.set_live(c.host != Host::kFile);
    host.set_available(cut.size());
    host.set_live_size_at_end(c.host == Host::kLiveSizeAtEnd);
    FLVParserHandle h = nullptr;
    EXPECT_EQ(FLVCreateParser2(0, host.stream_ops(), host.mem_ops(), host.buffer_ops(),
                               host.context(), &h),
              c.result);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(FLVDeleteParser(h), FLV_OK);
  }
}

// Regression: damage or a cut within the first 200 tags of an audio-only
// file failed the whole open, losing every sample before it.
TEST(Probe, DamageAfterAStreamWasFoundEndsTheWalk) {
  struct Case {
    const char* what;
    int damage;  // 0: invalid tag type, 1: short read, 2: cut inside a unit, 3: cut inside a body
    int32_t result;
  };
  // A host that does not deliver bytes its size says are there has failed
  // the read: that is no end of the stream (see ReadFailingInsideTheStream).
  const Case cases[] = {{"invalid tag type", 0, FLV_OK},
                        {"short read", 1, FLV_ERR_READ_FAILED},
                        {"cut inside a unit", 2, FLV_OK},
                        {"cut inside a body", 3, FLV_OK}};
  for (const Case& c : cases) {
    FlvWriter w(0x04);
    const uint64_t first = w.audio(0, kMp3Mono, Bytes(3, 0x11));
    w.audio(26, kMp3Mono, Bytes(3, 0x11));
    const uint64_t damaged = w.bytes().size();
    Bytes bytes;
    if (c.damage == 0) {
      w.tag(10, 52, Bytes(3, 0x11));
      w.audio(78, kMp3Mono, Bytes(3, 0x11));
      bytes = w.finish();
    } else if (c.damage == 1) {
      w.audio(52, kMp3Mono, Bytes(3, 0x11));
      bytes = w.finish();
    } else if (c.damage == 2) {
      bytes = w.bytes();
      bytes.insert(bytes.end(), {0, 0, 0, 14, 8, 0});
    } else {
      w.audio(52, kMp3Mono, Bytes(300, 0x11));
      bytes = w.bytes();
      bytes.resize(damaged + 100);
    }
    Probe t(bytes);
    if (c.damage == 1) t.f.host().short_read_at_offset(damaged + 3);
    ASSERT_EQ(t.run(), c.result) << c.what;
    EXPECT_EQ(flv::audio_track(t.p()).present, 1u) << c.what;
    EXPECT_EQ(t.p()->first_tag_pos, first) << c.what;
    EXPECT_EQ(t.p()->probe_pos, damaged) << c.what;
    EXPECT_EQ(t.p()->probed_tags, 2u) << c.what;
  }
}

// Record fields the probe writes, for comparing two runs.
std::vector<uint64_t> probe_state(const FLVParser* p) {
  return {p->probe_pos,
          p->first_tag_pos,
          p->keyframe_pos,
          p->probed_tags,
          flv::audio_track(p).present,
          flv::video_track(p).present,
          p->start_time_ms,
          flv::audio_track(p).first_ts,
          flv::video_track(p).first_ts,
          flv::audio_track(p).codec_id,
          flv::audio_track(p).sample_rate,
          flv::audio_track(p).channels,
          flv::video_track(p).codec_id,
          flv::video_track(p).width,
          flv::video_track(p).height,
          p->duration_ms,
          flv::audio_track(p).dsi_size,
          flv::video_track(p).dsi_size,
          flv::video_track(p).nal_length_size};
}

// Data arriving in pieces: each call that runs short returns NEED_MORE_DATA
// at the unit it could not read, and the calls together end as one
// uninterrupted walk.
TEST(Probe, ResumesWhereTheDataRanOut) {
  FlvWriter w(0x05);
  w.script(flvtest::on_metadata({{"duration", flvtest::amf_number(3)}}));
  w.tag(9, 0, {});
  w.aac_header(10, flvtest::aac_config(2, 4, 2));
  w.avc_header(20, avc_record());
  w.avc_frame(40, true, flvtest::nal_payload({{0x65, 1}}));
  const Bytes bytes = w.finish();

  Probe whole(bytes, FLV_OPEN_NAL_LENGTH, /*live=*/true);
  whole.f.host().set_available(bytes.size());
  whole.p()->is_live = 1;
  ASSERT_EQ(whole.run(), FLV_OK);
  const std::vector<uint64_t> expected = probe_state(whole.p());

  for (uint64_t step : {1u, 7u, 15u, 40u}) {
    SCOPED_TRACE(step);
    Probe t(bytes, FLV_OPEN_NAL_LENGTH, /*live=*/true);
    t.p()->is_live = 1;
    uint64_t available = 9;
    t.f.host().set_available(available);
    int32_t r = FLV_NEED_MORE_DATA;
    int calls = 0;
    while (r == FLV_NEED_MORE_DATA) {
      r = t.run();
      ++calls;
      if (r == FLV_NEED_MORE_DATA) {
        // The walk waits at a unit boundary it has not examined.
        EXPECT_GE(t.p()->probe_pos, 9u);
        available += step;
        t.f.host().set_available(available);
      }
      ASSERT_LT(calls, 10000);
    }
    ASSERT_EQ(r, FLV_OK);
    EXPECT_EQ(probe_state(t.p()), expected);
  }
}

TEST(Probe, CallAfterBothTracksAreFoundExaminesOneMoreUnit) {
  FlvWriter w(0x05);
  w.audio(50, kMp3Mono, Bytes(3, 0x11));
  w.video(30, 1, 4, Bytes(3, 0x11));
  w.tag(8, 0, {});
  w.audio(70, kMp3Mono, Bytes(3, 0x11));
  const uint64_t last = w.audio(90, kMp3Mono, Bytes(3, 0x11));
  Probe t(w.finish());
  ASSERT_EQ(t.run(), FLV_OK);
  EXPECT_EQ(t.p()->probed_tags, 2u);
  EXPECT_EQ(t.p()->start_time_ms, 30u);
  t.p()->start_time_ms = 1;
  ASSERT_EQ(t.run(), FLV_OK);
  EXPECT_EQ(t.p()->probed_tags, 3u);
  EXPECT_EQ(t.p()->probe_pos, last);
  EXPECT_EQ(t.p()->start_time_ms, 30u);  // set again
}

// Allocation failures: the AAC ones leave probe_pos where the call began, the
// video ones at the video unit; a later call without the fault completes.
TEST(Probe, AllocationFailures) {
  FlvWriter w(0x05);
  w.script(flvtest::on_metadata({{"width", flvtest::amf_number(2)}}));
  w.aac_header(10, flvtest::aac_config(2, 4, 2));
  const uint64_t video = w.avc_header(20, avc_record());
  const Bytes bytes = w.finish();
  struct Case {
    const char* what;
    int64_t failing;  // allocations made by the probe before the failing one
    uint64_t probe_pos;
  };
  const Case cases[] = {
      {"AAC temporary buffer", 0, 9},
      {"AAC configuration copy", 1, 9},
      {"video body buffer", 2, video},
      {"configuration record copy", 3, video},
  };
  for (const Case& c : cases) {
    Probe t(bytes, FLV_OPEN_NAL_LENGTH);
    t.f.host().fail_alloc_at(
        static_cast<int64_t>(t.f.host().counters().mallocs + t.f.host().counters().reallocs) +
        c.failing);
    EXPECT_EQ(t.run(), FLV_ERR_NO_MEMORY) << c.what;
    EXPECT_EQ(t.p()->probe_pos, c.probe_pos) << c.what;
    t.f.host().fail_alloc_at(-1);
    ASSERT_EQ(t.run(), FLV_OK) << c.what;
    EXPECT_EQ(flv::audio_track(t.p()).present, 1u) << c.what;
    EXPECT_EQ(flv::video_track(t.p()).present, 1u) << c.what;
    EXPECT_EQ(flv::audio_track(t.p()).dsi_size, 2u) << c.what;
    EXPECT_EQ(flv::video_track(t.p()).dsi_size, avc_record().size()) << c.what;
  }
}

// Regression: a host read that failed inside a tag the stream holds was
// taken as the stream's end or as a tag without its contents: the probe
// succeeded with the audio track missing, without its configuration, or
// without its metadata. It fails with the read's code at that tag, and a
// later call, once the host delivers, ends as the walk without the fault.
TEST(Probe, ReadFailingInsideTheStream) {
  FlvWriter w(0x05);
  const uint64_t script = w.script(flvtest::on_metadata({{"duration", flvtest::amf_number(3)}}));
  const uint64_t aac = w.aac_header(10, flvtest::aac_config(2, 4, 2));
  const uint64_t video = w.video(20, 1, 4, Bytes(3, 0x11));
  const uint64_t after = w.audio(30, kAacStereo44k, Bytes{1, 0x21, 0x10});
  const Bytes bytes = w.finish();
  Probe clean(bytes);
  ASSERT_EQ(clean.run(), FLV_OK);
  const std::vector<uint64_t> expected = probe_state(clean.p());
  struct Case {
    const char* what;
    uint64_t withheld_from;  // the host delivers no byte from here on
    uint64_t probe_pos;
  };
  const Case cases[] = {
      {"script data body", script + 15 + 20, script}, {"AAC packet type", aac + 15 + 1, aac},
      {"AAC configuration", aac + 15 + 3, aac},       {"video unit, audio found", video + 7, video},
      {"video body", video + 15 + 1, video},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Probe t(bytes);
    t.f.host().short_read_at_offset(c.withheld_from);
    EXPECT_EQ(t.run(), FLV_ERR_READ_FAILED);
    EXPECT_EQ(t.p()->probe_pos, c.probe_pos);
    t.f.host().short_read_at_offset(UINT64_MAX);
    ASSERT_EQ(t.run(), FLV_OK);
    EXPECT_EQ(probe_state(t.p()), expected);
    EXPECT_EQ(t.p()->probe_pos, after);
  }
}

TEST(Probe, UnreadableVideoBodyFails) {
  FlvWriter w(0x01);
  const uint64_t video = w.avc_header(20, avc_record());
  Probe t(w.finish());
  t.f.host().short_read_at_offset(video + 15 + 5);
  EXPECT_EQ(t.run(), FLV_ERR_READ_FAILED);
  EXPECT_EQ(t.p()->probe_pos, video);
  EXPECT_EQ(flv::video_track(t.p()).present, 0u);
}

// Regression: in start-code mode a host that seeked before the reader met the
// AVC sequence header never got SPS and PPS, so its stream could not be decoded.
TEST(Probe, SeekBeforeTheFirstSampleStillDeliversTheParameterSets) {
  const Bytes sps = flvtest::sps_1280x720(), pps = flvtest::pps_small();
  const Bytes idr = {0x65, 0x88, 0x84, 0x21}, inter = {0x41, 0x9A, 0x02};
  // Keyframes every second, each followed by two inter frames; the metadata
  // indexes the keyframes (its size does not depend on the positions).
  auto build = [&](const std::vector<double>& positions) {
    FlvWriter w(0x01);
    w.script(
        flvtest::on_metadata({{"keyframes", flvtest::keyframes_object(positions, {0, 0, 1, 2})}}));
    std::vector<double> found;
    found.push_back(static_cast<double>(w.avc_header(0, avc_record()) + 4));
    for (uint32_t k = 0; k < 3; ++k) {
      found.push_back(static_cast<double>(
          w.avc_frame(1000 * k, true, flvtest::nal_payload({idr, inter}, 2)) + 4));
      for (uint32_t i = 1; i < 3; ++i) {
        w.avc_frame(1000 * k + 333 * i, false, flvtest::nal_payload({inter}, 2));
      }
    }
    return std::make_pair(w.finish(), found);
  };
  const Bytes stream = build(build(std::vector<double>(4, 0.0)).second).first;
  const Bytes sets = concat({kStartCode, sps, kStartCode, pps});

  enum class Move { kNone, kSeek, kSyncForward };
  struct Case {
    const char* name;
    Move move;
    uint64_t time_us;  // of the first sample delivered
    Bytes first;       // its bytes
  } cases[] = {
      {"reading from the start", Move::kNone, 0,
       concat({sets, kStartCode, idr, kStartCode, inter})},
      {"FLVSeek to the last keyframe", Move::kSeek, 2000000,
       concat({sets, kStartCode, idr, kStartCode, inter})},
      {"FLVGetFileNextSyncSample forward", Move::kSyncForward, 1000000,
       concat({sets, kStartCode, idr, kStartCode, inter})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testhost::TestHost host = testhost::TestHost::from_memory(stream);
    FLVParserHandle h = nullptr;
    ASSERT_EQ(FLVCreateParser2(0, host.stream_ops(), host.mem_ops(), host.buffer_ops(),
                               host.context(), &h),
              FLV_OK);
    ASSERT_EQ(FLVEnableTrack(h, 0, 1), FLV_OK);
    uint32_t track = 0, size = 0, flags = 0;
    uint8_t* buffer = nullptr;
    void* ctx = nullptr;
    uint64_t time_us = 0, reserved = 0;
    if (c.move == Move::kSeek) {
      uint64_t t = 2000000;
      ASSERT_EQ(FLVSeek(h, 0, &t, FLV_SEEK_AT_OR_BEFORE), FLV_OK);
      EXPECT_EQ(t, 2000000u);
    }
    const int32_t r =
        c.move == Move::kSyncForward
            ? FLVGetFileNextSyncSample(h, 1, &track, &buffer, &ctx, &size, &time_us, &reserved,
                                       &flags)
            : FLVGetFileNextSample(h, &track, &buffer, &ctx, &size, &time_us, &reserved, &flags);
    ASSERT_EQ(r, FLV_OK);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(time_us, c.time_us);
    EXPECT_EQ(flags, FLV_SAMPLE_SYNC);
    EXPECT_EQ(Bytes(buffer, buffer + size), c.first);
    // The sets go out once: the next frame carries its unit only.
    ASSERT_EQ(FLVGetFileNextSample(h, &track, &buffer, &ctx, &size, &time_us, &reserved, &flags),
              FLV_OK);
    EXPECT_EQ(Bytes(buffer, buffer + size), concat({kStartCode, inter}));
    EXPECT_EQ(FLVDeleteParser(h), FLV_OK);
    EXPECT_EQ(host.live_blocks(), 0u);
  }
}

}  // namespace
