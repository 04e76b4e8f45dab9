// What the probe's walk sees of the first frames, for the zero seek that
// settles the start time: the first video unit, each unit of the chain up to
// it confirmed by the size field after it (as the zero seek's search confirms
// them); the first video frame from it on; whether the video tag after an
// AVC/HEVC/VVC sequence header is its keyframe picture (the index check asks);
// the first audio unit and the first audio frame from it on. The zero seek
// takes these instead of reading the same tags again. What the walk leaves
// open (a live stream, a probe resumed by a later call, a multitrack body, a
// unit the size fields do not confirm, the end of the stream) the zero seek
// reads as it always has, so both give the same answers.
#pragma once

#include <stdint.h>

#include "container/tag_body.h"
#include "container/tag_unit.h"
#include "parser_record.h"

namespace flv {

// FLVFirstFrames::walk.
inline constexpr uint8_t kFramesWalkOff = 0;
inline constexpr uint8_t kFramesWalkOn = 1;
inline constexpr uint8_t kFramesWalkFailed = 2;

// FLVFirstFrames::video, picture and audio: looking for the walk's first
// unit, found it and looking for the frame, settled, or left to the zero seek.
inline constexpr uint8_t kFirstLooking = 0;
inline constexpr uint8_t kFirstFound = 1;
inline constexpr uint8_t kFirstSettled = 2;
inline constexpr uint8_t kFirstLeft = 3;

// The zero seek's searches pass at most this many tags.
inline constexpr uint32_t kFirstFrameSearchTags = 200;

// The body header of a tag as the probe read it (read true): the first
// track's header, or none (has_track false) where the body holds no track.
struct SeenBody {
  bool read;
  bool has_track;
  TagBodyHeader header;
};

// At the start of each probe call: a walk that a previous call began is
// not continued (the probe starts again inside the chain).
void start_first_frames(FLVParser* p);

// The unit at unit_pos of the probe's chain, after the probe has taken what
// it wanted from it; seen is its body header where the probe has read it,
// null otherwise (then the header is read here when a walk needs it).
void note_first_frames_unit(FLVParser* p, uint64_t unit_pos, const FLVTagHeader& tag,
                            const uint8_t unit[kTagUnitSize], const SeenBody* seen);

// After the probe's walk ended at the unit position pos: the chain is read
// on, units and the body headers a walk needs only, until every walk of a
// track the probe found is settled or left.
void walk_first_frames_on(FLVParser* p, uint64_t pos);

// Whether the walk settled the first video unit and frame (and the picture
// after a sequence header), or the first audio frame.
bool first_video_learned(const FLVParser* p);
bool first_audio_learned(const FLVParser* p);

}  // namespace flv
