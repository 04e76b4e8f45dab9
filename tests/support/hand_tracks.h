// The default tracks of a record built by hand, set as the probe leaves
// them: found or not, and numbered for the host. The probe alone finds
// tracks and gives them their host numbers when it stops; a test that marks
// tracks found itself goes through here, so that its record numbers them as
// the parser's own would.
#pragma once

#include "container/track_table.h"
#include "parser_record.h"

namespace flvtest {

inline void set_default_tracks(FLVParser* p, bool audio, bool video) {
  flv::audio_track(p).present = audio ? 1 : 0;
  flv::video_track(p).present = video ? 1 : 0;
  flv::settle_tracks(p);
}

}  // namespace flvtest
