#include "container/config_change.h"

#include <string.h>

#include "codec/aac_config.h"
#include "container/param_sets.h"
#include "container/track_config.h"
#include "flv_parser.h"
#include "io/host_memory.h"

namespace flv {
namespace {

constexpr uint32_t kAvcLengthSizeOffset = 4;  // lengthSizeMinusOne, low 2 bits

enum class DsiUpdate : uint8_t {
  kSame,      // the track holds this configuration already
  kReplaced,  // the track's configuration is the new one
  kKept,      // no room to keep the old block: the track keeps its configuration
  kNoMemory,
};

bool same_bytes(const uint8_t* a, uint32_t a_size, const uint8_t* b, uint32_t b_size) {
  return a_size == b_size && (a_size == 0 || memcmp(a, b, a_size) == 0);
}

// Moves the track's block to the retained ones and puts block in its place.
void retire_and_install(FLVParser* p, FLVTrack* t, uint8_t* block, uint32_t size) {
  if (t->dsi != nullptr) {
    p->retained_configs[p->retained_config_count] = t->dsi;
    p->retained_config_sizes[p->retained_config_count] = t->dsi_size;
    ++p->retained_config_count;
    p->retained_config_bytes += t->dsi_size;
  }
  t->dsi = block;
  t->dsi_size = size;
}

// Makes data the track's decoder-specific information. A configuration the
// parser retains already (a stream that goes back to an earlier one) is
// taken back from the retained blocks without an allocation.
DsiUpdate update_dsi(FLVParser* p, FLVTrack* t, const uint8_t* data, uint32_t size) {
  if (t->dsi != nullptr && same_bytes(t->dsi, t->dsi_size, data, size)) return DsiUpdate::kSame;
  for (uint32_t i = 0; i < p->retained_config_count; ++i) {
    if (!same_bytes(p->retained_configs[i], p->retained_config_sizes[i], data, size)) continue;
    const uint32_t bytes_after = p->retained_config_bytes - p->retained_config_sizes[i];
    if (t->dsi != nullptr && t->dsi_size > kRetainedConfigBytes - bytes_after) {
      return DsiUpdate::kKept;
    }
    uint8_t* block = p->retained_configs[i];
    p->retained_config_bytes = bytes_after;
    // The slot is given up; the track's current block, if any, takes the end.
    --p->retained_config_count;
    p->retained_configs[i] = p->retained_configs[p->retained_config_count];
    p->retained_config_sizes[i] = p->retained_config_sizes[p->retained_config_count];
    retire_and_install(p, t, block, size);
    return DsiUpdate::kReplaced;
  }
  if (t->dsi != nullptr && (p->retained_config_count >= kRetainedConfigs ||
                            t->dsi_size > kRetainedConfigBytes - p->retained_config_bytes)) {
    return DsiUpdate::kKept;
  }
  uint8_t* copy = static_cast<uint8_t*>(host_malloc(p, size));
  if (copy == nullptr) return DsiUpdate::kNoMemory;
  memcpy(copy, data, size);
  retire_and_install(p, t, copy, size);
  return DsiUpdate::kReplaced;
}

void take_picture_size(FLVTrack* t, NalFraming nal, const uint8_t* record, uint32_t size) {
  uint32_t width = 0;
  uint32_t height = 0;
  if (!nal_record_picture_size(nal, record, size, &width, &height)) return;
  if (width == t->width && height == t->height) return;
  t->width = width;
  t->height = height;
  t->config_changed = 1;
}

}  // namespace

int32_t set_decoder_config(FLVParser* p, FLVTrack* t, const uint8_t* data, uint32_t size) {
  if (size == 0) return FLV_OK;
  return update_dsi(p, t, data, size) == DsiUpdate::kNoMemory ? FLV_ERR_NO_MEMORY : FLV_OK;
}

int32_t take_nal_record_change(FLVParser* p, FLVTrack* t, NalFraming nal, const uint8_t* record,
                               uint32_t size) {
  const uint32_t length = nal_record_length(nal, record, size);
  if (length == 0) return FLV_OK;  // passed over
  if (!delivers_length_fields(p, t)) {
    take_picture_size(t, nal, record, length);
    take_param_sets(nal, record, length, t);
    return FLV_OK;
  }
  // The first record a track gets is its configuration, not a change: its
  // sets reach the decoder through the decoder-specific information alone.
  const bool first = t->dsi == nullptr;
  switch (update_dsi(p, t, record, length)) {
    case DsiUpdate::kSame:
      return FLV_OK;
    case DsiUpdate::kNoMemory:
      return FLV_ERR_NO_MEMORY;
    case DsiUpdate::kReplaced:
      t->config_changed = 1;
      break;
    case DsiUpdate::kKept:
      break;
  }
  take_picture_size(t, nal, record, length);
  if (first) {
    uint32_t whole = 0;
    uint32_t field = 0;
    if (nal == NalFraming::kAvc) {
      t->nal_length_size = (record[kAvcLengthSizeOffset] & 3u) + 1;
    } else if (nal_record_info(nal, record, length, &whole, &field)) {
      t->nal_length_size = field;
    }
    return FLV_OK;
  }
  take_length_prefixed_sets(nal, record, length, t);
  return FLV_OK;
}

int32_t take_video_record(FLVParser* p, FLVTrack* t, const TagBodyHeader& h, const uint8_t* record,
                          uint32_t size) {
  if (!h.enhanced && h.codec_id == kVideoCodecAvc) {
    return take_nal_record_change(p, t, NalFraming::kAvc, record, size);
  }
  return take_stream_record(p, t, h, record, size);
}

int32_t take_aac_config_change(FLVParser* p, FLVTrack* t, const uint8_t* config, uint32_t size) {
  if (size == 0) return FLV_OK;
  switch (update_dsi(p, t, config, size)) {
    case DsiUpdate::kSame:
    case DsiUpdate::kKept:
      return FLV_OK;
    case DsiUpdate::kNoMemory:
      return FLV_ERR_NO_MEMORY;
    case DsiUpdate::kReplaced:
      break;
  }
  merge_aac_output(config, size, &t->sample_rate, &t->channels);
  t->config_changed = 1;
  return FLV_OK;
}

}  // namespace flv
