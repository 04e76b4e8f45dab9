// What a track learns from a tag: the codec, the picture size or audio
// parameters, and the decoder configuration, as the codec table says each
// codec carries them.
#pragma once

#include <stdint.h>

#include "container/tag_body.h"
#include "parser_record.h"

namespace flv {

// The first video tag's header and payload (the bytes after the header,
// held in memory). FLV_OK or FLV_ERR_NO_MEMORY.
int32_t take_video_config(FLVParser* p, FLVTrack* track, const TagBodyHeader& header,
                          const uint8_t* payload, uint32_t payload_size);

// A later video tag of a track that still needs its picture size (VP8/VP9
// before their first key frame, AV1 before a sequence header) or whose
// configuration came after its first frame.
int32_t take_video_frame_info(FLVParser* p, FLVTrack* track, const TagBodyHeader& header,
                              const uint8_t* payload, uint32_t payload_size);

// A configuration record of an enhanced NAL track met by the reader: one
// that cannot be used is passed over and changes nothing; in start-code
// mode its parameter sets go in-band; in NAL-length mode a track that has
// no decoder configuration yet gets it.
int32_t take_stream_record(FLVParser* p, FLVTrack* track, const TagBodyHeader& header,
                           const uint8_t* record, uint32_t size);

// The length of a whole, usable configuration record of a NAL codec as the
// decoder gets it: an AVC record as stored, to the end of its tag (the
// High-profile fields after the parameter sets included); an HEVC or VVC
// record to the end of its last array. 0 for one that is incomplete or
// damaged.
uint32_t nal_record_length(NalFraming nal, const uint8_t* record, uint32_t size);

// The picture size a NAL codec's configuration record gives (the first SPS
// of AVC and HEVC, VVC's maximum picture size); false when it gives none.
bool nal_record_picture_size(NalFraming nal, const uint8_t* record, uint32_t size, uint32_t* width,
                             uint32_t* height);

enum class AudioTake { kFound, kNotFound, kNoMemory };

// The first audio tag's header and payload. kNotFound when the tag cannot
// establish the track (an AAC tag without its configuration).
AudioTake take_audio_config(FLVParser* p, FLVTrack* track, const TagBodyHeader& header,
                            const uint8_t* payload, uint32_t payload_size);

}  // namespace flv
