// Where the tracks' configuration tags lie: those the probe and the reader
// have met, and how far the reader has examined every tag, so that a
// seek can tell which configuration is in force where it lands without
// reading what the reader has read already.
#pragma once

#include <stdint.h>

#include "container/tag_body.h"
#include "parser_record.h"

namespace flv {

// A configuration tag of the row's track at unit_pos. The tag is kept by the
// track (its media and trackId), which stays when the tracks settle into
// other rows. When the table is full the tag is not kept, and the frontier
// stops before it.
void note_config_tag(FLVParser* p, uint32_t row, uint64_t unit_pos);

// The track's configuration is now the one of the tag at unit_pos.
inline void note_config_taken(FLVTrack* t, uint64_t unit_pos) {
  t->config_pos = unit_pos;
  t->config_pos_known = 1;
}

// The reader examined the unit at unit_pos (unit_bytes with its body) for
// configuration tags: the frontier moves past it when it is the next one.
inline void note_unit_examined(FLVParser* p, uint64_t unit_pos, uint64_t unit_bytes) {
  if (unit_pos != p->config_frontier || p->config_tag_count == kConfigTagSlots) return;
  p->config_frontier = unit_pos + unit_bytes;
}

// The last known configuration tag of the row's track before pos.
bool last_config_tag_before(const FLVParser* p, uint32_t row, uint64_t pos, uint64_t* unit_pos);

}  // namespace flv
