// The parameter-set lists of an AVCDecoderConfigurationRecord held in memory:
// a walk over its sequence and picture parameter sets, and their start-code
// form for in-band delivery. Every read stays inside the record's bytes.
#pragma once

#include <stdint.h>

namespace flv {

// version, profile, compatibility, level, length size, SPS count
inline constexpr uint32_t kAvcRecordFixedSize = 6;

// One parameter set as the record holds it: the whole NAL unit, header byte
// included; data points into the record.
struct AvcParamSet {
  const uint8_t* data;
  uint32_t size;
  bool picture;  // a picture parameter set (else a sequence parameter set)
};

// A cursor over the sets of a record: all sequence parameter sets, then all
// picture parameter sets. Start it with avc_param_set_reader.
struct AvcParamSetReader {
  const uint8_t* record;
  uint32_t size;
  uint32_t pos;   // next byte of the record to read, never above size
  uint32_t left;  // sets left in the current list
  bool picture;   // walking the picture parameter set list
  bool truncated;
};

enum class AvcParamSetStep {
  kSet,        // *set holds the next set (possibly of size 0)
  kEnd,        // past the last picture parameter set; pos is the record's length
  kTruncated,  // a count, a length or a set runs past the record (sticky)
};

AvcParamSetReader avc_param_set_reader(const uint8_t* record, uint32_t size);
AvcParamSetStep next_avc_param_set(AvcParamSetReader* reader, AvcParamSet* set);

enum class AvcParamSetsResult {
  kTaken,      // the sets, their size and the NAL length size were written
  kNoneKnown,  // an empty sequence parameter set: only *sets_size was written, as 0
  kUnchanged,  // an empty picture parameter set: nothing was written
  kTruncated,  // the record claims more bytes than it has: nothing was written
};

// The record's parameter sets, each behind a start code 00 00 00 01, sequence
// parameter sets first, into sets (capacity bytes). A set that does not fit
// what is left of capacity with its start code is passed over whole; later
// sets that fit are still taken. The outputs are written only as the result
// says, so a damaged record leaves what the caller held.
AvcParamSetsResult get_avc_param_sets(const uint8_t* record, uint32_t size, uint8_t* sets,
                                      uint32_t capacity, uint32_t* sets_size,
                                      uint32_t* nal_length_size);

}  // namespace flv
