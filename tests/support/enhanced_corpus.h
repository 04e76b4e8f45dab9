// The Enhanced FLV corpus (corpus/make_enhanced.sh): fixtures written by the
// project's muxer from ffmpeg-encoded sources, and references taken from
// those sources (ffprobe's streams and packets, ffmpeg's decode), never from
// the library. Files: corpus/enhanced/manifest.csv, NAME.flv and
// refs/NAME.{tracks,samples}.csv, refs/NAME.video.ID.framemd5. The
// fixtures whose tracks change their configuration mid-stream are kept
// apart, in corpus/enhanced/changes/ (the same files, and
// refs/NAME.configs.csv).
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/corpus.h"

namespace corpus {

// One row of enhanced/manifest.csv.
struct EnhancedFixture {
  std::string name;
  std::string dir;                         // the manifest's folder (refs/ is in it)
  std::string path;                        // absolute path of the .flv file
  std::string video = "-", audio = "-";    // default track's FourCC or legacy number; - none
  std::string video_layout, audio_layout;  // single, onetrack, many, manycodecs, mixed
  uint32_t video_tracks = 0, audio_tracks = 0;
  bool spread = false, nano = false, index = false;
  uint32_t width = 0, height = 0;  // default video track's display size
  uint32_t start_ms = 0;           // first audio or video tag's timestamp

  bool has_video() const { return video != "-"; }
  bool has_audio() const { return audio != "-"; }
  // The shape corpus::read_all takes: it enables tracks 0 and 1 as present.
  Fixture as_fixture() const;
};
void PrintTo(const EnhancedFixture& fixture, std::ostream* os);

// Every fixture, in manifest order; empty (with a message) when unreadable.
// folder: "enhanced", or "enhanced/changes".
std::vector<EnhancedFixture> load_enhanced_manifest(const std::string& folder = "enhanced");

// One row of refs/NAME.tracks.csv: a source stream as ffprobe reports it.
struct EnhancedTrackRef {
  std::string kind;  // "video" or "audio"
  uint32_t track_id = 0;
  bool is_default = false;  // trackId 0, else the lowest of its kind
  std::string codec;        // FourCC text or legacy number, as the file carries it
  std::string codec_name;   // ffprobe's name: hevc, h264, av1, vp9, vp8, aac, opus, ...
  uint32_t width = 0, height = 0, sample_rate = 0, channels = 0;
  Bytes extradata;  // the source's
  Bytes config;     // what the SequenceStart (or legacy header) carries
  Bytes dsi;        // what FLVGetDecoderSpecificInfo is to return in NAL length mode
  uint32_t samples = 0;

  bool video() const { return kind == "video"; }
  bool legacy() const { return !codec.empty() && codec[0] >= '0' && codec[0] <= '9'; }
  // The codec id onMetaData and FLVStreamInfo carry: FourCC value or number.
  uint32_t codec_id() const;
  // The host codec number FLVGetTrackType is to report; *subtype set for AAC.
  uint32_t host_codec(uint32_t* subtype) const;
  bool nal_units() const { return codec_name == "hevc" || codec_name == "h264"; }
};

// One row of refs/NAME.samples.csv: a source packet and where it went.
struct EnhancedSampleRef {
  std::string kind;
  uint32_t track_id = 0;
  uint32_t index = 0;
  uint32_t ts_ms = 0;    // the tag timestamp
  uint32_t nano_ns = 0;  // ModEx TimestampOffsetNano, 0 without
  int32_t cts_ms = 0;
  bool keyframe = false;  // ffprobe's K flag
  uint32_t size = 0;
  std::string md5;
  uint64_t tag_pos = 0;      // the tag header
  uint64_t payload_pos = 0;  // the packet's first byte in the file

  // The time the library is to report: (timestamp - start) in µs plus the
  // nanoseconds in µs.
  uint64_t time_us(uint32_t start_ms) const {
    return uint64_t(ts_ms - start_ms) * 1000 + nano_ns / 1000;
  }
};

// One row of refs/NAME.configs.csv: a configuration a track takes, from the
// source it goes on from.
struct EnhancedConfigRef {
  std::string kind;
  uint32_t track_id = 0;
  uint32_t first_index = 0;  // the first of the track's packets it applies to
  Bytes config;              // what the SequenceStart carries
  Bytes dsi;                 // what FLVGetDecoderSpecificInfo is to return in NAL length mode
  uint32_t width = 0, height = 0, sample_rate = 0, channels = 0;
};

struct EnhancedRefs {
  std::vector<EnhancedTrackRef> tracks;
  std::vector<EnhancedConfigRef> configs;  // empty where no track changes
  std::vector<EnhancedSampleRef> samples;  // by track, each in decode order
  std::map<std::pair<std::string, uint32_t>, std::vector<std::string>> frame_md5;

  const EnhancedTrackRef* default_track(const std::string& kind) const;
  std::vector<EnhancedSampleRef> samples_of(const EnhancedTrackRef& track) const;
  // The configuration in force at the track's packet index (configs.csv).
  const EnhancedConfigRef* config_at(const EnhancedTrackRef& track, uint32_t index) const;
};

// Reads refs/NAME.*; failures are reported as gtest failures.
EnhancedRefs load_enhanced_references(const EnhancedFixture& fixture);

// The parameter sets of an hvcC (VPS, SPS, PPS arrays in record order) or
// an avcC (SPS, then PPS; codec_name "h264"), each a whole NAL unit, and the
// NAL length size. False for a record cut short.
bool record_parameter_sets(const std::string& codec_name, const Bytes& record,
                           std::vector<Bytes>* sets, uint32_t* length_size);

// The tracks in the order of the host's numbers: the default audio and video
// tracks, then the other video tracks by ascending trackId, then the other
// audio tracks by ascending trackId.
std::vector<const EnhancedTrackRef*> host_numbered_tracks(const EnhancedRefs& refs);

// The samples of the default tracks in file order (tag, then place in the
// tag), as the library is to deliver them with both tracks enabled: track
// number (audio 0 and video 1 when both exist), time, flags, size, MD5.
std::vector<ExpectedSample> expected_default_samples(const EnhancedFixture& fixture,
                                                     const EnhancedRefs& refs, bool enable_audio,
                                                     bool enable_video);

}  // namespace corpus
