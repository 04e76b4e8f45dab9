// Timed data in script-data tags (subtitles, captions, cue points) for a
// host that creates the parser with FLV_OPEN_TIMED_DATA: the tracks the
// open finds, the samples in stream order with their tags' times, the
// bounds, a malformed value that costs its own tag only, seeks, small host
// buffers and live delivery; and a host without the flag that sees none of
// it. The streams are built from the published script-data layouts.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "container/timed_values.h"
#include "flv_parser.h"
#include "support/api_driver.h"
#include "support/flv_writer.h"
#include "support/sample_reader.h"
#include "test_host.h"

namespace {

using flvtest::AmfProperty;
using flvtest::Bytes;
using flvtest::concat;

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Joins the name and the value as they are and checks neither, so a test can pass a broken value
// and still get a script tag with a readable name.
Bytes script_body(const std::string& name, const Bytes& value) {
  return concat({flvtest::amf_string(name), value});
}

// An empty text is a legal argument here: it still makes a full tag, and the tests expect a sample
// of zero bytes from it.
Bytes text_data(const std::string& text) {
  return script_body("onTextData", flvtest::amf_ecma_array({{"type", flvtest::amf_string("Text")},
                                                            {"text", flvtest::amf_string(text)}}));
}

// An onCuePoint as the published layout has it: name, time, type,
// parameters.
Bytes cue_point(const std::string& name, double time_s, const std::string& type,
                const std::vector<AmfProperty>& parameters) {
  // The time in seconds goes into the value only. The tag's own timestamp is set apart from it,
  // through Extra::ts, and the samples are timed by the tag.
  return script_body("onCuePoint",
                     flvtest::amf_object({{"name", flvtest::amf_string(name)},
                                          {"time", flvtest::amf_number(time_s)},
                                          {"type", flvtest::amf_string(type)},
                                          {"parameters", flvtest::amf_object(parameters)}}));
}

// CEA-608 byte pairs as a live encoder's onCaptionInfo carries them: a
// "type" and base64 "data".
Bytes caption_info(const std::string& base64) {
  // The string goes in undecoded, so a caller can also pass text that is not base64 to see its tag
  // dropped.
  return script_body("onCaptionInfo", flvtest::amf_object({{"type", flvtest::amf_string("708")},
                                                           {"data", flvtest::amf_string(base64)}}));
}

// Audio has the same count at the same times, so a stream from stream_with holds 2 * kFrames = 60
// audio and video samples, the base that the sample counts below build on.
constexpr uint32_t kFrames = 30;  // video at 0, 100, ... 2900 ms

// AAC and AVC with timed tags between their frames; extra tags by time.
struct Extra {
  // Milliseconds, compared with the frame times and written as the script tag's timestamp.
  uint32_t ts;
  Bytes body;
};
// lead: a script tag written before the codec headers.
Bytes stream_with(const std::vector<Extra>& extras, const Bytes& lead = {}) {
  flvtest::FlvWriter w;
  w.script(flvtest::on_metadata({{"duration", flvtest::amf_number(3.0)}}));
  if (!lead.empty()) w.script(lead);
  w.aac_header(0, flvtest::aac_config(2, 4, 2));
  w.avc_header(0, flvtest::avc_config({flvtest::sps_1280x720()}, {flvtest::pps_small()}));
  size_t next = 0;
  for (uint32_t i = 0; i < kFrames; ++i) {
    const uint32_t ts = i * 100;
    // With <=, an extra that shares a frame's time goes in before that frame's video tag. The cue
    // point of 1000 ms thus comes ahead of the keyframe of 1000 ms, which the seek test counts on.
    while (next < extras.size() && extras[next].ts <= ts) {
      w.script(extras[next].body, extras[next].ts);
      ++next;
    }
    // i % 10 makes keyframes at 0, 1000 and 2000 ms, the points a seek can land on. The frame
    // number in the payload makes the frames differ, so a lost or swapped one shows in a
    // comparison.
    w.avc_frame(ts, i % 10 == 0, flvtest::nal_payload({{0x65, 0x88, static_cast<uint8_t>(i)}}));
    w.aac_frame(ts, {0x21, static_cast<uint8_t>(i)});
  }
  return w.finish();
}

// Three texts, one cue point and one caption, in the ascending order stream_with needs. The tests
// rely on these times and on the count of five. The cue's id holds both an equals sign and a line
// feed to show which of them the record escapes.
const std::vector<Extra>& usual_extras() {
  static const std::vector<Extra> extras = {
      {500, text_data("Hello")},
      {1000,
       cue_point("ad-break", 1.0, "event",
                 {{"duration", flvtest::amf_number(30)}, {"id", flvtest::amf_string("a=1\nb")}})},
      {1200, caption_info("FCAUIA==")},  // 14 20 14 20 (a 608 control pair, twice)
      {1500, text_data("")},
      {2500, text_data("Zw\xc3\xb6lf")},
  };
  return extras;
}

struct TrackType {
  uint32_t media;
  uint32_t codec;
};

// Opens the stream with the given flags and lists its tracks by number. The checks are EXPECT and
// not ASSERT because a fatal gtest assertion can only stand in a function that returns void.
std::vector<TrackType> track_types(const Bytes& stream, uint32_t flags) {
  testhost::TestHost host = testhost::TestHost::from_memory(stream);
  FLVParserHandle h = nullptr;
  EXPECT_EQ(FLVCreateParser2(flags, host.stream_ops(), host.mem_ops(), host.buffer_ops(),
                             host.context(), &h),
            FLV_OK);
  std::vector<TrackType> types;
  uint32_t count = 0;
  FLVGetNumTracks(h, &count);
  for (uint32_t t = 0; t < count; ++t) {
    TrackType type{};
    uint32_t subtype = 0;
    EXPECT_EQ(FLVGetTrackType(h, t, &type.media, &type.codec, &subtype), FLV_OK);
    types.push_back(type);
  }
  uint32_t media = 0, codec = 0, subtype = 0;
  // Valid numbers run from 0 to count - 1, so count itself is the first one that must be refused.
  EXPECT_EQ(FLVGetTrackType(h, count, &media, &codec, &subtype), FLV_ERR_BAD_PARAMETER);
  FLVDeleteParser(h);
  return types;
}

// Holds only for streams with both an audio and a video track: these take numbers 0 and 1, so
// timed tracks start at 2. The order of the samples is kept.
std::vector<flvtest::Sample> timed_samples(const std::vector<flvtest::Sample>& all) {
  std::vector<flvtest::Sample> timed;
  for (const auto& s : all) {
    if (s.track >= 2) timed.push_back(s);
  }
  return timed;
}

TEST(TimedData, WithoutTheFlagNothingChanges) {
  const Bytes with = stream_with(usual_extras());
  const Bytes without = stream_with({});
  EXPECT_EQ(track_types(with, 0).size(), 2u);
  flvtest::PullOptions options;
  // No open flag is set in the options, so the stream with five timed tags must read exactly like
  // the one with none.
  const auto a = flvtest::pull_samples(with, options);
  const auto b = flvtest::pull_samples(without, options);
  ASSERT_EQ(a.samples.size(), b.samples.size());
  // 30 video and 30 audio samples. Without this count, two empty results would also compare as
  // equal.
  ASSERT_EQ(a.samples.size(), 2 * kFrames);
  for (size_t i = 0; i < a.samples.size(); ++i) {
    EXPECT_TRUE(flvtest::same_sample(a.samples[i], b.samples[i])) << i;
  }
}

TEST(TimedData, TracksFollowTheAudioAndVideoTracks) {
  const auto types = track_types(stream_with(usual_extras()), FLV_OPEN_TIMED_DATA);
  ASSERT_EQ(types.size(), 5u);
  EXPECT_EQ(types[0].media, FLV_MEDIA_AUDIO);
  EXPECT_EQ(types[1].media, FLV_MEDIA_VIDEO);
  // The numbers go by kind and not by first appearance: the cue point of 1000 ms comes before the
  // caption of 1200 ms in the stream, yet captions are track 3 and cue points track 4.
  EXPECT_EQ(types[2].media, FLV_MEDIA_TEXT);
  EXPECT_EQ(types[2].codec, FLV_DATA_CODEC_UTF8_TEXT);
  EXPECT_EQ(types[3].media, FLV_MEDIA_TEXT);
  EXPECT_EQ(types[3].codec, FLV_DATA_CODEC_CEA_CAPTIONS);
  EXPECT_EQ(types[4].media, FLV_MEDIA_TIMED_METADATA);
  EXPECT_EQ(types[4].codec, FLV_DATA_CODEC_CUE_RECORD);

  // Only the kinds the stream holds take a number, in the same order.
  const auto cues_only =
      track_types(stream_with({{700, cue_point("c", 0.7, "navigation", {})}}), FLV_OPEN_TIMED_DATA);
  // With no text and no captions in the stream, the cue points move up from track 4 to track 2, so
  // a host has to go by the codec and not by a fixed number.
  ASSERT_EQ(cues_only.size(), 3u);
  EXPECT_EQ(cues_only[2].codec, FLV_DATA_CODEC_CUE_RECORD);
  // A stream with none has none.
  EXPECT_EQ(track_types(stream_with({}), FLV_OPEN_TIMED_DATA).size(), 2u);
}

// Members of the nested object get the prefix "parameters.". In the id, the line feed becomes a
// backslash and an n, so a record line stays one line, while the equals sign stays as it is: the
// name ends at the first one.
const std::string kAdBreakRecord =
    "name=ad-break\ntime=1\ntype=event\nparameters.duration=30\nparameters.id=a=1\\nb\n";

TEST(TimedData, SamplesComeInStreamOrderAtTheirTagsTimes) {
  flvtest::PullOptions options;
  options.open_flags = FLV_OPEN_TIMED_DATA;
  // The expectations are the same for both grants, so a sample taken in parts must come out with
  // the same bytes, time and flags as one taken whole.
  for (const uint32_t grant : {0u, 3u}) {  // whole samples, and parts of 3 bytes
    options.buffer_grant = grant;
    const auto r = flvtest::pull_samples(stream_with(usual_extras()), options);
    ASSERT_EQ(r.create_result, FLV_OK);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.leaked_blocks, 0u);
    // 60 audio and video samples and the five timed ones.
    ASSERT_EQ(r.samples.size(), 2 * kFrames + 5);
    const auto timed = timed_samples(r.samples);
    ASSERT_EQ(timed.size(), 5u);
    struct Expected {
      uint32_t track;
      uint64_t time_us;
      Bytes data;
    };
    // Times are in microseconds, so the tag of 1200 ms is expected at 1200000. The empty text of
    // 1500 ms must still arrive, as a sample without bytes.
    const Expected expected[] = {
        {2, 500000, bytes_of("Hello")},         {4, 1000000, bytes_of(kAdBreakRecord)},
        {3, 1200000, {0x14, 0x20, 0x14, 0x20}}, {2, 1500000, {}},
        {2, 2500000, bytes_of("Zw\xc3\xb6lf")},
    };
    // The count asserted above keeps the index inside expected, which has five entries.
    for (size_t i = 0; i < timed.size(); ++i) {
      EXPECT_EQ(timed[i].track, expected[i].track) << i;
      EXPECT_EQ(timed[i].time_us, expected[i].time_us) << i;
      EXPECT_EQ(timed[i].flags, 0u) << i;
      EXPECT_EQ(text_of(timed[i].data), text_of(expected[i].data)) << i;
    }
    // In stream order: the text at 500 ms comes after the frames of 400 ms
    // and before those of 500 ms.
    size_t at = 0;
    while (r.samples[at].track < 2) ++at;
    // The search has stopped at the first timed sample, "Hello". Its neighbours are the audio
    // frame of 400 ms, the last one written before it, and the video frame of 500 ms.
    EXPECT_EQ(r.samples[at - 1].time_us, 400000u);
    EXPECT_EQ(r.samples[at + 1].time_us, 500000u);
  }
}

TEST(TimedData, OnlyEnabledKindsAreDelivered) {
  testhost::TestHost host = testhost::TestHost::from_memory(stream_with(usual_extras()));
  FLVParserHandle h = nullptr;
  ASSERT_EQ(FLVCreateParser2(FLV_OPEN_TIMED_DATA, host.stream_ops(), host.mem_ops(),
                             host.buffer_ops(), host.context(), &h),
            FLV_OK);
  // Audio and video stay off too, so track 4 is the only one the loop may see.
  ASSERT_EQ(FLVEnableTrack(h, 4, 1), FLV_OK);  // cue points alone
  std::vector<std::string> got;
  for (;;) {
    uint32_t track = 0, size = 0, flags = 0;
    uint8_t* buffer = nullptr;
    void* context = nullptr;
    uint64_t time_us = 0, reserved = 0;
    const int32_t r =
        FLVGetFileNextSample(h, &track, &buffer, &context, &size, &time_us, &reserved, &flags);
    // Any result but FLV_OK ends the loop, and the check inside tells a proper end of the stream
    // from an error.
    if (r != FLV_OK) {
      EXPECT_EQ(r, FLV_END_OF_STREAM);
      break;
    }
    EXPECT_EQ(track, 4u);
    got.emplace_back(reinterpret_cast<char*>(buffer), size);
  }
  // Comparing the whole list also proves that the cue came exactly once and in one piece.
  EXPECT_EQ(got, std::vector<std::string>{kAdBreakRecord});
  FLVDeleteParser(h);
}

TEST(TimedData, SeeksResumeTheTimedTracks) {
  testhost::TestHost host = testhost::TestHost::from_memory(stream_with(usual_extras()));
  FLVParserHandle h = nullptr;
  ASSERT_EQ(FLVCreateParser2(FLV_OPEN_TIMED_DATA, host.stream_ops(), host.mem_ops(),
                             host.buffer_ops(), host.context(), &h),
            FLV_OK);
  for (uint32_t t = 0; t < 5; ++t) FLVEnableTrack(h, t, 1);
  // Seeks on the video track, then reads on until a timed sample comes and returns its time. A
  // result of 0 means reading stopped first, which cannot be mistaken for a sample, since the
  // earliest timed tag is at 500 ms.
  auto first_timed_after_seek = [&](uint64_t to_us) {
    uint64_t at = to_us;
    EXPECT_EQ(FLVSeek(h, 1, &at, FLV_SEEK_AT_OR_BEFORE), FLV_OK);
    for (;;) {
      uint32_t track = 0, size = 0, flags = 0;
      uint8_t* buffer = nullptr;
      void* context = nullptr;
      uint64_t time_us = 0, reserved = 0;
      if (FLVGetFileNextSample(h, &track, &buffer, &context, &size, &time_us, &reserved, &flags) !=
          FLV_OK) {
        return uint64_t{0};
      }
      if (track >= 2) return time_us;
    }
  };
  // Reading resumes at the keyframe of 1000 ms: the cue point written right
  // before its unit stays behind, the caption after it comes.
  EXPECT_EQ(first_timed_after_seek(1100000), 1200000u);
  // The target is itself a keyframe. The text of 1500 ms lies before it, so the next timed tag is
  // the text of 2500 ms.
  EXPECT_EQ(first_timed_after_seek(2000000), 2500000u);
  // A seek back to the start on the same handle must bring back tags that were already passed.
  EXPECT_EQ(first_timed_after_seek(0), 500000u);
  FLVDeleteParser(h);
}

TEST(TimedData, LongTextsAndLargeTagsAreCutAndFlagged) {
  // Ten bytes over the bound, so exactly the first FLV_TIMED_SAMPLE_MAX bytes must remain.
  const std::string long_text(FLV_TIMED_SAMPLE_MAX + 10, 'x');
  // A two-byte character across the bound is left out whole.
  const std::string across = std::string(FLV_TIMED_SAMPLE_MAX - 1, 'y') + "\xc3\xb6" + "z";
  // Two strings, since the 16-bit length of a plain AMF0 string ends at 65535 bytes. Together they
  // carry 70000 bytes of text.
  Bytes huge_cue = cue_point("big", 2.0, "event",
                             {{"blob", flvtest::amf_string(std::string(60000, 'b'))},
                              {"more", flvtest::amf_string(std::string(10000, 'c'))}});
  flvtest::PullOptions options;
  options.open_flags = FLV_OPEN_TIMED_DATA;
  const auto r = flvtest::pull_samples(
      stream_with({{100, text_data(long_text)}, {200, text_data(across)}, {300, huge_cue}}),
      options);
  const auto timed = timed_samples(r.samples);
  ASSERT_EQ(timed.size(), 3u);
  EXPECT_EQ(timed[0].flags, FLV_SAMPLE_TRUNCATED);
  EXPECT_EQ(text_of(timed[0].data), long_text.substr(0, FLV_TIMED_SAMPLE_MAX));
  EXPECT_EQ(timed[1].flags, FLV_SAMPLE_TRUNCATED);
  // One byte would still fit, but it would be the first half of the two-byte character. The sample
  // therefore ends one byte short of the bound.
  EXPECT_EQ(text_of(timed[1].data), across.substr(0, FLV_TIMED_SAMPLE_MAX - 1));
  EXPECT_EQ(timed[2].flags, FLV_SAMPLE_TRUNCATED);
  // The cue record is plain ASCII here, so it is cut at the bound itself.
  EXPECT_EQ(timed[2].data.size(), FLV_TIMED_SAMPLE_MAX);
  const std::string start = "name=big\ntime=2\ntype=event\nparameters.blob=bbb";
  EXPECT_EQ(text_of(timed[2].data).substr(0, start.size()), start);
  EXPECT_EQ(r.leaked_blocks, 0u);
}

TEST(TimedData, AMalformedValueCostsItsOwnTagOnly) {
  // An object with one member named "a" whose type marker, 0x42, is not one AMF0 defines.
  const Bytes bad_marker = script_body("onCuePoint", {0x03, 0x00, 0x01, 'a', 0x42});
  // Well-formed AMF, but without the "text" member there is nothing to deliver, so this tag gives
  // no sample, not an empty one.
  const Bytes no_text =
      script_body("onTextData", flvtest::amf_object({{"type", flvtest::amf_string("Text")}}));
  // The asterisk is outside the base64 alphabet.
  const Bytes not_base64 = caption_info("FC*UIA==");
  // An array with the member "text", whose string claims 50 bytes while the tag ends after one.
  const Bytes cut_value =
      script_body("onTextData", {0x08, 0, 0, 0, 1, 0, 4, 't', 'e', 'x', 't', 2, 0, 50, 'a'});
  flvtest::PullOptions options;
  options.open_flags = FLV_OPEN_TIMED_DATA;
  const auto r = flvtest::pull_samples(stream_with({{100, bad_marker},
                                                    {200, no_text},
                                                    {300, not_base64},
                                                    {400, cut_value},
                                                    {500, text_data("after")},
                                                    {600, caption_info("gIA=")},
                                                    {700, cue_point("ok", 0.7, "event", {})}}),
                                       options);
  const auto timed = timed_samples(r.samples);
  // Seven tags go in and the first four are bad, which leaves the text, the caption and the cue
  // point.
  ASSERT_EQ(timed.size(), 3u);
  EXPECT_EQ(text_of(timed[0].data), "after");
  // "gIA=" is 32, 8, 0 and one pad: the bits 100000 001000 0000 make the two bytes 0x80 0x80.
  EXPECT_EQ(timed[1].data, (Bytes{0x80, 0x80}));
  // An empty parameters object adds no line to the record.
  EXPECT_EQ(text_of(timed[2].data), "name=ok\ntime=0.7\ntype=event\n");
  // The 60 audio and video samples are all there: a bad script tag takes no neighbour with it.
  EXPECT_EQ(r.samples.size(), 2 * kFrames + 3);
}

TEST(TimedData, LiveStreamsFindTheKindsTheProbeWalksOver) {
  flvtest::PullOptions options;
  options.open_flags = FLV_OPEN_TIMED_DATA;
  options.live = true;
  options.piece = 7;
  // A text before the codec headers: the probe meets it. The cue point and
  // the caption come after the probe's walk, and are not reported. Delivery
  // starts at the first audio or video tag, after that first text.
  const auto r = flvtest::pull_samples(stream_with(usual_extras(), text_data("first")), options);
  ASSERT_EQ(r.create_result, FLV_OK);
  std::vector<std::string> texts;
  for (const auto& s : timed_samples(r.samples)) {
    // Text is the one kind the open found, so it has number 2, and nothing may come under another
    // number.
    EXPECT_EQ(s.track, 2u);
    texts.push_back(text_of(s.data));
  }
  // "first" is missing although it is the tag that made the text track known; the three later
  // texts are delivered.
  EXPECT_EQ(texts, (std::vector<std::string>{"Hello", "", "Zw\xc3\xb6lf"}));
}

// The cue record's layout, value by value.
TEST(TimedValues, CueRecordsListEveryMember) {
  struct Case {
    const char* what;
    Bytes value;
    std::string record;
  };
  // Whole numbers print without a fraction, and a date prints as its milliseconds. Array elements
  // are named by index, so {7, 8} under p.q gives p.q.0 and p.q.1. In the last case the value at
  // a.b.c.d.e lies too deep and gets no line, but the walk goes on to z, and the result still
  // counts as readable and not truncated.
  const Case cases[] = {
      {"numbers",
       flvtest::amf_object({{"a", flvtest::amf_number(-2.5)},
                            {"b", flvtest::amf_number(1e20)},
                            {"c", flvtest::amf_number(0.000001)},
                            {"d", flvtest::amf_number(123456789012.0)}}),
       "a=-2.5\nb=1e+20\nc=0.000001\nd=123456789012\n"},
      {"other values",
       flvtest::amf_ecma_array({{"t", flvtest::amf_bool(true)},
                                {"f", flvtest::amf_bool(false)},
                                {"n", flvtest::amf_null()},
                                {"d", flvtest::amf_date(1500)},
                                {"s", flvtest::amf_string("x\\y\r")}}),
       "t=true\nf=false\nn=null\nd=1500\ns=x\\\\y\\r\n"},
      {"nesting",
       flvtest::amf_object(
           {{"p", flvtest::amf_object({{"q", flvtest::amf_strict_numbers({7, 8})}})}}),
       "p.q.0=7\np.q.1=8\n"},
      {"too deep",
       flvtest::amf_object(
           {{"a", flvtest::amf_object(
                      {{"b", flvtest::amf_object(
                                 {{"c", flvtest::amf_object(
                                            {{"d", flvtest::amf_object(
                                                       {{"e", flvtest::amf_number(1)}})}})}})}})},
            {"z", flvtest::amf_number(2)}}),
       "z=2\n"},
  };
  for (const Case& c : cases) {
    // 1000 bytes is more than the longest record above, so none of the cases may report a cut.
    std::string out(1000, '\0');
    const auto d = flv::decode_timed_value(flv::TimedKind::kCue, c.value.data(),
                                           static_cast<uint32_t>(c.value.size()), false,
                                           reinterpret_cast<uint8_t*>(out.data()), 1000);
    ASSERT_TRUE(d.readable) << c.what;
    EXPECT_FALSE(d.truncated) << c.what;
    // Only the first d.length bytes are the record; the rest of the buffer is still the zeros it
    // was filled with.
    EXPECT_EQ(out.substr(0, d.length), c.record) << c.what;
  }
}

}  // namespace

namespace {

// A file that cannot be opened gives an empty string and no error, so the caller has to check what
// it gets from it.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ffprobe's packets of the text stream: their times (ms) and the bytes of
// their hex dumps ("00000000: 4865 6c6c ...  Hello").
struct ProbedText {
  uint64_t pts_ms;
  std::string text;
};
// Searches the JSON as plain text and pairs the first time with the first dump, the second with
// the second, and so on. This holds only while the packets listed have both fields; the loop ends
// with the shorter list.
std::vector<ProbedText> probed_texts(const std::string& json) {
  std::vector<ProbedText> out;
  const std::regex pts("\"pts\": ([0-9]+)");
  const std::regex data("\"data\": \"([^\"]*)\"");
  auto p = std::sregex_iterator(json.begin(), json.end(), pts);
  auto d = std::sregex_iterator(json.begin(), json.end(), data);
  for (; p != std::sregex_iterator() && d != std::sregex_iterator(); ++p, ++d) {
    std::string dump = (*d)[1].str(), bytes;
    // A row of the dump starts after its offset and ": ". The next 40 characters are the hex
    // columns, 8 groups of four digits and a space for 16 bytes, and what follows them is the
    // readable copy, which must not be taken for digits.
    for (size_t at = 0; (at = dump.find(": ", at)) != std::string::npos; at += 2) {
      const std::string hex = dump.substr(at + 2, 40);
      std::string digits;
      for (char c : hex) {
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
        // A space inside a group of four means the row ended on an odd byte. "4865 6c6c 6f" stops
        // at ten digits, the five bytes of "Hello".
        if (c == ' ' && digits.size() % 4 != 0) break;
      }
      for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
      }
    }
    out.push_back({std::stoull((*p)[1].str()), bytes});
  }
  return out;
}

TEST(TimedData, FfmpegSubtitlesComeOutAsFfprobeListsThem) {
  const std::string dir = std::string(FLV_CORPUS_DIR) + "/timed/";
  const auto expected = probed_texts(read_file(dir + "ffmpeg_subs.packets.json"));
  // Guards against a missing file or a pattern that matches nothing: with an empty list, the
  // comparison below could pass without checking a thing.
  ASSERT_EQ(expected.size(), 3u);
  testhost::TestHost host = testhost::TestHost::from_file(dir + "ffmpeg_subs.flv");
  flvtest::PullOptions options;
  options.open_flags = FLV_OPEN_TIMED_DATA;
  const auto r = flvtest::pull_samples(host, options);
  ASSERT_EQ(r.create_result, FLV_OK);
  const auto timed = timed_samples(r.samples);
  ASSERT_EQ(timed.size(), expected.size());
  for (size_t i = 0; i < timed.size(); ++i) {
    EXPECT_EQ(timed[i].track, 2u);
    // ffprobe's times are read as milliseconds, the parser's are in microseconds.
    EXPECT_EQ(timed[i].time_us, expected[i].pts_ms * 1000) << i;
    EXPECT_EQ(text_of(timed[i].data), expected[i].text) << i;
  }
}

}  // namespace

namespace {

// The whole-API driver's checks (track numbering, flags, parts, buffers,
// seeks, host memory) with the timed-data tracks, under every seed script.
TEST(TimedData, TheApiDriversChecksHoldWithTimedTracks) {
  const Bytes stream = stream_with(usual_extras());
  // The script is taken by value, so the flag added below changes this copy and not the element it
  // came from.
  for (auto [name, script] : flvtest::seed_scripts()) {
    // Scripts marked for the v1 create call are left out, and the flag is added only to the
    // others.
    if (script.use_create_v1) continue;
    // Added with OR, so flags the script already has stay set.
    script.create_flags |= FLV_OPEN_TIMED_DATA;
    const flvtest::ApiRun run = flvtest::run_api_script(stream, script);
    // The driver reports a broken check as text, so an empty string means the run held; the name
    // tells which script failed.
    EXPECT_EQ(run.failure, "") << name;
  }
}

}  // namespace
