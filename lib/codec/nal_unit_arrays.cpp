#include "codec/nal_unit_arrays.h"

#include <string.h>

namespace flv {
namespace {

constexpr uint8_t kStartCode[] = {0, 0, 0, 1};
constexpr uint32_t kStartCodeSize = sizeof(kStartCode);
constexpr uint32_t kNalHeaderSize = 2;
constexpr uint32_t kHevcArrayTypeMask = 0x3F;
constexpr uint32_t kVvcArrayTypeMask = 0x1F;
// VVC operating point and decoding capability information: one unit, no count.
constexpr uint32_t kOneUnitOpiType = 12;
constexpr uint32_t kOneUnitDciType = 13;

NalArrayStep truncate(NalArrayReader* r) {
  r->truncated = true;
  return NalArrayStep::kTruncated;
}

// Reads the next array header; false when it runs past the record.
bool read_array_header(NalArrayReader* r) {
  uint32_t head = 0;
  if (!r->record.read_u8(&head)) return false;
  if (r->layout == NalArrayLayout::kHevc) {
    r->array_type = head & kHevcArrayTypeMask;
  } else {
    r->array_type = head & kVvcArrayTypeMask;
    if (r->array_type == kOneUnitOpiType || r->array_type == kOneUnitDciType) {
      r->units_left = 1;
      return true;
    }
  }
  return r->record.read_u16_be(&r->units_left);
}

bool in_types(uint64_t types, uint32_t type) { return type < 64 && (types & nal_type_bit(type)); }

}  // namespace

NalArrayReader nal_array_reader(NalArrayLayout layout, ByteView at_count) {
  NalArrayReader r{at_count, layout, 0, 0, 0, false};
  if (!r.record.read_u8(&r.arrays_left)) r.truncated = true;
  return r;
}

NalArrayStep next_nal_array_unit(NalArrayReader* r, NalArrayUnit* unit) {
  if (r->truncated) return NalArrayStep::kTruncated;
  // Each header read consumes a byte, so a run of empty arrays ends.
  while (r->units_left == 0) {
    if (r->arrays_left == 0) return NalArrayStep::kEnd;
    r->arrays_left -= 1;
    if (!read_array_header(r)) return truncate(r);
  }
  uint32_t length = 0;
  if (!r->record.read_u16_be(&length) || !r->record.has(length)) return truncate(r);
  *unit = NalArrayUnit{r->record.here(), length, r->array_type};
  r->record.skip(length);
  r->units_left -= 1;
  return NalArrayStep::kUnit;
}

uint32_t nal_unit_type(NalArrayLayout layout, const NalArrayUnit& unit) {
  if (unit.size < kNalHeaderSize) return kNoNalType;
  // HEVC: forbidden bit, 6 type bits, then layer and temporal id.
  // VVC: forbidden and reserved bits, 6 layer bits, then 5 type and 3
  // temporal id bits in the second byte.
  if (layout == NalArrayLayout::kHevc) return (unit.data[0] >> 1) & kHevcArrayTypeMask;
  return unit.data[1] >> 3;
}

AnnexBResult write_annex_b_units(NalArrayReader reader, uint64_t types, uint8_t* out,
                                 uint32_t capacity, uint32_t* out_size) {
  // A first walk settles the outcome, so that nothing is written for a record
  // that turns out damaged or for a buffer that is too small.
  NalArrayReader walk = reader;
  NalArrayUnit unit{};
  uint64_t needed = 0;  // at most twice the record's size: no overflow
  for (;;) {
    const NalArrayStep step = next_nal_array_unit(&walk, &unit);
    if (step == NalArrayStep::kTruncated) return AnnexBResult::kTruncated;
    if (step == NalArrayStep::kEnd) break;
    if (in_types(types, nal_unit_type(walk.layout, unit))) needed += kStartCodeSize + unit.size;
  }
  if (needed > capacity) {
    *out_size = needed > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(needed);
    return AnnexBResult::kTooSmall;
  }

  uint32_t total = 0;
  while (next_nal_array_unit(&reader, &unit) == NalArrayStep::kUnit) {
    if (!in_types(types, nal_unit_type(reader.layout, unit))) continue;
    memcpy(out + total, kStartCode, kStartCodeSize);
    memcpy(out + total + kStartCodeSize, unit.data, unit.size);
    total += kStartCodeSize + unit.size;
  }
  *out_size = total;
  return AnnexBResult::kTaken;
}

}  // namespace flv
