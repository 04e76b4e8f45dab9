/*
 * Locates the STREAMINFO body in the forms a container may give it and decodes its packed fields.
 * read_flac_stream_info settles where the 34 bytes start and that they are present, which
 * parse_stream_info relies on. Metadata blocks after the first are not looked at.
 */
#include "codec/flac_header.h"

#include <string.h>

#include "codec/bit_reader.h"
#include "codec/byte_view.h"

namespace flv {
namespace {

constexpr uint8_t kStreamMarker[] = {'f', 'L', 'a', 'C'};
constexpr uint32_t kStreamMarkerSize = sizeof(kStreamMarker);
constexpr uint32_t kBlockTypeMask = 0x7F;  // below the last-block flag
constexpr uint32_t kStreamInfoType = 0;
// The packed fields before the MD5 take 144 bits, which is 18 bytes.
constexpr uint32_t kMd5Offset = 18;

// The STREAMINFO body: 34 bytes, all present.
FlacStreamInfo parse_stream_info(const uint8_t* body) {
  BoundedBitReader r;
  bounded_init(&r, body, kFlacStreamInfoSize);
  FlacStreamInfo info{};
  info.min_block_size = bounded_get_bits(&r, 16);
  info.max_block_size = bounded_get_bits(&r, 16);
  info.min_frame_size = bounded_get_bits(&r, 24);
  info.max_frame_size = bounded_get_bits(&r, 24);
  info.sample_rate = bounded_get_bits(&r, 20);
  info.channels = bounded_get_bits(&r, 3) + 1;
  info.bits_per_sample = bounded_get_bits(&r, 5) + 1;
  // The sample count has 36 bits, so its top 4 are held in 64 bits before the shift; in 32 they
  // would be lost.
  const uint64_t high = bounded_get_bits(&r, 4);
  info.total_samples = (high << 32) | bounded_get_bits(&r, 32);
  memcpy(info.md5, body + kMd5Offset, sizeof(info.md5));
  return info;
}

}  // namespace

bool read_flac_stream_info(const uint8_t* data, uint32_t size, FlacStreamInfo* info) {
  ByteView v = make_view(data, size);
  const uint8_t* body = nullptr;
  // Size alone can decide: a full block with its 4-byte header needs at least 38 bytes, so 34
  // cannot be one.
  if (size == kFlacStreamInfoSize) {
    body = data;  // the bare block body, as other containers keep it
  } else {
    if (v.has(kStreamMarkerSize) && memcmp(v.here(), kStreamMarker, kStreamMarkerSize) == 0) {
      v.skip(kStreamMarkerSize);
    }
    uint32_t block_header = 0;
    uint32_t length = 0;
    ByteView block{};
    // A type byte of 0x80, a STREAMINFO that is also the last block, passes the mask.
    if (!v.read_u8(&block_header) || (block_header & kBlockTypeMask) != kStreamInfoType ||
        !v.read_u24_be(&length) || length < kFlacStreamInfoSize || !v.sub(length, &block)) {
      return false;
    }
    body = block.data;
  }
  const FlacStreamInfo found = parse_stream_info(body);
  if (found.sample_rate == 0) return false;
  *info = found;
  return true;
}

}  // namespace flv
