// The next-sample reader, behind flv_parser_get_file_next_sample, its
// continuation flv_parser_output_history_buffer and FLVGetFileNextSample
// (api/entry_points.cpp).
#pragma once

#include <stdint.h>

#include "parser_record.h"
#include "sample/emitter.h"  // deliver_pending, the rest of a sample

namespace flv {

// The next-sample reader behind flv_parser_get_file_next_sample: the rest
// of a pending sample first, else the next sample of an enabled track. track
// may be null.
int32_t read_next_sample(FLVParser* p, uint32_t* track, uint8_t** buffer, void** buffer_context,
                         uint32_t* size, uint64_t* time_us, uint32_t* flags);

// read_next_sample behind FLVGetFileNextSample: also the sample's
// presentation time through *reserved_out when the open asked for it (0
// otherwise). No pointer is null.
int32_t next_sample_entry(FLVParser* p, uint32_t* track, uint8_t** buffer, void** buffer_context,
                          uint32_t* size, uint64_t* time_us, uint64_t* reserved_out,
                          uint32_t* flags);

// Forgets where the reader stood, for a stream put elsewhere (a seek): the
// undelivered rest of a sample is dropped, a multitrack body being walked is
// left and the timeline starts afresh with the next tag.
void reset_reader(FLVParser* p);

// Track number of a tag type by the track numbering rule, or -1.
int32_t track_from_tag_type(const FLVParser* p, uint32_t tag_type);

}  // namespace flv
