// The parameter sets of an H.264, HEVC or VVC configuration record in the
// start-code form that goes in front of the first frame, and the record's
// true length and NAL length size.
#pragma once

#include <stdint.h>

#include "codec/codec_table.h"
#include "parser_record.h"

namespace flv {

enum class SetsTaken {
  kTaken,      // the record's sets and NAL length size are the track's
  kNoneKnown,  // the record has no usable sets: the track now has none
  kUnchanged,  // nothing was written
  kTruncated,  // the record claims more bytes than it has: nothing was written
};

// Sets that differ from the track's replace them and go in front of the
// next frame delivered (param_sets_sent cleared), as when an encoder changes
// the picture size or two recordings are joined; the same sets again (an
// encoder that repeats its sequence header) change nothing.
SetsTaken take_param_sets(NalFraming nal, const uint8_t* record, uint32_t size, FLVTrack* track);

// The record's sets as length-prefixed NAL units, each behind a length field
// of the record's NAL length size, into the track's param_sets, to go in
// front of the next frame of a track whose frames keep their length fields
// (param_sets_sent cleared): a host that does not look at a changed
// configuration still finds the new sets in-band. kNoneKnown, and no sets,
// when they do not fit or a unit's length does not fit its field.
SetsTaken take_length_prefixed_sets(NalFraming nal, const uint8_t* record, uint32_t size,
                                    FLVTrack* track);

// The length of a whole, consistent record and its NAL length size; false
// for a record that is incomplete or damaged.
bool nal_record_info(NalFraming nal, const uint8_t* record, uint32_t size, uint32_t* length,
                     uint32_t* nal_length_size);

}  // namespace flv
