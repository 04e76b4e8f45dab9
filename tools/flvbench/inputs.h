// The benchmark's inputs, made at run time in a work directory and never
// kept in the repository: the high-bitrate file (ffmpeg when installed, else
// the test FLV writer), the file of many small tags, damaged files for the
// recovery figures, and the generated streams of the open and seek figures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench_host.h"

namespace flvbench {

// The audio and video payload bytes of a stream as a demuxer hands them out
// with the stream's own NAL length fields: AAC raw frames after their two
// header bytes, AVC NAL unit packets after their five, other codecs after
// their header byte. Every peer is measured against these same bytes.
struct PayloadRange {
  uint64_t offset;
  uint32_t size;
};
struct PayloadMap {
  std::vector<PayloadRange> ranges;
  uint64_t bytes = 0;
  uint32_t largest = 0;
};
PayloadMap map_payloads(const std::vector<uint8_t>& stream);

struct InputFile {
  std::string name;         // short case name
  std::string description;  // how it was made
  std::string path;
  std::vector<uint8_t> bytes;
  PayloadMap payload;
  bool lavf = true;  // libavformat reads it (this one knows no Enhanced FLV)
};

// Audio, video and script tags of a stream.
uint64_t count_tags(const std::vector<uint8_t>& stream);

bool ffmpeg_available();

// Reads a file made earlier (a kept work directory) and maps its payload.
bool load_input(const std::string& path, InputFile* out);

// About target_bytes of 1080p H.264 at some 37 Mbit/s with 192 kbit/s AAC;
// ffmpeg unless use_ffmpeg is false. The smoke size gives a small picture.
bool make_hd_file(const std::string& dir, uint64_t target_bytes, bool use_ffmpeg, bool smoke,
                  InputFile* out, std::string* error);

// The high-bitrate file's frames in the other layouts a device meets: its
// video frames as HEVC or AV1 and its audio frames as Opus (Enhanced FLV,
// FourCC headers), or split over four tracks of a multitrack stream (two
// AVC video and two AAC audio tracks, each tag holding both tracks of its
// kind). Same times, same payload bytes within a few per frame: the same
// bit rate. Written with the test FLV writer; the payload bytes are the
// source's, which the parser never decodes.
enum class Remux { kHevcOpus, kAv1Opus, kMultitrack };
bool make_remuxed_file(const InputFile& hd, Remux kind, const std::string& dir, InputFile* out,
                       std::string* error);

// Audio only: tag_count AAC frames of 4 to 12 bytes.
bool make_small_tags_file(const std::string& dir, uint32_t tag_count, InputFile* out,
                          std::string* error);

// A short valid stream with garbage_bytes of pseudo-random garbage between
// two runs of tags (tags_each audio + video pairs before and after).
InputFile make_garbage_stream(uint64_t garbage_bytes, uint32_t tags_each);

// The host-cost streams. A no-index stream of 10 s (25 fps AVC, 50 Hz
// AAC, small frames) with one large keyframe at 5 s whose NAL unit is
// frame_bytes of 0x09 (every byte a video tag type: the worst case for a
// resynchronising scan); and a stream of `frames` AVC keyframes, each of
// units_per_frame one-byte NAL units behind 2-byte length fields.
InputFile make_large_frame_stream(uint32_t frame_bytes);
InputFile make_small_nal_stream(uint32_t frames, uint32_t units_per_frame);

// A stream generated as it is read, never held whole: a 1 GB file costs no
// memory. Header, metadata (duration and a keyframe index optional), AVC
// and AAC sequence headers, then groups of one 64-byte AVC frame and one
// 23-byte AAC frame (128 bytes a group, 40 ms apart). With an index the
// metadata lists 65536 keyframes spread evenly over the stream (every group's
// when there are fewer).
class SyntheticFlv : public ByteGenerator {
 public:
  static constexpr uint32_t kIndexEntries = 65536;
  SyntheticFlv(uint64_t target_bytes, bool with_duration, bool with_index);

  uint64_t size() const override;
  void generate(uint64_t pos, uint8_t* dst, uint32_t count) override;

  uint64_t groups() const { return groups_; }
  uint32_t index_entries() const { return entries_; }
  uint32_t duration_ms() const;

 private:
  bool is_keyframe(uint64_t group) const;
  void render_group(uint64_t group);

  bool with_index_;
  uint32_t entries_ = 0;  // 65536, or one a group in a stream of fewer groups
  std::vector<uint8_t> head_;
  std::vector<uint8_t> group_template_;
  uint64_t groups_ = 0;
  uint32_t first_prev_size_ = 0;  // PreviousTagSize in front of group 0
  std::vector<uint8_t> group_;    // the group rendered last
  uint64_t rendered_ = UINT64_MAX;
};

}  // namespace flvbench
