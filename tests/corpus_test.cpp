// Every fixture of the real-file corpus (files written by ffmpeg, yamdi and
// flvmeta) read through the query table and the test host, checked against
// the listings ffprobe and flvmeta made of the same files.
//
// Where the library defines a value differently from ffprobe, the rule the
// library applies is stated at the check.
#include "support/corpus.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "md5.h"
#include "parser_record.h"
#include "support/ffmpeg_decode.h"
#include "test_host.h"

namespace {

using corpus::Bytes;
using corpus::Fixture;
using corpus::References;

std::vector<Fixture> all_fixtures() { return corpus::load_manifest(); }

std::vector<Fixture> fixtures_where(bool (*keep)(const Fixture&)) {
  std::vector<Fixture> out;
  for (const Fixture& f : corpus::load_manifest()) {
    if (keep(f)) out.push_back(f);
  }
  return out;
}

std::string fixture_name(const testing::TestParamInfo<Fixture>& info) { return info.param.name; }

// Truncation toward zero into u32, 0 for NaN and negatives, as metadata
// numbers become integers.
uint32_t metadata_u32(double x) {
  if (!(x > 0)) return 0;
  if (x >= 4294967296.0) return 4294967295u;
  return uint32_t(x);
}

uint32_t host_audio_codec(int sound_format, uint32_t* subtype) {
  switch (sound_format) {
    case 0:
    case 3:
      return FLV_AUDIO_CODEC_PCM;
    case 1:
      return FLV_AUDIO_CODEC_ADPCM;
    case 2:
      return FLV_AUDIO_CODEC_MP3;
    case 4:
      *subtype = FLV_AUDIO_SUBTYPE_NELLYMOSER_16K;
      return FLV_AUDIO_CODEC_NELLYMOSER;
    case 5:
      *subtype = FLV_AUDIO_SUBTYPE_NELLYMOSER_8K;
      return FLV_AUDIO_CODEC_NELLYMOSER;
    case 6:
      return FLV_AUDIO_CODEC_NELLYMOSER;
    case 7:
      return FLV_AUDIO_CODEC_G711_ALAW;
    case 8:
      return FLV_AUDIO_CODEC_G711_MULAW;
    case 10:
      *subtype = FLV_AUDIO_SUBTYPE_AAC;
      return FLV_AUDIO_CODEC_AAC;
    case 11:
      return FLV_AUDIO_CODEC_SPEEX;
    default:
      return FLV_AUDIO_CODEC_UNKNOWN;
  }
}

uint32_t host_video_codec(int codec_id) {
  switch (codec_id) {
    case 2:
      return FLV_VIDEO_CODEC_SORENSON_H263;
    case 3:
    case 6:
      return FLV_VIDEO_CODEC_SCREEN;
    case 7:
      return FLV_VIDEO_CODEC_H264;
    default:
      return FLV_VIDEO_CODEC_UNKNOWN;
  }
}

uint32_t round_up(uint32_t value, uint32_t unit) { return (value + unit - 1) / unit * unit; }

// The duration the open settles on, in ms relative to the start time:
// the metadata "duration" (absolute: it loses the start time), else the
// stream's last tag time, else the tail scan.
uint32_t expected_open_duration_ms(const References& refs, uint64_t file_size) {
  const uint32_t start = corpus::start_time_ms(refs);
  uint32_t duration = metadata_u32(refs.meta.number("duration").value_or(0) * 1000);
  if (duration != 0) {
    // A metadata duration that ends more than a second before the stream's
    // last audio or video tag (among its last 16 tags) gives way to it. As an
    // end time the duration is itself when above the start, else start
    // plus it.
    const uint64_t stated_end = duration > start ? duration : uint64_t{start} + duration;
    uint32_t last = 0;
    for (size_t i = refs.tags.size(), n = 0; i > 0 && n < 16; --i, ++n) {
      const corpus::RefTag& tag = refs.tags[i - 1];
      if (tag.type != 18) last = std::max(last, tag.timestamp);
    }
    if (last > stated_end + 1000) return last - start;
  }
  if (duration != 0) return duration > start ? duration - start : duration;
  // Without a stated duration (with an index or not) a file lasts to its
  // last audio or video tag, the largest time among its last 16 tags.
  uint32_t last = 0;
  bool found = false;
  for (size_t i = refs.tags.size(), n = 0; i > 0 && n < 16; --i, ++n) {
    const corpus::RefTag& tag = refs.tags[i - 1];
    if (tag.type == 18) continue;
    last = std::max(last, tag.timestamp);
    found = true;
  }
  if (found && last >= start) return last - start;

  // Tail scan: from a window start 64000 bytes (halved while the file is
  // shorter) before the end, tag after tag, the largest time until a tag
  // stands within 2000 bytes of the window end. A scan started at the last
  // tag's own unit never confirms it (its body would end past the file
  // within the first 26-byte window), so the last tag does not count.
  uint64_t end = file_size, step = 64000;
  for (int window = 0; window < 101; ++window) {
    while (end < step) step /= 2;
    const uint64_t window_start = end - step;
    if (window_start < 2001) return 0;
    uint32_t largest = 0;
    bool got = false;
    for (size_t i = 0; i < refs.tags.size(); ++i) {
      const corpus::RefTag& tag = refs.tags[i];
      if (tag.offset < window_start) continue;  // the scan looks for type bytes from here
      if (i + 1 == refs.tags.size() || tag.offset >= end) break;
      const uint32_t rel = tag.timestamp >= start ? tag.timestamp - start : 0;
      if (rel > largest) {
        largest = rel;
        got = true;
      }
      if (tag.unit_pos() + 2000 > end) break;
    }
    if (got) return largest;
    end = window_start;
  }
  return 0;
}

std::string first_lines(const std::vector<std::string>& lines, size_t n) {
  std::string out;
  for (size_t i = 0; i < lines.size() && i < n; ++i) out += lines[i] + "\n";
  return out;
}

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
    EXPECT_EQ(testhost::md5_hex(file.data() + at, p.size), p.md5) << "packet at " << p.pos;
  }
  if (f.is_h264()) {
    EXPECT_FALSE(refs_.frame_md5.empty());
  }
}

// ---- What the open reports ----

// A parser opened over a fixture through the query table.
class OpenedParser {
 public:
  OpenedParser(const Fixture& f, uint32_t flags) : host_(testhost::TestHost::from_file(f.path)) {
    result_ = corpus::api().create2(flags, host_.stream_ops(), host_.mem_ops(), host_.buffer_ops(),
                                    host_.context(), &handle_);
  }
  ~OpenedParser() { close(); }
  int32_t result() const { return result_; }
  FLVParserHandle handle() const { return handle_; }
  // Deletes the parser; the host then holds no block of it.
  void close() {
    if (handle_) corpus::api().destroy(handle_);
    handle_ = nullptr;
  }
  const testhost::TestHost& host() const { return host_; }

 private:
  testhost::TestHost host_;
  FLVParserHandle handle_ = nullptr;
  int32_t result_ = FLV_ERR_UNDEFINED;
};

constexpr uint32_t kUntouched = 0xEEEE;  // a subtype the library must leave alone

TEST_P(CorpusTest, TrackProperties) {
  const Fixture& f = GetParam();
  const corpus::Api& api = corpus::api();
  ASSERT_TRUE(api.create2 && api.destroy && api.num_tracks && api.track_type &&
              api.track_duration && api.duration && api.decoder_info && api.width && api.height &&
              api.channels && api.sample_rate && api.is_seekable);
  const uint64_t file_size = corpus::read_file(f.path).size();

  for (uint32_t flags : {0u, FLV_OPEN_NAL_LENGTH}) {
    SCOPED_TRACE(flags ? "NAL length mode" : "start-code mode");
    OpenedParser parser(f, flags);
    ASSERT_EQ(parser.result(), FLV_OK);
    FLVParserHandle h = parser.handle();

    uint32_t tracks = 99;
    ASSERT_EQ(api.num_tracks(h, &tracks), FLV_OK);
    EXPECT_EQ(tracks, uint32_t(f.has_audio()) + uint32_t(f.has_video()));
    uint32_t media = 0, codec = 0, subtype = kUntouched;
    EXPECT_EQ(api.track_type(h, tracks, &media, &codec, &subtype), FLV_ERR_BAD_PARAMETER);

    if (f.has_audio()) {
      const uint32_t at = corpus::audio_track(f);
      const corpus::RefTag* first = refs_.first_tag(8);
      const corpus::RefStream* stream = refs_.stream("audio");
      ASSERT_TRUE(first && stream);
      uint32_t want_subtype = kUntouched;
      const uint32_t want_codec = host_audio_codec(f.audio_format, &want_subtype);
      subtype = kUntouched;
      ASSERT_EQ(api.track_type(h, at, &media, &codec, &subtype), FLV_OK);
      EXPECT_EQ(media, FLV_MEDIA_AUDIO);
      EXPECT_EQ(codec, want_codec);
      EXPECT_EQ(subtype, want_subtype);

      uint32_t rate = 0, channels = 0;
      ASSERT_EQ(api.sample_rate(h, at, &rate), FLV_OK);
      ASSERT_EQ(api.channels(h, at, &channels), FLV_OK);
      const bool fixed_rate = f.audio_format == 4 || f.audio_format == 5 || f.audio_format == 7 ||
                              f.audio_format == 8 || f.audio_format == 11;
      if (f.is_aac() || f.audio_format == 2 || fixed_rate) {
        // AAC: the AudioSpecificConfig's rate and channel configuration;
        // MP3: the first frame header's (the tag's rate bits stop at 44 kHz
        // and say 44 kHz for 48 kHz); Speex, Nellymoser 16 and 8 kHz and
        // G.711: the rate the codec fixes. ffprobe reports these too.
        EXPECT_EQ(rate, stream->sample_rate);
        EXPECT_EQ(channels, stream->channels);
      } else {
        // Other codecs: the first audio tag's SoundRate and SoundType as
        // flvmeta reads them (5512 for the 5.5 kHz code).
        EXPECT_EQ(rate, first->rate_hz);
        EXPECT_EQ(channels, first->channels);
      }

      const uint8_t* dsi = reinterpret_cast<const uint8_t*>(1);
      uint32_t dsi_size = 99;
      ASSERT_EQ(api.decoder_info(h, at, &dsi, &dsi_size), FLV_OK);
      if (f.is_aac()) {
        // The AudioSpecificConfig, byte for byte what ffprobe calls extradata.
        ASSERT_NE(dsi, nullptr);
        EXPECT_EQ(corpus::hex(Bytes(dsi, dsi + dsi_size)), corpus::hex(stream->extradata));
      } else {
        EXPECT_EQ(dsi, nullptr);
        EXPECT_EQ(dsi_size, 0u);
      }
    } else {
      uint32_t rate = 0;
      EXPECT_EQ(api.sample_rate(h, 0, &rate), FLV_ERR_BAD_PARAMETER);
    }

    if (f.has_video()) {
      const uint32_t vt = corpus::video_track(f);
      const corpus::RefStream* stream = refs_.stream("video");
      ASSERT_TRUE(stream);
      subtype = kUntouched;
      ASSERT_EQ(api.track_type(h, vt, &media, &codec, &subtype), FLV_OK);
      EXPECT_EQ(media, FLV_MEDIA_VIDEO);
      EXPECT_EQ(codec, host_video_codec(f.video_codec));
      EXPECT_EQ(subtype, kUntouched);

      uint32_t width = 0, height = 0;
      ASSERT_EQ(api.width(h, vt, &width), FLV_OK);
      ASSERT_EQ(api.height(h, vt, &height), FLV_OK);
      if (f.is_h264()) {
        // H.264: the coded size in whole macroblocks from the SPS, without
        // the frame cropping (1080 lines report 1088). Without
        // frame_mbs_only_flag the height counts map units of two fields,
        // so it is a multiple of 32.
        EXPECT_EQ(f.interlaced, stream->field_order != "progressive");
        EXPECT_EQ(width, round_up(stream->width, 16));
        EXPECT_EQ(height, round_up(stream->height, f.interlaced ? 32 : 16));
      } else if (f.video_codec == 2) {
        // Sorenson H.263: the picture header's size, as ffprobe reports it.
        EXPECT_EQ(width, stream->width);
        EXPECT_EQ(height, stream->height);
      } else {
        // Screen video: the library reads no picture header; the size is
        // the metadata's "width" and "height".
        EXPECT_EQ(width, metadata_u32(refs_.meta.number("width").value_or(0)));
        EXPECT_EQ(height, metadata_u32(refs_.meta.number("height").value_or(0)));
      }
      EXPECT_EQ(width, round_up(f.width, f.is_h264() ? 16 : 1));

      const uint8_t* dsi = reinterpret_cast<const uint8_t*>(1);
      uint32_t dsi_size = 99;
      ASSERT_EQ(api.decoder_info(h, vt, &dsi, &dsi_size), FLV_OK);
      if (f.is_h264() && flags == FLV_OPEN_NAL_LENGTH) {
        // The AVCDecoderConfigurationRecord as stored, which is what
        // ffprobe calls extradata: for the High profiles with the fields
        // after the last picture parameter set (chroma format, bit depths,
        // no SPS extensions: 4 bytes), which an MP4 avcC needs.
        corpus::AvcConfig config;
        ASSERT_TRUE(corpus::parse_avc_config(stream->extradata, &config));
        ASSERT_NE(dsi, nullptr);
        const Bytes& extradata = stream->extradata;
        EXPECT_EQ(corpus::hex(Bytes(dsi, dsi + dsi_size)), corpus::hex(extradata));
        EXPECT_EQ(extradata.size() - config.record_size, extradata[1] >= 100 ? 4u : 0u);
      } else {
        // Start-code mode delivers the parameter sets in band.
        EXPECT_EQ(dsi, nullptr);
        EXPECT_EQ(dsi_size, 0u);
      }
    } else {
      uint32_t width = 0;
      EXPECT_EQ(api.width(h, 0, &width), FLV_ERR_BAD_PARAMETER);
      EXPECT_EQ(api.width(h, 1, &width), FLV_ERR_BAD_PARAMETER);
    }

    uint64_t duration_us = 0;
    ASSERT_EQ(api.duration(h, &duration_us), FLV_OK);
    EXPECT_EQ(duration_us, uint64_t(expected_open_duration_ms(refs_, file_size)) * 1000);
    for (uint32_t track = 0; track < tracks; ++track) {
      uint64_t track_us = 0;
      EXPECT_EQ(api.track_duration(h, track, &track_us), FLV_OK);
      EXPECT_EQ(track_us, duration_us);
    }
    uint32_t seekable = 99;
    EXPECT_EQ(api.is_seekable(h, &seekable), FLV_OK);
    EXPECT_EQ(seekable, 1u);

    parser.close();
    EXPECT_EQ(parser.host().live_blocks(), 0u) << first_lines(parser.host().leaked_blocks(), 5);
    EXPECT_EQ(parser.host().bad_frees(), 0u);
  }
}

// The stream information record carries the FLV numbers themselves.
TEST_P(CorpusTest, StreamInformation) {
  const Fixture& f = GetParam();
  OpenedParser parser(f, 0);
  ASSERT_EQ(parser.result(), FLV_OK);
  FLVStreamInfo info;
  memset(&info, 0xEE, sizeof info);
  ASSERT_EQ(flv_parser_get_stream_info(parser.handle(), &info), FLV_OK);
  EXPECT_EQ(info.has_index, refs_.meta.numbers("keyframes.filepositions").empty() ? 0u : 1u);
  EXPECT_EQ(info.has_file_size, metadata_u32(refs_.meta.number("filesize").value_or(0)) ? 1u : 0u);
  EXPECT_EQ(info.header_has_audio, uint32_t(f.has_audio()));
  EXPECT_EQ(info.header_has_video, uint32_t(f.has_video()));
  EXPECT_EQ(info.reserved20, 0xEEEEEEEEu);
  if (f.has_video()) {
    EXPECT_EQ(info.video_codec_id, uint32_t(f.video_codec));
  }
  if (f.has_audio()) {
    EXPECT_EQ(info.audio_codec_id, uint32_t(f.audio_format));
    // SoundSize of the first audio tag (AAC too: the config has no such field).
    EXPECT_EQ(info.audio_bits_per_sample, refs_.first_tag(8)->sample_bits);
  }
}

// ---- Every sample ----

// Reads the fixture and compares every sample with the packet listing:
// same packets in the same order, each with ffprobe's size and MD5, time
// (tag time - start time) in µs, FLV_SAMPLE_SYNC exactly on video
// keyframes, the track number of its tag type, and FLV_END_OF_STREAM after
// the last sample. In start-code mode H.264 payloads are rewritten, so
// their bytes are left to the caller. Returns the samples read.
std::vector<corpus::Sample> expect_samples_match(const Fixture& f, const References& refs,
                                                 const corpus::ReadOptions& options) {
  const bool start_codes = f.is_h264() && !(options.open_flags & FLV_OPEN_NAL_LENGTH);
  corpus::ReadResult got = corpus::read_all(f, options);
  EXPECT_EQ(got.create_result, FLV_OK);
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(got.end_result, FLV_END_OF_STREAM);
  EXPECT_EQ(got.after_end_result, FLV_END_OF_STREAM);
  EXPECT_EQ(got.leaked_blocks, 0u);
  EXPECT_EQ(got.bad_frees, 0u);

  std::vector<corpus::ExpectedSample> want = corpus::expected_samples(f, refs, options);
  EXPECT_EQ(got.samples.size(), want.size());
  int mismatches = 0;
  uint64_t last_time_us = 0;
  for (size_t i = 0; i < std::min(got.samples.size(), want.size()) && mismatches < 5; ++i) {
    const corpus::Sample& s = got.samples[i];
    const corpus::ExpectedSample& w = want[i];
    const bool rewritten = start_codes && w.track == corpus::video_track(f) && w.size != 0;
    const bool same = s.track == w.track && s.time_us == w.time_us && s.flags == w.flags &&
                      s.part_error.empty() &&
                      (rewritten || (s.data.size() == w.size &&
                                     testhost::md5_hex(s.data.data(), s.data.size()) == w.md5));
    EXPECT_TRUE(same) << "sample " << i << " (tag at " << w.tag_offset << "): track " << s.track
                      << "/" << w.track << ", time " << s.time_us << "/" << w.time_us
                      << " us, flags " << s.flags << "/" << w.flags << ", size " << s.data.size()
                      << "/" << w.size << " " << s.part_error;
    if (!same) ++mismatches;
    if (options.buffer_grant != 0 && !(f.is_h264() && s.track == corpus::video_track(f))) {
      // Generic delivery: the first part fills the host buffer and each
      // continuation the next one.
      const size_t parts =
          std::max<size_t>(1, (w.size + options.buffer_grant - 1) / options.buffer_grant);
      EXPECT_EQ(s.parts, parts) << "sample " << i;
    }
  }
  // Samples beyond the open's duration extend it.
  const uint64_t open_ms = expected_open_duration_ms(refs, corpus::read_file(f.path).size());
  for (const corpus::Sample& s : got.samples) last_time_us = std::max(last_time_us, s.time_us);
  EXPECT_EQ(got.duration_after_read_us, std::max(open_ms * 1000, last_time_us / 1000 * 1000));
  return got.samples;
}

// Every audio codec and every video codec but H.264 deliver the tag payload
// after its leading bytes (AAC: after the packet type), in both open modes;
// H.264 in NAL length mode delivers the payload after its five leading
// bytes unchanged. Codec headers are not delivered, like ffmpeg.
TEST_P(CorpusTest, SamplesMatchPacketListing) {
  const Fixture& f = GetParam();
  corpus::ReadOptions options;
  options.open_flags = FLV_OPEN_NAL_LENGTH;
  expect_samples_match(f, refs_, options);
  if (!f.is_h264()) {
    SCOPED_TRACE("start-code mode");
    options.open_flags = 0;
    expect_samples_match(f, refs_, options);
  }
}

// A host whose buffers hold 1000 bytes, or 1: every sample still arrives
// whole over its parts, FLV_SAMPLE_PARTIAL on all parts but the last and the
// track, time and other flags repeated on each (the reader checks both).
TEST_P(CorpusTest, SamplesArriveWholeInSmallBuffers) {
  const Fixture& f = GetParam();
  for (uint32_t grant : {1000u, 1u}) {
    SCOPED_TRACE("buffers of " + std::to_string(grant) + " bytes");
    corpus::ReadOptions options;
    options.open_flags = FLV_OPEN_NAL_LENGTH;
    options.buffer_grant = grant;
    expect_samples_match(f, refs_, options);
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusTest, testing::ValuesIn(all_fixtures()), fixture_name);

// ---- Fixtures with both tracks: only one enabled ----

class CorpusTwoTrackTest : public CorpusTest {};

// Only the enabled track's samples, with its usual track number (video
// stays 1 when audio is disabled).
TEST_P(CorpusTwoTrackTest, OnlyTheEnabledTrackIsDelivered) {
  const Fixture& f = GetParam();
  for (bool audio : {true, false}) {
    SCOPED_TRACE(audio ? "audio only" : "video only");
    corpus::ReadOptions options;
    options.open_flags = FLV_OPEN_NAL_LENGTH;
    options.enable_audio = audio;
    options.enable_video = !audio;
    std::vector<corpus::Sample> samples = expect_samples_match(f, refs_, options);
    for (const corpus::Sample& s : samples) {
      EXPECT_EQ(s.track, audio ? corpus::audio_track(f) : corpus::video_track(f));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusTwoTrackTest,
                         testing::ValuesIn(fixtures_where([](const Fixture& f) {
                           return f.has_audio() && f.has_video();
                         })),
                         fixture_name);

// ---- Keyframe index ----

class CorpusIndexTest : public CorpusTest {};

// The index the open holds is flvmeta's reading of the "keyframes" object:
// positions 4 bytes below the given ones (the unit in front of the tag),
// times in ms. The three tools write correct indexes (yamdi and flvmeta
// name the AVC sequence header as the first keyframe, ffmpeg the picture
// after it), so the open's verification against the first keyframe keeps
// every position, and each names a video keyframe tag.
TEST_P(CorpusIndexTest, KeyframeIndexMatchesFlvmeta) {
  const Fixture& f = GetParam();
  OpenedParser parser(f, 0);
  ASSERT_EQ(parser.result(), FLV_OK);
  const FLVParser* record = parser.handle();

  const std::vector<double> positions = refs_.meta.numbers("keyframes.filepositions");
  const std::vector<double> times = refs_.meta.numbers("keyframes.times");
  ASSERT_EQ(positions.size(), times.size());
  EXPECT_EQ(record->has_index, positions.empty() ? 0u : 1u);
  ASSERT_EQ(record->index_count, positions.size());
  for (size_t i = 0; i < positions.size(); ++i) {
    EXPECT_EQ(record->index[i].file_pos, metadata_u32(positions[i] - 4)) << "entry " << i;
    EXPECT_EQ(record->index[i].time_ms, metadata_u32(times[i] * 1000)) << "entry " << i;
    const corpus::RefTag* tag = nullptr;
    for (const corpus::RefTag& t : refs_.tags) {
      if (t.offset == uint64_t(positions[i])) tag = &t;
    }
    ASSERT_NE(tag, nullptr) << "entry " << i << " names no tag";
    EXPECT_TRUE(tag->type == 9 && tag->keyframe) << "entry " << i;
  }
  if (!positions.empty()) {
    EXPECT_EQ(record->index_verified, 1u);
    EXPECT_EQ(record->index_locked, 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusIndexTest,
                         testing::ValuesIn(fixtures_where([](const Fixture& f) {
                           return f.indexer != "none";
                         })),
                         fixture_name);

// ---- H.264 in start-code mode ----

class CorpusH264Test : public CorpusTest {};

// MD5 column of a framemd5 listing.
std::vector<std::string> framemd5_hashes(const std::string& listing) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < listing.size()) {
    size_t end = listing.find('\n', pos);
    if (end == std::string::npos) end = listing.size();
    std::string line = listing.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty() || line[0] == '#') continue;
    size_t comma = line.rfind(',');
    std::string md5 = line.substr(comma + 1);
    md5.erase(0, md5.find_first_not_of(' '));
    out.push_back(md5);
  }
  return out;
}

using flvtest::have_ffmpeg;

// Decodes an H.264 byte stream with ffmpeg; the framemd5 hashes of its frames.
std::vector<std::string> decode_with_ffmpeg(const Bytes& stream, const std::string& name) {
  return framemd5_hashes(
      flvtest::ffmpeg_framemd5(stream, "h264", "corpus_" + name, "-fps_mode passthrough"));
}

// Every NAL unit of every packet behind a 00 00 00 01 start code, and the
// stream's SPS and PPS (from the AVC sequence header, here taken from
// ffprobe's extradata) once, in front of the first frame: the NAL length
// mode payloads, each checked against ffprobe's MD5, rewritten that way
// give the expected bytes exactly. When ffmpeg is installed, the stream
// also decodes to the committed framemd5 hashes.
TEST_P(CorpusH264Test, StartCodeStreamIsAnnexB) {
  const Fixture& f = GetParam();
  const uint32_t vt = corpus::video_track(f);
  const corpus::RefStream* stream = refs_.stream("video");
  ASSERT_NE(stream, nullptr);
  corpus::AvcConfig config;
  ASSERT_TRUE(corpus::parse_avc_config(stream->extradata, &config));

  corpus::ReadOptions length_mode;
  length_mode.open_flags = FLV_OPEN_NAL_LENGTH;
  std::vector<corpus::Sample> payloads = expect_samples_match(f, refs_, length_mode);

  corpus::ReadOptions start_code_mode;
  std::vector<corpus::Sample> got = expect_samples_match(f, refs_, start_code_mode);
  ASSERT_EQ(got.size(), payloads.size());

  Bytes whole;
  bool first_frame = true;
  int mismatches = 0;
  for (size_t i = 0; i < got.size() && mismatches < 5; ++i) {
    if (payloads[i].track != vt) {
      EXPECT_EQ(got[i].data, payloads[i].data) << "audio sample " << i;
      continue;
    }
    Bytes want;
    if (first_frame && !payloads[i].data.empty()) {
      for (const std::vector<Bytes>* sets : {&config.sps, &config.pps}) {
        for (const Bytes& set : *sets) {
          want.insert(want.end(), {0, 0, 0, 1});
          want.insert(want.end(), set.begin(), set.end());
        }
      }
      first_frame = false;
    }
    ASSERT_TRUE(corpus::length_prefixed_to_annexb(payloads[i].data, config.nal_length_size, &want))
        << "sample " << i;
    if (got[i].data != want) {
      ++mismatches;
      ADD_FAILURE() << "video sample " << i << ": " << got[i].data.size() << " bytes, expected "
                    << want.size();
    }
    whole.insert(whole.end(), got[i].data.begin(), got[i].data.end());
  }
  if (mismatches == 0 && have_ffmpeg()) {
    EXPECT_EQ(decode_with_ffmpeg(whole, f.name), refs_.frame_md5);
  }

  // The same stream with buffers of 1000 bytes and of 1.
  for (uint32_t grant : {1000u, 1u}) {
    SCOPED_TRACE("buffers of " + std::to_string(grant) + " bytes");
    corpus::ReadOptions small = start_code_mode;
    small.buffer_grant = grant;
    std::vector<corpus::Sample> parts = expect_samples_match(f, refs_, small);
    ASSERT_EQ(parts.size(), got.size());
    for (size_t i = 0; i < parts.size(); ++i) {
      ASSERT_EQ(parts[i].data, got[i].data) << "sample " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, CorpusH264Test,
    testing::ValuesIn(fixtures_where([](const Fixture& f) { return f.is_h264(); })), fixture_name);

}  // namespace
