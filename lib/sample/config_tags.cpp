#include "sample/config_tags.h"

#include "container/config_change.h"
#include "container/config_map.h"
#include "container/track_config.h"
#include "flv_parser.h"
#include "io/byte_source.h"
#include "io/host_memory.h"

namespace flv {
namespace {

constexpr uint32_t kConfigStackSize = 512;  // larger configurations go to a host block

// Reads the payload of size bytes (its tag body is in the stream) and hands
// it to take.
template <typename Take>
void with_payload(FLVParser* p, uint32_t size, Take take) {
  if (size == 0) return;
  uint8_t stack[kConfigStackSize];
  HostBlock block(p, size > kConfigStackSize ? size : 0);
  uint8_t* data = size > kConfigStackSize ? block.get() : stack;
  if (data == nullptr) return;
  if (read_bytes(&p->stream_ops, p, data, static_cast<int32_t>(size)) != FLV_OK) return;
  take(data, size);
}

}  // namespace

void take_video_config_tag(FLVParser* p, FLVTrack* t, const TagBodyHeader& h, uint64_t unit_pos,
                           uint64_t payload_end) {
  const bool classic_avc = !h.enhanced && h.codec_id == kVideoCodecAvc;
  if (classic_avc && h.payload_size != 0 && delivers_length_fields(p, t) && t->dsi_size == 0) {
    // No record to hand out as decoder information: start codes from now on.
    t->nal_output = NalOutput::kStartCodes;
  }
  if (t == &video_track(p)) note_config_tag(p, MediaKind::kVideo, unit_pos);
  with_payload(p, h.payload_size, [&](const uint8_t* record, uint32_t size) {
    take_video_record(p, t, h, record, size);
    note_config_taken(t, unit_pos);
  });
  // Passes over whatever was not read, such as trailing extension fields.
  seek_stream(&p->stream_ops, p, static_cast<int64_t>(payload_end), 0);
}

void take_audio_config_tag(FLVParser* p, FLVTrack* t, const TagBodyHeader& h, uint64_t unit_pos,
                           uint64_t payload_end) {
  if (t == &audio_track(p)) note_config_tag(p, MediaKind::kAudio, unit_pos);
  with_payload(p, h.payload_size, [&](const uint8_t* config, uint32_t size) {
    take_aac_config_change(p, t, config, size);
    note_config_taken(t, unit_pos);
  });
  seek_stream(&p->stream_ops, p, static_cast<int64_t>(payload_end), 0);
}

}  // namespace flv
