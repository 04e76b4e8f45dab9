#include "codec/rbsp.h"

namespace flv {
namespace {

constexpr uint8_t kEmulationPrevention = 0x03;
constexpr uint32_t kZerosBeforePrevention = 2;

}  // namespace

uint32_t copy_rbsp(const uint8_t* data, uint32_t size, uint8_t* out, uint32_t capacity) {
  uint32_t written = 0;
  uint32_t zeros = 0;  // zero bytes copied in a row just before this one
  for (uint32_t i = 0; i < size && written < capacity; ++i) {
    const uint8_t byte = data[i];
    if (zeros >= kZerosBeforePrevention && byte == kEmulationPrevention) {
      zeros = 0;  // the byte after it is data, even a 00 or 03
      continue;
    }
    zeros = byte == 0 ? zeros + 1 : 0;
    out[written++] = byte;
  }
  return written;
}

}  // namespace flv
