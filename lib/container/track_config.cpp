#include "container/track_config.h"

#include <string.h>

#include "codec/aac_config.h"
#include "codec/ac3_header.h"
#include "codec/av1_config.h"
#include "codec/avc_param_sets.h"
#include "codec/byte_view.h"
#include "codec/flac_header.h"
#include "codec/hevc_config.h"
#include "codec/mpeg_audio_header.h"
#include "codec/opus_header.h"
#include "codec/picture_size.h"
#include "codec/vpx_config.h"
#include "codec/vvc_config.h"
#include "container/config_change.h"
#include "container/param_sets.h"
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

// Replaces the track's configuration copy; the block replaced may be in the
// host's hands and stays until delete. An empty configuration is none: no
// block of zero bytes is handed out. FLV_OK or FLV_ERR_NO_MEMORY.
int32_t keep_config(FLVParser* p, FLVTrack* t, const uint8_t* data, uint32_t size) {
  return set_decoder_config(p, t, data, size);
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
  if (!delivers_length_fields(p, t)) {
    // Start codes: the sets go in front of the first frame delivered, also
    // when the host seeks past this header before the reader meets it. The
    // reader's own parse of the header rewrites the same bytes.
    take_param_sets(NalFraming::kAvc, record, size, t);
    return FLV_OK;
  }
  if (size <= kAvcLengthSizeOffset) return FLV_OK;
  t->nal_length_size = (record[kAvcLengthSizeOffset] & 3) + 1;
  if (size <= kAvcSpsCountOffset || !has_sps) return FLV_OK;
  if (avc_record_length(record, size) == 0) return FLV_OK;  // incomplete: no copy
  // The record as stored, to the tag's end: the High-profile fields after the
  // picture parameter sets belong to it (an MP4 avcC needs them).
  return keep_config(p, t, record, size);
}

// HEVC and VVC: the display size from the record and, in NAL-length mode,
// the record copy (the decoder's configuration); in start-code mode its
// parameter sets go in-band.
int32_t take_nal_record(FLVParser* p, FLVTrack* t, NalFraming nal, const uint8_t* record,
                        uint32_t size) {
  if (nal == NalFraming::kHevc) {
    HevcSps sps{};
    if (read_hevc_config_sps(record, size, &sps)) {
      t->width = sps.width;
      t->height = sps.height;
    }
  } else {
    VvcConfig config{};
    if (read_vvc_config(record, size, &config)) {
      t->width = config.max_picture_width;
      t->height = config.max_picture_height;
    }
  }
  if (!delivers_length_fields(p, t)) {
    take_param_sets(nal, record, size, t);
    return FLV_OK;
  }
  uint32_t length = 0;
  uint32_t field = 0;
  if (!nal_record_info(nal, record, size, &length, &field)) return FLV_OK;  // no copy
  t->nal_length_size = field;
  return keep_config(p, t, record, length);
}

// AV1: the size from the sequence header among the record's OBUs.
void take_av1_size(FLVTrack* t, const uint8_t* obus, uint32_t size) {
  Av1SequenceHeader header{};
  if (read_av1_sequence_header_in_obus(obus, size, &header)) {
    t->width = header.max_frame_width;
    t->height = header.max_frame_height;
    t->needs_frame_info = 0;
  }
}

int32_t take_av1_record(FLVParser* p, FLVTrack* t, const uint8_t* record, uint32_t size) {
  Av1Config config{};
  if (!read_av1_config(record, size, &config)) return FLV_OK;
  t->needs_frame_info = 1;  // until a sequence header is seen
  if (config.config_obus != nullptr) take_av1_size(t, config.config_obus, config.config_obus_size);
  return keep_config(p, t, record, size);
}

// A coded frame of a track that still needs its picture size.
void take_frame_size(FLVTrack* t, SizeSource source, const uint8_t* frame, uint32_t size) {
  if (source == SizeSource::kVp8) {
    Vp8KeyFrame key{};
    if (read_vp8_key_frame(frame, size, &key)) {
      t->width = key.width;
      t->height = key.height;
      t->needs_frame_info = 0;
    }
  } else if (source == SizeSource::kVp9) {
    Vp9KeyFrame key{};
    if (read_vp9_key_frame(frame, size, &key)) {
      t->width = key.width;
      t->height = key.height;
      t->needs_frame_info = 0;
    }
  } else if (source == SizeSource::kAv1) {
    take_av1_size(t, frame, size);
  }
  // The NAL codecs' sizes come from their configuration records alone.
}

// Whether a configuration record of a NAL codec can be used at all.
bool nal_record_usable(NalFraming nal, const uint8_t* record, uint32_t size) {
  if (nal == NalFraming::kAvc) return avc_record_length(record, size) != 0;
  uint32_t length = 0;
  uint32_t field = 0;
  return nal_record_info(nal, record, size, &length, &field);
}

// The configuration record of a NAL codec, as the probe takes it.
int32_t take_nal_config(FLVParser* p, FLVTrack* t, const CodecInfo& codec, const uint8_t* record,
                        uint32_t size) {
  if (codec.nal == NalFraming::kAvc) return take_avc_config(p, t, record, size);
  return take_nal_record(p, t, codec.nal, record, size);
}

// Enhanced NAL tracks (and the extension CodecID 12) wait for a record that
// can be used: a frame first, or a damaged record, leaves the track waiting,
// and the probe takes the first good record it meets.
bool waits_for_record(const TagBodyHeader& h) {
  return h.codec->nal != NalFraming::kNone && (h.enhanced || h.codec_id != kVideoCodecAvc);
}

}  // namespace

uint32_t nal_record_length(NalFraming nal, const uint8_t* record, uint32_t size) {
  if (nal == NalFraming::kAvc) return avc_record_length(record, size) != 0 ? size : 0;
  uint32_t length = 0;
  uint32_t field = 0;
  return nal_record_info(nal, record, size, &length, &field) ? length : 0;
}

bool nal_record_picture_size(NalFraming nal, const uint8_t* record, uint32_t size, uint32_t* width,
                             uint32_t* height) {
  if (nal == NalFraming::kAvc) {
    PictureSize picture{};
    if (!avc_picture_size(record, size, &picture)) return false;
    *width = picture.width;
    *height = picture.height;
    return true;
  }
  if (nal == NalFraming::kHevc) {
    HevcSps sps{};
    if (!read_hevc_config_sps(record, size, &sps)) return false;
    *width = sps.width;
    *height = sps.height;
    return true;
  }
  VvcConfig config{};
  if (nal != NalFraming::kVvc || !read_vvc_config(record, size, &config)) return false;
  *width = config.max_picture_width;
  *height = config.max_picture_height;
  return true;
}

int32_t take_video_config(FLVParser* p, FLVTrack* t, const TagBodyHeader& h, const uint8_t* payload,
                          uint32_t payload_size) {
  t->codec_id = h.codec_id;
  t->track_id = h.track_id;
  const CodecInfo& codec = *h.codec;
  const bool config = h.packet == PacketKind::kConfiguration;
  if (waits_for_record(h)) {
    // Until a record that can be used comes, the track keeps the size the
    // metadata may have given.
    if (!config || !nal_record_usable(codec.nal, payload, payload_size)) {
      t->needs_frame_info = 1;
      return FLV_OK;
    }
    t->width = 0;
    t->height = 0;
    t->needs_frame_info = 0;
    return take_nal_config(p, t, codec, payload, payload_size);
  }
  switch (codec.size) {
    case SizeSource::kAvcSps:
      t->width = 0;
      t->height = 0;
      if (!config) return FLV_OK;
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
    case SizeSource::kHevcSps:
    case SizeSource::kVvc:
      t->width = 0;
      t->height = 0;
      if (!config) return FLV_OK;
      return take_nal_record(p, t, codec.nal, payload, payload_size);
    case SizeSource::kAv1:
      if (config) return take_av1_record(p, t, payload, payload_size);
      t->needs_frame_info = 1;
      take_frame_size(t, codec.size, payload, payload_size);
      return FLV_OK;
    case SizeSource::kVp8:
    case SizeSource::kVp9:
      t->needs_frame_info = 1;
      if (config) return keep_config(p, t, payload, payload_size);
      if (h.keyframe) take_frame_size(t, codec.size, payload, payload_size);
      return FLV_OK;
    case SizeSource::kMetadata:
      // Other codecs keep the size the metadata may have given.
      return FLV_OK;
  }
  return FLV_OK;
}

int32_t take_video_frame_info(FLVParser* p, FLVTrack* t, const TagBodyHeader& h,
                              const uint8_t* payload, uint32_t payload_size) {
  if (waits_for_record(h)) {
    if (h.packet != PacketKind::kConfiguration ||
        !nal_record_usable(h.codec->nal, payload, payload_size)) {
      return FLV_OK;
    }
    t->needs_frame_info = 0;
    return take_nal_config(p, t, *h.codec, payload, payload_size);
  }
  if (h.packet == PacketKind::kConfiguration && h.codec->config == ConfigForm::kRecord &&
      t->dsi == nullptr) {
    // The configuration came after the first frame.
    if (h.codec->size == SizeSource::kAv1) return take_av1_record(p, t, payload, payload_size);
    if (int32_t r = keep_config(p, t, payload, payload_size); r != FLV_OK) return r;
  }
  if (h.packet == PacketKind::kCodedFrame && h.keyframe) {
    take_frame_size(t, h.codec->size, payload, payload_size);
  }
  return FLV_OK;
}

namespace {

// Lossy codecs have no sample size of their own: they report the 16 bits
// their decoders conventionally produce.
constexpr uint32_t kLossyBitsPerSample = 16;
constexpr uint8_t kFlacMarker[4] = {'f', 'L', 'a', 'C'};

// FLAC: the decoder gets the stream header, "fLaC" and the metadata blocks;
// a configuration that holds the blocks alone gets the marker in front.
int32_t keep_flac_header(FLVParser* p, FLVTrack* t, const uint8_t* data, uint32_t size) {
  if (size >= sizeof kFlacMarker && memcmp(data, kFlacMarker, sizeof kFlacMarker) == 0) {
    return keep_config(p, t, data, size);
  }
  if (size > UINT32_MAX - sizeof kFlacMarker) return FLV_OK;
  const uint32_t total = size + static_cast<uint32_t>(sizeof kFlacMarker);
  HostBlock header(p, total);
  if (!header) return FLV_ERR_NO_MEMORY;
  memcpy(header.get(), kFlacMarker, sizeof kFlacMarker);
  if (size != 0) memcpy(header.get() + sizeof kFlacMarker, data, size);
  return keep_config(p, t, header.get(), total);
}

// The parameters an enhanced audio configuration or first frame carries.
AudioTake take_enhanced_audio(FLVParser* p, FLVTrack* t, const TagBodyHeader& h,
                              const uint8_t* payload, uint32_t size) {
  const bool config = h.packet == PacketKind::kConfiguration;
  const bool frame = h.packet == PacketKind::kCodedFrame;
  const bool needs_config = h.codec->audio == AudioSource::kAacConfig ||
                            h.codec->audio == AudioSource::kOpusHeader ||
                            h.codec->audio == AudioSource::kFlacStreamInfo;
  if (needs_config && frame) {
    // Frames before their configuration: the track stands without
    // parameters, and waits for a configuration it can use.
    if (t->dsi == nullptr) t->needs_frame_info = 1;
    return AudioTake::kFound;
  }
  switch (h.codec->audio) {
    case AudioSource::kAacConfig: {
      if (!config || size == 0) return AudioTake::kNotFound;
      merge_aac_output(payload, size, &t->sample_rate, &t->channels);
      t->bits_per_sample = kLossyBitsPerSample;
      break;
    }
    case AudioSource::kOpusHeader: {
      OpusHeader opus{};
      if (!config || !read_opus_header(payload, size, &opus)) return AudioTake::kNotFound;
      t->channels = opus.channel_count;
      t->sample_rate = kOpusDecodeSampleRate;
      t->bits_per_sample = kLossyBitsPerSample;
      break;
    }
    case AudioSource::kFlacStreamInfo: {
      FlacStreamInfo info{};
      if (!config || !read_flac_stream_info(payload, size, &info)) return AudioTake::kNotFound;
      t->channels = info.channels;
      t->sample_rate = info.sample_rate;
      t->bits_per_sample = info.bits_per_sample;
      return keep_flac_header(p, t, payload, size) == FLV_OK ? AudioTake::kFound
                                                             : AudioTake::kNoMemory;
    }
    case AudioSource::kAc3Frame: {
      Ac3FrameHeader frame_header{};
      if (!frame || !read_ac3_frame_header(payload, size, &frame_header)) {
        return AudioTake::kNotFound;
      }
      t->channels = frame_header.channels;
      t->sample_rate = frame_header.sample_rate;
      t->bits_per_sample = kLossyBitsPerSample;
      return AudioTake::kFound;
    }
    case AudioSource::kMpegFrame: {
      MpegAudioHeader frame_header{};
      if (!frame || !read_mpeg_audio_header(payload, size, &frame_header)) {
        return AudioTake::kNotFound;
      }
      t->channels = frame_header.channels;
      t->sample_rate = frame_header.sample_rate;
      t->bits_per_sample = kLossyBitsPerSample;
      return AudioTake::kFound;
    }
    case AudioSource::kNone:
    case AudioSource::kTagHeader:
      // A FourCC the library does not know: the track stands, without
      // parameters, and its payloads go out as stored.
      return config || frame ? AudioTake::kFound : AudioTake::kNotFound;
  }
  if (h.codec->config == ConfigForm::kNone) return AudioTake::kFound;
  return keep_config(p, t, payload, size) == FLV_OK ? AudioTake::kFound : AudioTake::kNoMemory;
}

}  // namespace

AudioTake take_audio_config(FLVParser* p, FLVTrack* t, const TagBodyHeader& h,
                            const uint8_t* payload, uint32_t payload_size) {
  if (h.enhanced) {
    t->codec_id = h.codec_id;
    t->track_id = h.track_id;
    const AudioTake taken = take_enhanced_audio(p, t, h, payload, payload_size);
    if (taken == AudioTake::kFound && h.packet == PacketKind::kConfiguration) {
      t->needs_frame_info = 0;
    }
    return taken;
  }
  t->channels = classic_channels(h.sound_header);
  t->bits_per_sample = classic_bits_per_sample(h.sound_header);
  t->codec_id = h.codec_id;
  t->sample_rate = classic_sample_rate(h.sound_header);
  if (h.codec->audio == AudioSource::kMpegFrame) {
    // The rate bits cannot say 48 kHz or 8 kHz; the frame header can. A
    // payload that does not start with a frame keeps the header's values.
    MpegAudioHeader frame{};
    if (payload != nullptr && read_mpeg_audio_header(payload, payload_size, &frame)) {
      t->sample_rate = frame.sample_rate;
      t->channels = frame.channels;
    }
    return AudioTake::kFound;
  }
  if (h.codec->audio != AudioSource::kAacConfig) return AudioTake::kFound;

  // An AAC tag without configuration bytes is treated like a raw frame: a
  // later sequence header can still supply them.
  if (h.packet != PacketKind::kConfiguration || payload_size == 0) return AudioTake::kNotFound;
  // Fields a short configuration does not reach keep the header's values.
  merge_aac_output(payload, payload_size, &t->sample_rate, &t->channels);
  return keep_config(p, t, payload, payload_size) == FLV_OK ? AudioTake::kFound
                                                            : AudioTake::kNoMemory;
}

int32_t take_stream_record(FLVParser* p, FLVTrack* t, const TagBodyHeader& h, const uint8_t* record,
                           uint32_t size) {
  const NalFraming nal = h.codec->nal;
  if (!nal_record_usable(nal, record, size)) return FLV_OK;  // the tag is passed over
  if (delivers_length_fields(p, t) && t->dsi == nullptr) {
    return take_nal_config(p, t, *h.codec, record, size);  // the first the decoder gets
  }
  return take_nal_record_change(p, t, nal, record, size);
}

}  // namespace flv
