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
      switch (get_avc_param_sets(record, size, sets, capacity < kParamSetsCapacity ? capacity
                                                                                   : kParamSetsCapacity,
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
      const AnnexBResult r =
          nal == NalFraming::kHevc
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
  const bool same =
      sets_size == t->param_sets_size && memcmp(sets, t->param_sets, sets_size) == 0;
  if (same) return taken;
  // New sets go in front of the next frame, also after sets already sent.
  memcpy(t->param_sets, sets, sets_size);
  t->param_sets_size = sets_size;
  t->param_sets_sent = 0;
  return taken;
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
