// The host finds every entry point through one query by interface number.
#include "api/entry_table.h"

#include "api/entry_points.h"
#include "flv_parser.h"

namespace flv {
namespace {

// Built at compile time; the library keeps no mutable state.
constexpr VersionText kVersionText = make_version_text(__DATE__, __TIME__);

// Erases a function's own signature so that entry points of different shapes fit one return type.
// Fn is deduced for each call, so no cast is written out in the table.
template <typename Fn>
FLVEntryPoint entry(Fn fn) {
  // The cast changes only the pointer's type: a caller must cast it back to the function's exact
  // signature before calling, as the compiler can no longer check the arguments.
  return reinterpret_cast<FLVEntryPoint>(fn);
}

}  // namespace

// A pure lookup without a parser handle, so it can be called before a parser is created.
FLVEntryPoint find_entry_point(int32_t interface_id) {
  switch (interface_id) {
    case FLV_IF_VERSION_INFO:
      return entry(FLVParserVersionInfo);
    case FLV_IF_CREATE_PARSER:
      return entry(FLVCreateParser);
    case FLV_IF_DELETE_PARSER:
      return entry(FLVDeleteParser);
    case FLV_IF_CREATE_PARSER2:
      return entry(FLVCreateParser2);
    case FLV_IF_IS_SEEKABLE:
      return entry(FLVIsSeekable);
    case FLV_IF_GET_DURATION:
      return entry(FLVGetDuration);
    case FLV_IF_GET_NUM_TRACKS:
      return entry(FLVGetNumTracks);
    case FLV_IF_GET_TRACK_TYPE:
      return entry(FLVGetTrackType);
    case FLV_IF_GET_TRACK_DURATION:
      return entry(FLVGetTrackDuration);
    case FLV_IF_GET_BIT_RATE:
      return entry(FLVGetBitRate);
    case FLV_IF_GET_DECODER_SPECIFIC_INFO:
      return entry(FLVGetDecoderSpecificInfo);
    case FLV_IF_GET_VIDEO_FRAME_WIDTH:
      return entry(FLVGetVideoFrameWidth);
    case FLV_IF_GET_VIDEO_FRAME_HEIGHT:
      return entry(FLVGetVideoFrameHeight);
    case FLV_IF_GET_VIDEO_FRAME_RATE:
      return entry(FLVGetVideoFrameRate);
    case FLV_IF_GET_AUDIO_NUM_CHANNELS:
      return entry(FLVGetAudioNumChannels);
    case FLV_IF_GET_AUDIO_SAMPLE_RATE:
      return entry(FLVGetAudioSampleRate);
    case FLV_IF_GET_READ_MODE:
      return entry(FLVGetReadMode);
    case FLV_IF_SET_READ_MODE:
      return entry(FLVSetReadMode);
    case FLV_IF_ENABLE_TRACK:
      return entry(FLVEnableTrack);
    case FLV_IF_GET_FILE_NEXT_SAMPLE:
      return entry(FLVGetFileNextSample);
    case FLV_IF_GET_FILE_NEXT_SYNC_SAMPLE:
      return entry(FLVGetFileNextSyncSample);
    case FLV_IF_SEEK:
      return entry(FLVSeek);
    // The cases from here to the default hand out the checked get_ functions, not the fill_
    // functions that do the work, which expect non-null pointers.
    case FLV_IF_GET_TRACK_DETAILS:
      return entry(get_track_details);
    case FLV_IF_GET_STREAM_DETAILS:
      return entry(get_stream_details);
    case FLV_IF_GET_METADATA_ENTRY:
      return entry(get_metadata_entry);
    case FLV_IF_GET_INDEX_ENTRY:
      return entry(get_index_entry);
    // An unknown number is answered with null, so a host can test for an entry point before using
    // it.
    default:
      return nullptr;
  }
}

// Points into static constant storage: the caller must not free it.
const char* version_text() { return kVersionText.text; }

}  // namespace flv
