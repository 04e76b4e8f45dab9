// The measurement walk: once per parser, the first tags of a seekable stream
// are read to measure what the metadata may not say (frame rate, bit rates)
// and to find Enhanced FLV colorInfo packets, then the stream is put back
// where it stood. Bounded: kSurveyTagsMax units, the first bytes of each
// body, colorInfo packets of at most kSurveyMetadataMax bytes.
#pragma once

#include <stdint.h>

#include "parser_record.h"

namespace flv {

// Makes the walk if it has not been made and can be: a seekable stream whose
// open is done, with no bytes held read ahead (the reader holds some only
// while it passes damage). FLV_OK, or the code of the seek that puts the
// stream back.
int32_t run_stream_survey(FLVParser* p);

}  // namespace flv
