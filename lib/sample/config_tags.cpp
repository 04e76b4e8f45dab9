#include "sample/config_tags.h"

#include "container/config_change.h"
#include "container/config_map.h"
#include "container/track_config.h"
#include "container/track_table.h"
#include "flv_parser.h"
#include "io/byte_source.h"
#include "io/host_memory.h"

namespace flv {
namespace {

constexpr uint32_t kConfigStackSize = 512;  // larger configurations go to a host block

// Reads the payload of size bytes (its tag body is in the stream) and hands
// it to take. The host's failures are returned: a read that failed, or no
// memory for the payload or for what take keeps of it. A damaged payload is
// not one: take passes over it.
template <typename Take>
int32_t with_payload(FLVParser* p, uint32_t size, Take take) {
  if (size == 0) return FLV_OK;
  uint8_t stack[kConfigStackSize];
  HostBlock block(p, size > kConfigStackSize ? size : 0);
  uint8_t* data = size > kConfigStackSize ? block.get() : stack;
  if (data == nullptr) return FLV_ERR_NO_MEMORY;
  if (int32_t r = read_bytes(&p->stream_ops, p, data, static_cast<int32_t>(size)); r != FLV_OK) {
    return r;
  }
  return take(data, size) == FLV_ERR_NO_MEMORY ? FLV_ERR_NO_MEMORY : FLV_OK;
}

// The stream is put at the payload's end whatever happened: a failure is the
// caller's to report.
int32_t pass_to_end(FLVParser* p, int32_t result, uint64_t payload_end) {
  const int32_t r = seek_stream(&p->stream_ops, p, static_cast<int64_t>(payload_end), 0);
  return result != FLV_OK ? result : r == FLV_OK ? FLV_OK : r;
}

}  // namespace

int32_t take_video_config_tag(FLVParser* p, FLVTrack* t, const TagBodyHeader& h, uint64_t unit_pos,
                              uint64_t payload_end) {
  const bool classic_avc = !h.enhanced && h.codec_id == kVideoCodecAvc;
  if (classic_avc && h.payload_size != 0 && delivers_length_fields(p, t) && t->dsi_size == 0) {
    // No record to hand out as decoder information: start codes from now on.
    t->nal_output = NalOutput::kStartCodes;
  }
  note_config_tag(p, row_of(p, t), unit_pos);
  const int32_t r = with_payload(p, h.payload_size, [&](const uint8_t* record, uint32_t size) {
    const int32_t taken = take_video_record(p, t, h, record, size);
    if (taken != FLV_ERR_NO_MEMORY) note_config_taken(t, unit_pos);
    return taken;
  });
  // Passes over whatever was not read, such as trailing extension fields.
  return pass_to_end(p, r, payload_end);
}

int32_t take_audio_config_tag(FLVParser* p, FLVTrack* t, const TagBodyHeader& h, uint64_t unit_pos,
                              uint64_t payload_end) {
  note_config_tag(p, row_of(p, t), unit_pos);
  const int32_t r = with_payload(p, h.payload_size, [&](const uint8_t* config, uint32_t size) {
    const int32_t taken = take_aac_config_change(p, t, config, size);
    if (taken != FLV_ERR_NO_MEMORY) note_config_taken(t, unit_pos);
    return taken;
  });
  return pass_to_end(p, r, payload_end);
}

}  // namespace flv
