// Presentation times (FLV_OPEN_PRESENTATION_TIME): every sample's spare
// output carries the decode time plus its composition offset, as ffprobe's
// pts of the classic fixtures and the sources' pts of the Enhanced FLV
// fixtures say; every part of a sample delivered in parts carries it; the
// time output stays the decode time; without the flag the output stays 0.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "support/enhanced_corpus.h"
#include "support/flv_writer.h"
#include "support/stream_info_refs.h"

namespace {

using corpus::OpenParser;

struct Timed {
  uint32_t track;
  uint64_t dts_us;
  uint64_t pts_us;
  uint32_t flags;
  uint32_t size;
  bool operator==(const Timed& o) const {
    return track == o.track && dts_us == o.dts_us && pts_us == o.pts_us && flags == o.flags &&
           size == o.size;
  }
};

std::ostream& operator<<(std::ostream& os, const Timed& t) {
  return os << "{track " << t.track << " dts " << t.dts_us << " pts " << t.pts_us << " flags "
            << t.flags << " size " << t.size << "}";
}

// Every whole sample with the times of its first part; a part whose times
// differ from the first part's fails the test.
std::vector<Timed> read_timed(OpenParser& parser, bool enable_audio = true) {
  std::vector<Timed> out;
  const uint32_t tracks = parser.track_count();
  for (uint32_t t = 0; t < tracks; ++t) {
    uint32_t media = 0, codec = 0, subtype = 0;
    corpus::api().track_type(parser.handle(), t, &media, &codec, &subtype);
    corpus::api().enable(parser.handle(), t, media == FLV_MEDIA_AUDIO && !enable_audio ? 0 : 1);
  }
  bool in_sample = false;
  for (int calls = 0; calls < 1'000'000; ++calls) {
    uint32_t track = 0, size = 0, flags = 0;
    uint8_t* buffer = nullptr;
    void* context = nullptr;
    uint64_t time_us = 0, pts_us = 0xDEAD;
    const int32_t r = corpus::api().next_sample(parser.handle(), &track, &buffer, &context, &size,
                                                &time_us, &pts_us, &flags);
    if (r == FLV_END_OF_STREAM) break;
    if (r != FLV_OK) {
      ADD_FAILURE() << "result " << r;
      break;
    }
    if (!in_sample) {
      out.push_back({track, time_us, pts_us, flags & ~FLV_SAMPLE_PARTIAL, size});
    } else {
      Timed& last = out.back();
      EXPECT_EQ(time_us, last.dts_us);
      EXPECT_EQ(pts_us, last.pts_us) << "a later part of " << last;
      last.size += size;
    }
    in_sample = (flags & FLV_SAMPLE_PARTIAL) != 0;
  }
  return out;
}

std::vector<corpus::Fixture> h264_fixtures() {
  std::vector<corpus::Fixture> out;
  for (const corpus::Fixture& f : corpus::load_manifest()) {
    if (f.is_h264()) out.push_back(f);
  }
  for (const corpus::Fixture& f : corpus::stream_info_fixtures()) out.push_back(f);
  return out;
}

class ClassicPresentation : public testing::TestWithParam<corpus::Fixture> {};

TEST_P(ClassicPresentation, PtsAsFfprobeReportsIt) {
  const corpus::Fixture& f = GetParam();
  bool ok = false;
  const auto packets = corpus::read_csv_rows(corpus::packets_path(f), &ok);
  ASSERT_TRUE(ok);
  // The origin: the first audio or video tag, codec headers included, which
  // ffprobe's packets do not list; the fixtures start their tracks at the
  // first packet's time.
  int64_t start = INT64_MAX;
  if (f.path.find("/stream_info/") == std::string::npos) {
    start = corpus::start_time_ms(corpus::load_references(f));
  } else {
    for (const auto& p : packets) start = std::min<int64_t>(start, std::stoll(p.at("dts")));
  }
  std::vector<Timed> expected;
  for (const auto& p : packets) {
    const bool video = p.at("codec_type") == "video";
    const int64_t dts = std::stoll(p.at("dts")) - start;
    const int64_t pts = std::stoll(p.at("pts")) - start;
    const uint32_t track = video ? corpus::video_track(f) : corpus::audio_track(f);
    expected.push_back({track, uint64_t(dts) * 1000, uint64_t(pts < 0 ? 0 : pts) * 1000,
                        p.at("flags")[0] == 'K' && video ? FLV_SAMPLE_SYNC : 0u,
                        static_cast<uint32_t>(std::stoul(p.at("size")))});
  }
  for (uint32_t grant : {0u, 97u}) {
    SCOPED_TRACE("buffer grant " + std::to_string(grant));
    OpenParser parser(f.path, FLV_OPEN_PRESENTATION_TIME | FLV_OPEN_NAL_LENGTH, grant);
    ASSERT_EQ(parser.result(), FLV_OK);
    std::vector<Timed> got = read_timed(parser);
    // The stream's end of sequence is an empty sample ffprobe does not list.
    if (!got.empty() && got.back().size == 0) got.pop_back();
    EXPECT_EQ(got, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, ClassicPresentation, testing::ValuesIn(h264_fixtures()),
                         [](const auto& info) { return info.param.name; });

class EnhancedPresentation : public testing::TestWithParam<corpus::EnhancedFixture> {};

// The sources' composition offsets; nanosecond offsets carry into both times.
TEST_P(EnhancedPresentation, PtsOfTheSourcePackets) {
  const corpus::EnhancedFixture& f = GetParam();
  const corpus::EnhancedRefs refs = corpus::load_enhanced_references(f);
  std::map<std::pair<uint32_t, uint64_t>, uint64_t> pts_of;  // (track, dts) -> pts
  for (const char* kind : {"audio", "video"}) {
    const corpus::EnhancedTrackRef* t = refs.default_track(kind);
    if (t == nullptr) continue;
    const uint32_t track = std::string(kind) == "audio" ? 0 : (f.has_audio() ? 1 : 0);
    for (const corpus::EnhancedSampleRef& s : refs.samples_of(*t)) {
      const uint64_t dts = s.time_us(f.start_ms);
      const int64_t pts = int64_t(dts) + int64_t(s.cts_ms) * 1000;
      pts_of[{track, dts}] = pts < 0 ? 0 : uint64_t(pts);
    }
  }
  OpenParser parser(f.path, FLV_OPEN_PRESENTATION_TIME, 61);
  ASSERT_EQ(parser.result(), FLV_OK);
  // The default tracks only: tracks 0 and 1.
  for (uint32_t t = 2; t < parser.track_count(); ++t) corpus::api().enable(parser.handle(), t, 0);
  std::vector<Timed> got;
  {
    // read_timed enables every track; enable the first two only here.
    for (uint32_t t = 0; t < parser.track_count() && t < 2; ++t) {
      corpus::api().enable(parser.handle(), t, 1);
    }
    bool in_sample = false;
    for (int calls = 0; calls < 1'000'000; ++calls) {
      uint32_t track = 0, size = 0, flags = 0;
      uint8_t* buffer = nullptr;
      void* context = nullptr;
      uint64_t time_us = 0, pts_us = 0;
      const int32_t r = corpus::api().next_sample(parser.handle(), &track, &buffer, &context, &size,
                                                  &time_us, &pts_us, &flags);
      if (r != FLV_OK) {
        EXPECT_EQ(r, FLV_END_OF_STREAM);
        break;
      }
      if (!in_sample) got.push_back({track, time_us, pts_us, flags, size});
      EXPECT_EQ(pts_us, got.back().pts_us);
      in_sample = (flags & FLV_SAMPLE_PARTIAL) != 0;
    }
  }
  ASSERT_EQ(got.size(), pts_of.size());
  for (const Timed& t : got) {
    auto it = pts_of.find({t.track, t.dts_us});
    ASSERT_NE(it, pts_of.end()) << t;
    EXPECT_EQ(t.pts_us, it->second) << t;
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, EnhancedPresentation,
                         testing::ValuesIn(corpus::load_enhanced_manifest()),
                         [](const auto& info) { return info.param.name; });

// The flag changes the spare output only: the same samples, the same decode
// times, and 0 in the spare output without it.
TEST(Presentation, OnlyTheSpareOutputChanges) {
  uint32_t with_b_frames = 0;
  for (const corpus::Fixture& f : h264_fixtures()) {
    SCOPED_TRACE(f.name);
    OpenParser with(f.path, FLV_OPEN_PRESENTATION_TIME);
    OpenParser without(f.path, 0);
    std::vector<Timed> a = read_timed(with), b = read_timed(without);
    ASSERT_EQ(a.size(), b.size());
    bool some_differ = false;
    for (size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(b[i].pts_us, 0u);
      some_differ |= a[i].pts_us != a[i].dts_us;
      a[i].pts_us = 0;
      EXPECT_EQ(a[i], b[i]);
    }
    with_b_frames += some_differ ? 1 : 0;
  }
  EXPECT_GT(with_b_frames, 5u);  // x264's B-frames: presentation after decode
}

// Keyframe stepping reports the keyframe's presentation time too.
TEST(Presentation, SyncSamples) {
  corpus::Fixture f;
  for (const corpus::Fixture& each : corpus::load_manifest()) {
    if (each.name == "h264_index_ffmpeg") f = each;
  }
  bool ok = false;
  const auto packets = corpus::read_csv_rows(corpus::packets_path(f), &ok);
  ASSERT_TRUE(ok);
  std::map<uint64_t, uint64_t> key_pts;  // dts us -> pts us of video keyframes
  for (const auto& p : packets) {
    if (p.at("codec_type") == "video" && p.at("flags")[0] == 'K') {
      key_pts[std::stoull(p.at("dts")) * 1000] = std::stoull(p.at("pts")) * 1000;
    }
  }
  FLVEntryPoint e = nullptr;
  VekParserQueryInterface(FLV_IF_GET_FILE_NEXT_SYNC_SAMPLE, &e);
  auto sync = reinterpret_cast<FLVGetFileNextSyncSampleFn>(e);
  for (uint32_t flags : {0u, FLV_OPEN_PRESENTATION_TIME}) {
    OpenParser parser(f.path, flags);
    ASSERT_EQ(parser.result(), FLV_OK);
    corpus::api().enable(parser.handle(), corpus::video_track(f), 1);
    uint32_t steps = 0;
    for (; steps < 100; ++steps) {
      uint32_t track = 0, size = 0, sample_flags = 0;
      uint8_t* buffer = nullptr;
      void* context = nullptr;
      uint64_t time_us = 0, pts_us = 7;
      const int32_t r = sync(parser.handle(), 1, &track, &buffer, &context, &size, &time_us,
                             &pts_us, &sample_flags);
      if (r != FLV_OK) break;
      ASSERT_EQ(key_pts.count(time_us), 1u) << time_us;
      EXPECT_EQ(pts_us, flags != 0 ? key_pts[time_us] : 0u) << time_us;
    }
    EXPECT_GE(steps, 2u);
  }
}

// A negative composition offset never takes the time below 0.
TEST(Presentation, NeverBelowZero) {
  flvtest::FlvWriter w(0x01);
  w.avc_header(0, flvtest::avc_config({flvtest::sps_1280x720()}, {flvtest::pps_small()}));
  const flvtest::Bytes frame = flvtest::nal_payload({{0x65, 0x88, 0x84}});
  auto avc = [&](uint32_t ts, int32_t composition_ms) {
    w.video_body(ts, flvtest::concat({{0x17, 0x01}, flvtest::si24(composition_ms), frame}));
  };
  avc(0, -40);
  avc(100, -40);
  avc(200, 33);
  OpenParser parser(w.finish(), FLV_OPEN_PRESENTATION_TIME | FLV_OPEN_NAL_LENGTH);
  ASSERT_EQ(parser.result(), FLV_OK);
  const std::vector<Timed> got = read_timed(parser);
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[0].pts_us, 0u);
  EXPECT_EQ(got[1].pts_us, 60000u);
  EXPECT_EQ(got[2].pts_us, 233000u);
  EXPECT_EQ(got[1].dts_us, 100000u);
}

}  // namespace
