/*
 * Keeps a fixed-size table of configuration tag positions in the parser, in ascending order, and
 * finds the nearest one before a given position by searching backwards.
 */
#include "container/config_map.h"

namespace flv {

void note_config_tag(FLVParser* p, MediaKind media, uint64_t unit_pos) {
  const uint8_t kind = media == MediaKind::kVideo ? 1 : 0;
  uint32_t at = p->config_tag_count;
  // With 100, 300 and 900 stored, 500 stops at index 2 and 900 moves up. A known tag returns
  // before the full-table check, so meeting it again leaves the frontier alone.
  while (at > 0 && p->config_tag_pos[at - 1] >= unit_pos) {
    if (p->config_tag_pos[at - 1] == unit_pos && p->config_tag_media[at - 1] == kind) return;
    --at;
  }
  if (p->config_tag_count == kConfigTagSlots) {
    // Past here the table cannot say what is in force.
    if (p->config_frontier > unit_pos) p->config_frontier = unit_pos;
    return;
  }
  for (uint32_t i = p->config_tag_count; i > at; --i) {
    p->config_tag_pos[i] = p->config_tag_pos[i - 1];
    p->config_tag_media[i] = p->config_tag_media[i - 1];
  }
  p->config_tag_pos[at] = unit_pos;
  p->config_tag_media[at] = kind;
  ++p->config_tag_count;
}

bool last_config_tag_before(const FLVParser* p, MediaKind media, uint64_t pos, uint64_t* unit_pos) {
  const uint8_t kind = media == MediaKind::kVideo ? 1 : 0;
  for (uint32_t i = p->config_tag_count; i > 0; --i) {
    // A tag exactly at pos does not count.
    if (p->config_tag_pos[i - 1] < pos && p->config_tag_media[i - 1] == kind) {
      *unit_pos = p->config_tag_pos[i - 1];
      return true;
    }
  }
  return false;
}

}  // namespace flv
