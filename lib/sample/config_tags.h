// The configuration tags the reader meets once a track is established: an
// AVC sequence header, the configuration record of an enhanced NAL track,
// an AAC sequence header. Each is read whole and handed to the track, which
// takes it as a change when it differs from what the track has
// (container/config_change.h). Failures are not reported: the reader goes on
// with the next tag, and the stream stands at the payload's end.
#pragma once

#include <stdint.h>

#include "container/tag_body.h"
#include "parser_record.h"

namespace flv {

// The stream stands at the payload of h; payload_end is where it ends.
void take_video_config_tag(FLVParser* p, FLVTrack* t, const TagBodyHeader& h, uint64_t payload_end);
void take_audio_config_tag(FLVParser* p, FLVTrack* t, const TagBodyHeader& h, uint64_t payload_end);

}  // namespace flv
