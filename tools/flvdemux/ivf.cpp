#include "ivf.h"

#include <cstring>

namespace flvdemux {
namespace {

void put_le16(uint32_t value, uint8_t out[2]) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
}

constexpr uint32_t kObuSequenceHeader = 1;
constexpr uint32_t kObuTemporalDelimiter = 2;
constexpr size_t kAv1cFixedBytes = 4;  // marker and version, profile and level, flags, delay

// One OBU of a unit in the low-overhead format: its type and its whole
// length (header, size field and payload). An OBU without a size field
// runs to the end of the unit. False when the bytes do not hold it.
bool next_obu(const uint8_t* data, size_t size, uint32_t* type, size_t* length) {
  if (size == 0) return false;
  const uint8_t header = data[0];
  *type = (header >> 3) & 15u;
  size_t pos = (header & 4u) ? 2 : 1;  // obu_extension_flag: one more byte
  if (pos > size) return false;
  if ((header & 2u) == 0) {  // obu_has_size_field
    *length = size;
    return true;
  }
  uint64_t payload = 0;
  for (int i = 0;; ++i) {  // leb128: at most eight bytes
    if (i == 8 || pos >= size) return false;
    payload |= uint64_t{data[pos] & 0x7Fu} << (7 * i);
    if ((data[pos++] & 0x80u) == 0) break;
  }
  if (payload > size - pos) return false;
  *length = pos + static_cast<size_t>(payload);
  return true;
}

}  // namespace

void put_le32(uint32_t value, uint8_t out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t ivf_length(uint64_t frames, uint64_t first_pts_ms, uint64_t last_pts_ms) {
  if (frames < 2 || last_pts_ms < first_pts_ms) return 0;  // no interval to go by
  uint64_t length = (last_pts_ms - first_pts_ms) * frames / (frames - 1);
  return length > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(length);
}

void write_ivf_file_header(const char* fourcc, uint32_t width, uint32_t height, uint32_t length,
                           uint8_t header[kIvfFileHeaderSize]) {
  constexpr uint32_t kNoSize = 0;
  memset(header, 0, kIvfFileHeaderSize);
  memcpy(header, "DKIF", 4);
  put_le16(0, header + 4);  // version
  put_le16(static_cast<uint32_t>(kIvfFileHeaderSize), header + 6);
  memcpy(header + 8, fourcc, 4);
  put_le16(width <= 0xFFFF ? width : kNoSize, header + 12);
  put_le16(height <= 0xFFFF ? height : kNoSize, header + 14);
  put_le32(kIvfTimebaseDenominator, header + 16);
  put_le32(1, header + 20);  // numerator
  put_le32(length, header + kIvfLengthOffset);
}

void write_ivf_frame_header(uint32_t frame_size, uint64_t pts_ms,
                            uint8_t header[kIvfFrameHeaderSize]) {
  put_le32(frame_size, header);
  put_le32(static_cast<uint32_t>(pts_ms), header + 4);
  put_le32(static_cast<uint32_t>(pts_ms >> 32), header + 8);
}

bool av1_unit_with_config(const uint8_t* unit, size_t size, const uint8_t* av1c, size_t av1c_size,
                          std::vector<uint8_t>* out) {
  out->clear();
  if (av1c == nullptr || av1c_size <= kAv1cFixedBytes) return false;
  size_t pos = 0, after_delimiter = 0;
  // Every OBU moves pos on by at least its header byte.
  while (pos < size) {
    uint32_t type;
    size_t length;
    if (!next_obu(unit + pos, size - pos, &type, &length)) break;
    if (type == kObuSequenceHeader) return false;
    if (type == kObuTemporalDelimiter && pos == 0) after_delimiter = length;
    pos += length;
  }
  out->assign(unit, unit + after_delimiter);
  out->insert(out->end(), av1c + kAv1cFixedBytes, av1c + av1c_size);
  out->insert(out->end(), unit + after_delimiter, unit + size);
  return true;
}

}  // namespace flvdemux
