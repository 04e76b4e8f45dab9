/*
 * Turns a script-data tag into a sample when its name marks an enabled kind of timed data, and
 * otherwise hands the stream back at the body. The name is checked first, then the body is copied
 * into a temporary block up to a bound. Its value is decoded twice, once for the length and once
 * into the emitter's block, where the sample waits for delivery. The stream must stand at the body
 * on entry, since both seek targets are reckoned from there.
 */
#include "sample/timed_samples.h"

#include <string.h>

#include "container/timed_data.h"
#include "container/timed_values.h"
#include "flv_parser.h"
#include "io/byte_source.h"
#include "io/host_memory.h"
#include "io/ring_buffer.h"
#include "sample/emitter.h"
#include "sample/timeline.h"

namespace flv {
namespace {

constexpr uint64_t kUsPerMs = 1000;

// The kind of the tag whose first bytes are held, when the host enabled it.
TimedKind enabled_kind(const FLVParser* p, const uint8_t* head, uint32_t size) {
  const TimedKind kind = timed_kind_of_name(head, size);
  if (kind == TimedKind::kNone) return kind;
  const uint32_t k = timed_index(kind);
  return p->timed.present[k] != 0 && p->timed.enabled[k] != 0 ? kind : TimedKind::kNone;
}

}  // namespace

TimedTake take_timed_tag(FLVParser* p, const FLVTagHeader& tag, int32_t* result) {
  *result = FLV_OK;
  const uint64_t body_pos = stream_position(p);
  const uint64_t body_end = body_pos + tag.data_size;
  const FLVStreamOps* ops = &p->stream_ops;
  auto failed = [result](int32_t r) {
    *result = r;
    return TimedTake::kFailed;
  };
  auto passed = [&]() {
    if (int32_t r = seek_stream(ops, p, static_cast<int64_t>(body_end), 0); r != FLV_OK) {
      return failed(r);
    }
    return TimedTake::kPassed;
  };

  uint8_t head[kTimedNameBytes];
  const uint32_t head_size = tag.data_size < kTimedNameBytes ? tag.data_size : kTimedNameBytes;
  // The name is usually among the bytes read ahead with the unit: looked at
  // there, the stream stays where it is for the metadata reader.
  if (p->ring_mode == RingMode::kReadAhead && ring_head_span(p) >= head_size) {
    // Only a refusal is settled here; a match falls through and takes the same bytes from the
    // stream.
    if (enabled_kind(p, ring_head(p), head_size) == TimedKind::kNone) return TimedTake::kNotTimed;
  }
  if (int32_t r = read_bytes(ops, p, head, static_cast<int32_t>(head_size)); r != FLV_OK) {
    return failed(r);
  }
  const TimedKind kind = enabled_kind(p, head, head_size);
  if (kind == TimedKind::kNone) {
    // The read above moved the stream by head_size bytes, which kNotTimed promises to undo.
    if (int32_t r = seek_stream(ops, p, static_cast<int64_t>(body_pos), 0); r != FLV_OK) {
      return failed(r);
    }
    return TimedTake::kNotTimed;
  }

  // The tag's bytes, as many as the bound lets in.
  const bool cut_short = tag.data_size > FLV_TIMED_TAG_MAX;
  // The decoder is told of the cut through cut_short, since the value may then end early.
  const uint32_t held = cut_short ? FLV_TIMED_TAG_MAX : tag.data_size;
  HostBlock body(p, held);
  if (!body) {
    (void)seek_stream(ops, p, static_cast<int64_t>(body_end), 0);
    return failed(FLV_ERR_NO_MEMORY);
  }
  memcpy(body.get(), head, head_size);
  if (held > head_size) {
    if (int32_t r =
            read_bytes(ops, p, body.get() + head_size, static_cast<int32_t>(held - head_size));
        r != FLV_OK) {
      return failed(r);
    }
  }
  if (int32_t r = seek_stream(ops, p, static_cast<int64_t>(body_end), 0); r != FLV_OK) {
    return failed(r);
  }

  // Measured first, then written into a block of its size.
  const uint32_t value_at = timed_value_offset(body.get(), held);
  const uint8_t* value = body.get() + value_at;
  // Unsigned, so value_at must not exceed held.
  const uint32_t value_size = held - value_at;
  const TimedDecode measured =
      decode_timed_value(kind, value, value_size, cut_short, nullptr, FLV_TIMED_SAMPLE_MAX);
  // Leaving before start_made_sample means an unreadable value starts no sample.
  if (!measured.readable) return passed();
  if (int32_t r = start_made_sample(p, measured.length); r != FLV_OK) return failed(r);
  if (measured.length != 0) {
    (void)decode_timed_value(kind, value, value_size, cut_short, rest_block(p), measured.length);
  }
  // Judged after the last failure exit, so the timeline learns only from tags that give a sample.
  // With a start time of 0, a first tag at 1500 ms gives 1500000 us.
  const uint64_t time_ms = timeline_ms_judged(p, &p->timed.timeline, tag.timestamp);
  keep_made_sample(p, measured.length, host_track_of_timed(p, kind), time_ms * kUsPerMs,
                   measured.truncated ? FLV_SAMPLE_TRUNCATED : 0);
  return TimedTake::kSample;
}

}  // namespace flv
