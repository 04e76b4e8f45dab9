// The reader's part for timed data in script-data tags (subtitles,
// captions, cue points) that a host created the parser for with
// FLV_OPEN_TIMED_DATA and enabled: such a tag gives a sample, built from its
// value (container/timed_values.h) and handed out as any sample's rest is.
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
  kSample,    // the sample is ready for hand_out_timed_sample
  kFailed,    // a host read, seek or allocation failed: *result says which
};

// The script tag whose body the stream stands at (the unit has been taken).
TimedTake take_timed_tag(FLVParser* p, const FLVTagHeader& tag, int32_t* result);

// Hands out the sample take_timed_tag made ready, its first part when the
// host's buffer is smaller. The outputs are the next-sample call's.
int32_t hand_out_timed_sample(FLVParser* p, uint32_t* track, uint8_t** buffer,
                              void** buffer_context, uint32_t* size, uint64_t* time_us,
                              uint32_t* flags);

// Forgets the timed data's timeline: the next tag starts it (a seek).
inline void restart_timed_timeline(FLVParser* p) { p->timed.timeline.known = 0; }

}  // namespace flv
