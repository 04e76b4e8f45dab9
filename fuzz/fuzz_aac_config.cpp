// AudioSpecificConfig readers over arbitrary bytes: no read beyond the given
// length (AddressSanitizer sees the exact-size input), and every field holds
// either the caller's value or one the bit string can produce; the output
// reader's SBR and PS answers agree with the way they are signalled.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "codec/aac_config.h"
#include "flv_parser.h"

namespace {

constexpr uint8_t kUnset8 = 0xEE;
constexpr uint32_t kUnset32 = 0xDEADBEEF;

void check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64) return 0;  // only the first few bytes are ever decoded
  AACSpecificConfig cfg;
  cfg.audio_object_type = kUnset8;
  cfg.sampling_frequency_index = kUnset8;
  cfg.sampling_frequency = kUnset32;
  cfg.channel_configuration = kUnset8;
  cfg.frame_length_flag = kUnset8;
  cfg.sbr_present_flag = 0x55;
  get_aac_specific_config(data, static_cast<uint32_t>(size), &cfg);

  check(cfg.sbr_present_flag == -1 || cfg.sbr_present_flag == 1);
  // An escaped object type is 32 + 6 bits; the SBR core type has 5 bits.
  check(cfg.audio_object_type == kUnset8 || cfg.audio_object_type < 96);
  check(cfg.sampling_frequency_index == kUnset8 || cfg.sampling_frequency_index < 16);
  check(cfg.channel_configuration == kUnset8 || cfg.channel_configuration < 16);
  check(cfg.frame_length_flag == kUnset8 || cfg.frame_length_flag < 2);
  // A frequency only comes with its index; an explicit one has 24 bits.
  if (cfg.sampling_frequency != kUnset32) {
    check(cfg.sampling_frequency_index != kUnset8);
    check(cfg.sampling_frequency < (1u << 24));
  }
  // Fewer than two bytes cannot hold object type and frequency index.
  if (size == 0) check(cfg.audio_object_type == kUnset8);

  flv::AacOutput out{};
  if (flv::read_aac_output(data, static_cast<uint32_t>(size), &out)) {
    check(out.core_channels < 16);
    check(out.channels == (out.ps && out.core_channels == 1 ? 2 : out.core_channels));
    check(out.sample_rate < (1u << 24) && out.core_rate < (1u << 24));
    check(!out.ps || out.sbr);
    check(out.sbr == (out.signalling != flv::AacSignalling::kNone));
    if (!out.sbr) check(out.sample_rate == out.core_rate);
  }
  uint32_t rate = kUnset32;
  uint32_t channels = kUnset32;
  flv::merge_aac_output(data, static_cast<uint32_t>(size), &rate, &channels);
  check(rate == kUnset32 || rate < (1u << 24));
  check(channels == kUnset32 || channels <= 16);
  return 0;
}
