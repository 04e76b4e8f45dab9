// The host's seek entry point and keyframe stepping.
#include "seek/seek_entry.h"

#include "flv_parser.h"
#include "io/byte_source.h"
#include "io/host_memory.h"
#include "parser_record.h"

namespace flv {
namespace {

constexpr uint32_t kClockAudio = 0;
constexpr uint32_t kClockVideo = 1;
constexpr uint32_t kDirectionForward = 1;

// The rest of a partly delivered sample belongs to the old position.
void drop_pending(FLVParser* p) {
  p->sync_seek_armed = 1;
  if (p->pending_size != 0) {
    host_free(p, p->pending);
    p->pending = nullptr;
    p->pending_size = 0;
    p->pending_offset = 0;
  }
}

// A seek to the end: the duration found in the tail, with the stream at its
// end and both clocks there, so that the next sample read reports the end.
int32_t seek_to_end(FLVParser* p, uint64_t* time_us, uint32_t* ms) {
  if (flv_parser_seekduration(p, ms) != FLV_OK) {
    *ms = 0;
    return FLV_OK;  // the caller goes on with a zero seek
  }
  drop_pending(p);
  flv::video_track(p).time_ms = *ms;
  flv::audio_track(p).time_ms = *ms;
  p->keyframe_pos = p->file_size;
  (void)seek_stream(&p->stream_ops, p, 0, 2);
  *time_us = static_cast<uint64_t>(*ms) * 1000;
  return FLV_END_OF_STREAM;
}

// The position reached: the earlier clock of the tracks present.
int32_t report_position(FLVParser* p, uint64_t* time_us) {
  uint64_t audio_us = 0;
  uint64_t video_us = 0;
  if (flv::audio_track(p).present != 0) {
    if (int32_t r = flv_parser_get_current_position(p, kClockAudio, &audio_us); r != FLV_OK) {
      return r;
    }
  }
  if (flv::video_track(p).present != 0) {
    if (int32_t r = flv_parser_get_current_position(p, kClockVideo, &video_us); r != FLV_OK) {
      return r;
    }
  }
  if (flv::audio_track(p).present != 0 && flv::video_track(p).present != 0) {
    *time_us = audio_us < video_us ? audio_us : video_us;
  } else if (flv::audio_track(p).present != 0) {
    *time_us = audio_us;
  } else if (flv::video_track(p).present != 0) {
    *time_us = video_us;
  }
  return FLV_OK;
}

// Seeks to the keyframe after or before the current video position and
// delivers it. Audio is disabled by the caller around this.
// *read_sample tells whether the sample read ran (its result is returned).
int32_t step_to_keyframe(FLVParser* p, uint32_t direction, uint32_t* track, uint8_t** buffer,
                         void** buffer_context, uint32_t* size, uint64_t* time_us, uint32_t* flags,
                         bool* read_sample) {
  *read_sample = false;
  uint64_t current_us = 0;
  if (int32_t r = flv_parser_get_current_position(p, kClockVideo, &current_us); r != FLV_OK) {
    return r;
  }
  uint64_t target_us = 0;
  uint32_t mode = 0;
  if (direction == kDirectionForward) {
    target_us = current_us + kSyncStepUs;
    mode = FLV_SEEK_FORWARD;
  } else {
    if (current_us < kSyncStepUs) return FLV_START_OF_STREAM;
    target_us = current_us - kSyncStepUs;
    mode = FLV_SEEK_BACKWARD;
  }
  if (int32_t r = FLVSeek(p, kClockVideo, &target_us, mode); r != FLV_OK) return r;
  if (target_us == 0) return FLV_START_OF_STREAM;
  *read_sample = true;
  const int32_t r =
      flv_parser_get_file_next_sample(p, track, buffer, buffer_context, size, time_us, flags);
  if ((*flags & FLV_SAMPLE_PARTIAL) != 0) p->sync_seek_armed = 0;
  return r;
}

}  // namespace
}  // namespace flv

extern "C" int32_t FLVSeek(FLVParserHandle p, uint32_t /*track*/, uint64_t* time_us,
                           uint32_t mode) {
  if (p == nullptr || time_us == nullptr) return FLV_ERR_BAD_PARAMETER;
  uint32_t ms = static_cast<uint32_t>(*time_us / 1000);
  if (ms != 0 && p->is_live != 0) return FLV_ERR_CANNOT_SEEK;
  if (*time_us == flv::kSeekToEnd) {
    if (int32_t r = flv::seek_to_end(p, time_us, &ms); r != FLV_OK) return r;
  }
  const uint32_t target_ms = ms != 0 ? p->start_time_ms + ms : 0;
  flv::drop_pending(p);
  if (int32_t r = flv_parser_seek(p, target_ms, mode); r != FLV_OK) return r;
  return flv::report_position(p, time_us);
}

extern "C" int32_t FLVGetFileNextSyncSample(FLVParserHandle p, uint32_t direction, uint32_t* track,
                                            uint8_t** buffer, void** buffer_context, uint32_t* size,
                                            uint64_t* time_us, uint64_t* reserved_out,
                                            uint32_t* flags) {
  if (p == nullptr) return FLV_ERR_BAD_PARAMETER;
  if (p->has_index == 0) return FLV_ERR_CANNOT_SEEK;
  if (flv::video_track(p).present == 0) return FLV_ERR_BAD_PARAMETER;
  if (track == nullptr || buffer == nullptr || buffer_context == nullptr || size == nullptr ||
      time_us == nullptr || reserved_out == nullptr || flags == nullptr) {
    return FLV_ERR_BAD_PARAMETER;
  }
  *reserved_out = 0;
  // Finish the keyframe the last call began. Only a fully delivered one
  // re-arms the seek: a host without a buffer this time gets the same rest
  // again next time.
  if (p->sync_seek_armed == 0 && p->pending_size != 0) {
    const int32_t r =
        flv_parser_get_file_next_sample(p, track, buffer, buffer_context, size, time_us, flags);
    if (p->pending_size == 0) p->sync_seek_armed = 1;
    return r;
  }
  const uint32_t saved_audio_enabled = flv::audio_track(p).enabled;
  flv::audio_track(p).enabled = 0;
  bool read_sample = false;
  int32_t r = flv::step_to_keyframe(p, direction, track, buffer, buffer_context, size, time_us,
                                    flags, &read_sample);
  // Stepping back from the end can land on an empty keyframe that is the
  // stream's last tag (an AVC end of sequence), whose read reports the end:
  // step back again from there. Each step lands before the last, so this ends.
  for (uint32_t n = 0; n < p->index_count && direction != flv::kDirectionForward && read_sample &&
                       r == FLV_END_OF_STREAM && *size == 0;
       ++n) {
    r = flv::step_to_keyframe(p, direction, track, buffer, buffer_context, size, time_us, flags,
                              &read_sample);
  }
  flv::audio_track(p).enabled = saved_audio_enabled;
  return r;
}
