// The raw byte sequence payload of an H.26x NAL unit: its bytes with every
// emulation-prevention byte (the 03 of 00 00 03) taken out, so that a bit
// reader sees the syntax elements as they were written.
#pragma once

#include <stdint.h>

namespace flv {

// Copies data (size bytes) into out without its emulation-prevention bytes,
// stopping when out holds capacity bytes or the data ends; returns the bytes
// written. A reader given out and the count can never read past either.
uint32_t copy_rbsp(const uint8_t* data, uint32_t size, uint8_t* out, uint32_t capacity);

}  // namespace flv
