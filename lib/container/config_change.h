// Configurations that change mid-stream: a new AVC/HEVC/VVC configuration
// record (an encoder that changes the picture size, two recordings joined)
// or a new AAC AudioSpecificConfig, met after the track was established. The
// same configuration again (encoders repeat their headers) changes nothing.
//
// A changed configuration replaces the track's decoder-specific information;
// the block it replaces stays allocated until delete, since the host may
// still hold its address (within kRetainedConfigs blocks and
// kRetainedConfigBytes; beyond that the track keeps the configuration it
// has, and a NAL track's new parameter sets still go in-band). The track's
// picture size or rate and channels follow the new configuration, and
// config_changed marks the next sample as the first it applies to.
#pragma once

#include <stdint.h>

#include "codec/codec_table.h"
#include "container/tag_body.h"
#include "parser_record.h"

namespace flv {

// Makes size bytes of data the track's decoder-specific information (an
// empty one is none). A block it replaces is kept until delete, as above;
// past the bound the track keeps its block. FLV_OK or FLV_ERR_NO_MEMORY.
int32_t set_decoder_config(FLVParser* p, FLVTrack* t, const uint8_t* data, uint32_t size);

// A configuration record of a NAL codec. Start codes: the new parameter sets
// go in front of the next frame. Length fields: the record becomes the
// decoder-specific information, and its sets go in front of the next frame
// as length-prefixed units too, so that a host that ignores the change
// still decodes; a track without a record yet just takes it. A record that
// cannot be used changes nothing. FLV_OK or FLV_ERR_NO_MEMORY.
int32_t take_nal_record_change(FLVParser* p, FLVTrack* t, NalFraming nal, const uint8_t* record,
                               uint32_t size);

// The configuration in a video tag's payload h names: an AVC sequence header
// (take_nal_record_change), or an enhanced NAL track's record
// (take_stream_record, which gives a track without a record its first).
int32_t take_video_record(FLVParser* p, FLVTrack* t, const TagBodyHeader& h, const uint8_t* record,
                          uint32_t size);

// An AAC AudioSpecificConfig: it becomes the decoder-specific information,
// and the rate and channels are its own. FLV_OK or FLV_ERR_NO_MEMORY.
int32_t take_aac_config_change(FLVParser* p, FLVTrack* t, const uint8_t* config, uint32_t size);

}  // namespace flv
