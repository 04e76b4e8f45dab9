// The configuration in force where a seek lands. A seek may jump over the
// sequence header that changed a track's configuration (two recordings
// joined, an encoder that changed the picture size): the default tracks
// then take the configuration of the last configuration tag before the
// landing position, so that the first frame delivered carries the parameter
// sets (start codes), or the decoder-specific information answers (length
// fields, AAC), as they are in force there.
//
// The tag is found among those the reader has examined (container/
// config_map.h) or, past them, by walking back from the landing position
// through the size fields in front of each tag, reading the stream in
// windows of 64 KiB, at most 512 KiB back (in one read where the tag before
// the landing tells of small tags). Past that bound, or where the chain of
// size fields breaks, the last configuration tag known before the landing
// position stands in.
#pragma once

#include <stdint.h>

#include "parser_record.h"

namespace flv {

inline constexpr uint64_t kConfigLookBackBytes = 512 * 1024;

// landing: the unit position the seek goes to; size_before: the size field
// in front of the tag there, where the seek read it (else 0). Nothing is
// reported: a configuration that cannot be read leaves the track as it was.
// The stream is left anywhere.
void settle_configs_at(FLVParser* p, uint64_t landing, uint32_t size_before);

}  // namespace flv
