// Streams for the seek tests: video tags at a steady rate with a keyframe at
// the start of each interval, optional audio between them, and an onMetaData
// tag with the duration and the keyframe index. Every video payload begins
// with a marker byte that tells which tag was delivered.
#pragma once

#include <cstdint>
#include <vector>

#include "support/flv_writer.h"

namespace flvtest {

struct SeekStreamPlan {
  uint32_t keyframes = 4;
  uint32_t keyframe_ms = 2000;  // time between keyframes
  uint32_t frames_per_key = 4;  // video tags per keyframe interval, the keyframe first
  uint32_t start_ms = 0;        // timestamp of the first video tag
  bool audio = false;           // an audio tag 10 ms after each video tag
  bool avc = false;             // AVC: a sequence header, then NAL unit packets
  uint32_t payload = 40;        // video payload bytes, the marker included
  bool metadata = true;         // onMetaData with "duration" and "keyframes"
  int64_t index_shift = 0;      // added to every "filepositions" value
  // AVC: what the index names at the start (tools differ).
  enum IndexStart {
    kPictures,           // the first keyframe picture, after the sequence header
    kHeaderAndPictures,  // the sequence header, then the first picture too
    kHeaderForFirst,     // the sequence header in place of the first picture
  } index_start = kPictures;
};

struct SeekStream {
  Bytes bytes;
  uint64_t first_tag_pos = 0;        // the first audio or video unit
  uint64_t sequence_header_pos = 0;  // AVC only
  std::vector<uint64_t> key_pos;     // unit positions of the keyframe pictures
  std::vector<uint32_t> key_time;    // their timestamps
  std::vector<uint8_t> key_marker;   // the first payload byte of each keyframe
  std::vector<uint64_t> index_pos;   // unit positions the metadata index names
  std::vector<uint32_t> index_time;  // and their times
  uint32_t duration_ms = 0;          // the metadata "duration"
  uint32_t last_time = 0;            // the largest tag timestamp
};

SeekStream build_seek_stream(const SeekStreamPlan& plan);

// The marker byte of video tag number n (0-based, in stream order).
uint8_t video_marker(uint32_t n);

}  // namespace flvtest
