// Sorenson H.263 picture header over arbitrary bytes: no read beyond the
// given length, and the size is either a table size or the custom fields.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "codec/picture_size.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64) return 0;  // the header's size fields end by byte 8
  flv::PictureSize picture{0xDEADBEEF, 0xDEADBEEF};
  const bool found = flv::get_h263_picture_size(data, static_cast<uint32_t>(size), &picture);
  if (!found) {
    if (picture.width != 0xDEADBEEF || picture.height != 0xDEADBEEF) abort();
    return 0;
  }
  // PictureSize occupies bits 30 to 32: no size can come from 4 bytes or fewer.
  if (size < 5) abort();
  if (picture.width > 0xFFFF || picture.height > 0xFFFF) abort();
  return 0;
}
