// The real-file corpus (corpus/make_corpus.sh): the fixture manifest, the
// reference listings that ffprobe and flvmeta made of each fixture, and a
// reader that drives the library through VekParserQueryInterface over the
// test host and collects every sample whole.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "flv_parser.h"

namespace corpus {

using Bytes = std::vector<uint8_t>;

// The whole file; empty when it cannot be read.
Bytes read_file(const std::string& path);

// Directory holding manifest.csv: $FLV_CORPUS_DIR, else the build's default.
std::string corpus_dir();

// One row of corpus/manifest.csv: what the script asked the tools to write.
struct Fixture {
  std::string name;       // refs/NAME.* hold its listings
  std::string path;       // absolute path of the .flv file
  int audio_format = -1;  // FLV SoundFormat, -1 without audio
  int video_codec = -1;   // FLV CodecID, -1 without video
  uint32_t width = 0;     // picture size given to the encoder
  uint32_t height = 0;
  bool interlaced = false;  // H.264 with frame_mbs_only_flag 0
  std::string indexer;      // "none", "ffmpeg", "yamdi" or "flvmeta"
  bool piped = false;       // written to a pipe: no duration or file size
  uint32_t ts_offset_ms = 0;

  bool has_audio() const { return audio_format >= 0; }
  bool has_video() const { return video_codec >= 0; }
  bool is_h264() const { return video_codec == 7; }
  bool is_aac() const { return audio_format == 10; }
};

// gtest prints a fixture parameter by its name.
void PrintTo(const Fixture& fixture, std::ostream* os);

// Every fixture of the manifest, in its order; empty (with a message on
// stderr) when the manifest cannot be read.
std::vector<Fixture> load_manifest();

// ffprobe -show_streams, one stream.
struct RefStream {
  int index = -1;
  std::string codec_type;  // "video", "audio", "data"
  std::string codec_name;
  std::string profile;
  std::string field_order;  // "progressive", "tt", ...
  uint32_t width = 0, height = 0, coded_width = 0, coded_height = 0;
  uint32_t sample_rate = 0, channels = 0, bits_per_sample = 0;
  Bytes extradata;
};

// ffprobe -show_packets, one packet (FLV tag payload as ffmpeg delivers it).
struct RefPacket {
  int stream_index = -1;
  std::string codec_type;
  int64_t dts = 0, pts = 0;  // milliseconds, the tag timestamps
  uint32_t size = 0;
  uint64_t pos = 0;  // position of the tag header
  bool keyframe = false;
  std::string md5;  // lower-case hex of the payload
};

// flvmeta --full-dump, one tag.
struct RefTag {
  uint64_t offset = 0;  // position of the tag header; its unit starts 4 bytes before
  int type = 0;         // 8 audio, 9 video, 18 script data
  uint32_t timestamp = 0;
  uint32_t data_size = 0;
  int codec = -1;            // FLV SoundFormat or CodecID, from flvmeta's codec name
  bool keyframe = false;     // video frame type 1
  std::string packet_type;   // "AVC NALU", "AVC sequence header", "AAC raw", ...
  uint32_t rate_hz = 0;      // audio SoundRate as 5512, 11025, 22050 or 44100
  uint32_t sample_bits = 0;  // audio SoundSize: 8 or 16
  uint32_t channels = 0;     // audio SoundType: 1 or 2

  uint64_t unit_pos() const { return offset - 4; }
  bool is_codec_header() const {
    return packet_type == "AVC sequence header" || packet_type == "AAC sequence header";
  }
  bool is_avc_end_of_sequence() const { return packet_type == "AVC sequence end"; }
};

// flvmeta --dump: the onMetaData values. Arrays are space-separated lists.
struct RefMeta {
  std::map<std::string, std::string> values;
  bool has(const std::string& key) const { return values.count(key) != 0; }
  std::optional<double> number(const std::string& key) const;
  std::vector<double> numbers(const std::string& key) const;  // a list value
};

struct References {
  std::vector<RefStream> streams;
  std::vector<RefPacket> packets;  // audio and video packets only, in file order
  std::vector<RefTag> tags;        // every tag, in file order
  RefMeta meta;
  std::vector<std::string> frame_md5;  // framemd5 hashes of the decoded video (H.264)

  const RefStream* stream(const std::string& codec_type) const;
  const RefTag* first_tag(int type) const;
};

// Reads refs/NAME.*; failures are reported as gtest failures.
References load_references(const Fixture& fixture);

// A flvmeta tag listing (refs/NAME.tags.csv, or one of a handmade stream)
// at path; a failure to read it is a gtest failure.
std::vector<RefTag> read_tag_listing(const std::string& path);

// GStreamer flvdemux's buffers, one per row in the order they left the
// demuxer (corpus/listing.py buffers).
struct RefBuffer {
  std::string codec_type;  // "audio" or "video"
  uint32_t size = 0;
  int64_t dts = 0;  // milliseconds, the tag timestamps
};
std::vector<RefBuffer> read_buffer_listing(const std::string& path);

// Maps flvmeta's codec names to FLV numbers; -1 when unknown.
int flv_audio_format(const std::string& flvmeta_name);
int flv_video_codec(const std::string& flvmeta_name);

// ---- The library through the query table (corpus_reader.cpp) ----

// Entry points, each taken from VekParserQueryInterface.
struct Api {
  FLVCreateParser2Fn create2;
  FLVDeleteParserFn destroy;
  FLVIsSeekableFn is_seekable;
  FLVGetDurationFn duration;
  FLVGetNumTracksFn num_tracks;
  FLVGetTrackTypeFn track_type;
  FLVGetTrackDurationFn track_duration;
  FLVGetDecoderSpecificInfoFn decoder_info;
  FLVGetVideoFrameWidthFn width;
  FLVGetVideoFrameHeightFn height;
  FLVGetAudioNumChannelsFn channels;
  FLVGetAudioSampleRateFn sample_rate;
  FLVEnableTrackFn enable;
  FLVGetFileNextSampleFn next_sample;
};
// Null members where the query function hands out no entry point.
const Api& api();

// A sample as the host sees it once all its parts have arrived.
struct Sample {
  uint32_t track = 0;
  uint64_t time_us = 0;
  uint32_t flags = 0;  // of the first part, FLV_SAMPLE_PARTIAL cleared
  Bytes data;
  uint32_t parts = 0;
  std::string part_error;  // first disagreement between the parts, empty if none
};

struct ReadOptions {
  uint32_t open_flags = 0;
  uint32_t buffer_grant = 0;  // bytes per request_buffer; 0: what is asked
  bool enable_audio = true;   // when the stream has the track
  bool enable_video = true;
};

struct ReadResult {
  int32_t create_result = FLV_ERR_UNDEFINED;
  std::vector<Sample> samples;
  int32_t end_result = FLV_ERR_UNDEFINED;        // result of the call that ended the loop
  int32_t after_end_result = FLV_ERR_UNDEFINED;  // one more call after it
  std::string error;                             // why the loop stopped early, if it did
  uint64_t duration_after_read_us = 0;
  uint64_t leaked_blocks = 0;  // host blocks still allocated after delete
  uint64_t bad_frees = 0;
};

// Creates a parser over the fixture, enables the tracks asked for, reads
// every sample until FLV_END_OF_STREAM, and deletes the parser.
ReadResult read_all(const Fixture& fixture, const ReadOptions& options);

// ---- What the library is expected to report ----

// Track numbers: audio is 0 when present and video is then 1; a lone track is 0.
uint32_t audio_track(const Fixture& fixture);
uint32_t video_track(const Fixture& fixture);

// The timestamp origin: the smaller of the first audio and the first video
// frame timestamps (codec headers, which may carry 0 while the media starts
// later, left out), or the one present.
uint32_t start_time_ms(const References& refs);

// One sample per ffprobe packet of the audio and video streams, in file
// order, for the tracks enabled in `options`. Payloads are compared by size
// and MD5; in start-code mode H.264 payloads differ and only size 0 checks.
struct ExpectedSample {
  uint32_t track;
  uint64_t time_us;
  uint32_t flags;
  uint32_t size;
  std::string md5;
  uint64_t tag_offset;
};
std::vector<ExpectedSample> expected_samples(const Fixture& fixture, const References& refs,
                                             const ReadOptions& options);

// Splits an AVCDecoderConfigurationRecord: the NAL length size and the
// parameter sets (SPS first, then PPS), each a whole NAL unit; `record_size`
// is the length up to the last picture parameter set. False when damaged.
struct AvcConfig {
  uint32_t nal_length_size = 0;
  std::vector<Bytes> sps, pps;
  uint32_t record_size = 0;
};
bool parse_avc_config(const Bytes& record, AvcConfig* out);

// A length-prefixed H.264 payload rewritten with 00 00 00 01 start codes.
// False when a length field runs past the payload.
bool length_prefixed_to_annexb(const Bytes& payload, uint32_t nal_length_size, Bytes* out);

std::string hex(const Bytes& bytes);

}  // namespace corpus
