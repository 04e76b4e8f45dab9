#include "container/param_sets.h"

#include <string.h>

#include "codec/avc_param_sets.h"
#include "codec/hevc_config.h"
#include "codec/vvc_config.h"

namespace flv {

namespace {

// The record's sets in start-code form into sets (capacity bytes), with the
// NAL length size the record declares; written only as the result says.
SetsTaken make_param_sets(NalFraming nal, const uint8_t* record, uint32_t size, uint8_t* sets,
                          uint32_t capacity, uint32_t* sets_size, uint32_t* nal_length_size) {
  switch (nal) {
    case NalFraming::kAvc:
      switch (get_avc_param_sets(record, size, sets,
                                 capacity < kParamSetsCapacity ? capacity : kParamSetsCapacity,
                                 sets_size, nal_length_size)) {
        case AvcParamSetsResult::kTaken:
          return SetsTaken::kTaken;
        case AvcParamSetsResult::kNoneKnown:
          return SetsTaken::kNoneKnown;
        case AvcParamSetsResult::kUnchanged:
          return SetsTaken::kUnchanged;
        case AvcParamSetsResult::kTruncated:
          return SetsTaken::kTruncated;
      }
      return SetsTaken::kUnchanged;
    case NalFraming::kHevc:
    case NalFraming::kVvc: {
      uint32_t length = 0;
      uint32_t field = 0;
      if (!nal_record_info(nal, record, size, &length, &field)) return SetsTaken::kTruncated;
      uint32_t made = 0;
      // Prefix SEI stay out: decoders need the parameter sets alone, and
      // encoders put long informational messages there.
      const AnnexBResult r = nal == NalFraming::kHevc
                                 ? get_hevc_param_sets(record, size, false, sets, capacity, &made)
                                 : get_vvc_param_sets(record, size, false, sets, capacity, &made);
      if (r == AnnexBResult::kTruncated) return SetsTaken::kTruncated;
      *nal_length_size = field;
      if (r == AnnexBResult::kTooSmall) {
        // Sets that do not fit are not sent at all: a decoder given part of
        // them would fail on every frame, one given none waits for in-band sets.
        *sets_size = 0;
        return SetsTaken::kNoneKnown;
      }
      *sets_size = made;
      return made != 0 ? SetsTaken::kTaken : SetsTaken::kNoneKnown;
    }
    case NalFraming::kNone:
      break;
  }
  return SetsTaken::kUnchanged;
}

}  // namespace

SetsTaken take_param_sets(NalFraming nal, const uint8_t* record, uint32_t size, FLVTrack* t) {
  uint8_t sets[kNalParamSetsCapacity];
  uint32_t sets_size = 0;
  uint32_t nal_length_size = t->nal_length_size;
  const SetsTaken taken =
      make_param_sets(nal, record, size, sets, sizeof sets, &sets_size, &nal_length_size);
  if (taken != SetsTaken::kTaken && taken != SetsTaken::kNoneKnown) return taken;
  t->nal_length_size = nal_length_size;
  const bool same = sets_size == t->param_sets_size && memcmp(sets, t->param_sets, sets_size) == 0;
  if (same) return taken;
  // New sets go in front of the next frame, also after sets already sent.
  memcpy(t->param_sets, sets, sets_size);
  t->param_sets_size = sets_size;
  t->param_sets_sent = 0;
  return taken;
}

namespace {

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

// The next start code at or after pos in sets (size bytes), or size. The sets
// hold parameter sets only, whose emulation prevention keeps 00 00 00 01 out
// of them and whose last byte is never 0, so the codes mark the units.
uint32_t next_start_code(const uint8_t* sets, uint32_t size, uint32_t pos) {
  for (; pos + sizeof kStartCode <= size; ++pos) {
    if (memcmp(sets + pos, kStartCode, sizeof kStartCode) == 0) return pos;
  }
  return size;
}

// Rewrites sets in start-code form into length-prefixed units of
// field_size bytes, in place (a field is never longer than a code). False
// when a unit's length does not fit its field.
bool to_length_prefixed(uint8_t* sets, uint32_t size, uint32_t field_size, uint32_t* out_size) {
  uint32_t in = 0;
  uint32_t out = 0;
  while (in < size) {
    const uint32_t unit = in + sizeof kStartCode;
    const uint32_t end = next_start_code(sets, size, unit);
    const uint32_t length = end - unit;
    if (field_size < 4 && length >> (8 * field_size) != 0) return false;
    for (uint32_t i = 0; i < field_size; ++i) {
      sets[out + i] = static_cast<uint8_t>(length >> (8 * (field_size - 1 - i)));
    }
    memmove(sets + out + field_size, sets + unit, length);
    out += field_size + length;
    in = end;
  }
  *out_size = out;
  return true;
}

}  // namespace

SetsTaken take_length_prefixed_sets(NalFraming nal, const uint8_t* record, uint32_t size,
                                    FLVTrack* t) {
  uint8_t sets[kNalParamSetsCapacity];
  uint32_t sets_size = 0;
  uint32_t nal_length_size = t->nal_length_size;
  const SetsTaken taken =
      make_param_sets(nal, record, size, sets, sizeof sets, &sets_size, &nal_length_size);
  if (taken != SetsTaken::kTaken && taken != SetsTaken::kNoneKnown) return taken;
  t->nal_length_size = nal_length_size;
  uint32_t prefixed = 0;
  if (taken == SetsTaken::kNoneKnown || nal_length_size == 0 || nal_length_size > 4 ||
      !to_length_prefixed(sets, sets_size, nal_length_size, &prefixed)) {
    t->param_sets_size = 0;
    return SetsTaken::kNoneKnown;
  }
  memcpy(t->param_sets, sets, prefixed);
  t->param_sets_size = prefixed;
  t->param_sets_sent = 0;
  return SetsTaken::kTaken;
}

bool nal_record_info(NalFraming nal, const uint8_t* record, uint32_t size, uint32_t* length,
                     uint32_t* nal_length_size) {
  if (nal == NalFraming::kHevc) {
    HevcConfig config{};
    if (!read_hevc_config(record, size, &config)) return false;
    *length = config.record_size;
    *nal_length_size = config.nal_length_size;
    return true;
  }
  if (nal == NalFraming::kVvc) {
    VvcConfig config{};
    if (!read_vvc_config(record, size, &config)) return false;
    *length = config.record_size;
    *nal_length_size = config.nal_length_size;
    return true;
  }
  return false;
}

}  // namespace flv
