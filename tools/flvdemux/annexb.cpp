#include "annexb.h"

namespace flvdemux {
namespace {

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

// Copies `count` parameter sets (16-bit length, then the set) from
// data[*pos..size) behind start codes.
bool take_sets(const uint8_t* data, size_t size, size_t* pos, size_t count,
               std::vector<uint8_t>* out) {
  for (size_t i = 0; i < count; ++i) {
    if (size - *pos < 2) return false;
    size_t length = static_cast<size_t>(data[*pos]) << 8 | data[*pos + 1];
    *pos += 2;
    if (size - *pos < length) return false;
    out->insert(out->end(), kStartCode, kStartCode + 4);
    out->insert(out->end(), data + *pos, data + *pos + length);
    *pos += length;
  }
  return true;
}

}  // namespace

bool parse_avc_record(const uint8_t* data, size_t size, AvcRecord* record) {
  constexpr size_t kFixedBytes = 6;  // version, profile, compatibility, level, sizes, SPS count
  if (data == nullptr || size < kFixedBytes) return false;
  record->nal_length_size = (data[4] & 3u) + 1;
  record->parameter_sets.clear();
  size_t pos = kFixedBytes;
  if (!take_sets(data, size, &pos, data[5] & 31u, &record->parameter_sets)) return false;
  if (pos >= size) return false;
  size_t pps_count = data[pos++];
  return take_sets(data, size, &pos, pps_count, &record->parameter_sets);
}

bool append_annexb(const uint8_t* payload, size_t size, uint32_t nal_length_size,
                   std::vector<uint8_t>* out) {
  size_t pos = 0;
  while (pos < size) {
    if (size - pos < nal_length_size) return false;
    size_t length = 0;
    for (uint32_t i = 0; i < nal_length_size; ++i) length = length << 8 | payload[pos + i];
    pos += nal_length_size;
    bool whole = length <= size - pos;
    if (!whole) length = size - pos;
    out->insert(out->end(), kStartCode, kStartCode + 4);
    out->insert(out->end(), payload + pos, payload + pos + length);
    pos += length;
    if (!whole) return false;
  }
  return true;
}

}  // namespace flvdemux
