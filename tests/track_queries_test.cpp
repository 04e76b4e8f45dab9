/*
 * Checks how the FLV parser's query functions turn a track number into the audio or video track,
 * what they write when they accept a call and what they leave alone when they refuse it. Where a
 * parser is needed, make_parser fills in a record by hand and the test changes the fields it cares
 * about, so no stream is ever parsed. Outputs mostly start from a marker value, which tells a
 * refused call from one that wrote something. The wider checks are tables with inputs and expected
 * results side by side, run row by row on a fresh parser or through the bare codec mapping
 * functions.
 */
#include <gtest/gtest.h>

#include "flv_parser.h"
#include "parser_record.h"
#include "support/hand_tracks.h"

namespace {

// Differs from every result expected in these tests, zero included, so a call that clears its
// output while refusing is caught as well. In a 64-bit output it widens to 0x00000000A5A5A5A5.
constexpr uint32_t kUntouched = 0xA5A5A5A5u;

// kNone means the track number matches no track, so the call must be refused.
enum Kind { kNone, kAudio, kVideo };

// One combination of tracks present, one track number, and which groups of queries must accept it.
// The groups need separate flags because they disagree: with both tracks, track 0 is refused for
// width but accepted for frame rate.
struct ResolveCase {
  uint32_t has_audio;
  uint32_t has_video;
  uint32_t track;
  // Decoder info has its own test below, because there a number without a track still returns
  // FLV_OK, with empty outputs.
  Kind either;      // FLVGetTrackType, duration, bit rate, enable, decoder info
  bool video_only;  // width, height
  // Not the same set as video_only: with both tracks present it holds for track 0 and not for
  // track 1, while with video alone both flags agree on track 0.
  bool frame_rate;  // FLVGetVideoFrameRate
  bool audio_only;  // channels, sample rate
};

// Track numbers have no gaps: audio comes first if present and video takes the next free number,
// so video is 1 beside audio and 0 alone. The 0xFFFFFFFF row is the largest number a caller can
// pass and would read as -1 if taken as signed.
const ResolveCase kResolveCases[] = {
    // Audio and video: audio 0, video 1; frame rate also on track 0.
    {1, 1, 0, kAudio, false, true, true},
    {1, 1, 1, kVideo, true, true, false},
    {1, 1, 2, kNone, false, false, false},
    {1, 1, 0xFFFFFFFFu, kNone, false, false, false},
    // Video only: video is 0.
    {0, 1, 0, kVideo, true, true, false},
    {0, 1, 1, kNone, false, false, false},
    // Audio only: no video query is accepted.
    {1, 0, 0, kAudio, false, false, true},
    {1, 0, 1, kNone, false, false, false},
    // Neither track.
    {0, 0, 0, kNone, false, false, false},
    {0, 0, 1, kNone, false, false, false},
};

// Fills in both track records whatever the two flags say, so a query that wrongly accepts an
// absent track returns a real-looking value such as 1280 and fails the marker check.
// TrackResolution also relies on both enabled fields being 0 on return.
FLVParser make_parser(uint32_t has_audio, uint32_t has_video) {
  FLVParser p{};
  flvtest::set_default_tracks(&p, has_audio != 0, has_video != 0);
  // In milliseconds, while the duration queries answer in microseconds: 10000 here is expected
  // back as 10000000.
  p.duration_ms = 10000;
  flv::audio_track(&p).codec_id = 10;  // AAC
  flv::video_track(&p).codec_id = 7;   // AVC
  flv::audio_track(&p).channels = 2;
  flv::audio_track(&p).sample_rate = 44100;
  flv::video_track(&p).width = 1280;
  flv::video_track(&p).height = 720;
  return p;
}

// Every row gets its own parser, because FLVEnableTrack changes the record and would spoil the
// enabled checks of the next row.
TEST(TrackQueries, TrackResolution) {
  for (const ResolveCase& c : kResolveCases) {
    // All rows fail at the same source lines, so the trace is what names the row in a failure
    // message.
    SCOPED_TRACE(testing::Message()
                 << "audio " << c.has_audio << " video " << c.has_video << " track " << c.track);
    FLVParser p = make_parser(c.has_audio, c.has_video);
    const int32_t either = c.either == kNone ? FLV_ERR_BAD_PARAMETER : FLV_OK;

    // Separate variables for the three outputs, so a refusal that still writes just one of them is
    // noticed.
    uint32_t media = kUntouched, codec = kUntouched, subtype = kUntouched;
    EXPECT_EQ(FLVGetTrackType(&p, c.track, &media, &codec, &subtype), either);
    EXPECT_EQ(media, c.either == kAudio   ? FLV_MEDIA_AUDIO
                     : c.either == kVideo ? FLV_MEDIA_VIDEO
                                          : kUntouched);
    EXPECT_EQ(codec, c.either == kAudio   ? FLV_AUDIO_CODEC_AAC
                     : c.either == kVideo ? FLV_VIDEO_CODEC_H264
                                          : kUntouched);

    uint64_t duration = kUntouched;
    EXPECT_EQ(FLVGetTrackDuration(&p, c.track, &duration), either);
    EXPECT_EQ(duration, c.either == kNone ? kUntouched : 10000000u);

    // An accepted track is expected to report 0. Because the variable starts at the marker, that 0
    // also proves the output was written.
    uint32_t bit_rate = kUntouched;
    EXPECT_EQ(FLVGetBitRate(&p, c.track, &bit_rate), either);
    EXPECT_EQ(bit_rate, c.either == kNone ? kUntouched : 0u);

    // Only the track the number resolves to may change. For {1, 1, 1} the video field becomes 1
    // and the audio field stays 0; on a refusal both stay 0.
    EXPECT_EQ(FLVEnableTrack(&p, c.track, 1), either);
    EXPECT_EQ(flv::audio_track(&p).enabled, c.either == kAudio ? 1u : 0u);
    EXPECT_EQ(flv::video_track(&p).enabled, c.either == kVideo ? 1u : 0u);

    const int32_t video = c.video_only ? FLV_OK : FLV_ERR_BAD_PARAMETER;
    uint32_t width = kUntouched, height = kUntouched;
    EXPECT_EQ(FLVGetVideoFrameWidth(&p, c.track, &width), video);
    EXPECT_EQ(FLVGetVideoFrameHeight(&p, c.track, &height), video);
    EXPECT_EQ(width, c.video_only ? 1280u : kUntouched);
    EXPECT_EQ(height, c.video_only ? 720u : kUntouched);

    // The rate comes back as a pair, 30 over a scale of 1. In the row {1, 1, 0} this call must
    // succeed on the audio track's number, right after width and height were refused for it.
    uint32_t rate = kUntouched, scale = kUntouched;
    EXPECT_EQ(FLVGetVideoFrameRate(&p, c.track, &rate, &scale),
              c.frame_rate ? FLV_OK : FLV_ERR_BAD_PARAMETER);
    EXPECT_EQ(rate, c.frame_rate ? 30u : kUntouched);
    EXPECT_EQ(scale, c.frame_rate ? 1u : kUntouched);

    const int32_t audio = c.audio_only ? FLV_OK : FLV_ERR_BAD_PARAMETER;
    uint32_t channels = kUntouched, sample_rate = kUntouched;
    EXPECT_EQ(FLVGetAudioNumChannels(&p, c.track, &channels), audio);
    EXPECT_EQ(FLVGetAudioSampleRate(&p, c.track, &sample_rate), audio);
    EXPECT_EQ(channels, c.audio_only ? 2u : kUntouched);
    EXPECT_EQ(sample_rate, c.audio_only ? 44100u : kUntouched);
  }
}

TEST(TrackQueries, NullHandleIsRefusedAndWritesNothing) {
  // The same variables go through all the calls, and the checks at the end cover them together: a
  // write by any of the calls would leave something other than the marker.
  uint32_t v = kUntouched, w = kUntouched, x = kUntouched;
  uint64_t d = kUntouched;
  // Just a known non-null address to compare with afterwards; the test never reads through it.
  const uint8_t* data = reinterpret_cast<const uint8_t*>(&v);
  EXPECT_EQ(FLVIsSeekable(nullptr, &v), FLV_ERR_BAD_PARAMETER);
  EXPECT_EQ(FLVGetDuration(nullptr, &d), FLV_ERR_BAD_PARAMETER);
  EXPECT_EQ(FLVGetNumTracks(nullptr, &v), FLV_ERR_BAD_PARAMETER);
  EXPECT_EQ(FLVGetTrackType(nullptr, 0, &v, &w, &x), FLV_ERR_BAD_PARAMETER);
  EXPECT_EQ(FLVGetTrackDuration(nullptr, 0, &d), FLV_ERR_BAD_PARAMETER);
  EXPECT_EQ(FLVGetBitRate(nullptr, 0, &v), FLV_ERR_BAD_PARAMETER);
  EXPECT_EQ(FLVGetDecoderSpecificInfo(nullptr, 0, &data, &v), FLV_ERR_BAD_PARAMETER);
  EXPECT_EQ(FLVGetVideoFrameWidth(nullptr, 0, &v), FLV_ERR_BAD_PARAMETER);
  EXPECT_EQ(FLVGetVideoFrameHeight(nullptr, 0, &v), FLV_ERR_BAD_PARAMETER);
  EXPECT_EQ(FLVGetVideoFrameRate(nullptr, 0, &v, &w), FLV_ERR_BAD_PARAMETER);
  EXPECT_EQ(FLVGetAudioNumChannels(nullptr, 0, &v), FLV_ERR_BAD_PARAMETER);
  EXPECT_EQ(FLVGetAudioSampleRate(nullptr, 0, &v), FLV_ERR_BAD_PARAMETER);
  EXPECT_EQ(FLVEnableTrack(nullptr, 0, 1), FLV_ERR_BAD_PARAMETER);
  // Left uninitialised because only the returned status is looked at.
  FLVStreamInfo info;
  EXPECT_EQ(flv_parser_get_stream_info(nullptr, &info), FLV_ERR_BAD_PARAMETER);
  EXPECT_EQ(v, kUntouched);
  EXPECT_EQ(w, kUntouched);
  EXPECT_EQ(x, kUntouched);
  EXPECT_EQ(d, kUntouched);
  EXPECT_EQ(data, reinterpret_cast<const uint8_t*>(&v));
}

TEST(TrackQueries, StreamInfoRefusesANullRecord) {
  // The parser is valid here, so the refusal can come only from the null output record.
  FLVParser p = make_parser(1, 1);
  EXPECT_EQ(flv_parser_get_stream_info(&p, nullptr), FLV_ERR_BAD_PARAMETER);
}

// Seekable and duration do not depend on tracks: the last row has none, yet it is seekable and its
// 1 ms gives 1000 microseconds. The third row gives 4294967295 * 1000 = 4294967295000, which fits
// only if the value is widened to 64 bits before the multiplication.
TEST(TrackQueries, StreamProperties) {
  struct Case {
    uint32_t has_audio, has_video, is_live, duration_ms;
    uint32_t tracks, seekable;
    uint64_t duration_us;
  };
  const Case cases[] = {
      {1, 1, 0, 10000, 2, 1, 10000000},
      {0, 1, 1, 0, 1, 0, 0},
      {1, 0, 0, 0xFFFFFFFFu, 1, 1, 4294967295000ull},  // no 32-bit overflow
      {0, 0, 0, 1, 0, 1, 1000},
  };
  for (const Case& c : cases) {
    FLVParser p = make_parser(c.has_audio, c.has_video);
    p.is_live = c.is_live;
    p.duration_ms = c.duration_ms;
    uint32_t tracks = kUntouched, seekable = kUntouched;
    uint64_t duration = 0;
    EXPECT_EQ(FLVGetNumTracks(&p, &tracks), FLV_OK);
    EXPECT_EQ(FLVIsSeekable(&p, &seekable), FLV_OK);
    EXPECT_EQ(FLVGetDuration(&p, &duration), FLV_OK);
    EXPECT_EQ(tracks, c.tracks);
    EXPECT_EQ(seekable, c.seekable);
    EXPECT_EQ(duration, c.duration_us);
  }
}

// The read mode checks its handle like every entry point (it used to ignore
// it), although mode 0 is the answer for every parser.
TEST(TrackQueries, ReadModeChecksTheHandle) {
  uint32_t mode = kUntouched;
  EXPECT_EQ(FLVGetReadMode(nullptr, &mode), FLV_ERR_BAD_PARAMETER);
  // Must be checked before the valid call below, which overwrites the marker with 0.
  EXPECT_EQ(mode, kUntouched);
  EXPECT_EQ(FLVSetReadMode(nullptr, 0), FLV_ERR_BAD_PARAMETER);
  FLVParser p = make_parser(1, 1);
  EXPECT_EQ(FLVGetReadMode(&p, &mode), FLV_OK);
  EXPECT_EQ(mode, 0u);
  EXPECT_EQ(FLVSetReadMode(&p, 0), FLV_OK);
  EXPECT_EQ(FLVSetReadMode(&p, 1), FLV_ERR_BAD_PARAMETER);
  EXPECT_EQ(FLVSetReadMode(&p, 0xFFFFFFFFu), FLV_ERR_BAD_PARAMETER);
}

// The value is stored as given and not reduced to 0 or 1. Using 2 for one track and 7 for the
// other also shows that each call reached its own track.
TEST(TrackQueries, EnableKeepsTheValueGiven) {
  FLVParser p = make_parser(1, 1);
  EXPECT_EQ(FLVEnableTrack(&p, 0, 2), FLV_OK);
  EXPECT_EQ(FLVEnableTrack(&p, 1, 7), FLV_OK);
  EXPECT_EQ(flv::audio_track(&p).enabled, 2u);
  EXPECT_EQ(flv::video_track(&p).enabled, 7u);
  EXPECT_EQ(FLVEnableTrack(&p, 1, 0), FLV_OK);
  EXPECT_EQ(flv::video_track(&p).enabled, 0u);
}

// Both tracks carry a record in every row, so an empty answer comes from the codec or the track
// number and not from missing data. The result is compared by address: the caller gets the very
// pointer stored in the track, so it is valid only as long as that storage.
TEST(TrackQueries, DecoderSpecificInfo) {
  uint8_t audio_dsi[2] = {0x12, 0x10};
  uint8_t video_dsi[7] = {0x01, 0x42, 0xC0, 0x1F, 0xFF, 0xE1, 0x00};
  struct Case {
    const char* name;
    uint32_t has_audio, has_video, audio_codec, video_codec, track;
    const uint8_t* data;
    uint32_t size;
  };
  const Case cases[] = {
      {"aac", 1, 1, 10, 7, 0, audio_dsi, 2},
      {"avc", 1, 1, 10, 7, 1, video_dsi, 7},
      {"avc_only_track", 0, 1, 10, 7, 0, video_dsi, 7},
      {"mp3", 1, 1, 2, 7, 0, nullptr, 0},
      {"vp6", 1, 1, 10, 4, 1, nullptr, 0},
      {"track_5", 1, 1, 10, 7, 5, nullptr, 0},
      {"no_tracks", 0, 0, 10, 7, 0, nullptr, 0},
      {"audio_only_track_1", 1, 0, 10, 7, 1, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FLVParser p = make_parser(c.has_audio, c.has_video);
    flv::audio_track(&p).codec_id = c.audio_codec;
    flv::video_track(&p).codec_id = c.video_codec;
    flv::audio_track(&p).dsi = audio_dsi;
    flv::audio_track(&p).dsi_size = sizeof audio_dsi;
    flv::video_track(&p).dsi = video_dsi;
    flv::video_track(&p).dsi_size = sizeof video_dsi;
    const uint8_t* data = audio_dsi + 1;  // anything but the expected value
    uint32_t size = kUntouched;
    // The status is FLV_OK in every row, even for track 5 or a parser without tracks. Callers must
    // look at the size or the pointer to learn whether there is anything to use.
    EXPECT_EQ(FLVGetDecoderSpecificInfo(&p, c.track, &data, &size), FLV_OK);
    EXPECT_EQ(data, c.data);
    EXPECT_EQ(size, c.size);
  }
}

// H.264 in start-code mode keeps no configuration record: empty outputs.
TEST(TrackQueries, AvcWithoutRecordGivesEmptyInfo) {
  FLVParser p = make_parser(0, 1);
  // Starts from a non-null address, so the null expected below proves that the call cleared it.
  const uint8_t* data = reinterpret_cast<const uint8_t*>(&p);
  uint32_t size = kUntouched;
  EXPECT_EQ(FLVGetDecoderSpecificInfo(&p, 0, &data, &size), FLV_OK);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0u);
}

TEST(TrackQueries, TrackTypeMapsTheCodecsAndKeepsTheSubtype) {
  FLVParser p = make_parser(1, 1);
  flv::audio_track(&p).codec_id = 2;  // MP3
  flv::video_track(&p).codec_id = 5;  // VP6 with alpha
  // subtype is deliberately not reset between the two calls: MP3 has none and must leave the
  // marker in place, then the video call replaces it.
  uint32_t media = 0, codec = 0, subtype = kUntouched;
  EXPECT_EQ(FLVGetTrackType(&p, 0, &media, &codec, &subtype), FLV_OK);
  EXPECT_EQ(media, FLV_MEDIA_AUDIO);
  EXPECT_EQ(codec, FLV_AUDIO_CODEC_MP3);
  EXPECT_EQ(subtype, kUntouched);
  EXPECT_EQ(FLVGetTrackType(&p, 1, &media, &codec, &subtype), FLV_OK);
  EXPECT_EQ(media, FLV_MEDIA_VIDEO);
  EXPECT_EQ(codec, FLV_VIDEO_CODEC_VP6);
  EXPECT_EQ(subtype, FLV_VIDEO_SUBTYPE_VP6_ALPHA);
}

// Unknown formats map to codec 0. The subtype is written only for formats that have one, so a
// caller has to set its own default before the call.
TEST(TrackQueries, AudioCodecMapping) {
  struct Case {
    uint32_t sound_format, codec, subtype;
  };
  // A FourCC is packed with its first character in the highest byte: mp4a is 0x6D, 0x70, 0x34,
  // 0x61, giving 0x6D703461. Old numbers and FourCCs for the same codec must agree, as 10 and mp4a
  // do.
  const Case cases[] = {
      {0, FLV_AUDIO_CODEC_PCM, kUntouched},
      {1, FLV_AUDIO_CODEC_ADPCM, kUntouched},
      {2, FLV_AUDIO_CODEC_MP3, kUntouched},
      {3, FLV_AUDIO_CODEC_PCM, kUntouched},
      // Nellymoser 16 and 8 kHz share Nellymoser's number, told apart by
      // their subtype; G.711 has numbers of its own.
      {4, FLV_AUDIO_CODEC_NELLYMOSER, FLV_AUDIO_SUBTYPE_NELLYMOSER_16K},
      {5, FLV_AUDIO_CODEC_NELLYMOSER, FLV_AUDIO_SUBTYPE_NELLYMOSER_8K},
      {6, FLV_AUDIO_CODEC_NELLYMOSER, kUntouched},
      {7, FLV_AUDIO_CODEC_G711_ALAW, kUntouched},
      {8, FLV_AUDIO_CODEC_G711_MULAW, kUntouched},
      {9, 0, kUntouched},
      {10, FLV_AUDIO_CODEC_AAC, FLV_AUDIO_SUBTYPE_AAC},
      {11, FLV_AUDIO_CODEC_SPEEX, kUntouched},
      {12, 0, kUntouched},
      {14, 0, kUntouched},
      {15, 0, kUntouched},
      {0xFFFFFFFFu, 0, kUntouched},
      // Enhanced FourCC values.
      {0x6D703461, FLV_AUDIO_CODEC_AAC, FLV_AUDIO_SUBTYPE_AAC},  // mp4a
      {0x4F707573, FLV_AUDIO_CODEC_OPUS, kUntouched},            // Opus
      {0x664C6143, FLV_AUDIO_CODEC_FLAC, kUntouched},            // fLaC
      {0x61632D33, FLV_AUDIO_CODEC_AC3, kUntouched},             // ac-3
      {0x65632D33, FLV_AUDIO_CODEC_EAC3, kUntouched},            // ec-3
      {0x2E6D7033, FLV_AUDIO_CODEC_MP3, kUntouched},             // .mp3
  };
  for (const Case& c : cases) {
    uint32_t subtype = kUntouched;
    // The appended number identifies the failing row. It prints in decimal, so mp4a shows up as
    // 1836069985.
    EXPECT_EQ(flv_parser_convertaudiotype(c.sound_format, &subtype), c.codec) << c.sound_format;
    EXPECT_EQ(subtype, c.subtype) << c.sound_format;
  }
}

// Ids 4 and 5 share the VP6 codec and differ only by subtype, whereas 3 and 6 give the same screen
// codec with no subtype and cannot be told apart from the result. As with audio, an unknown id
// returns 0 and leaves the subtype alone.
TEST(TrackQueries, VideoCodecMapping) {
  struct Case {
    uint32_t codec_id, codec, subtype;
  };
  const Case cases[] = {
      {0, 0, kUntouched},
      {1, 0, kUntouched},
      {2, FLV_VIDEO_CODEC_SORENSON_H263, kUntouched},
      {3, FLV_VIDEO_CODEC_SCREEN, kUntouched},
      {4, FLV_VIDEO_CODEC_VP6, FLV_VIDEO_SUBTYPE_VP6},
      {5, FLV_VIDEO_CODEC_VP6, FLV_VIDEO_SUBTYPE_VP6_ALPHA},
      {6, FLV_VIDEO_CODEC_SCREEN, kUntouched},
      {7, FLV_VIDEO_CODEC_H264, kUntouched},
      {8, 0, kUntouched},
      // The widely used extension numbers and the enhanced FourCC values.
      {12, FLV_VIDEO_CODEC_HEVC, kUntouched},
      {13, FLV_VIDEO_CODEC_AV1, kUntouched},
      {14, 0, kUntouched},
      {0x61766331, FLV_VIDEO_CODEC_H264, kUntouched},  // avc1
      {0x68766331, FLV_VIDEO_CODEC_HEVC, kUntouched},  // hvc1
      {0x61763031, FLV_VIDEO_CODEC_AV1, kUntouched},   // av01
      {0x76703039, FLV_VIDEO_CODEC_VP9, kUntouched},   // vp09
      {0x76703038, FLV_VIDEO_CODEC_VP8, kUntouched},   // vp08
      {0x76766331, FLV_VIDEO_CODEC_VVC, kUntouched},   // vvc1
      {0x61626364, 0, kUntouched},                     // an unknown FourCC
  };
  for (const Case& c : cases) {
    uint32_t subtype = kUntouched;
    EXPECT_EQ(flv_parser_convertvideotype(c.codec_id, &subtype), c.codec) << c.codec_id;
    EXPECT_EQ(subtype, c.subtype) << c.codec_id;
  }
}

// Tag type 8 is audio and 9 is video; the answer is the track number under the same gapless
// numbering, so type 9 gives 1 beside audio and 0 alone. A type whose track is absent, or the
// script tag type 18, gives -1, which is why the expected value is signed.
TEST(TrackQueries, StreamNumberFromTagType) {
  struct Case {
    uint32_t has_audio, has_video, tag_type;
    int32_t track;
  };
  const Case cases[] = {
      {1, 1, 8, 0}, {1, 1, 9, 1},  {1, 1, 18, -1}, {0, 1, 9, 0},  {0, 1, 8, -1},
      {1, 0, 8, 0}, {1, 0, 9, -1}, {0, 0, 8, -1},  {0, 0, 9, -1},
  };
  for (const Case& c : cases) {
    FLVParser p = make_parser(c.has_audio, c.has_video);
    EXPECT_EQ(flv_parser_streamnum_from_type(&p, c.tag_type), c.track)
        << c.has_audio << c.has_video << " type " << c.tag_type;
  }
}

// Regression: a null handle must answer -1 instead of being dereferenced.
TEST(TrackQueries, StreamNumberOfANullHandle) {
  EXPECT_EQ(flv_parser_streamnum_from_type(nullptr, 8), -1);
}

}  // namespace
