// Which tag each delivered sample came from, for ffprobe's packet "pos":
// the file's tags that carry a coded frame, read by the host's tag reader,
// paired with the plug-in's samples of the same track. A pairing is taken
// only when the tag's timestamp agrees with the sample's decode time (the
// plug-in's times are relative to the stream's start: the offset is learnt
// from the first pair and must hold for later ones), so a tag the plug-in
// passed over costs the position of nothing but itself, and a sample that
// cannot be placed gets no position rather than a wrong one.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "session.h"

namespace flvdemux {

class SamplePositions {
 public:
  // Reads the tag chain of a file input (local or remote). False when it
  // cannot be read (every position is then unknown).
  bool load(const Input& input);

  // True when some tag of the file holds several tracks: the host must then
  // say which FLV track id each of its tracks is.
  bool has_multitrack() const { return multitrack_; }

  // The tag header position of the sample, or -1 when it cannot be told.
  // The first call takes the track's first frame and learns the offset.
  int64_t find(bool audio, uint32_t flv_track_id, uint64_t dts_us);

  // After the plug-in met a timestamp jump (it keeps its times going on,
  // the tags start again): the track's next frame in file order, whose
  // timestamp gives the track's new offset. The plug-in keeps audio and
  // video on timelines of their own, so each track learns its own offset
  // after a jump. -1 when the track has none left.
  int64_t find_after_jump(bool audio, uint32_t flv_track_id, uint64_t dts_us);

  // Forgets which frames were paired, keeping the offset: a walk that
  // learnt it is followed by another one (after a seek).
  void restart();

 private:
  struct Frame {
    uint64_t tag_pos;
    uint32_t timestamp_ms;
  };
  struct Queue {
    std::vector<Frame> frames;
    std::multimap<uint32_t, size_t> by_time;  // timestamp -> index in frames
    std::vector<bool> paired;
    size_t next = 0;          // the frame after the last one paired
    bool own_offset = false;  // learnt after a jump; else the first pair's
    int64_t offset_ms = 0;
  };
  int64_t pair(Queue& q, size_t index, uint64_t dts_us);

  std::map<std::pair<bool, uint32_t>, Queue> queues_;
  bool multitrack_ = false;
  bool have_offset_ = false;
  int64_t offset_ms_ = 0;  // tag timestamp minus the sample's decode time
};

}  // namespace flvdemux
