#include "container/config_map.h"

#include "container/track_table.h"

namespace flv {
namespace {

// The track a row holds, as the table keeps it.
struct TagTrack {
  uint8_t media;
  uint8_t track_id;
};

TagTrack tag_track(const FLVParser* p, uint32_t row) {
  // Multitrack ids are one byte in the stream; a classic track's is 0.
  return {static_cast<uint8_t>(row_media(p, row) == MediaKind::kVideo ? 1 : 0),
          static_cast<uint8_t>(p->tracks[row].track_id)};
}

bool is_tag_of(const FLVParser* p, uint32_t i, TagTrack track) {
  return p->config_tag_media[i] == track.media && p->config_tag_track_id[i] == track.track_id;
}

}  // namespace

void note_config_tag(FLVParser* p, uint32_t row, uint64_t unit_pos) {
  const TagTrack track = tag_track(p, row);
  uint32_t at = p->config_tag_count;
  while (at > 0 && p->config_tag_pos[at - 1] >= unit_pos) {
    if (p->config_tag_pos[at - 1] == unit_pos && is_tag_of(p, at - 1, track)) return;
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
    p->config_tag_track_id[i] = p->config_tag_track_id[i - 1];
  }
  p->config_tag_pos[at] = unit_pos;
  p->config_tag_media[at] = track.media;
  p->config_tag_track_id[at] = track.track_id;
  ++p->config_tag_count;
}

bool last_config_tag_before(const FLVParser* p, uint32_t row, uint64_t pos, uint64_t* unit_pos) {
  const TagTrack track = tag_track(p, row);
  for (uint32_t i = p->config_tag_count; i > 0; --i) {
    if (p->config_tag_pos[i - 1] < pos && is_tag_of(p, i - 1, track)) {
      *unit_pos = p->config_tag_pos[i - 1];
      return true;
    }
  }
  return false;
}

}  // namespace flv
