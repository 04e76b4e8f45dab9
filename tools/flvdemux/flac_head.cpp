/*
 * Walks the metadata blocks in one pass, checking each length against the bytes left, then sets
 * the flags in a second pass over the recorded offsets. The output is filled before the walk, so
 * it still holds the input's bytes when a block is refused.
 */
#include "flac_head.h"

#include <cstring>

namespace flvdemux {

bool flac_file_head(const std::vector<uint8_t>& info, std::vector<uint8_t>* head,
                    std::string* why) {
  constexpr size_t kMarkerSize = 4, kBlockHeaderSize = 4;
  constexpr uint8_t kLastBlock = 0x80, kStreamInfo = 0;
  constexpr size_t kStreamInfoSize = 34;
  if (info.size() < kMarkerSize || memcmp(info.data(), "fLaC", kMarkerSize) != 0) {
    *why = info.empty() ? "no FLAC header" : "the decoder-specific information is no FLAC header";
    return false;
  }
  *head = info;
  std::vector<size_t> block_headers;
  size_t pos = kMarkerSize;
  while (pos < head->size()) {
    if (head->size() - pos < kBlockHeaderSize) {
      *why = "FLAC metadata block header cut short";
      return false;
    }
    const uint8_t* h = head->data() + pos;
    const size_t length = size_t{h[1]} << 16 | size_t{h[2]} << 8 | h[3];
    // The top bit of the first byte is the last-block flag, so 0x80 and 0x00 both count as
    // STREAMINFO.
    if (pos == kMarkerSize && ((h[0] & 0x7Fu) != kStreamInfo || length != kStreamInfoSize)) {
      *why = "the first FLAC metadata block is no STREAMINFO";
      return false;
    }
    // Subtracting cannot wrap, as the header's four bytes are known to be there.
    if (length > head->size() - pos - kBlockHeaderSize) {
      *why = "FLAC metadata block runs past the header";
      return false;
    }
    block_headers.push_back(pos);
    pos += kBlockHeaderSize + length;
  }
  if (block_headers.empty()) {
    *why = "no STREAMINFO in the FLAC header";
    return false;
  }
  // A reader stops at the first block flagged as the last.
  for (size_t at : block_headers) {
    uint8_t& flags = (*head)[at];
    flags = static_cast<uint8_t>(at == block_headers.back() ? flags | kLastBlock : flags & 0x7Fu);
  }
  return true;
}

}  // namespace flvdemux
