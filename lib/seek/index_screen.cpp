#include "seek/index_screen.h"

#include "flv_parser.h"
#include "seek/time_seek.h"

namespace flv {

int32_t screen_index(FLVParser* p) {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < p->index_count; ++i) {
    bool keyframe = false;
    if (int32_t r = video_keyframe_at(p, p->index[i].file_pos, &keyframe); r != FLV_OK) {
      // Entries not yet looked at stay; the index is screened again later.
      for (uint32_t j = i; j < p->index_count; ++j) p->index[kept++] = p->index[j];
      p->index_count = kept;
      return r;
    }
    if (keyframe) p->index[kept++] = p->index[i];
  }
  p->index_count = kept;
  p->index_screened = 1;
  return FLV_OK;
}

}  // namespace flv
