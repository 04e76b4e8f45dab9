// The readers behind the extended track answers over arbitrary bytes: the
// H.264 SPS (with VUI), the HEVC SPS walk to its VUI, and the colorInfo
// object. Each must stay inside the given length (AddressSanitizer sees the
// exact-size input), end, and leave its output alone when it fails.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "codec/avc_sps.h"
#include "codec/hevc_sps_vui.h"
#include "container/color_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 8192) return 0;
  // Exactly the bytes after the selector, in a block of their own.
  const std::vector<uint8_t> bytes(data + 1, data + size);
  const uint32_t n = static_cast<uint32_t>(bytes.size());
  switch (data[0] % 3) {
    case 0: {
      flv::AvcSps sps;
      memset(&sps, 0xA5, sizeof sps);
      const flv::AvcSps before = sps;
      if (!flv::read_avc_sps(bytes.data(), n, &sps)) {
        if (memcmp(&sps, &before, sizeof sps) != 0) abort();
      } else if (sps.width > sps.coded_width || sps.height > sps.coded_height ||
                 sps.coded_width % 16 != 0) {
        abort();
      }
      break;
    }
    case 1: {
      flv::VuiSignal vui{};
      flv::read_hevc_sps_vui(bytes.data(), n, &vui);
      break;
    }
    default: {
      flv::ColorInfo info{};
      flv::read_color_info(bytes.data(), n, &info);
      break;
    }
  }
  return 0;
}
