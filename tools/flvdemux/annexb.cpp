#include "annexb.h"

namespace flvdemux {
namespace {

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

// A cursor over a record in memory whose reads fail instead of passing its
// end.
class Cursor {
 public:
  Cursor(const uint8_t* data, size_t size) : data_(data), size_(data == nullptr ? 0 : size) {}

  bool skip(size_t count) {
    if (count > size_ - pos_) return false;
    pos_ += count;
    return true;
  }
  bool u8(uint32_t* value) {
    if (size_ - pos_ < 1) return false;
    *value = data_[pos_++];
    return true;
  }
  bool u16(uint32_t* value) {
    if (size_ - pos_ < 2) return false;
    *value = uint32_t{data_[pos_]} << 8 | data_[pos_ + 1];
    pos_ += 2;
    return true;
  }
  // A NAL unit behind a 16-bit length, appended behind a start code.
  bool nal_unit(std::vector<uint8_t>* out) {
    uint32_t length;
    if (!u16(&length) || length > size_ - pos_) return false;
    out->insert(out->end(), kStartCode, kStartCode + 4);
    out->insert(out->end(), data_ + pos_, data_ + pos_ + length);
    pos_ += length;
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

bool take_units(Cursor& c, uint32_t count, std::vector<uint8_t>* out) {
  for (uint32_t i = 0; i < count; ++i) {
    if (!c.nal_unit(out)) return false;
  }
  return true;
}

// HEVC and VVC close their records with arrays: a byte naming the NAL unit
// type, a 16-bit unit count (VVC: none for DCI and OPI, which hold one
// unit), then the units.
bool take_arrays(Cursor& c, bool vvc, std::vector<uint8_t>* out) {
  constexpr uint32_t kVvcOpiNut = 12, kVvcDciNut = 13;
  uint32_t arrays;
  if (!c.u8(&arrays)) return false;
  for (uint32_t a = 0; a < arrays; ++a) {
    uint32_t type_byte, count = 1;
    if (!c.u8(&type_byte)) return false;
    uint32_t type = vvc ? type_byte & 31u : type_byte & 63u;
    bool counted = !vvc || (type != kVvcOpiNut && type != kVvcDciNut);
    if (counted && !c.u16(&count)) return false;
    if (!take_units(c, count, out)) return false;
  }
  return true;
}

// VvcPTLRecord: its length follows from num_bytes_constraint_info, the
// sub-layer level flags and the sub-profile count.
bool skip_vvc_ptl(Cursor& c, uint32_t num_sublayers) {
  uint32_t constraint_bytes, flags = 0, sub_profiles;
  if (!c.u8(&constraint_bytes)) return false;
  constraint_bytes &= 63u;
  // Profile and tier, level; the constraint bytes hold two flags first.
  if (constraint_bytes == 0 || !c.skip(2 + constraint_bytes)) return false;
  if (num_sublayers > 1) {
    if (!c.u8(&flags)) return false;
    uint32_t levels = 0;  // one byte per sub-layer flag set, top bits first
    for (uint32_t i = 0; i + 1 < num_sublayers; ++i) levels += (flags >> (7 - i)) & 1u;
    if (!c.skip(levels)) return false;
  }
  return c.u8(&sub_profiles) && c.skip(4 * size_t{sub_profiles});
}

}  // namespace

bool parse_avc_record(const uint8_t* data, size_t size, NalRecord* record) {
  Cursor c(data, size);
  uint32_t sizes, sps_count, pps_count;
  // Version, profile, compatibility, level; then the length size.
  if (!c.skip(4) || !c.u8(&sizes) || !c.u8(&sps_count)) return false;
  record->nal_length_size = (sizes & 3u) + 1;
  record->parameter_sets.clear();
  return take_units(c, sps_count & 31u, &record->parameter_sets) && c.u8(&pps_count) &&
         take_units(c, pps_count, &record->parameter_sets);
}

bool parse_hevc_record(const uint8_t* data, size_t size, NalRecord* record) {
  constexpr size_t kBeforeLengthSize = 21;  // version through avgFrameRate
  Cursor c(data, size);
  uint32_t sizes;
  if (!c.skip(kBeforeLengthSize) || !c.u8(&sizes)) return false;
  record->nal_length_size = (sizes & 3u) + 1;
  record->parameter_sets.clear();
  return take_arrays(c, false, &record->parameter_sets);
}

bool parse_vvc_record(const uint8_t* data, size_t size, NalRecord* record) {
  Cursor c(data, size);
  uint32_t first;
  if (!c.u8(&first)) return false;
  record->nal_length_size = ((first >> 1) & 3u) + 1;
  record->parameter_sets.clear();
  if (first & 1u) {  // ptl_present_flag
    uint32_t ols_and_layers;
    // ols_idx (9 bits), num_sublayers (3), constant frame rate, chroma
    // format; then bit depth and reserved bits.
    if (!c.u16(&ols_and_layers) || !c.skip(1)) return false;
    if (!skip_vvc_ptl(c, (ols_and_layers >> 4) & 7u)) return false;
    if (!c.skip(6)) return false;  // max picture width, height, average frame rate
  }
  return take_arrays(c, true, &record->parameter_sets);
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
