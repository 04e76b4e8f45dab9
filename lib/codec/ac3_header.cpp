#include "codec/ac3_header.h"

#include "codec/bit_reader.h"

namespace flv {
namespace {

constexpr uint32_t kSyncWord = 0x0B77;
// Both headers keep bsid at the same place: 40 bits in, 5 bits long.
constexpr uint32_t kHeaderSize = 7;
constexpr uint32_t kBsidByte = 5;
constexpr uint32_t kMaxAc3Bsid = 8;       // 9 and 10: AC-3 at half and quarter rates
constexpr uint32_t kMaxReducedBsid = 10;  // above: E-AC-3
constexpr uint32_t kMaxEac3Bsid = 16;
constexpr uint32_t kReservedCode = 3;  // of fscod, fscod2 and strmtyp
constexpr uint32_t kAc3SamplesPerFrame = 1536;
constexpr uint32_t kSamplesPerBlock = 256;
constexpr uint32_t kFrameSizeCodes = 38;
constexpr uint32_t kBitsPerWord = 16;

constexpr uint32_t kSampleRates[3] = {48000, 44100, 32000};
constexpr uint32_t kReducedSampleRates[3] = {24000, 22050, 16000};
constexpr uint32_t kBlocksPerFrame[4] = {1, 2, 3, 6};
// Full-bandwidth channels of each audio coding mode (0 is two independent
// mono channels).
constexpr uint32_t kModeChannels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
// Nominal bit rates in kbit/s; two frame size codes share each.
constexpr uint32_t kBitRatesKbps[kFrameSizeCodes / 2] = {
    32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640};

// 16-bit words of an AC-3 frame: 1536 samples at the nominal rate. Only
// 44.1 kHz does not divide evenly; its odd codes carry one word more.
uint32_t ac3_frame_words(uint32_t fscod, uint32_t frmsizecod) {
  const uint64_t bits = uint64_t{kBitRatesKbps[frmsizecod / 2]} * 1000u * kAc3SamplesPerFrame;
  uint32_t words = static_cast<uint32_t>(bits / kSampleRates[fscod] / kBitsPerWord);
  if (fscod == 1) words += frmsizecod & 1u;
  return words;
}

bool read_ac3(BoundedBitReader* r, uint32_t bsid, Ac3FrameHeader* h) {
  bounded_skip_bits(r, 16);  // crc1
  const uint32_t fscod = bounded_get_bits(r, 2);
  const uint32_t frmsizecod = bounded_get_bits(r, 6);
  bounded_skip_bits(r, 5 + 3);  // bsid, bsmod
  h->acmod = bounded_get_bits(r, 3);
  if ((h->acmod & 1u) != 0 && h->acmod != 1) bounded_skip_bits(r, 2);  // cmixlev
  if ((h->acmod & 4u) != 0) bounded_skip_bits(r, 2);                   // surmixlev
  if (h->acmod == 2) bounded_skip_bits(r, 2);                          // dsurmod
  h->lfeon = bounded_get_bits(r, 1) != 0;
  if (r->overrun || fscod == kReservedCode || frmsizecod >= kFrameSizeCodes) return false;

  // bsid 9 and 10 halve and quarter the rate of the same frame layout.
  const uint32_t shift = bsid > kMaxAc3Bsid ? bsid - kMaxAc3Bsid : 0;
  h->sample_rate = kSampleRates[fscod] >> shift;
  h->bit_rate = (kBitRatesKbps[frmsizecod / 2] * 1000u) >> shift;
  h->frame_size = ac3_frame_words(fscod, frmsizecod) * 2;
  h->samples_per_frame = kAc3SamplesPerFrame;
  return true;
}

bool read_eac3(BoundedBitReader* r, Ac3FrameHeader* h) {
  h->stream_type = bounded_get_bits(r, 2);
  h->substream_id = bounded_get_bits(r, 3);
  const uint32_t frmsiz = bounded_get_bits(r, 11);
  const uint32_t fscod = bounded_get_bits(r, 2);
  uint32_t blocks = 6;
  uint32_t rate = 0;
  if (fscod == kReservedCode) {
    const uint32_t fscod2 = bounded_get_bits(r, 2);  // reduced rates, always six blocks
    if (fscod2 == kReservedCode) return false;
    rate = kReducedSampleRates[fscod2];
  } else {
    blocks = kBlocksPerFrame[bounded_get_bits(r, 2)];  // numblkscod
    rate = kSampleRates[fscod];
  }
  h->acmod = bounded_get_bits(r, 3);
  h->lfeon = bounded_get_bits(r, 1) != 0;
  if (r->overrun || h->stream_type == kReservedCode) return false;

  h->sample_rate = rate;
  h->frame_size = (frmsiz + 1) * 2;  // frmsiz counts 16-bit words less one
  h->samples_per_frame = blocks * kSamplesPerBlock;
  h->bit_rate = static_cast<uint32_t>(uint64_t{h->frame_size} * 8u * rate / h->samples_per_frame);
  return true;
}

}  // namespace

bool read_ac3_frame_header(const uint8_t* frame, uint32_t size, Ac3FrameHeader* header) {
  if (size < kHeaderSize) return false;
  const uint32_t bsid = frame[kBsidByte] >> 3;
  if (bsid > kMaxEac3Bsid) return false;

  BoundedBitReader r;
  bounded_init(&r, frame, size);
  if (bounded_get_bits(&r, 16) != kSyncWord) return false;
  Ac3FrameHeader found{};
  found.bsid = bsid;
  found.enhanced = bsid > kMaxReducedBsid;
  if (!(found.enhanced ? read_eac3(&r, &found) : read_ac3(&r, bsid, &found))) return false;
  found.channels = kModeChannels[found.acmod] + (found.lfeon ? 1u : 0u);
  *header = found;
  return true;
}

}  // namespace flv
