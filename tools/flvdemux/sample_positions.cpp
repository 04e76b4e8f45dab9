#include "sample_positions.h"

#include <cstdio>

#include "tag_reader.h"

namespace flvdemux {
namespace {

// How many frame tags a sample may lie past the next unpaired one (tags the
// plug-in passed over, damaged or rejected ones).
constexpr size_t kLookahead = 64;

}  // namespace

bool SamplePositions::load(const std::string& path) {
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  TagReader reader(file);
  FlvFileHeader header;
  std::string why;
  bool ok = reader.read_header(&header, &why);
  TagInfo tag;
  while (ok && reader.next(&tag, &why) == TagReader::Next::kTag) {
    if (tag.type != kTagAudio && tag.type != kTagVideo) continue;
    if (tag.multitrack_type != kAbsent) multitrack_ = true;
    for (const TrackPart& part : tag.parts) {
      if (!part.carries_frame) continue;
      queues_[{tag.type == kTagAudio, part.track_id}].frames.push_back({tag.pos, tag.timestamp_ms});
    }
  }
  fclose(file);
  return ok;
}

int64_t SamplePositions::find(bool audio, uint32_t flv_track_id, uint64_t dts_us) {
  auto it = queues_.find({audio, flv_track_id});
  if (it == queues_.end()) return -1;
  Queue& q = it->second;
  const int64_t dts_ms = static_cast<int64_t>(dts_us / 1000);
  for (size_t i = q.next; i < q.frames.size() && i < q.next + kLookahead; ++i) {
    const int64_t offset = int64_t{q.frames[i].timestamp_ms} - dts_ms;
    if (have_offset_ && offset != offset_ms_) continue;
    have_offset_ = true;
    offset_ms_ = offset;
    q.next = i + 1;
    return static_cast<int64_t>(q.frames[i].tag_pos);
  }
  return -1;
}

}  // namespace flvdemux
