// Time seek through the keyframe index or by proportion, and the video tag
// search that verifies and repairs the index once. flv_parser_seek and
// flv_parser_get_current_position are declared in flv_parser.h.
#pragma once

#include <stdint.h>

#include "container/tag_body.h"
#include "container/tag_unit.h"
#include "parser_record.h"
#include "seek/forward_window.h"
#include "seek/sync_point_search.h"

namespace flv {

inline constexpr uint32_t kClockAudio = 0;
inline constexpr uint32_t kClockVideo = 1;

// What a seek without an index does with a target a track's clock already
// stands at: a host's seek stays there; a keyframe step must reach a keyframe,
// and the stream after the last sample read is seldom one.
enum class AtTarget : uint8_t { kStay, kSearch };

// The time seek behind flv_parser_seek: target_ms is absolute (start time
// plus the relative time). FLV_OK, FLV_START_OF_STREAM or FLV_END_OF_STREAM
// where the seek landed at an end, or a failure code.
int32_t seek_to_time(FLVParser* p, uint32_t target_ms, uint32_t mode,
                     AtTarget at_target = AtTarget::kStay);

// Moves the stream to the sync point a search found (its tag time plus
// offset_ms on the delivery timeline), or to the end it met: both clocks
// there, the configuration in force settled.
int32_t land_on(FLVParser* p, const SyncPoint& point, uint64_t offset_ms = 0);

// The clock of the audio (0) or video (1) track in microseconds.
// FLV_ERR_BAD_PARAMETER for another clock.
int32_t current_position(const FLVParser* p, uint32_t clock, uint64_t* time_us);

// Finds the first video tag at or after unit position pos; sets keyframe_pos
// and video_time_ms, and verifies the index at the first keyframe.
int32_t locate_video_tag(FLVParser* p, uint64_t pos);
// The same, telling whether the tag found is a keyframe; the tags are read
// through the window where there is one.
int32_t locate_video_tag(FLVParser* p, uint64_t pos, bool* keyframe, ForwardWindow* window);

// Sets *found when a tag unit starts exactly at pos: a known tag type, stream
// id 0, and the size field after the body at least as large as the tag; the
// unit goes to header. The resynchronising scan finds the same tags except
// the stream's last one, which it passes over. A failing host seek is
// returned; a short read is no unit, except on a live stream whose end is
// not known yet, which answers FLV_NEED_MORE_DATA until the bytes (unit and
// size field) have arrived. The stream is left anywhere.
int32_t confirmed_unit_at(FLVParser* p, uint64_t pos, FLVTagHeader* header, bool* found);

// The header of the media body that follows the unit just read. False for
// an empty body, which has no frame type, or a header that cannot be read.
// In a multitrack body, the header of the default track of that media (false
// when the body holds none): seeking and stepping follow that track.
bool read_default_track_header(FLVParser* p, MediaKind media, const FLVTagHeader& tag,
                               TagBodyHeader* h);
// The same for the track of trackId track_id in a multitrack body (a body
// without multitrack prefix gives its one track).
bool read_track_header(FLVParser* p, MediaKind media, uint32_t track_id, const FLVTagHeader& tag,
                       TagBodyHeader* h);
bool read_video_header(FLVParser* p, const FLVTagHeader& tag, TagBodyHeader* h);

// *keyframe: the unit at pos is a video tag whose default track's packet is
// a keyframe (a sequence header counts). FLV_OK, or the code of a failing
// host seek. The stream is left anywhere.
int32_t video_keyframe_at(FLVParser* p, uint64_t pos, bool* keyframe);

}  // namespace flv
