/*
 * Walks the leading VUI fields in bitstream order, where each presence flag decides whether the
 * bits after it exist, so no read can be moved or dropped without misaligning the rest. Results
 * gather in a local that reaches the caller only if the reader never ran out of data.
 */
#include "codec/vui.h"

namespace flv {
namespace {

constexpr uint32_t kExtendedSar = 255;  // sar_width and sar_height follow
// Table E-1: aspect_ratio_idc 1 to 16.
constexpr uint32_t kSarTable[16][2] = {{1, 1},    {12, 11}, {10, 11}, {16, 11}, {40, 33}, {24, 11},
                                       {20, 11},  {32, 11}, {80, 33}, {18, 11}, {15, 11}, {64, 33},
                                       {160, 99}, {4, 3},   {3, 2},   {2, 1}};

}  // namespace

bool read_vui_signal(BoundedBitReader* r, VuiSignal* vui) {
  VuiSignal found{};
  found.colour_primaries = kColourUnspecified;
  found.transfer_characteristics = kColourUnspecified;
  found.matrix_coefficients = kColourUnspecified;
  if (bounded_get_bits(r, 1) != 0) {  // aspect_ratio_info_present_flag
    const uint32_t idc = bounded_get_bits(r, 8);
    // Index 2 takes row 1 of the table, 12:11. Index 0 and the values 17 to 254 match neither
    // branch and leave the ratio 0/0, not signalled.
    if (idc == kExtendedSar) {
      found.sar_width = bounded_get_bits(r, 16);
      found.sar_height = bounded_get_bits(r, 16);
    } else if (idc >= 1 && idc <= 16) {
      found.sar_width = kSarTable[idc - 1][0];
      found.sar_height = kSarTable[idc - 1][1];
    }
  }
  if (bounded_get_bits(r, 1) != 0) bounded_skip_bits(r, 1);  // overscan info
  if (bounded_get_bits(r, 1) != 0) {                         // video_signal_type_present_flag
    found.signal_present = true;
    bounded_skip_bits(r, 3);  // video_format
    found.full_range = bounded_get_bits(r, 1) != 0;
    if (bounded_get_bits(r, 1) != 0) {  // colour_description_present_flag
      found.colour_present = true;
      found.colour_primaries = bounded_get_bits(r, 8);
      found.transfer_characteristics = bounded_get_bits(r, 8);
      found.matrix_coefficients = bounded_get_bits(r, 8);
    }
  }
  // One check covers all the reads above, so values read after the data ended are dropped here.
  if (r->overrun) return false;
  *vui = found;
  return true;
}

}  // namespace flv
