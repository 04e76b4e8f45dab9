// The configuration tags the reader meets once a track is established: an
// AVC sequence header, the configuration record of an enhanced NAL track,
// an AAC sequence header. Each is read whole and handed to the track, which
// takes it as a change when it differs from what the track has
// (container/config_change.h). A damaged record is passed over; the host's
// failures (a read that failed, no memory for the record) are returned. The
// stream then stands at the payload's end in every case.
#pragma once

#include <stdint.h>

#include "container/tag_body.h"
#include "parser_record.h"

namespace flv {

// The stream stands at the payload of h; payload_end is where it ends. The
// tag's unit is at unit_pos: a default track's configuration tag is noted
// there for the seek (container/config_map.h).
int32_t take_video_config_tag(FLVParser* p, FLVTrack* t, const TagBodyHeader& h, uint64_t unit_pos,
                              uint64_t payload_end);
int32_t take_audio_config_tag(FLVParser* p, FLVTrack* t, const TagBodyHeader& h, uint64_t unit_pos,
                              uint64_t payload_end);

}  // namespace flv
