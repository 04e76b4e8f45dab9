// MD5 (RFC 1321) of sample payloads, to compare with the data hashes in the
// corpus reference listings.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace flvtest {

class Md5 {
 public:
  Md5();
  void update(const uint8_t* data, size_t size);
  std::array<uint8_t, 16> finish();  // the object must not be updated afterwards

 private:
  void block(const uint8_t* p);
  uint32_t state_[4];
  uint64_t total_ = 0;  // bytes hashed
  uint8_t buffer_[64];
  size_t buffered_ = 0;
};

// Lower-case hex digest of `size` bytes.
std::string md5_hex(const uint8_t* data, size_t size);

}  // namespace flvtest
