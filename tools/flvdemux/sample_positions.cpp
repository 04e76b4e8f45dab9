/*
 * Finds the byte position of the tag that a delivered sample came from. load() walks the file once
 * and queues the frame tags by track; find() then turns a decode time into a tag timestamp by a
 * learnt offset and pairs each frame at most once. One offset is shared by all tracks until
 * find_after_jump() gives a track its own.
 */
#include "sample_positions.h"

#include <cstdio>

#include "input_stream.h"
#include "tag_reader.h"

namespace flvdemux {

bool SamplePositions::load(const Input& input) {
  InputStream in;
  std::string why;
  if (input.is_live || !in.open(input, &why)) return false;
  TagReader reader([&in](uint8_t* out, size_t size) { return in.read(out, size); });
  FlvFileHeader header;
  bool ok = reader.read_header(&header, &why);
  TagInfo tag;
  while (ok && reader.next(&tag, &why) == TagReader::Next::kTag) {
    if (tag.type != kTagAudio && tag.type != kTagVideo) continue;
    if (tag.multitrack_type != kAbsent) multitrack_ = true;
    for (const TrackPart& part : tag.parts) {
      if (!part.carries_frame) continue;
      Queue& q = queues_[{tag.type == kTagAudio, part.track_id}];
      // Stores the index the frame is about to get, so it must come before the push_back.
      q.by_time.emplace(tag.timestamp_ms, q.frames.size());
      q.frames.push_back({tag.pos, tag.timestamp_ms});
      q.paired.push_back(false);
    }
  }
  return ok;
}

int64_t SamplePositions::pair(Queue& q, size_t index, uint64_t dts_us) {
  // Tag time minus plug-in time: a tag at 1040 ms for a sample at 40000 us gives 1000.
  const int64_t offset =
      int64_t{q.frames[index].timestamp_ms} - static_cast<int64_t>(dts_us / 1000);
  if (q.own_offset) {
    q.offset_ms = offset;
  } else {
    have_offset_ = true;
    offset_ms_ = offset;
  }
  q.paired[index] = true;
  q.next = index + 1;
  return static_cast<int64_t>(q.frames[index].tag_pos);
}

int64_t SamplePositions::find(bool audio, uint32_t flv_track_id, uint64_t dts_us) {
  auto it = queues_.find({audio, flv_track_id});
  if (it == queues_.end()) return -1;
  Queue& q = it->second;
  // With no offset learnt yet, the track's first unpaired frame is taken as the match, and pairing
  // it sets the offset.
  if (!have_offset_) {
    for (size_t i = q.next; i < q.frames.size(); ++i) {
      if (!q.paired[i]) return pair(q, i, dts_us);
    }
    return -1;
  }
  const int64_t timestamp =
      static_cast<int64_t>(dts_us / 1000) + (q.own_offset ? q.offset_ms : offset_ms_);
  // Checked before the cast below, which would wrap to some other frame's timestamp.
  if (timestamp < 0 || timestamp > int64_t{UINT32_MAX}) return -1;
  // Of the unpaired frames with that timestamp: the first after the last
  // pairing (a walk forward), else the last before it (a step backward).
  auto [begin, end] = q.by_time.equal_range(static_cast<uint32_t>(timestamp));
  size_t before = SIZE_MAX;
  for (auto m = begin; m != end; ++m) {
    const size_t i = m->second;
    if (q.paired[i]) continue;
    if (i >= q.next) return pair(q, i, dts_us);
    before = i;
  }
  return before != SIZE_MAX ? pair(q, before, dts_us) : -1;
}

int64_t SamplePositions::find_after_jump(bool audio, uint32_t flv_track_id, uint64_t dts_us) {
  auto it = queues_.find({audio, flv_track_id});
  if (it == queues_.end()) return -1;
  Queue& q = it->second;
  for (size_t i = q.next; i < q.frames.size(); ++i) {
    if (!q.paired[i]) {
      // Must be set before pair(), which would otherwise overwrite the offset shared by the other
      // tracks.
      q.own_offset = true;
      return pair(q, i, dts_us);
    }
  }
  return -1;
}

void SamplePositions::restart() {
  for (auto& [key, q] : queues_) {
    q.paired.assign(q.frames.size(), false);
    q.next = 0;
  }
}

}  // namespace flvdemux
