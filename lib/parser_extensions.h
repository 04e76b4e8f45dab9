// The parts of the parser record that serve the additions beyond the classic
// interface: the presentation time of the sample being delivered, the
// stream's health as the reader meets it, the onMetaData entries as the
// metadata reader passes them, and what the measurement walk of the first
// tags learned. Fixed-size, inside the record (zero-filled at open): none of
// it allocates or reads anything a classic host would notice.
#pragma once

#include <stdint.h>

namespace flv {

// onMetaData entries kept, and the bytes their names and string values share.
inline constexpr uint32_t kMetaEntriesMax = 64;
inline constexpr uint32_t kMetaPoolBytes = 4096;
// Entry names are paths ("keyframes.times"); a longer path is cut.
inline constexpr uint32_t kMetaPathMax = 128;
// Members of objects inside onMetaData are listed down to this depth (0 is
// onMetaData's own entries); deeper ones are counted as dropped.
inline constexpr uint32_t kMetaDepthMax = 3;

// The measurement walk: tag units read at most, and video frames per track
// whose times give the measured frame rate.
inline constexpr uint32_t kSurveyTagsMax = 512;
inline constexpr uint32_t kSurveyRateFrames = 64;
// A colorInfo metadata packet read whole when it is at most this long.
inline constexpr uint32_t kSurveyMetadataMax = 4096;

inline constexpr uint32_t kExtTrackRows = 32;  // as kTrackRows

}  // namespace flv

// One onMetaData entry; its name and text live in the pool.
struct FLVMetaEntryRecord {
  double number;   // numbers, booleans (0 or 1), dates (ms)
  uint32_t count;  // objects and arrays: members or elements
  uint16_t name_offset;
  uint16_t name_size;
  uint16_t text_offset;
  uint16_t text_size;
  uint8_t type;  // the AMF0 marker
  uint8_t depth;
  uint8_t truncated;  // the name or the text was cut
  uint8_t has_text;
};

// The recorder of the first onMetaData tag's entries.
struct FLVMetaRecorder {
  uint32_t state;  // 0 waiting for onMetaData, 1 recording, 2 done
  uint32_t entry_count;
  uint32_t dropped;  // entries beyond the bounds
  uint32_t pool_used;
  // The path of the container being walked, per AMF depth: where its name
  // ends in path[], and which entry describes it (counts are added there).
  uint16_t path_end[flv::kMetaDepthMax + 3];
  int16_t container_entry[flv::kMetaDepthMax + 3];
  uint32_t inside_strict_array;  // depth of the strict array being summarised, 0 none
  uint32_t pending_name_size;    // the member name waiting for its value
  uint32_t pending_truncated;
  char path[flv::kMetaPathMax + 1];
  char pending_name[flv::kMetaPathMax + 1];
  FLVMetaEntryRecord entries[flv::kMetaEntriesMax];
  char pool[flv::kMetaPoolBytes];
};

// What the reader met that a host may want to know about the stream.
struct FLVHealthState {
  uint64_t bytes_skipped;  // passed over by header recovery
  uint64_t first_skip_pos;
  uint32_t damage_count;    // resynchronisations begun
  uint32_t units_rejected;  // candidates that failed confirmation, damaged bodies
  uint32_t timestamp_jumps;
  uint32_t first_jump_row;
  uint32_t first_jump_from_ms;
  uint32_t first_jump_to_ms;
  uint32_t config_updates;  // configurations met after their track's first frame
  uint32_t first_config_row;
  uint32_t first_config_ms;
  uint32_t end_reached;
  uint32_t last_time_ms;  // the latest sample time delivered, relative
  // The recovery run under way: bytes dropped since it began. Its bytes join
  // bytes_skipped, and its start becomes first_skip_pos, when a unit is
  // confirmed.
  uint32_t run_open;
  uint64_t run_dropped;
  uint32_t first_skip_known;
  uint32_t last_ts[flv::kExtTrackRows];  // per row, the last tag time met (absolute)
  uint8_t ts_known[flv::kExtTrackRows];
  uint8_t frame_seen[flv::kExtTrackRows];
};

namespace flv {

// The colorInfo object of an Enhanced FLV video metadata packet, as
// container/color_info.h reads it.
struct ColorInfo {
  bool has_config;  // colorConfig with at least one of its numbers
  uint32_t bit_depth;
  uint32_t color_primaries;  // ITU-T H.273; 2 (unspecified) when not given
  uint32_t transfer_characteristics;
  uint32_t matrix_coefficients;
  bool has_mastering;       // hdrMdcv
  uint32_t mastering_x[3];  // red, green, blue, in units of 0.00002
  uint32_t mastering_y[3];
  uint32_t white_x;
  uint32_t white_y;
  uint32_t max_luminance;  // units of 0.0001 cd/m2
  uint32_t min_luminance;
  bool has_light_level;  // hdrCll
  uint32_t max_cll;      // cd/m2
  uint32_t max_fall;
};

}  // namespace flv

// Per row, what the measurement walk saw.
struct FLVTrackSurvey {
  uint32_t frames;  // coded frames met
  uint32_t first_ms;
  uint32_t last_ms;
  // Of them, the frames counted for the frame rate: each one later than the
  // one before (a writer that clamps its first decode times to 0 repeats
  // them), until the times first step back.
  uint32_t rate_frames;
  uint32_t rate_last_ms;
  uint32_t rate_closed;
  uint64_t bytes;        // payload bytes of every frame met
  uint32_t audio_known;  // the first classic MP3 frame's header was read
  uint32_t audio_rate;
  uint32_t audio_channels;
  flv::ColorInfo color;  // the track's first colorInfo that gave anything
};

struct FLVSurveyState {
  uint32_t done;
  uint32_t tags;  // tag units the walk read
  FLVTrackSurvey rows[flv::kExtTrackRows];
};

struct FLVExtensions {
  // The composition offset of the sample the current call delivers, and of
  // the pending sample's rest.
  int32_t sample_composition_ms;
  int32_t pending_composition_ms;
  FLVHealthState health;
  FLVSurveyState survey;
  FLVMetaRecorder meta;
};
