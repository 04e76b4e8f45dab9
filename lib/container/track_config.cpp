#include "container/track_config.h"

#include <string.h>

#include "codec/aac_config.h"
#include "codec/avc_param_sets.h"
#include "codec/byte_view.h"
#include "codec/picture_size.h"
#include "flv_parser.h"
#include "io/host_memory.h"

namespace flv {
namespace {

// Offsets in an AVCDecoderConfigurationRecord.
constexpr uint32_t kAvcLengthSizeOffset = 4;  // lengthSizeMinusOne, low 2 bits
constexpr uint32_t kAvcSpsCountOffset = 5;    // numOfSequenceParameterSets, low 5 bits
constexpr uint32_t kAvcFirstSpsOffset = 6;    // 16-bit length, NAL header, payload
constexpr uint32_t kAvcNalHeaderSize = 1;

// Length of the whole record, or 0 when it is incomplete.
uint32_t avc_record_length(const uint8_t* record, uint32_t size) {
  AvcParamSetReader r = avc_param_set_reader(record, size);
  AvcParamSet set{};
  AvcParamSetStep step = AvcParamSetStep::kSet;
  while (step == AvcParamSetStep::kSet) step = next_avc_param_set(&r, &set);
  return step == AvcParamSetStep::kEnd ? r.pos : 0;
}

// Picture size from the first SPS, when that set lies whole in the record.
bool avc_picture_size(const uint8_t* record, uint32_t size, PictureSize* out) {
  ByteView v = make_view(record, size);
  uint32_t sps_length = 0;
  if (!v.skip(kAvcFirstSpsOffset) || !v.read_u16_be(&sps_length)) return false;
  if (sps_length < kAvcNalHeaderSize || !v.has(sps_length)) return false;
  return get_avc_sps_dimensions(v.here() + kAvcNalHeaderSize, sps_length - kAvcNalHeaderSize, out);
}

// Replaces the track's configuration copy. FLV_OK or FLV_ERR_NO_MEMORY.
int32_t keep_config(FLVParser* p, FLVTrack* t, const uint8_t* data, uint32_t size) {
  uint8_t* copy = static_cast<uint8_t*>(host_malloc(p, size));
  if (copy == nullptr) return FLV_ERR_NO_MEMORY;
  memcpy(copy, data, size);
  host_free(p, t->dsi);
  t->dsi = copy;
  t->dsi_size = size;
  return FLV_OK;
}

// AVC: the picture size from the first SPS and, in NAL-length mode, the
// length size and a copy of the configuration record. Only bytes inside the
// record are read; an incomplete record gives no size or no copy.
int32_t take_avc_config(FLVParser* p, FLVTrack* t, const uint8_t* record, uint32_t size) {
  ByteView v = make_view(record, size);
  uint32_t sps_count = 0;
  const bool has_sps = v.skip(kAvcSpsCountOffset) && v.read_u8(&sps_count) && (sps_count & 31) != 0;
  PictureSize picture{};
  if (has_sps && avc_picture_size(record, size, &picture)) {
    t->width = picture.width;
    t->height = picture.height;
  }
  if ((p->open_flags & FLV_OPEN_NAL_LENGTH) == 0) {
    // Start codes: the sets go in front of the first frame delivered, also
    // when the host seeks past this header before the reader meets it. The
    // reader's own parse of the header rewrites the same bytes.
    get_avc_param_sets(record, size, t->param_sets, kParamSetsCapacity, &t->param_sets_size,
                       &t->nal_length_size);
    return FLV_OK;
  }
  if (size <= kAvcLengthSizeOffset) return FLV_OK;
  t->nal_length_size = (record[kAvcLengthSizeOffset] & 3) + 1;
  if (size <= kAvcSpsCountOffset || !has_sps) return FLV_OK;
  const uint32_t length = avc_record_length(record, size);
  if (length == 0) return FLV_OK;  // incomplete: no copy
  return keep_config(p, t, record, length);
}

}  // namespace

int32_t take_video_config(FLVParser* p, FLVTrack* t, const TagBodyHeader& h, const uint8_t* payload,
                          uint32_t payload_size) {
  t->codec_id = h.codec_id;
  const CodecInfo& codec = *h.codec;
  switch (codec.size) {
    case SizeSource::kAvcSps:
      t->width = 0;
      t->height = 0;
      if (h.packet != PacketKind::kConfiguration) return FLV_OK;
      return take_avc_config(p, t, payload, payload_size);
    case SizeSource::kH263Header: {
      t->width = 0;
      t->height = 0;
      PictureSize picture{};
      if (payload_size > 0 && get_h263_picture_size(payload, payload_size, &picture)) {
        t->width = picture.width;
        t->height = picture.height;
      }
      return FLV_OK;
    }
    default:
      // Other codecs keep the size the metadata may have given.
      return FLV_OK;
  }
}

AudioTake take_audio_config(FLVParser* p, FLVTrack* t, const TagBodyHeader& h,
                            const uint8_t* payload, uint32_t payload_size) {
  const uint32_t b = h.sound_header;
  const uint32_t sound_rate = (b >> 2) & 3;
  t->channels = (b & 1) != 0 ? 2 : 1;
  t->bits_per_sample = (b & 2) != 0 ? 16 : 8;
  t->codec_id = h.codec_id;
  // 44100 << rate >> 3 gives 5512, 11025, 22050, 44100 Hz.
  t->sample_rate = h.codec_id == kSoundFormatNellymoser8k ? 8000 : (44100u << sound_rate) >> 3;
  if (h.codec->audio != AudioSource::kAacConfig) return AudioTake::kFound;

  // An AAC tag without configuration bytes is treated like a raw frame: a
  // later sequence header can still supply them.
  if (h.packet != PacketKind::kConfiguration || payload_size == 0) return AudioTake::kNotFound;
  // Fields a short configuration does not reach keep the header's values.
  AACSpecificConfig cfg{};
  cfg.sampling_frequency = t->sample_rate;
  cfg.channel_configuration = static_cast<uint8_t>(t->channels);
  get_aac_specific_config(payload, payload_size, &cfg);
  t->channels = cfg.channel_configuration;
  t->sample_rate = cfg.sampling_frequency;
  return keep_config(p, t, payload, payload_size) == FLV_OK ? AudioTake::kFound
                                                            : AudioTake::kNoMemory;
}

}  // namespace flv
