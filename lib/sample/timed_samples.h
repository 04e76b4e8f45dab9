// The reader's part for timed data in script-data tags (subtitles,
// captions, cue points) that a host created the parser for with
// FLV_OPEN_TIMED_DATA and enabled: such a tag gives a sample, built from its
// value (container/timed_values.h) and handed out through the emitter as a
// sample it made (sample/emitter.h).
#pragma once

#include <stdint.h>

#include "container/tag_unit.h"
#include "parser_record.h"

namespace flv {

// Whether the host enabled a timed track: only then is a script tag looked
// at for one.
inline bool timed_tracks_enabled(const FLVParser* p) {
  return (p->timed.enabled[0] | p->timed.enabled[1] | p->timed.enabled[2]) != 0;
}

enum class TimedTake : uint8_t {
  kNotTimed,  // not an enabled kind: the stream is back at the body, untouched
  kPassed,    // passed over (unreadable value): the stream is past the tag
  kSample,    // the sample waits in the emitter (deliver_made_sample)
  kFailed,    // a host read, seek or allocation failed: *result says which
};

// The script tag whose body the stream stands at (the unit has been taken).
TimedTake take_timed_tag(FLVParser* p, const FLVTagHeader& tag, int32_t* result);

// Forgets the timed data's timeline: the next tag starts it (a seek).
inline void restart_timed_timeline(FLVParser* p) { p->timed.timeline.known = 0; }

}  // namespace flv
