// The plug-in as a media framework sees it: a shared library loaded at run
// time whose entry points all come from VekParserQueryInterface.
#pragma once

#include <cstdint>
#include <string>

#include "flv_parser.h"

namespace flvdemux {

// flv_parser_get_stream_info is exported outside the query table.
using FLVGetStreamInfoFn = int32_t (*)(FLVParserHandle, FLVStreamInfo*);

struct Plugin {
  void* library = nullptr;
  std::string path;
  const FLVInfoEntry* info_table = nullptr;  // may be missing: messages are then omitted

  FLVParserVersionInfoFn version_info = nullptr;
  FLVCreateParser2Fn create_parser2 = nullptr;
  FLVDeleteParserFn delete_parser = nullptr;
  FLVIsSeekableFn is_seekable = nullptr;
  FLVGetDurationFn get_duration = nullptr;
  FLVGetNumTracksFn get_num_tracks = nullptr;
  FLVGetTrackTypeFn get_track_type = nullptr;
  FLVGetTrackDurationFn get_track_duration = nullptr;
  FLVGetBitRateFn get_bit_rate = nullptr;
  FLVGetDecoderSpecificInfoFn get_decoder_specific_info = nullptr;
  FLVGetVideoFrameWidthFn get_video_frame_width = nullptr;
  FLVGetVideoFrameHeightFn get_video_frame_height = nullptr;
  FLVGetVideoFrameRateFn get_video_frame_rate = nullptr;
  FLVGetAudioNumChannelsFn get_audio_num_channels = nullptr;
  FLVGetAudioSampleRateFn get_audio_sample_rate = nullptr;
  FLVSetReadModeFn set_read_mode = nullptr;
  FLVEnableTrackFn enable_track = nullptr;
  FLVGetFileNextSampleFn get_file_next_sample = nullptr;
  FLVGetFileNextSyncSampleFn get_file_next_sync_sample = nullptr;
  FLVSeekFn seek = nullptr;
  FLVGetStreamInfoFn get_stream_info = nullptr;  // optional
  // The extended stream information (interface numbers 300 to 303): null
  // when the plug-in is a build without them.
  FLVGetTrackDetailsFn get_track_details = nullptr;
  FLVGetStreamDetailsFn get_stream_details = nullptr;
  FLVGetMetadataEntryFn get_metadata_entry = nullptr;
  FLVGetIndexEntryFn get_index_entry = nullptr;

  Plugin() = default;
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;
  ~Plugin();
};

// Loads the library at path and resolves every entry point the tool uses.
// On failure returns false with a one-line reason in *error.
bool load_plugin(const std::string& path, Plugin* plugin, std::string* error);

// The plug-in built beside the tool: found relative to the executable first,
// then at the path the build recorded. Empty when neither exists.
std::string default_plugin_path();

// "FLV_ERR_CORRUPT_STREAM" for -20; "result N" for a code the header lacks.
std::string result_name(int32_t code);
// "FLV_ERR_CORRUPT_STREAM -20: Corrupt stream", without the message when the
// plug-in's info_table has no row for the code.
std::string describe_result(const Plugin& plugin, int32_t code);

// Directory of the running executable, with a trailing slash ("" if unknown).
std::string executable_dir();

}  // namespace flvdemux
