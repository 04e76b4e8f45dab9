/*
 * Decodes the header in one forward pass over a bounded view: magic, fixed fields, then stream
 * counts that are either implied by the channel count or read with a mapping table. Values gather
 * in a local struct that is copied out only after the last check. The mapping is not copied: its
 * pointer leads into the input, so those bytes must outlive the result.
 */
#include "codec/opus_header.h"

#include <string.h>

#include "codec/byte_view.h"

namespace flv {
namespace {

constexpr uint8_t kMagic[] = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd'};
constexpr uint32_t kMagicSize = sizeof(kMagic);
constexpr uint32_t kMajorVersionMask = 0xF0;  // a minor version change stays readable
constexpr uint32_t kFamilyRtp = 0;            // mono or stereo, no mapping table
constexpr uint32_t kMaxRtpChannels = 2;
constexpr uint32_t kMaxStreams = 255;     // streams and coupled streams together
constexpr uint32_t kSilentChannel = 255;  // a mapping entry that decodes to silence

// The fields are little-endian.
bool read_le(ByteView* v, uint32_t count, uint32_t* out) {
  if (!v->has(count)) return false;
  uint32_t value = 0;
  // Goes from the last byte down, so the first one ends up lowest: 38 01 gives 0x01, then 0x0138,
  // which is 312.
  for (uint32_t i = count; i > 0; --i) value = (value << 8) | v->here()[i - 1];
  v->skip(count);
  *out = value;
  return true;
}

}  // namespace

bool read_opus_header(const uint8_t* header, uint32_t size, OpusHeader* opus) {
  ByteView v = make_view(header, size);
  if (!v.has(kMagicSize) || memcmp(v.here(), kMagic, kMagicSize) != 0) return false;
  v.skip(kMagicSize);

  OpusHeader found{};
  uint32_t gain = 0;
  if (!v.read_u8(&found.version) || !v.read_u8(&found.channel_count) ||
      !read_le(&v, 2, &found.pre_skip) || !read_le(&v, 4, &found.input_sample_rate) ||
      !read_le(&v, 2, &gain) || !v.read_u8(&found.mapping_family)) {
    return false;
  }
  if ((found.version & kMajorVersionMask) != 0 || found.channel_count == 0) return false;
  // Narrowing to 16 bits before the signed cast restores the sign: 0xFF00 becomes -256, or -1 dB.
  found.output_gain = static_cast<int16_t>(static_cast<uint16_t>(gain));

  if (found.mapping_family == kFamilyRtp) {
    if (found.channel_count > kMaxRtpChannels) return false;
    found.stream_count = 1;
    found.coupled_count = found.channel_count - 1;
  } else {
    if (!v.read_u8(&found.stream_count) || !v.read_u8(&found.coupled_count) ||
        !v.has(found.channel_count)) {
      return false;
    }
    // A coupled stream decodes to two channels, so it counts twice. Two bytes sum to at most 510,
    // so this cannot overflow.
    const uint32_t decoded = found.stream_count + found.coupled_count;
    if (found.stream_count == 0 || found.coupled_count > found.stream_count ||
        decoded > kMaxStreams) {
      return false;
    }
    found.channel_mapping = v.here();
    for (uint32_t i = 0; i < found.channel_count; ++i) {
      const uint32_t entry = found.channel_mapping[i];
      // With 2 streams, 1 of them coupled, entries 0 to 2 are valid. The cap of 255 on decoded
      // keeps the silent value from also being a real index.
      if (entry >= decoded && entry != kSilentChannel) return false;
    }
  }
  *opus = found;
  return true;
}

}  // namespace flv
