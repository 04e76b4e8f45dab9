// The host's seek entry point and keyframe stepping.
#include "seek/seek_entry.h"

#include "container/stream_health.h"
#include "container/track_table.h"
#include "flv_parser.h"
#include "io/byte_source.h"
#include "parser_record.h"
#include "sample/next_sample.h"
#include "seek/time_seek.h"
#include "seek/timeline_seek.h"
#include "wrapping_math.h"

namespace flv {
namespace {}  // namespace

void drop_pending(FLVParser* p) {
  p->sync_seek_armed = 1;
  reset_reader(p);
  stop_reading_ahead(p);
}

namespace {

// A seek to the end: the stream's duration, as the duration query answers
// it, with the stream at its end and both clocks there, so that the next
// sample read reports the end. The open settled the duration from the
// metadata it trusts or from the stream's tail, and reading grows it. A
// host seek that fails is the answer, as for any seek that fails.
int32_t seek_to_end(FLVParser* p, uint64_t* time_us) {
  if (int32_t r = seek_stream(&p->stream_ops, p, 0, 2); r != FLV_OK) return r;
  const uint32_t ms = p->duration_ms;
  drop_pending(p);
  set_clocks(p, ms);
  p->keyframe_pos = p->file_size;
  *time_us = static_cast<uint64_t>(ms) * 1000;
  return FLV_END_OF_STREAM;
}

// The position reached: the earlier clock of the tracks present.
int32_t report_position(FLVParser* p, uint64_t* time_us) {
  uint64_t audio_us = 0;
  uint64_t video_us = 0;
  if (flv::audio_track(p).present != 0) {
    if (int32_t r = current_position(p, kClockAudio, &audio_us); r != FLV_OK) {
      return r;
    }
  }
  if (flv::video_track(p).present != 0) {
    if (int32_t r = current_position(p, kClockVideo, &video_us); r != FLV_OK) {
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

}  // namespace

int32_t seek_entry(FLVParser* p, uint64_t* time_us, uint32_t mode, AtTarget at_target) {
  // The target in 64 bits: cut to the 32-bit clock, or added to the start
  // time there, one of 2^32 ms or more would land on an early time (and pass
  // on a live stream as a zero seek).
  const uint64_t target_ms = *time_us / 1000;
  if (target_ms != 0 && p->is_live != 0) return FLV_ERR_CANNOT_SEEK;
  if (*time_us == kSeekToEnd) return seek_to_end(p, time_us);
  if (target_ms > p->duration_ms) {
    // Beyond the duration, compared before the start time is added: the end,
    // with the time unchanged, as the time seek answers.
    drop_pending(p);
    forget_track_tags(p);
    return FLV_END_OF_STREAM;
  }
  const auto ms = static_cast<uint32_t>(target_ms);
  drop_pending(p);
  // The searches go on past a short read or a failed seek, as at the
  // stream's end: a read or seek the host failed inside the file fails the
  // seek instead, with its code, and the time is left as the host gave it:
  // never a landing the host's fault chose. The clocks stay where they were,
  // so that the next seek searches again rather than find itself there.
  const uint32_t video_ms = flv::video_track(p).time_ms;
  const uint32_t audio_ms = flv::audio_track(p).time_ms;
  p->host_failure = 0;
  int32_t r = FLV_OK;
  if (ms != 0 && p->timeline_map != nullptr) {
    // Where the stream's times restart, the target is a time on the
    // timeline delivery gives, found through the open's map.
    const uint32_t m = mode > FLV_SEEK_FORWARD ? FLV_SEEK_AT_OR_BEFORE : mode;
    r = seek_on_timeline(p, uint64_t{p->start_time_ms} + ms, m, at_target);
  } else {
    r = seek_to_time(p, ms != 0 ? wrapping_add_ms(p->start_time_ms, ms) : 0, mode, at_target);
  }
  if (p->host_failure != 0) r = p->host_failure;
  if (r < 0) {
    flv::video_track(p).time_ms = video_ms;
    flv::audio_track(p).time_ms = audio_ms;
  }
  if (r != FLV_OK) return r;
  return report_position(p, time_us);
}

}  // namespace flv
