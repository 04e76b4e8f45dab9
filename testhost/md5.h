// MD5 (RFC 1321) of sample payloads, for the packet listings and the
// reference comparisons: fed in parts, so a sample that arrives in several
// deliveries hashes as one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace testhost {

class Md5 {
 public:
  Md5();
  void update(const void* data, size_t size);
  // Lower-case hex digest; the object must not be updated afterwards.
  std::string hex_digest();

 private:
  void transform(const uint8_t block[64]);

  uint32_t state_[4];
  uint64_t length_bytes_ = 0;
  uint8_t buffer_[64];
  size_t buffered_ = 0;
};

std::string md5_hex(const void* data, size_t size);

}  // namespace testhost
