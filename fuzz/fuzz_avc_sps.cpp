// H.264 sequence parameter set walk over arbitrary bytes: it must stay inside
// the given length (AddressSanitizer sees the exact-size input) and end.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "codec/picture_size.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;  // a parameter set is short; longer adds nothing
  flv::PictureSize picture{0xDEADBEEF, 0xDEADBEEF};
  if (!flv::get_avc_sps_dimensions(data, static_cast<uint32_t>(size), &picture)) {
    // "No size" leaves the output alone.
    if (picture.width != 0xDEADBEEF || picture.height != 0xDEADBEEF) abort();
    return 0;
  }
  // A width is a whole number of 16-pixel macroblocks.
  if (picture.width % 16 != 0 || picture.height % 16 != 0) abort();
  return 0;
}
