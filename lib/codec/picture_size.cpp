// Picture sizes from headers already in memory; every read goes through the
// bounded cursor, and a header that ends early gives no size. The H.264 size
// is the SPS reader's coded size, the same walk the track details use.
#include "codec/picture_size.h"

#include "codec/avc_sps.h"
#include "codec/bit_reader.h"

namespace flv {
namespace {

// H.263 PictureSize codes 2 to 6.
constexpr PictureSize kH263Sizes[5] = {{352, 288}, {176, 144}, {128, 96}, {320, 240}, {160, 120}};

}  // namespace

bool get_avc_sps_dimensions(const uint8_t* payload, uint32_t length, PictureSize* size) {
  AvcSps sps{};
  if (read_avc_sps_payload(payload, length, &sps) == AvcSpsExtent::kDamaged) return false;
  size->width = sps.coded_width;
  size->height = sps.coded_height;
  return true;
}

bool get_h263_picture_size(const uint8_t* header, uint32_t length, PictureSize* size) {
  BoundedBitReader r;
  bounded_init(&r, header, length);
  bounded_skip_bits(&r, 30);  // PictureStartCode, Version, TemporalReference
  const uint32_t code = bounded_get_bits(&r, 3);
  if (r.overrun || code == 7) return false;

  PictureSize found;
  if (code <= 1) {
    const uint32_t field_bits = code == 0 ? 8 : 16;  // custom size follows
    found.width = bounded_get_bits(&r, field_bits);
    found.height = bounded_get_bits(&r, field_bits);
    if (r.overrun) return false;
  } else {
    found = kH263Sizes[code - 2];
  }
  *size = found;
  return true;
}

}  // namespace flv
