#include "codec/aac_config.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "flv_parser.h"

namespace {

// What the caller had in the record before the call: a field the decoder
// does not write keeps these values.
constexpr uint8_t kUnset8 = 0xEE;
constexpr uint32_t kUnset32 = 0xEEEEEEEEu;

AACSpecificConfig unset_config() {
  AACSpecificConfig c;
  c.audio_object_type = kUnset8;
  c.sampling_frequency_index = kUnset8;
  c.sampling_frequency = kUnset32;
  c.channel_configuration = kUnset8;
  c.frame_length_flag = kUnset8;
  c.sbr_present_flag = 0x55;
  return c;
}

// Decodes from a heap block of exactly the configuration's size, so that a
// read past it is caught by AddressSanitizer.
AACSpecificConfig decode(const std::vector<uint8_t>& bytes, size_t length) {
  std::unique_ptr<uint8_t[]> exact(new uint8_t[length == 0 ? 1 : length]);
  std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length), exact.get());
  AACSpecificConfig c = unset_config();
  get_aac_specific_config(length == 0 ? nullptr : exact.get(), static_cast<uint32_t>(length), &c);
  return c;
}

struct AacCase {
  const char* name;
  std::vector<uint8_t> bytes;
  size_t length;  // bytes given to the decoder
  uint8_t object_type;
  uint8_t frequency_index;
  uint32_t frequency;
  uint8_t channels;
  uint8_t frame_length_flag;
  int8_t sbr;
};

const AacCase kCases[] = {
    // 00010 0100 0010 0: LC, 44100 Hz, stereo
    {"lc_44100_stereo", {0x12, 0x10}, 2, 2, 4, 44100, 2, 0, -1},
    // 00010 0011 0001 1: LC, 48000 Hz, mono, 960-sample frames
    {"lc_960_frames", {0x11, 0x8C}, 2, 2, 3, 48000, 1, 1, -1},
    // 00101 0111 0010 | 0100 00010 0: SBR over a 22050 Hz core
    {"explicit_sbr", {0x2B, 0x92, 0x08}, 3, 2, 4, 44100, 2, 0, 1},
    // 00101 0111 0010 | 0100 11111 0: underlying type 31 is no escape
    {"sbr_underlying_31", {0x2B, 0x92, 0x7C}, 3, 31, 4, 44100, 2, kUnset8, 1},
    // 00010 1111 <24-bit 48000> 0010 0
    {"explicit_48000", {0x17, 0x80, 0x5D, 0xC0, 0x10}, 5, 2, 15, 48000, 2, 0, -1},
    // 11111 001010 0011 0001: escaped type 42, no frameLengthFlag
    {"escaped_42", {0xF9, 0x46, 0x20}, 3, 42, 3, 48000, 1, kUnset8, -1},
    // 11101 0100 0010: type 29 keeps the core frequency, no extension read
    {"type_29", {0xEA, 0x10}, 2, 29, 4, 44100, 2, kUnset8, -1},
    // 00010 1100 0010 0: index 12 is not 7350 Hz
    {"index_12", {0x16, 0x10}, 2, 2, 12, 0, 2, 0, -1},
    {"index_13", {0x16, 0x90}, 2, 2, 13, 0, 2, 0, -1},
    {"index_14", {0x17, 0x10}, 2, 2, 14, 0, 2, 0, -1},

    // Too short: the first field that does not fit and all after it are not
    // written; sbr_present_flag always is.
    {"empty", {}, 0, kUnset8, kUnset8, kUnset32, kUnset8, kUnset8, -1},
    {"lc_one_byte", {0x12, 0x10}, 1, 2, kUnset8, kUnset32, kUnset8, kUnset8, -1},
    {"escape_cut", {0xF9, 0x46, 0x20}, 1, kUnset8, kUnset8, kUnset32, kUnset8, kUnset8, -1},
    {"escaped_channels_cut", {0xF9, 0x46, 0x20}, 2, 42, 3, 48000, kUnset8, kUnset8, -1},
    // The index and its explicit frequency are written together or not at all.
    {"explicit_frequency_cut",
     {0x17, 0x80, 0x5D, 0xC0, 0x10},
     4,
     2,
     kUnset8,
     kUnset32,
     kUnset8,
     kUnset8,
     -1},
    // SBR in two bytes: the core values stand, the extension is not read.
    {"sbr_two_bytes", {0x2B, 0x92, 0x08}, 2, 5, 7, 22050, 2, kUnset8, 1},
};

TEST(AacSpecificConfig, DecodesTheLeadingFields) {
  for (const AacCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const AACSpecificConfig got = decode(c.bytes, c.length);
    EXPECT_EQ(got.audio_object_type, c.object_type);
    EXPECT_EQ(got.sampling_frequency_index, c.frequency_index);
    EXPECT_EQ(got.sampling_frequency, c.frequency);
    EXPECT_EQ(got.channel_configuration, c.channels);
    EXPECT_EQ(got.frame_length_flag, c.frame_length_flag);
    EXPECT_EQ(got.sbr_present_flag, c.sbr);
  }
}

// Every prefix of every configuration is read within its length (checked by
// AddressSanitizer); a field it writes has the value the whole one gives.
TEST(AacSpecificConfig, EveryPrefixStaysInsideTheData) {
  for (const AacCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const AACSpecificConfig whole = decode(c.bytes, c.bytes.size());
    for (size_t n = 0; n <= c.bytes.size(); ++n) {
      const AACSpecificConfig got = decode(c.bytes, n);
      EXPECT_TRUE(got.channel_configuration == kUnset8 ||
                  got.channel_configuration == whole.channel_configuration)
          << n;
      EXPECT_TRUE(got.frame_length_flag == kUnset8 ||
                  got.frame_length_flag == whole.frame_length_flag)
          << n;
      EXPECT_TRUE(got.sbr_present_flag == -1 || got.sbr_present_flag == 1) << n;
    }
  }
}

TEST(AacSpecificConfig, SamplingFrequencyTable) {
  const uint32_t expected[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                 16000, 12000, 11025, 8000,  0,     0,     0,     0};
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(flv::aac_sampling_frequency(i), expected[i]) << i;
  EXPECT_EQ(flv::aac_sampling_frequency(0xFFFFFFFFu), 0u);
}

// ---- HE-AAC as a decoder puts it out ----

struct OutputCase {
  const char* name;
  std::vector<uint8_t> bytes;
  uint32_t rate, channels;  // what the decoder puts out
  uint32_t core_rate, core_channels;
  bool sbr, ps;
  flv::AacSignalling signalling;
};

// The signalled configurations are those of corpus/codec_facts, where
// ffprobe reads the output rates and channels.
const OutputCase kOutputCases[] = {
    {"lc", {0x12, 0x10}, 44100, 2, 44100, 2, false, false, flv::AacSignalling::kNone},
    // 5, 22050 Hz, stereo; extension 44100 Hz; LC.
    {"sbr_hierarchical",
     {0x2B, 0x92, 0x08, 0x00},
     44100,
     2,
     22050,
     2,
     true,
     false,
     flv::AacSignalling::kHierarchical},
    // LC 22050 Hz stereo; 0x2b7, 5, sbrPresentFlag 1, 44100 Hz.
    {"sbr_sync",
     {0x13, 0x90, 0x56, 0xE5, 0xA0},
     44100,
     2,
     22050,
     2,
     true,
     false,
     flv::AacSignalling::kBackwardCompatible},
    // LC 22050 Hz mono; 0x2b7 SBR 44100 Hz; 0x548 psPresentFlag 1.
    {"ps_sync",
     {0x13, 0x88, 0x56, 0xE5, 0xA5, 0x48, 0x80},
     44100,
     2,
     22050,
     1,
     true,
     true,
     flv::AacSignalling::kBackwardCompatible},
    // 29, 22050 Hz, mono; extension 44100 Hz; LC.
    {"ps_hierarchical",
     {0xEB, 0x8A, 0x08, 0x00},
     44100,
     2,
     22050,
     1,
     true,
     true,
     flv::AacSignalling::kHierarchical},
    // The sync extension with sbrPresentFlag 0: plain LC.
    {"sync_without_sbr",
     {0x13, 0x90, 0x56, 0xE5, 0x00},
     22050,
     2,
     22050,
     2,
     false,
     false,
     flv::AacSignalling::kNone},
    // The extension cut after its sync word: counts as absent.
    {"sync_cut",
     {0x13, 0x90, 0x56, 0xE0},
     22050,
     2,
     22050,
     2,
     false,
     false,
     flv::AacSignalling::kNone},
    // channelConfiguration 0: a program config element follows, which is
    // not walked, so nothing after it is taken for a sync extension.
    {"program_config",
     {0x13, 0x80, 0x56, 0xE5, 0xA0},
     22050,
     0,
     22050,
     0,
     false,
     false,
     flv::AacSignalling::kNone},
};

bool output_prefix(const std::vector<uint8_t>& bytes, size_t length, flv::AacOutput* out) {
  std::unique_ptr<uint8_t[]> exact(new uint8_t[length == 0 ? 1 : length]);
  std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length), exact.get());
  return flv::read_aac_output(exact.get(), static_cast<uint32_t>(length), out);
}

TEST(AacOutput, OutputRateAndChannelsOfEachSignalling) {
  for (const OutputCase& c : kOutputCases) {
    SCOPED_TRACE(c.name);
    flv::AacOutput out{};
    ASSERT_TRUE(output_prefix(c.bytes, c.bytes.size(), &out));
    EXPECT_EQ(out.sample_rate, c.rate);
    EXPECT_EQ(out.channels, c.channels);
    EXPECT_EQ(out.core_rate, c.core_rate);
    EXPECT_EQ(out.core_channels, c.core_channels);
    EXPECT_EQ(out.core_object_type, 2u);
    EXPECT_EQ(out.sbr, c.sbr);
    EXPECT_EQ(out.ps, c.ps);
    EXPECT_EQ(out.signalling, c.signalling);
  }
}

// Every prefix reads inside its bytes and gives either no answer (cut
// before the channel configuration), the core's values, or the whole answer.
TEST(AacOutput, EveryPrefixStaysInsideTheData) {
  for (const OutputCase& c : kOutputCases) {
    SCOPED_TRACE(c.name);
    for (size_t n = 0; n <= c.bytes.size(); ++n) {
      flv::AacOutput out{};
      if (!output_prefix(c.bytes, n, &out)) {
        EXPECT_LT(n, 2u);
        continue;
      }
      EXPECT_TRUE(out.sample_rate == c.rate || out.sample_rate == c.core_rate) << n;
    }
  }
}

// The merge into a track's parameters: the output values, and the values
// already held for whatever a short configuration does not reach.
TEST(AacOutput, MergeKeepsWhatAShortConfigurationDoesNotReach) {
  struct MergeCase {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t rate, channels;
  };
  const MergeCase cases[] = {
      {"ps_sync", {0x13, 0x88, 0x56, 0xE5, 0xA5, 0x48, 0x80}, 44100, 2},
      {"object_type_only", {0x10}, 11025, 7},  // the header's values stay
      // Escaped object type 32, 44100 Hz, and the channel field cut.
      {"no_channels", {0xF8, 0x08}, 44100, 7},
      {"lc_mono_48000", {0x11, 0x88}, 48000, 1},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t rate = 11025, channels = 7;
    flv::merge_aac_output(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &rate, &channels);
    EXPECT_EQ(rate, c.rate);
    EXPECT_EQ(channels, c.channels);
  }
}

}  // namespace
