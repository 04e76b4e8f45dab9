// H.264 output: start codes with in-band parameter sets, or the stream's own
// NAL length fields. The exported flv_parser_output_NAL_unit calls
// output_nal_units (api/entry_points.cpp).
#pragma once

#include <stdint.h>

#include "parser_record.h"

namespace flv {

inline constexpr uint32_t kNalOutputSlack = 1024;  // room for start codes

// Reads an AVCDecoderConfigurationRecord of record_size bytes at the current
// position (all of them, and nothing past them) and takes its parameter sets
// into param_sets as get_avc_param_sets (codec/avc_param_sets.h) gives them:
// a set that does not fit the 256 bytes of param_sets with its start code is
// passed over whole (the sets that fit are kept). 0, or the code of a failing
// read (FLV_ERR_CORRUPT_STREAM when the record claims more bytes than it has,
// FLV_ERR_NO_MEMORY when a record of more than a few hundred bytes finds no
// host block); nothing changes on failure.
int32_t parse_param_sets(FLVParser* p, uint32_t record_size);

// parse_param_sets for the given video track (the default one above).
int32_t parse_track_param_sets(FLVParser* p, FLVTrack* video, uint32_t record_size);

// The NAL output behind flv_parser_output_NAL_unit: payload_length bytes of
// the video tag at the current position, with start codes and the pending
// parameter sets, or with the stream's own length fields.
int32_t output_nal_units(FLVParser* p, uint32_t track, uint8_t** buffer, void** buffer_context,
                         uint32_t* size, uint32_t payload_length, uint32_t* flags);

// output_nal_units with the parameter sets and length fields of the given
// video track (the default one above).
int32_t output_track_nal_units(FLVParser* p, FLVTrack* video, uint32_t track, uint8_t** buffer,
                               void** buffer_context, uint32_t* size, uint32_t payload_length,
                               uint32_t* flags);

}  // namespace flv
