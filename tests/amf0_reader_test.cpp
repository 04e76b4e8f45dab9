#include "container/amf0_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "flv_parser.h"
#include "io/ring_buffer.h"
#include "support/flv_writer.h"
#include "support/stream_record.h"

namespace {

using flvtest::amf_bool;
using flvtest::amf_ecma_array;
using flvtest::amf_number;
using flvtest::amf_object;
using flvtest::amf_strict_array;
using flvtest::amf_strict_numbers;
using flvtest::amf_string;
using flvtest::AmfProperty;
using flvtest::Bytes;
using flvtest::concat;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Bytes after the body that the reader must leave alone.
const Bytes kTrailer = {0xEE, 0xEE, 0xEE, 0xEE};

// A record over a stream holding one script body at position 0 (followed by
// the trailer), with both header flags set.
struct Script {
  explicit Script(const Bytes& body, bool audio = true, bool video = true)
      : f(concat({body, kTrailer})), end(body.size()) {
    f.p()->header_has_audio = audio ? 1 : 0;
    f.p()->header_has_video = video ? 1 : 0;
  }
  int32_t parse() { return flv::parse_script_tag(f.p(), end); }
  FLVParser* p() { return f.p(); }
  flvtest::StreamRecord f;
  uint64_t end;
};

Bytes one_property(const std::string& name, const Bytes& value) {
  return flvtest::on_metadata({{name, value}});
}

TEST(Amf0Reader, StandardMetadataTagFillsTheRecordAndTheIndex) {
  const Bytes body = flvtest::on_metadata({
      {"duration", amf_number(12.5)},
      {"width", amf_number(640)},
      {"height", amf_number(360)},
      {"videocodecid", amf_number(7)},
      {"audiocodecid", amf_number(10)},
      {"audiosamplerate", amf_number(44100)},
      {"stereo", amf_bool(true)},
      {"filesize", amf_number(1000000)},
      {"keyframes", flvtest::keyframes_object({1000, 2000, 3000}, {0, 1.5, 3.25})},
  });
  Script s(body);
  ASSERT_EQ(s.parse(), FLV_OK);
  FLVParser* p = s.p();
  EXPECT_EQ(p->duration_ms, 12500u);
  EXPECT_EQ(flv::video_track(p).width, 640u);
  EXPECT_EQ(flv::video_track(p).height, 360u);
  EXPECT_EQ(flv::video_track(p).codec_id, 7u);
  EXPECT_EQ(flv::audio_track(p).codec_id, 10u);
  EXPECT_EQ(flv::audio_track(p).sample_rate, 44100u);
  EXPECT_EQ(flv::audio_track(p).channels, 2u);
  EXPECT_EQ(p->meta_file_size, 1000000u);
  ASSERT_EQ(p->index_count, 3u);
  EXPECT_EQ(p->has_index, 1u);
  EXPECT_EQ(p->index[0].file_pos, 996u);
  EXPECT_EQ(p->index[1].file_pos, 1996u);
  EXPECT_EQ(p->index[2].file_pos, 2996u);
  EXPECT_EQ(p->index[0].time_ms, 0u);
  EXPECT_EQ(p->index[1].time_ms, 1500u);
  EXPECT_EQ(p->index[2].time_ms, 3250u);
  EXPECT_EQ(p->index_last_time_ms, 3250u);
  EXPECT_EQ(s.f.pos(), s.end);  // right after the array
}

TEST(Amf0Reader, ALaterMetadataTagKeepsTheDurationAndReplacesTheRest) {
  Script s(flvtest::on_metadata({{"duration", amf_number(10)}, {"width", amf_number(640)}}));
  ASSERT_EQ(s.parse(), FLV_OK);
  const Bytes second =
      flvtest::on_metadata({{"duration", amf_number(99)}, {"width", amf_number(320)}});
  Script t(second);
  t.p()->duration_ms = s.p()->duration_ms;
  flv::video_track(t.p()).width = flv::video_track(s.p()).width;
  ASSERT_EQ(t.parse(), FLV_OK);
  EXPECT_EQ(t.p()->duration_ms, 10000u);
  EXPECT_EQ(flv::video_track(t.p()).width, 320u);
}

// One number or boolean property under the usual onMetaData array, applied
// to a record whose fields all start at kUnset.
constexpr uint32_t kUnset = 77;

enum Field { kDuration, kWidth, kHeight, kAudioCodec, kVideoCodec, kBits, kRate, kChannels, kSize };

uint32_t field_value(const FLVParser* p, Field f) {
  switch (f) {
    case kDuration:
      return p->duration_ms;
    case kWidth:
      return flv::video_track(p).width;
    case kHeight:
      return flv::video_track(p).height;
    case kAudioCodec:
      return flv::audio_track(p).codec_id;
    case kVideoCodec:
      return flv::video_track(p).codec_id;
    case kBits:
      return flv::audio_track(p).bits_per_sample;
    case kRate:
      return flv::audio_track(p).sample_rate;
    case kChannels:
      return flv::audio_track(p).channels;
    case kSize:
      return p->meta_file_size;
  }
  return 0;
}

struct KeyCase {
  std::string name;
  Bytes value;
  bool audio;
  bool video;
  Field field;
  uint32_t expected;
};

TEST(Amf0Reader, KeyTableConditionsAndConversions) {
  const std::vector<KeyCase> cases = {
      {"width", amf_number(640.9), true, true, kWidth, 640},
      {"width", amf_number(0), true, true, kWidth, kUnset},
      {"width", amf_number(-5), true, true, kWidth, kUnset},
      {"width", amf_number(kNaN), true, true, kWidth, kUnset},
      {"width", amf_number(640), true, false, kWidth, kUnset},
      {"width", amf_number(1e12), true, true, kWidth, 4294967295u},
      {"height", amf_number(360), true, true, kHeight, 360},
      {"height", amf_number(360), true, false, kHeight, kUnset},
      {"Width", amf_number(640), true, true, kWidth, kUnset},  // case-sensitive
      {"widthx", amf_number(640), true, true, kWidth, kUnset},
      {"videocodecid", amf_number(4), true, true, kVideoCodec, 4},
      {"videocodecid", amf_number(4), true, false, kVideoCodec, kUnset},
      {"videocodecid", amf_number(-2.7), true, true, kVideoCodec, static_cast<uint32_t>(-2)},
      {"audiocodecid", amf_number(2), true, true, kAudioCodec, 2},
      {"audiocodecid", amf_number(2), false, true, kAudioCodec, kUnset},
      {"audiocodecid", amf_number(1e10), true, true, kAudioCodec, 2147483647u},
      {"audiocodecid", amf_number(-1e10), true, true, kAudioCodec, 0x80000000u},
      {"audiocodecid", amf_number(kNaN), true, true, kAudioCodec, 0},
      {"audiocodecid", amf_number(5), true, true, kRate, 8000},
      {"audiosamplesize", amf_number(16), true, true, kBits, 16},
      {"audiosamplesize", amf_number(16), false, true, kBits, kUnset},
      {"audiosamplerate", amf_number(44000), true, true, kRate, 44100},
      {"audiosamplerate", amf_number(22000), true, true, kRate, 22050},
      {"audiosamplerate", amf_number(11000.5), true, true, kRate, 11025},
      {"audiosamplerate", amf_number(5000), true, true, kRate, 5512},
      {"audiosamplerate", amf_number(48000), true, true, kRate, 48000},
      {"audiosamplerate", amf_number(-1), true, true, kRate, 0},
      {"audiosamplerate", amf_number(44100), false, true, kRate, kUnset},
      {"stereo", amf_bool(true), true, true, kChannels, 2},
      {"stereo", amf_bool(false), true, true, kChannels, 1},
      {"stereo", Bytes{1, 7}, true, true, kChannels, 2},  // any nonzero byte is true
      {"stereo", amf_bool(true), false, true, kChannels, kUnset},
      {"stereo", amf_number(1), true, true, kChannels, kUnset},  // a number is no boolean key
      {"width", amf_bool(true), true, true, kWidth, kUnset},     // nor the reverse
      {"filesize", amf_number(1234.99), false, false, kSize, 1234},
      {"filesize", amf_number(-1), true, true, kSize, 0},
      {"filesize", amf_number(4294967296.0), true, true, kSize, 4294967295u},
      {"filesize", amf_number(kInf), true, true, kSize, 4294967295u},
      {"filesize", amf_number(-kInf), true, true, kSize, 0},
      {"duration", amf_number(2.0005), true, true, kDuration, 2000},
      {"duration", amf_number(-3), true, true, kDuration, 0},
      {"duration", amf_number(5e6), true, true, kDuration, 4294967295u},
      {"framerate", amf_number(25), true, true, kWidth, kUnset},
      {"keyframes", amf_number(3), true, true, kWidth, kUnset},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    Script s(one_property(c.name, c.value), c.audio, c.video);
    FLVParser* p = s.p();
    flv::video_track(p).width = flv::video_track(p).height = flv::audio_track(p).codec_id =
        flv::video_track(p).codec_id = kUnset;
    flv::audio_track(p).bits_per_sample = flv::audio_track(p).sample_rate =
        flv::audio_track(p).channels = kUnset;
    p->meta_file_size = kUnset;
    p->duration_ms = 0;  // "duration" acts only while it is 0
    ASSERT_EQ(s.parse(), FLV_OK);
    EXPECT_EQ(field_value(p, c.field), c.expected);
    EXPECT_EQ(s.f.pos(), s.end);
  }
}

// Regression: a property name holding a NUL byte matched a key by the part
// before the NUL.
TEST(Amf0Reader, NameWithAnEmbeddedNulMatchesNoKey) {
  Script s(one_property(std::string("width\0abc", 9), amf_number(640)));
  flv::video_track(s.p()).width = kUnset;
  ASSERT_EQ(s.parse(), FLV_OK);
  EXPECT_EQ(flv::video_track(s.p()).width, kUnset);
}

TEST(Amf0Reader, CodecFiveThenAnExplicitRateKeepsTheExplicitRate) {
  Script s(flvtest::on_metadata(
      {{"audiocodecid", amf_number(5)}, {"audiosamplerate", amf_number(22050)}}));
  ASSERT_EQ(s.parse(), FLV_OK);
  EXPECT_EQ(flv::audio_track(s.p()).codec_id, 5u);
  EXPECT_EQ(flv::audio_track(s.p()).sample_rate, 22050u);
}

TEST(Amf0Reader, KeysActAtEveryLevelAndUnderTheTagsOwnName) {
  // A top-level number under the script tag's own name.
  Script top(concat({amf_string("duration"), amf_number(4)}));
  ASSERT_EQ(top.parse(), FLV_OK);
  EXPECT_EQ(top.p()->duration_ms, 4000u);
  EXPECT_EQ(top.f.pos(), top.end);

  // Inside a nested object.
  Script nested(flvtest::on_metadata(
      {{"info", amf_object({{"deeper", amf_object({{"height", amf_number(480)}})}})}}));
  ASSERT_EQ(nested.parse(), FLV_OK);
  EXPECT_EQ(flv::video_track(nested.p()).height, 480u);
}

TEST(Amf0Reader, IndexPositionsAndTimesConvertAndFillInParallel) {
  Script s(flvtest::on_metadata(
      {{"keyframes", flvtest::keyframes_object({1234, 2, kNaN, 5e10}, {-1, kNaN, 0.0015, 7})}}));
  ASSERT_EQ(s.parse(), FLV_OK);
  FLVParser* p = s.p();
  ASSERT_EQ(p->index_count, 4u);
  EXPECT_EQ(p->has_index, 1u);
  EXPECT_EQ(p->index[0].file_pos, 1230u);
  EXPECT_EQ(p->index[1].file_pos, 0u);  // 2 - 4 is below 0
  EXPECT_EQ(p->index[2].file_pos, 0u);  // NaN
  EXPECT_EQ(p->index[3].file_pos, 4294967295u);
  EXPECT_EQ(p->index[0].time_ms, 0u);  // negative
  EXPECT_EQ(p->index[1].time_ms, 0u);  // NaN
  EXPECT_EQ(p->index[2].time_ms, 1u);  // 1.5 ms truncated
  EXPECT_EQ(p->index[3].time_ms, 7000u);
  EXPECT_EQ(p->index_last_time_ms, 7000u);
}

TEST(Amf0Reader, IndexCountIsTheLengthOfTheArrayReadLast) {
  Script s(flvtest::on_metadata(
      {{"keyframes", flvtest::keyframes_object({100, 200, 300, 400}, {1, 2})}}));
  ASSERT_EQ(s.parse(), FLV_OK);
  FLVParser* p = s.p();
  EXPECT_EQ(p->index_count, 2u);
  EXPECT_EQ(p->index[3].file_pos, 396u);  // written, but beyond the count
  EXPECT_EQ(p->index_last_time_ms, 2000u);
}

TEST(Amf0Reader, TimesWithoutPositionsDoNotSetHasIndex) {
  Script s(one_property("times", amf_strict_numbers({1, 2})));
  ASSERT_EQ(s.parse(), FLV_OK);
  EXPECT_EQ(s.p()->index_count, 2u);
  EXPECT_EQ(s.p()->has_index, 0u);
}

TEST(Amf0Reader, IndexHoldsAtMost65536EntriesAndTheRestIsReadAndDropped) {
  std::vector<double> times(70000);
  for (size_t k = 0; k < times.size(); ++k) times[k] = static_cast<double>(k);
  const Bytes body =
      flvtest::on_metadata({{"times", amf_strict_numbers(times)}, {"width", amf_number(640)}});
  Script s(body);
  ASSERT_EQ(s.parse(), FLV_OK);
  FLVParser* p = s.p();
  EXPECT_EQ(p->index_count, 65536u);
  EXPECT_EQ(p->index[65535].time_ms, 65535000u);
  EXPECT_EQ(p->index_last_time_ms, 65535000u);
  EXPECT_EQ(flv::video_track(p).width, 640u);  // the property after the array is read
  EXPECT_EQ(s.f.pos(), s.end);
}

TEST(Amf0Reader, LockedIndexIsLeftAlone) {
  Script s(
      flvtest::on_metadata({{"keyframes", flvtest::keyframes_object({100, 200, 300}, {1, 2, 3})}}));
  FLVParser* p = s.p();
  p->index_locked = 1;
  p->index_count = 1;
  p->index[0] = FLVIndexEntry{42, 43};
  ASSERT_EQ(s.parse(), FLV_OK);
  EXPECT_EQ(p->index_count, 1u);
  EXPECT_EQ(p->index[0].file_pos, 42u);
  EXPECT_EQ(p->index[0].time_ms, 43u);
  EXPECT_EQ(p->index[1].file_pos, 0u);
  EXPECT_EQ(p->has_index, 0u);
}

TEST(Amf0Reader, StringElementReplacesTheNameForTheElementsAfterIt) {
  Script s(one_property("times",
                        amf_strict_array({amf_number(1), amf_string("width"), amf_number(640)})));
  ASSERT_EQ(s.parse(), FLV_OK);
  EXPECT_EQ(s.p()->index_count, 1u);
  EXPECT_EQ(flv::video_track(s.p()).width, 640u);
}

// Values that are read and passed over, then one more key that must act.
TEST(Amf0Reader, PassesOverValuesWithoutKeys) {
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"empty string", amf_string("")},
      {"string", amf_string("hello")},
      {"null", flvtest::amf_null()},
      {"undefined", Bytes{6}},
      {"unsupported", Bytes{13}},
      {"date", flvtest::amf_date(1.5e12, -60)},
      {"empty object", amf_object({})},
      {"empty ecma array", amf_ecma_array({})},
      {"empty strict array", amf_strict_array({})},
      {"string of 256 bytes", amf_string(std::string(256, 'a'))},
  };
  for (const auto& [what, value] : cases) {
    Script s(flvtest::on_metadata({{"x", value}, {"width", amf_number(320)}}));
    ASSERT_EQ(s.parse(), FLV_OK) << what;
    EXPECT_EQ(flv::video_track(s.p()).width, 320u) << what;
    EXPECT_EQ(s.f.pos(), s.end) << what;
  }
}

// Values that stop the reading: what came before stays, what comes after is
// not taken, and the stream is moved to the body end.
TEST(Amf0Reader, FaultInsideTheValueStopsTheReadingAndMovesToTheEnd) {
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"movie clip", Bytes{4}},
      {"reference", Bytes{7, 0, 1}},
      {"object end where a value is expected", Bytes{9}},
      {"long string", Bytes{12, 0, 0, 0, 1, 'a'}},
      {"marker 14", Bytes{14}},
      {"marker 255", Bytes{255}},
      {"string of 257 bytes", amf_string(std::string(257, 'a'))},
      {"object with a 257-byte name", amf_object({{std::string(257, 'n'), amf_number(1)}})},
      {"object without its end marker byte", Bytes{3, 0, 0, 0x55}},
  };
  for (const auto& [what, value] : cases) {
    Script s(flvtest::on_metadata(
        {{"height", amf_number(240)}, {"x", value}, {"width", amf_number(320)}}));
    flv::video_track(s.p()).width = kUnset;
    ASSERT_EQ(s.parse(), FLV_OK) << what;
    EXPECT_EQ(flv::video_track(s.p()).height, 240u) << what;
    EXPECT_EQ(flv::video_track(s.p()).width, kUnset) << what;
    EXPECT_EQ(s.f.pos(), s.end) << what;
  }
}

TEST(Amf0Reader, TopLevelFaultsAreCorruptStream) {
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"object marker first", concat({amf_object({{"width", amf_number(1)}})})},
      {"number marker first", amf_number(1)},
      {"name of 257 bytes", concat({amf_string(std::string(257, 'a')), amf_number(1)})},
      {"name cut short", Bytes{2, 0, 10, 'o', 'n'}},
      {"empty body", Bytes{}},
  };
  for (const auto& [what, body] : cases) {
    Script s(body);
    EXPECT_EQ(s.parse(), FLV_ERR_CORRUPT_STREAM) << what;
  }
}

TEST(Amf0Reader, NamesUpTo256BytesAreTakenAndTerminated) {
  const std::string name256(256, 'k');
  Script s(concat({amf_string(name256), amf_number(1)}));
  ASSERT_EQ(s.parse(), FLV_OK);
  EXPECT_EQ(std::memcmp(s.p()->amf_name, name256.data(), 256), 0);
  EXPECT_EQ(s.p()->amf_name[256], 0);

  Script direct(Bytes{0x01, 0x01});  // length 257
  EXPECT_EQ(flv::read_amf_name(direct.p()), -1);
  EXPECT_EQ(direct.f.pos(), 2u);  // the name bytes are not consumed

  Script empty(Bytes{0, 0, 'x'});
  EXPECT_EQ(flv::read_amf_name(empty.p()), 0);
  EXPECT_EQ(empty.p()->amf_name[0], 0);
  EXPECT_EQ(empty.f.pos(), 2u);
}

TEST(Amf0Reader, EcmaArrayEndingExactlyAtTheBodyEndNeedsNoEndMarker) {
  const Bytes value = amf_ecma_array({{"width", amf_number(320)}}, /*end_marker=*/false);
  Script s(value);
  EXPECT_EQ(flv::read_amf_value(s.p(), s.end, 0), 0);
  EXPECT_EQ(flv::video_track(s.p()).width, 320u);
  EXPECT_EQ(s.f.pos(), s.end);
  // One byte short of the end, the byte there must be the end marker.
  Bytes padded = concat({value, Bytes{0x55}});
  Script t(padded);
  EXPECT_EQ(flv::read_amf_value(t.p(), t.end, 0), -1);
  Script u(concat({value, Bytes{0x09}}));
  EXPECT_EQ(flv::read_amf_value(u.p(), u.end, 0), 0);
}

TEST(Amf0Reader, ObjectAtTheBodyEndTakesTheNextByteAsItsEnd) {
  Script s(Bytes{3, 9});
  EXPECT_EQ(flv::read_amf_value(s.p(), s.end, 0), 0);
  Script t(Bytes{3, 5});
  EXPECT_EQ(flv::read_amf_value(t.p(), t.end, 0), -1);
}

TEST(Amf0Reader, StrictArrayStopsAtTheBodyEndWhateverItsCount) {
  // Count 2^32 - 1 but only two numbers before the body end.
  Script s(concat(
      {amf_string("times"), Bytes{10, 0xFF, 0xFF, 0xFF, 0xFF}, amf_number(1), amf_number(2)}));
  ASSERT_EQ(s.parse(), FLV_OK);
  EXPECT_EQ(s.p()->index_count, 2u);
  EXPECT_EQ(s.f.pos(), s.end);
}

TEST(Amf0Reader, ValueRunningPastTheBodyEndIsReadOn) {
  // The body end falls inside the number; the reader takes all 8 bytes.
  const Bytes body = one_property("width", amf_number(320));
  Script s(body);
  s.end = body.size() - 5;
  ASSERT_EQ(s.parse(), FLV_OK);
  EXPECT_EQ(flv::video_track(s.p()).width, 320u);
}

// The nesting is bounded: a value at depth kAmfMaxDepth is read, one level
// deeper fails like malformed data.
Bytes nested_objects(uint32_t levels, const Bytes& innermost) {
  Bytes v = innermost;
  for (uint32_t k = 0; k < levels; ++k) v = amf_object({{"o", v}});
  return v;
}

TEST(Amf0Reader, NestingIsReadUpToTheDepthLimit) {
  // The top value is an object at depth 0; the number inside `levels`
  // objects stands at depth `levels`.
  {
    Script s(concat({amf_string("t"),
                     nested_objects(flv::kAmfMaxDepth, amf_object({{"width", amf_number(1)}}))}));
    // The width number is at depth kAmfMaxDepth + 1: refused.
    flv::video_track(s.p()).width = kUnset;
    ASSERT_EQ(s.parse(), FLV_OK);
    EXPECT_EQ(flv::video_track(s.p()).width, kUnset);
    EXPECT_EQ(s.f.pos(), s.end);
  }
  {
    Script s(concat({amf_string("t"), nested_objects(flv::kAmfMaxDepth - 1,
                                                     amf_object({{"width", amf_number(2)}}))}));
    ASSERT_EQ(s.parse(), FLV_OK);
    EXPECT_EQ(flv::video_track(s.p()).width, 2u);
    EXPECT_EQ(s.f.pos(), s.end);
  }
}

// Regression: unbounded recursion on deeply nested containers overflowed the
// stack.
TEST(Amf0Reader, HundredThousandNestedContainersDoNotOverflowTheStack) {
  const struct {
    const char* what;
    Bytes open;  // the container's bytes before its single element
  } kinds[] = {
      {"objects", Bytes{3, 0, 1, 'o'}},
      {"ecma arrays", Bytes{8, 0, 0, 0, 1, 0, 1, 'o'}},
      {"strict arrays", Bytes{10, 0, 0, 0, 1}},
  };
  for (const auto& kind : kinds) {
    Bytes body =
        concat({amf_string("onMetaData"), amf_ecma_array({{"height", amf_number(5)}}, false)});
    // The deep value follows as a further property of the array.
    body = concat({body, flvtest::amf_name("deep")});
    for (int k = 0; k < 100000; ++k) body.insert(body.end(), kind.open.begin(), kind.open.end());
    body.push_back(5);  // null at the bottom
    Script s(body);
    ASSERT_EQ(s.parse(), FLV_OK) << kind.what;
    EXPECT_EQ(flv::video_track(s.p()).height, 5u) << kind.what;
    EXPECT_EQ(s.f.pos(), s.end) << kind.what;
  }
}

// A body whose stream ends before the body end: every prefix of a metadata
// tag is read without hanging, and nothing is stored that the prefix does not
// hold in full.
TEST(Amf0Reader, TruncatedBodyStoresOnlyWhatCameWhole) {
  constexpr uint64_t kSentinelPos = 0xABCDEF;
  constexpr uint32_t kSentinelTime = 0xDEAD;
  const Bytes body = flvtest::on_metadata({
      {"audiocodecid", amf_number(10)},
      {"stereo", amf_bool(true)},
      {"keyframes", flvtest::keyframes_object({100, 200}, {1, 2})},
      {"width", amf_number(640)},
  });
  for (size_t n = 0; n <= body.size(); ++n) {
    SCOPED_TRACE(n);
    flvtest::StreamRecord f(Bytes(body.begin(), body.begin() + static_cast<ptrdiff_t>(n)));
    FLVParser* p = f.p();
    p->header_has_audio = p->header_has_video = 1;
    flv::audio_track(p).codec_id = flv::audio_track(p).channels = flv::video_track(p).width =
        kUnset;
    for (uint32_t k = 0; k < p->index_capacity; ++k) p->index[k] = {kSentinelPos, kSentinelTime};
    const int32_t r = flv::parse_script_tag(p, body.size() + 100);
    EXPECT_TRUE(r == FLV_OK || r == FLV_ERR_CORRUPT_STREAM);
    EXPECT_TRUE(flv::audio_track(p).codec_id == kUnset || flv::audio_track(p).codec_id == 10u);
    EXPECT_TRUE(flv::audio_track(p).channels == kUnset || flv::audio_track(p).channels == 2u);
    EXPECT_TRUE(flv::video_track(p).width == kUnset || flv::video_track(p).width == 640u);
    for (uint32_t k = 0; k < p->index_count; ++k) {
      // No entry made of missing bytes: each holds a sentinel or a real value.
      EXPECT_TRUE(p->index[k].file_pos == kSentinelPos || p->index[k].file_pos == 96 ||
                  p->index[k].file_pos == 196)
          << k;
      EXPECT_TRUE(p->index[k].time_ms == kSentinelTime || p->index[k].time_ms == 1000 ||
                  p->index[k].time_ms == 2000)
          << k;
    }
    if (n == body.size()) {
      EXPECT_EQ(flv::video_track(p).width, 640u);
      EXPECT_EQ(p->index_count, 2u);
    }
  }
}

// Regression: a strict array whose count claims 4 billion elements, at the
// end of the stream, spun through its count reading zeros that never came.
TEST(Amf0Reader, HugeStrictArrayAtTheEndOfTheStreamEnds) {
  const Bytes body = concat({amf_string("times"), Bytes{10, 0xFF, 0xFF, 0xFF, 0xFF}});
  flvtest::StreamRecord f(body);  // nothing after the count
  FLVParser* p = f.p();
  ASSERT_EQ(flv::parse_script_tag(p, body.size() + 1000000), FLV_OK);
  EXPECT_EQ(p->index_count, 0u);
}

TEST(Amf0Reader, ReadsNumbersThatStraddleTheEndOfTheRing) {
  // The ring holds the body up to the middle of the "width" number; the rest
  // comes from the host byte by byte.
  const Bytes body = one_property("width", amf_number(640));
  Script s(body);
  ASSERT_EQ(flv::ring_reserve(s.p(), 1024), 0);
  const int32_t held = static_cast<int32_t>(body.size()) - 3 - 5;  // 5 bytes short of the end
  ASSERT_EQ(flv::ring_load(s.p(), held), 0);
  ASSERT_EQ(s.parse(), FLV_OK);
  EXPECT_EQ(flv::video_track(s.p()).width, 640u);
  EXPECT_EQ(s.f.pos(), s.end);
}

TEST(Amf0Reader, ReadAmfValueReportsSuccessAndFailure) {
  struct Case {
    const char* what;
    Bytes value;
    int32_t result;
  };
  const std::vector<Case> cases = {
      {"number", amf_number(1), 0},
      {"boolean", amf_bool(false), 0},
      {"string", amf_string("s"), 0},
      {"object", amf_object({{"a", amf_number(1)}}), 0},
      {"ecma array", amf_ecma_array({{"a", amf_number(1)}}), 0},
      {"strict array", amf_strict_numbers({1, 2}), 0},
      {"date", flvtest::amf_date(0), 0},
      {"null", Bytes{5}, 0},
      {"undefined", Bytes{6}, 0},
      {"unsupported", Bytes{13}, 0},
      {"movie clip", Bytes{4}, -1},
      {"reference", Bytes{7}, -1},
      {"object end", Bytes{9}, -1},
      {"long string", Bytes{12}, -1},
      {"marker 17", Bytes{17}, -1},
      {"number cut short by the stream end", Bytes{0, 0x40, 0x00}, -1},
      {"boolean cut short by the stream end", Bytes{1}, -1},
      {"nothing at all", Bytes{}, -1},
  };
  for (const Case& c : cases) {
    flvtest::StreamRecord f(c.value);
    f.p()->header_has_audio = f.p()->header_has_video = 1;
    EXPECT_EQ(flv::read_amf_value(f.p(), c.value.size(), 0), c.result) << c.what;
  }
}

// ---- The keyframe index: both arrays, 64-bit positions ----

// An onMetaData tag whose keyframes object holds the given arrays in that
// order.
Bytes keyframes_with(const std::vector<std::pair<std::string, std::vector<double>>>& arrays) {
  std::vector<AmfProperty> props;
  for (const auto& [name, values] : arrays) props.push_back({name, amf_strict_numbers(values)});
  return flvtest::on_metadata({{"keyframes", amf_object(props)}});
}

// Regression: an index with "times" but no "filepositions" (or the reverse)
// was taken as an index, and every seek through it failed.
TEST(Amf0Reader, AnIndexNeedsBothArraysAndCountsTheEntriesThatHoldBoth) {
  struct Case {
    const char* what;
    Bytes body;
    uint32_t has_index;
    uint32_t count;  // checked when has_index is 1
    uint32_t last_time_ms;
  };
  const std::vector<double> p3 = {100, 200, 300};
  const std::vector<double> t3 = {1, 2, 3};
  const Case cases[] = {
      {"positions only", keyframes_with({{"filepositions", p3}}), 0, 0, 0},
      {"times only", keyframes_with({{"times", t3}}), 0, 0, 0},
      {"positions then fewer times", keyframes_with({{"filepositions", p3}, {"times", {1, 2}}}), 1,
       2, 2000},
      {"positions then more times", keyframes_with({{"filepositions", {100, 200}}, {"times", t3}}),
       1, 2, 2000},
      {"times then more positions", keyframes_with({{"times", {1, 2}}, {"filepositions", p3}}), 1,
       2, 2000},
      {"times then fewer positions", keyframes_with({{"times", t3}, {"filepositions", {100}}}), 1,
       1, 1000},
      {"both empty", keyframes_with({{"filepositions", {}}, {"times", {}}}), 0, 0, 0},
      {"positions and no times", keyframes_with({{"filepositions", p3}, {"times", {}}}), 0, 0, 0},
      {"arrays at the top of onMetaData",
       flvtest::on_metadata(
           {{"filepositions", amf_strict_numbers(p3)}, {"times", amf_strict_numbers(t3)}}),
       1, 3, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Script s(c.body);
    ASSERT_EQ(s.parse(), FLV_OK);
    FLVParser* p = s.p();
    EXPECT_EQ(p->has_index, c.has_index);
    if (c.has_index == 1) {
      EXPECT_EQ(p->index_count, c.count);
      EXPECT_EQ(p->index_last_time_ms, c.last_time_ms);
      for (uint32_t k = 0; k < p->index_count; ++k) {
        EXPECT_EQ(p->index[k].file_pos, 100u * (k + 1) - 4) << k;
        EXPECT_EQ(p->index[k].time_ms, 1000u * (k + 1)) << k;
      }
    }
    EXPECT_EQ(s.f.pos(), s.end);
  }
}

// A later script tag that carries one array overwrites that half of the
// entries: what is left is no index.
TEST(Amf0Reader, ALaterTagWithOneArrayLeavesNoIndex) {
  const Bytes whole = keyframes_with({{"filepositions", {100, 200}}, {"times", {1, 2}}});
  const Bytes half = keyframes_with({{"times", {5, 6}}});
  flvtest::StreamRecord f(concat({whole, half}));
  FLVParser* p = f.p();
  ASSERT_EQ(flv::parse_script_tag(p, whole.size()), FLV_OK);
  EXPECT_EQ(p->has_index, 1u);
  EXPECT_EQ(p->index_count, 2u);
  ASSERT_EQ(flv::parse_script_tag(p, whole.size() + half.size()), FLV_OK);
  EXPECT_EQ(p->has_index, 0u);
}

// Regression: positions beyond 4 GiB were saturated at 2^32 - 1, so every
// seek into the second half of a large recording went wrong.
TEST(Amf0Reader, PositionsBeyondFourGibKeepTheir64Bits) {
  const double k2to40 = 1099511627776.0;
  const std::vector<double> positions = {4294967299.0, 5e9 + 4, k2to40 + 4, 9007199254740992.0,
                                         1e30};
  const std::vector<double> times(positions.size(), 1);
  struct Case {
    const char* what;
    uint64_t file_size;
    std::vector<uint64_t> expected;
  };
  const Case cases[] = {
      {"a 6 GB file",
       6000000000ull,
       {4294967295ull, 5000000000ull, 1099511627776ull, 9007199254740988ull, UINT64_MAX}},
      {"a live stream (size unknown)",
       flv::kUnknownFileSize,
       {4294967295ull, 5000000000ull, 1099511627776ull, 9007199254740988ull, UINT64_MAX}},
      {"a file of exactly 4 GiB",
       4294967296ull,
       {4294967295ull, 5000000000ull, 1099511627776ull, 9007199254740988ull, UINT64_MAX}},
      // In a shorter file no such position exists; it keeps its old value.
      {"a file below 4 GiB",
       4294967295ull,
       {4294967295ull, 4294967295ull, 4294967295ull, 4294967295ull, 4294967295ull}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Script s(keyframes_with({{"filepositions", positions}, {"times", times}}));
    s.p()->file_size = c.file_size;
    ASSERT_EQ(s.parse(), FLV_OK);
    ASSERT_EQ(s.p()->index_count, positions.size());
    for (size_t k = 0; k < positions.size(); ++k) {
      EXPECT_EQ(s.p()->index[k].file_pos, c.expected[k]) << k;
    }
  }
}

// Enhanced streams' writers give the codec as a FourCC, as a number.
TEST(Amf0Reader, FourCcCodecIdsAreKeptWhole) {
  const char* const video[] = {"avc1", "hvc1", "av01", "vp09", "vp08", "vvc1"};
  const char* const audio[] = {"mp4a", "Opus", "fLaC", "ac-3", "ec-3", ".mp3"};
  auto fourcc = [](const char* s) {
    return (uint32_t{static_cast<uint8_t>(s[0])} << 24) |
           (uint32_t{static_cast<uint8_t>(s[1])} << 16) |
           (uint32_t{static_cast<uint8_t>(s[2])} << 8) | uint32_t{static_cast<uint8_t>(s[3])};
  };
  for (const char* v : video) {
    SCOPED_TRACE(v);
    Script s(one_property("videocodecid", amf_number(fourcc(v))));
    ASSERT_EQ(s.parse(), FLV_OK);
    EXPECT_EQ(flv::video_track(s.p()).codec_id, fourcc(v));
  }
  for (const char* a : audio) {
    SCOPED_TRACE(a);
    Script s(one_property("audiocodecid", amf_number(fourcc(a))));
    ASSERT_EQ(s.parse(), FLV_OK);
    EXPECT_EQ(flv::audio_track(s.p()).codec_id, fourcc(a));
  }
  EXPECT_EQ(fourcc("hvc1"), 0x68766331u);
}

// ---- The body in memory: host calls, window edges, the stream position ----

// An onMetaData tag with a keyframes object of `count` entries: positions
// 1000 + 100 k, times k / 8 s (exact in binary).
Bytes big_index_body(uint32_t count) {
  std::vector<double> positions(count);
  std::vector<double> times(count);
  for (uint32_t k = 0; k < count; ++k) {
    positions[k] = 1000.0 + 100.0 * k;
    times[k] = k * 0.125;
  }
  return flvtest::on_metadata({{"duration", amf_number(8192.5)},
                               {"keyframes", flvtest::keyframes_object(positions, times)},
                               {"width", amf_number(640)}});
}

void expect_big_index(const FLVParser* p, uint32_t count) {
  ASSERT_EQ(p->index_count, count);
  EXPECT_EQ(p->has_index, 1u);
  uint32_t wrong = 0;
  for (uint32_t k = 0; k < count; ++k) {
    if (p->index[k].file_pos != 996u + 100u * k || p->index[k].time_ms != 125u * k) ++wrong;
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(p->index_last_time_ms, 125u * (count - 1));
  EXPECT_EQ(flv::video_track(p).width, 640u);  // the property after the index is read too
  EXPECT_EQ(p->duration_ms, 8192500u);
}

// Regression: the metadata was consumed one host read (and one tell) per
// byte, about 1.2 million calls for a 65536-entry index.
TEST(Amf0Reader, A65536EntryIndexTakesFewHostCalls) {
  const Bytes body = big_index_body(65536);
  ASSERT_GT(body.size(), 1000000u);
  Script s(body);
  s.f.host().reset_counters();
  ASSERT_EQ(s.parse(), FLV_OK);
  const testhost::HostCounters& n = s.f.host().counters();
  EXPECT_LE(n.reads, 100u);
  EXPECT_LE(n.tells + n.seeks, 10u);
  EXPECT_EQ(n.bytes_read, body.size());  // nothing beyond the body is read
  expect_big_index(s.p(), 65536);
  EXPECT_EQ(s.f.pos(), s.end);
  EXPECT_EQ(s.f.host().live_blocks(), 1u);  // the index alone: the window is returned
}

// The window is an optimisation: without memory for it the body is read in
// smaller pieces and gives the same metadata.
TEST(Amf0Reader, WithoutMemoryForTheWindowTheSameMetadataIsRead) {
  const Bytes body = big_index_body(20000);
  Script s(body);
  s.f.host().fail_alloc_at(s.f.allocations());
  ASSERT_EQ(s.parse(), FLV_OK);
  expect_big_index(s.p(), 20000);
  EXPECT_EQ(s.f.pos(), s.end);
  EXPECT_LE(s.f.host().counters().reads, body.size() / 1000);
}

// A stream that ends inside a big body, at and around the window's edges:
// every number before the end is stored, none after, whichever read it
// falls in.
TEST(Amf0Reader, BigBodyCutShortStoresEveryWholeNumber) {
  const uint32_t count = 20000;
  std::vector<double> times(count);
  for (uint32_t k = 0; k < count; ++k) times[k] = k;
  const Bytes prefix = concat({amf_string("onMetaData"), amf_ecma_array({}, false)});
  const Bytes head = concat({prefix, flvtest::amf_name("times"), Bytes{10}});
  const Bytes body = flvtest::on_metadata({{"times", amf_strict_numbers(times)}});
  const size_t first_number = head.size() + 4;  // after the array's count
  for (size_t cut : {size_t{4096}, size_t{65535}, size_t{65536}, size_t{65537}, size_t{131075},
                     size_t{131081}, body.size() - 1}) {
    SCOPED_TRACE(cut);
    flvtest::StreamRecord f(body);
    f.host().short_read_at_offset(cut);
    FLVParser* p = f.p();
    ASSERT_EQ(flv::parse_script_tag(p, body.size()), FLV_OK);
    const uint32_t whole = static_cast<uint32_t>((cut - first_number) / 9);
    EXPECT_EQ(p->index_count, whole);
    EXPECT_EQ(p->index_last_time_ms, (whole - 1) * 1000u);
  }
}

// Bytes inside the body after the value (padding some writers leave): the
// stream stands right after the value, whether the body fits the stack, a
// host block, or slides through one.
TEST(Amf0Reader, StreamStandsRightAfterTheValueBeforeTrailingBytes) {
  for (uint32_t entries : {2u, 1000u, 20000u}) {
    SCOPED_TRACE(entries);
    const Bytes value = big_index_body(entries);
    Script s(concat({value, Bytes(100, 0x5A)}));
    ASSERT_EQ(s.parse(), FLV_OK);
    expect_big_index(s.p(), entries);
    EXPECT_EQ(s.f.pos(), value.size());
  }
}

// Regression: a name that began in the ring and ended in the host's bytes
// could not be read (a block read is served by the ring whole or not at
// all), and the metadata after it was lost.
TEST(Amf0Reader, NameStraddlingTheEndOfTheRingIsRead) {
  const Bytes body =
      flvtest::on_metadata({{"audiosamplerate", amf_number(22050)}, {"width", amf_number(640)}});
  // The ring ends inside the "width" name, inside "audiosamplerate", and,
  // for comparison, inside a number and before the end marker.
  for (int32_t short_by : {15, 35, 10, 3}) {
    SCOPED_TRACE(short_by);
    Script s(body);
    ASSERT_EQ(flv::ring_reserve(s.p(), 1024), 0);
    ASSERT_EQ(flv::ring_load(s.p(), static_cast<int32_t>(body.size()) - short_by), 0);
    ASSERT_EQ(s.parse(), FLV_OK);
    EXPECT_EQ(flv::audio_track(s.p()).sample_rate, 22050u);
    EXPECT_EQ(flv::video_track(s.p()).width, 640u);
    EXPECT_EQ(s.f.pos(), s.end);
  }
}

// ---- Through the whole open ----

int32_t create(testhost::TestHost& host, FLVParserHandle* handle) {
  return FLVCreateParser2(0, host.stream_ops(), host.mem_ops(), host.buffer_ops(), host.context(),
                          handle);
}

// Audio and video, then one video keyframe per 125 ms named by the
// metadata's keyframes object; an array left out is there under another
// name, so that every variant has the same bytes in the same places.
Bytes indexed_stream(uint32_t keyframes, bool positions, bool times) {
  auto build = [&](const std::vector<double>& found) {
    flvtest::FlvWriter w(0x05);
    std::vector<double> t(keyframes);
    for (uint32_t k = 0; k < keyframes; ++k) t[k] = 0.125 * k;
    const Bytes kf =
        amf_object({{positions ? "filepositions" : "filepositionz", amf_strict_numbers(found)},
                    {times ? "times" : "timez", amf_strict_numbers(t)}});
    w.script(
        flvtest::on_metadata({{"duration", amf_number(0.125 * keyframes)}, {"keyframes", kf}}));
    w.aac_header(0, flvtest::aac_config(2, 4, 2));
    std::vector<double> at;
    for (uint32_t k = 0; k < keyframes; ++k) {
      // Sorenson H.263 keyframes; the metadata points 4 bytes after the unit.
      at.push_back(static_cast<double>(w.video(125 * k, 1, 2, Bytes(4, 0)) + 4));
    }
    return std::make_pair(w.finish(), at);
  };
  // The metadata's size does not depend on the positions' values.
  return build(build(std::vector<double>(keyframes, 0.0)).second).first;
}

// Regression: the open of a stream with a 65536-entry index took about 1.2
// million host reads.
TEST(Amf0Reader, OpenWithA65536EntryIndexTakesFewHostReads) {
  const uint32_t keyframes = 65536;
  testhost::TestHost host = testhost::TestHost::from_memory(indexed_stream(keyframes, true, true));
  FLVParserHandle h = nullptr;
  ASSERT_EQ(create(host, &h), FLV_OK);
  EXPECT_LE(host.counters().reads, 100u);
  EXPECT_LE(host.counters().tells, 100u);
  ASSERT_EQ(h->index_count, keyframes);
  EXPECT_EQ(h->has_index, 1u);
  EXPECT_EQ(h->duration_ms, 125u * keyframes);
  // The index takes a seek straight to its keyframe.
  uint64_t time_us = 1000000000;  // 1000 s: keyframe 8000
  const uint64_t reads = host.counters().reads;
  ASSERT_EQ(FLVSeek(h, 1, &time_us, FLV_SEEK_AT_OR_BEFORE), FLV_OK);
  EXPECT_EQ(time_us, 1000000000u);
  EXPECT_LE(host.counters().reads - reads, 10u);
  EXPECT_EQ(FLVDeleteParser(h), FLV_OK);
  EXPECT_EQ(host.live_blocks(), 0u);
}

// Regression: a "times" array without "filepositions" made every seek fail;
// such a stream now seeks exactly as one without an index.
TEST(Amf0Reader, OneSidedIndexSeeksAsNoIndex) {
  struct Seek {
    int32_t result;
    uint64_t time_us;
    uint32_t has_index;
  };
  auto seek_in = [](const Bytes& stream) {
    testhost::TestHost host = testhost::TestHost::from_memory(stream);
    FLVParserHandle h = nullptr;
    EXPECT_EQ(create(host, &h), FLV_OK);
    Seek s{};
    s.has_index = h->has_index;
    s.time_us = 2000000;  // keyframe 16
    s.result = FLVSeek(h, 1, &s.time_us, FLV_SEEK_AT_OR_BEFORE);
    FLVDeleteParser(h);
    return s;
  };
  const Seek none = seek_in(indexed_stream(30, false, false));
  ASSERT_EQ(none.result, FLV_OK);
  for (const auto& [what, positions, times] :
       {std::tuple{"times only", false, true}, std::tuple{"positions only", true, false}}) {
    SCOPED_TRACE(what);
    const Seek s = seek_in(indexed_stream(30, positions, times));
    EXPECT_EQ(s.has_index, 0u);
    EXPECT_EQ(s.result, none.result);
    EXPECT_EQ(s.time_us, none.time_us);
  }
}

}  // namespace
