// The tracks of timed data that script-data tags carry (subtitles,
// captions, cue points), for a host that created the parser with
// FLV_OPEN_TIMED_DATA: which kinds the stream holds, as the open learns
// them, and the host's numbers for them, after every audio and video track.
#pragma once

#include <stdint.h>

#include "container/timed_values.h"
#include "flv_parser.h"
#include "parser_record.h"

namespace flv {

inline bool timed_data_asked(const FLVParser* p) {
  return (p->open_flags & FLV_OPEN_TIMED_DATA) != 0;
}

inline uint32_t timed_index(TimedKind kind) { return static_cast<uint32_t>(kind); }

// The timed tracks the host sees.
uint32_t timed_track_count(const FLVParser* p);

// The kind a host track number names, or kNone (also for every audio and
// video track).
TimedKind timed_kind_of_track(const FLVParser* p, uint32_t track);

// The host number of a kind the stream holds.
uint32_t host_track_of_timed(const FLVParser* p, TimedKind kind);

// The open's look through a file's first FLV_TIMED_SCAN_TAGS tag units for
// the kinds it holds, once; the stream is put back where it stood. FLV_OK,
// or the code of that seek. Nothing is done without the flag, or for a live
// stream (the probe notes what it walks over instead).
int32_t find_timed_tracks(FLVParser* p);

// The probe's note of the script tag whose body the stream stands at: the
// kind its name names is held by the stream. The stream is put back at the
// body's first byte. FLV_OK or the code of that seek.
int32_t note_timed_tag(FLVParser* p, uint32_t data_size);

}  // namespace flv
