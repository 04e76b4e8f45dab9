// A checked view of bytes already in memory: every read fails past the end
// instead of reading beyond it, and a sub-view is cut to its declared length
// before anything inside it is read, so an inner length can never reach
// outside its parent.
#pragma once

#include <stdint.h>

namespace flv {

struct ByteView {
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  uint32_t pos = 0;  // next byte to read, never above size

  uint32_t left() const { return size - pos; }
  bool has(uint32_t count) const { return count <= size - pos; }
  const uint8_t* here() const { return data + pos; }

  bool skip(uint32_t count) {
    if (!has(count)) return false;
    pos += count;
    return true;
  }
  bool read_u8(uint32_t* out) { return read_be(1, out); }
  bool read_u16_be(uint32_t* out) { return read_be(2, out); }
  bool read_u24_be(uint32_t* out) { return read_be(3, out); }
  bool read_u32_be(uint32_t* out) { return read_be(4, out); }
  bool read_u64_be(uint64_t* out) {
    uint32_t high = 0;
    uint32_t low = 0;
    if (!has(8)) return false;
    read_be(4, &high);
    read_be(4, &low);
    *out = (static_cast<uint64_t>(high) << 32) | low;
    return true;
  }
  // Cuts the next count bytes off as a view of their own and moves past them.
  bool sub(uint32_t count, ByteView* out) {
    if (!has(count)) return false;
    *out = ByteView{data + pos, count, 0};
    pos += count;
    return true;
  }

 private:
  bool read_be(uint32_t count, uint32_t* out) {
    if (!has(count)) return false;
    uint32_t value = 0;
    for (uint32_t i = 0; i < count; ++i) value = (value << 8) | data[pos + i];
    pos += count;
    *out = value;
    return true;
  }
};

inline ByteView make_view(const uint8_t* data, uint32_t size) { return ByteView{data, size, 0}; }

}  // namespace flv
