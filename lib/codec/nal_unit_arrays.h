// The NAL unit arrays that close an HEVC or VVC decoder configuration record
// (numOfArrays, then per array its NAL unit type, a count and the units, each
// behind a 16-bit length), and their start-code form for in-band delivery.
// Every read stays inside the record's bytes.
#pragma once

#include <stdint.h>

#include "codec/byte_view.h"

namespace flv {

// The two records lay out an array header differently.
enum class NalArrayLayout {
  kHevc,  // 1 completeness, 1 reserved, 6 type bits; 16-bit count always
  kVvc,   // 1 completeness, 2 reserved, 5 type bits; no count for DCI and OPI (one unit)
};

// One NAL unit as the record holds it, its two header bytes included; data
// points into the record.
struct NalArrayUnit {
  const uint8_t* data;
  uint32_t size;
  uint32_t array_type;  // the NAL unit type its array declares
};

// A cursor over every unit of every array, in record order. Start it with
// nal_array_reader.
struct NalArrayReader {
  ByteView record;  // at the next array header or unit
  NalArrayLayout layout;
  uint32_t arrays_left;  // array headers not yet read
  uint32_t units_left;   // units left in the current array
  uint32_t array_type;
  bool truncated;
};

enum class NalArrayStep {
  kUnit,       // *unit holds the next unit (possibly of size 0)
  kEnd,        // past the last unit; record.pos is where the arrays end
  kTruncated,  // a count, a length or a unit runs past the record (sticky)
};

// at_count: the record with pos at numOfArrays.
NalArrayReader nal_array_reader(NalArrayLayout layout, ByteView at_count);
NalArrayStep next_nal_array_unit(NalArrayReader* reader, NalArrayUnit* unit);

// The type in a unit's own NAL header; kNoNalType for a unit shorter than its
// two header bytes.
inline constexpr uint32_t kNoNalType = 0xFFFFFFFFu;
uint32_t nal_unit_type(NalArrayLayout layout, const NalArrayUnit& unit);

// A set of NAL unit types (bit t for type t; both codecs' types are below 64).
constexpr uint64_t nal_type_bit(uint32_t type) { return uint64_t{1} << type; }

enum class AnnexBResult {
  kTaken,      // the units were written and *out_size is their size
  kTooSmall,   // nothing was written; *out_size is the capacity they need
  kTruncated,  // the record claims more bytes than it has: nothing was written
};

// Every unit from reader on whose own header type is in types, each behind a
// start code 00 00 00 01, in record order, into out (capacity bytes). A
// unit shorter than its header is left out. All or nothing, so a host never
// gets part of the parameter sets; the needed size caps at 0xFFFFFFFF.
AnnexBResult write_annex_b_units(NalArrayReader reader, uint64_t types, uint8_t* out,
                                 uint32_t capacity, uint32_t* out_size);

}  // namespace flv
