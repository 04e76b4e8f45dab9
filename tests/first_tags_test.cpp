// What the stream's first tags say against what it announces and what its
// writer claims, on files made by ffmpeg, GStreamer, yamdi and flvmeta
// (corpus/make_first_tags.sh): tracks that start late, an audio-only file
// whose header says so, frame rates. Expected values come from ffprobe's
// listings (refs/).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/realworld.h"

namespace {

using realworld::Bytes;
using realworld::Open;

// ffprobe's packets of one kind, in file order.
std::vector<realworld::Packet> packets_of(const std::string& name, const std::string& kind) {
  std::vector<realworld::Packet> out;
  for (const realworld::Packet& p : realworld::packets(name)) {
    if (p.kind == kind) out.push_back(p);
  }
  return out;
}

// The host track of a media type, or -1.
int32_t track_of(FLVParserHandle h, uint32_t media) {
  uint32_t count = 0;
  EXPECT_EQ(FLVGetNumTracks(h, &count), FLV_OK);
  for (uint32_t t = 0; t < count; ++t) {
    uint32_t type = 0, codec = 0, subtype = 0;
    if (FLVGetTrackType(h, t, &type, &codec, &subtype) == FLV_OK && type == media) {
      return static_cast<int32_t>(t);
    }
  }
  return -1;
}

// Every frame ffprobe lists for the kinds the parser has a track of, with
// its time and bytes (NAL length fields, as the packets carry them). These
// files start at time 0.
void expect_packets_delivered(const std::string& name, Open* o) {
  for (const char* kind : {"audio", "video"}) {
    SCOPED_TRACE(kind);
    const int32_t track =
        track_of(o->h, std::string(kind) == "audio" ? FLV_MEDIA_AUDIO : FLV_MEDIA_VIDEO);
    const std::vector<realworld::Packet> want = packets_of(name, kind);
    if (track < 0) continue;
    std::vector<flvtest::Sample> got;
    for (const flvtest::Sample& s : realworld::with_bytes(o->all())) {
      if (s.track == static_cast<uint32_t>(track)) got.push_back(s);
    }
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(realworld::md5(got[i].data), want[i].md5) << "frame " << i;
      EXPECT_EQ(got[i].time_us, static_cast<uint64_t>(want[i].dts_ms) * 1000) << "frame " << i;
    }
    uint64_t time_us = 0;
    ASSERT_EQ(FLVSeek(o->h, 0, &time_us, FLV_SEEK_AT_OR_BEFORE), FLV_OK);
  }
}

// Regression: a track announced by the file header and onMetaData whose
// first tag comes after the first 200 tags was never delivered.
TEST(FirstTags, AnnouncedTracksThatStartLateAreFoundWithinTheWindow) {
  struct Case {
    const char* name;
    uint32_t tracks;  // ffprobe's streams, except the one that starts beyond the window
  };
  const Case cases[] = {
      {"late_video_5500", 2},   // after 237 audio tags
      {"late_audio_8500", 2},   // after 212 video tags
      {"late_video_12000", 1},  // beyond FLV_LATE_TRACK_WINDOW_MS
      {"audio_only_flags4", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open o(realworld::fixture(c.name), FLV_OPEN_NAL_LENGTH);
    ASSERT_EQ(o.result, FLV_OK);
    uint32_t count = 0;
    ASSERT_EQ(FLVGetNumTracks(o.h, &count), FLV_OK);
    EXPECT_EQ(count, c.tracks);
    const auto streams = realworld::csv(realworld::dir() + "/refs/" + c.name + ".streams.csv");
    EXPECT_EQ(streams.size(), std::string(c.name) == "late_video_12000" ? 2u : c.tracks);
    expect_packets_delivered(c.name, &o);
  }
}

// A live create waits for an announced track while the window lasts, then
// opens with what has come.
TEST(FirstTags, LiveCreateWaitsForAnAnnouncedTrackUpToTheWindow) {
  struct Case {
    const char* name;
    uint32_t first_ms;  // the bytes up to the first tag at or after this time arrive first
    uint32_t then_ms;   // then those up to this time
    uint32_t tracks;
  };
  const Case cases[] = {
      {"late_video_5500", 5000, 5600, 2},
      {"late_video_12000", 6000, 10500, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = realworld::fixture(c.name);
    auto end_at = [&file](uint32_t ms) {
      for (const flvtest::TagInfo& t : realworld::tags(file)) {
        if (t.type != 18 && t.timestamp >= ms) return t.end() + 4;
      }
      return static_cast<uint64_t>(file.size());
    };
    auto host = testhost::TestHost::from_memory(file);
    host.set_live(true);
    host.set_available(end_at(c.first_ms));
    FLVParserHandle h = nullptr;
    EXPECT_EQ(FLVCreateParser2(FLV_OPEN_LIVE_BITS, host.stream_ops(), host.mem_ops(),
                               host.buffer_ops(), host.context(), &h),
              FLV_NEED_MORE_DATA);
    ASSERT_NE(h, nullptr);
    host.set_available(end_at(c.then_ms));
    FLVStreamInfo info{};
    EXPECT_EQ(flv_parser_get_stream_info(h, &info), FLV_OK);
    uint32_t count = 0;
    EXPECT_EQ(FLVGetNumTracks(h, &count), FLV_OK);
    EXPECT_EQ(count, c.tracks);
    EXPECT_EQ(FLVDeleteParser(h), FLV_OK);
  }
}

// The frame rate is the stream's own (ffprobe's r_frame_rate): GStreamer's
// first decode times clamped to 0, and writers' claims that the times
// contradict (60 for 25 fps; yamdi's and flvmeta's frames over duration)
// change nothing, and the details say it was measured.
TEST(FirstTags, FrameRateIsTheStreamsOwn) {
  for (const char* name : {"rate_gst_bframes", "rate_meta_60", "rate_yamdi", "rate_flvmeta"}) {
    SCOPED_TRACE(name);
    const auto rates = realworld::csv(realworld::dir() + "/refs/" + name + ".rates.csv");
    ASSERT_EQ(rates.size(), 1u);
    const std::string& r_frame_rate = rates[0][0];
    const std::string& claimed = rates[0][1];
    Open o(realworld::fixture(name));
    ASSERT_EQ(o.result, FLV_OK);
    FLVEntryPoint e = nullptr;
    ASSERT_EQ(VekParserQueryInterface(FLV_IF_GET_TRACK_DETAILS, &e), FLV_OK);
    const auto details = reinterpret_cast<FLVGetTrackDetailsFn>(e);
    const int32_t video = track_of(o.h, FLV_MEDIA_VIDEO);
    ASSERT_GE(video, 0);
    FLVTrackDetails d{};
    d.struct_size = sizeof d;
    ASSERT_EQ(details(o.h, static_cast<uint32_t>(video), &d), FLV_OK);
    EXPECT_EQ(std::to_string(d.frame_rate_num) + "/" + std::to_string(d.frame_rate_den),
              r_frame_rate);
    if (claimed != r_frame_rate) {
      EXPECT_EQ(d.frame_rate_source, FLV_SOURCE_MEASURED);
    }
  }
}

}  // namespace
