// Keyframe stepping: a seek to the next or previous keyframe, then the read
// of that keyframe, in one call. It sits above the seek and the reader.
#include "api/sync_sample.h"

#include "api/parser_open.h"
#include "container/track_table.h"
#include "flv_parser.h"
#include "parser_record.h"
#include "sample/next_sample.h"
#include "sample/presentation_time.h"
#include "seek/seek_entry.h"
#include "seek/time_seek.h"

namespace flv {
namespace {

constexpr uint32_t kDirectionForward = 1;

// Seeks to the keyframe after or before from_us and delivers it. Audio is
// disabled by the caller around this. *landed_us is the keyframe's time and
// *read_sample tells whether the sample read ran (its result is returned).
// Without an index the tags are searched as a seek without one searches them.
int32_t step_to_keyframe(FLVParser* p, uint32_t direction, uint64_t from_us, uint32_t* track,
                         uint8_t** buffer, void** buffer_context, uint32_t* size, uint64_t* time_us,
                         uint32_t* flags, uint64_t* landed_us, bool* read_sample) {
  *read_sample = false;
  uint64_t target_us = 0;
  uint32_t mode = 0;
  if (direction == kDirectionForward) {
    target_us = from_us + kSyncStepUs;
    mode = FLV_SEEK_FORWARD;
  } else {
    if (from_us < kSyncStepUs) return FLV_START_OF_STREAM;
    target_us = from_us - kSyncStepUs;
    mode = FLV_SEEK_BACKWARD;
  }
  if (int32_t r = seek_entry(p, &target_us, mode, AtTarget::kSearch); r != FLV_OK) return r;
  if (target_us == 0) return FLV_START_OF_STREAM;
  *landed_us = target_us;
  *read_sample = true;
  const int32_t r = read_next_sample(p, track, buffer, buffer_context, size, time_us, flags);
  if ((*flags & FLV_SAMPLE_PARTIAL) != 0) p->sync_seek_armed = 0;
  return r;
}

// The stream cannot step without video. Such a stream without an index is
// refused as it always was, as one that cannot seek.
int32_t next_sync_sample(FLVParser* p, uint32_t direction, uint32_t* track, uint8_t** buffer,
                         void** buffer_context, uint32_t* size, uint64_t* time_us,
                         uint64_t* reserved_out, uint32_t* flags) {
  if (video_track(p).present == 0) {
    return p->has_index == 0 ? FLV_ERR_CANNOT_SEEK : FLV_ERR_BAD_PARAMETER;
  }
  *reserved_out = 0;
  // Finish the keyframe the last call began. Only a fully delivered one
  // re-arms the seek: a host without a buffer this time gets the same rest
  // again next time.
  if (p->sync_seek_armed == 0 && rest_waiting(p)) {
    const int32_t r = read_next_sample(p, track, buffer, buffer_context, size, time_us, flags);
    if (!rest_waiting(p)) p->sync_seek_armed = 1;
    return r;
  }
  uint64_t from_us = 0;
  if (int32_t r = current_position(p, kClockVideo, &from_us); r != FLV_OK) return r;
  const TrackClocks clocks = save_clocks(p);
  const uint32_t saved_audio_enabled = audio_track(p).enabled;
  audio_track(p).enabled = 0;
  bool read_sample = false;
  uint64_t landed_us = 0;
  int32_t r = step_to_keyframe(p, direction, from_us, track, buffer, buffer_context, size, time_us,
                               flags, &landed_us, &read_sample);
  // Stepping back from the end can land on an empty keyframe that is the
  // stream's last tag (an AVC end of sequence), whose read reports the end:
  // step back again from there. Each step lands before the last, so this ends.
  while (direction != kDirectionForward && read_sample && r == FLV_END_OF_STREAM && *size == 0) {
    r = step_to_keyframe(p, direction, landed_us, track, buffer, buffer_context, size, time_us,
                         flags, &landed_us, &read_sample);
  }
  audio_track(p).enabled = saved_audio_enabled;
  // A step that failed (the host's read or seek, no memory for the sample)
  // leaves the clocks where the step began: the same step made again goes to
  // the same keyframe, not one further on from where the failure left them.
  // A keyframe without a buffer waits whole for the next call: it landed.
  if (r < 0 && r != FLV_ERR_NO_BUFFER) restore_clocks(p, clocks);
  return r;
}

}  // namespace

int32_t sync_sample_entry(FLVParser* p, uint32_t direction, uint32_t* track, uint8_t** buffer,
                          void** buffer_context, uint32_t* size, uint64_t* time_us,
                          uint64_t* reserved_out, uint32_t* flags) {
  // The duration bounds the steps (a step past it ends the stream).
  int32_t r = settle_duration(p);
  if (r == FLV_OK) {
    r = next_sync_sample(p, direction, track, buffer, buffer_context, size, time_us, reserved_out,
                         flags);
  }
  flv::report_presentation_time(p, r, *time_us, reserved_out);
  return r;
}

}  // namespace flv
