// Helpers for the codec reader tests: a writer of bit fields for handmade
// headers, an exact-size copy of some bytes (so that AddressSanitizer sees a
// read one byte past them), and the names ffprobe gives profiles and pixel
// formats turned into the numbers the readers report.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/flv_writer.h"  // Bytes, concat

namespace flvtest {

// Writes fields most significant bit first.
class BitWriter {
 public:
  BitWriter& u(uint32_t bits, uint64_t value) {
    for (uint32_t i = bits; i-- > 0;) put(static_cast<uint32_t>((value >> i) & 1u));
    return *this;
  }
  BitWriter& flag(bool value) { return u(1, value ? 1 : 0); }
  // ue(v) Exp-Golomb.
  BitWriter& ue(uint32_t value) {
    const uint64_t code = static_cast<uint64_t>(value) + 1;
    uint32_t len = 0;
    while ((code >> len) > 1) ++len;
    u(len, 0);
    return u(len + 1, code);
  }
  BitWriter& bytes(const Bytes& b) {
    for (uint8_t byte : b) u(8, byte);
    return *this;
  }
  // Zero bits to the next byte boundary.
  Bytes aligned() {
    while (count_ % 8 != 0) put(0);
    return out_;
  }
  // rbsp_trailing_bits: a stop bit, then zeros to the byte boundary.
  Bytes finish() {
    put(1);
    return aligned();
  }
  uint32_t bit_count() const { return count_; }

 private:
  void put(uint32_t bit) {
    if (count_ % 8 == 0) out_.push_back(0);
    if (bit != 0) out_.back() = static_cast<uint8_t>(out_.back() | (0x80u >> (count_ % 8)));
    ++count_;
  }
  Bytes out_;
  uint32_t count_ = 0;
};

// The first n bytes of some data in a block of exactly that size; null for
// none, as a host may pass.
class ExactBytes {
 public:
  ExactBytes(const uint8_t* data, size_t n) : size_(static_cast<uint32_t>(n)) {
    if (n == 0) return;
    block_.reset(new uint8_t[n]);
    std::memcpy(block_.get(), data, n);
  }
  explicit ExactBytes(const Bytes& b, size_t n = SIZE_MAX)
      : ExactBytes(b.data(), std::min(n, b.size())) {}
  const uint8_t* data() const { return block_.get(); }
  uint32_t size() const { return size_; }

 private:
  std::unique_ptr<uint8_t[]> block_;
  uint32_t size_;
};

inline Bytes bytes_of(const uint8_t* data, uint32_t size) { return Bytes(data, data + size); }

// Inserts an emulation-prevention byte wherever two zero bytes are followed
// by a byte of 0 to 3, as an encoder does.
inline Bytes escape_rbsp(const Bytes& rbsp) {
  Bytes out;
  uint32_t zeros = 0;
  for (uint8_t byte : rbsp) {
    if (zeros >= 2 && byte <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(byte);
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  return out;
}

// The units of an Annex B stream whose start codes are 00 00 00 01, as the
// parameter-set outputs write them.
inline std::vector<Bytes> split_annex_b(const Bytes& stream) {
  std::vector<Bytes> units;
  const Bytes start = {0, 0, 0, 1};
  auto at = std::search(stream.begin(), stream.end(), start.begin(), start.end());
  while (at != stream.end()) {
    auto next = std::search(at + 4, stream.end(), start.begin(), start.end());
    units.emplace_back(at + 4, next);
    at = next;
  }
  return units;
}

// The pixel format names of ffprobe: "yuv420p10le", "gray", "gray10le", ...
struct PixelFormat {
  uint32_t chroma_format;  // 0 monochrome, 1 4:2:0, 2 4:2:2, 3 4:4:4, 99 unknown
  uint32_t bit_depth;
};
inline PixelFormat pixel_format(const std::string& name) {
  struct Prefix {
    const char* text;
    uint32_t chroma_format;
  } prefixes[] = {{"gray", 0}, {"yuv420p", 1}, {"yuv422p", 2}, {"yuv444p", 3}};
  for (const Prefix& p : prefixes) {
    if (name.rfind(p.text, 0) != 0) continue;
    const std::string rest = name.substr(std::strlen(p.text));
    return PixelFormat{p.chroma_format,
                       rest.empty() ? 8u : static_cast<uint32_t>(std::stoul(rest))};
  }
  ADD_FAILURE() << "pixel format " << name;
  return PixelFormat{99, 0};
}

}  // namespace flvtest
