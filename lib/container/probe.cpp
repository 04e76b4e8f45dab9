#include "container/probe.h"

#include <string.h>

#include "codec/avc_param_sets.h"
#include "codec/picture_size.h"
#include "container/amf0_reader.h"
#include "container/tag_unit.h"
#include "flv_parser.h"
#include "io/byte_source.h"
#include "io/host_memory.h"

namespace flv {

namespace {

constexpr uint32_t kSoundFormatNellymoser8k = 5;
constexpr uint32_t kSoundFormatAac = 10;
constexpr uint32_t kAacSequenceHeader = 0;
constexpr uint32_t kAacHeaderSize = 2;  // sound header byte, AACPacketType
constexpr uint32_t kVideoCodecH263 = 2;
constexpr uint32_t kVideoCodecAvc = 7;
constexpr uint32_t kAvcSequenceHeader = 0;

// Offsets in the video body after its first byte (the buffer D): packet type,
// composition time (3), then the AVCDecoderConfigurationRecord from D[4].
constexpr uint32_t kAvcRecordOffset = 4;
constexpr uint32_t kAvcLengthSizeOffset = 8;  // lengthSizeMinusOne, low 2 bits
constexpr uint32_t kAvcSpsCountOffset = 9;    // numOfSequenceParameterSets, low 5 bits
constexpr uint32_t kAvcFirstSpsOffset = 10;   // 16-bit length, NAL header, payload
constexpr uint32_t kMinBodyForLengthSize = 10;
constexpr uint32_t kMinBodyForRecord = 11;

// A view of bytes already read, with reads that fail past the end.
struct ByteView {
  const uint8_t* data;
  uint32_t size;
};

bool view_u8(ByteView v, uint32_t pos, uint32_t* out) {
  if (pos >= v.size) return false;
  *out = v.data[pos];
  return true;
}

bool view_u16(ByteView v, uint32_t pos, uint32_t* out) {
  if (pos >= v.size || v.size - pos < 2) return false;
  *out = (static_cast<uint32_t>(v.data[pos]) << 8) | v.data[pos + 1];
  return true;
}

// Whether the unit at pos, with body_size body bytes, reaches past the end
// of the stream, so that waiting brings no more data: a file is cut there,
// or a live host that has reached its end now reports its size.
bool beyond_end(FLVParser* p, uint64_t pos, uint32_t body_size) {
  uint64_t end = p->file_size;
  if (p->is_live != 0) {
    const int64_t size =
        p->stream_ops.size != nullptr ? p->stream_ops.size(p->file, p->app_context) : 0;
    if (size <= 0) return false;
    end = static_cast<uint64_t>(size);
  }
  return pos + kTagUnitSize + body_size > end;
}

// Length of the whole AVCDecoderConfigurationRecord starting at D[4], or 0
// when the record is incomplete within the body.
uint32_t avc_record_length(ByteView d) {
  if (d.size < kAvcRecordOffset) return 0;
  AvcParamSetReader r = avc_param_set_reader(d.data + kAvcRecordOffset, d.size - kAvcRecordOffset);
  AvcParamSet set{};
  AvcParamSetStep step = AvcParamSetStep::kSet;
  while (step == AvcParamSetStep::kSet) step = next_avc_param_set(&r, &set);
  return step == AvcParamSetStep::kEnd ? r.pos : 0;
}

// Picture size from the first SPS, when that set lies whole in the body.
bool avc_picture_size(ByteView d, PictureSize* size) {
  uint32_t sps_length = 0;
  if (!view_u16(d, kAvcFirstSpsOffset, &sps_length)) return false;
  const uint32_t nal_start = kAvcFirstSpsOffset + 2;
  if (sps_length < 1 || sps_length > d.size - nal_start) return false;
  // The payload follows the one-byte NAL unit header.
  return get_avc_sps_dimensions(d.data + nal_start + 1, sps_length - 1, size);
}

// Copies the configuration record for NAL-length delivery. FLV_OK also when
// there is nothing to copy; FLV_ERR_NO_MEMORY.
int32_t copy_avc_record(FLVParser* p, ByteView d) {
  const uint32_t length = avc_record_length(d);
  if (length == 0) return FLV_OK;  // incomplete: no copy
  uint8_t* copy = static_cast<uint8_t*>(host_malloc(p, length));
  if (copy == nullptr) return FLV_ERR_NO_MEMORY;
  memcpy(copy, d.data + kAvcRecordOffset, length);
  host_free(p, flv::video_track(p).dsi);
  flv::video_track(p).dsi = copy;
  flv::video_track(p).dsi_size = length;
  return FLV_OK;
}

// AVC: the picture size from the first SPS and, in NAL-length mode, the
// length size and a copy of the configuration record. Only bytes inside the
// body are read; an incomplete record gives no size or no copy.
int32_t take_avc_header(FLVParser* p, ByteView d) {
  flv::video_track(p).width = 0;
  flv::video_track(p).height = 0;
  uint32_t packet_type = 0;
  if (!view_u8(d, 0, &packet_type) || packet_type != kAvcSequenceHeader) return FLV_OK;
  uint32_t sps_count = 0;
  const bool has_sps = view_u8(d, kAvcSpsCountOffset, &sps_count) && (sps_count & 31) != 0;
  PictureSize size{};
  if (has_sps && avc_picture_size(d, &size)) {
    flv::video_track(p).width = size.width;
    flv::video_track(p).height = size.height;
  }
  if ((p->open_flags & FLV_OPEN_NAL_LENGTH) == 0) {
    // Start codes: the sets go in front of the first frame delivered, also
    // when the host seeks past this header before the reader meets it. The
    // reader's own parse of the header rewrites the same bytes.
    if (d.size >= kAvcRecordOffset) {
      get_avc_param_sets(d.data + kAvcRecordOffset, d.size - kAvcRecordOffset,
                         flv::video_track(p).param_sets, kParamSetsCapacity,
                         &flv::video_track(p).param_sets_size,
                         &flv::video_track(p).nal_length_size);
    }
    return FLV_OK;
  }
  const uint32_t body_size = d.size + 1;  // the codec byte came before D
  if (body_size < kMinBodyForLengthSize) return FLV_OK;
  flv::video_track(p).nal_length_size = (d.data[kAvcLengthSizeOffset] & 3) + 1;
  if (body_size < kMinBodyForRecord || !has_sps) return FLV_OK;
  return copy_avc_record(p, d);
}

// The video body after its first byte, already read.
int32_t take_video_body(FLVParser* p, ByteView d) {
  if (flv::video_track(p).codec_id == kVideoCodecAvc) return take_avc_header(p, d);
  if (flv::video_track(p).codec_id == kVideoCodecH263) {
    flv::video_track(p).width = 0;
    flv::video_track(p).height = 0;
    PictureSize size{};
    if (d.size > 0 && get_h263_picture_size(d.data, d.size, &size)) {
      flv::video_track(p).width = size.width;
      flv::video_track(p).height = size.height;
    }
  }
  // Other codecs keep the size the metadata may have given.
  return FLV_OK;
}

// The first video tag: codec, picture size, configuration record copy.
int32_t take_first_video(FLVParser* p, uint64_t unit_pos, const FLVTagHeader& tag,
                         bool audio_found) {
  flv::video_track(p).codec_id = read_byte(&p->stream_ops, p) & 15;
  // data_size is a 24-bit field, so this is below 16 MiB, and the caller has
  // checked that the stream holds it.
  const uint32_t rest = tag.data_size - 1;
  if (rest == 0) {
    if (int32_t r = take_video_body(p, ByteView{nullptr, 0}); r != FLV_OK) return r;
  } else {
    HostBlock d(p, rest);
    if (!d) return FLV_ERR_NO_MEMORY;
    if (int32_t r = read_bytes(&p->stream_ops, p, d.get(), static_cast<int32_t>(rest));
        r != FLV_OK) {
      return r;
    }
    if (int32_t r = take_video_body(p, ByteView{d.get(), rest}); r != FLV_OK) return r;
  }
  flv::video_track(p).present = 1;
  flv::video_track(p).first_ts = tag.timestamp;
  p->start_time_ms = tag.timestamp;
  if (!audio_found) {
    p->first_tag_pos = unit_pos;
    p->keyframe_pos = unit_pos;
  }
  return FLV_OK;
}

enum class AudioOutcome { kFound, kNotFound, kNoMemory };

// The first audio tag: format from the sound header; for AAC the
// AudioSpecificConfig of the sequence header.
AudioOutcome take_first_audio(FLVParser* p, uint64_t unit_pos, const FLVTagHeader& tag,
                              bool video_found) {
  const uint32_t b = read_byte(&p->stream_ops, p);
  const uint32_t sound_format = b >> 4;
  const uint32_t sound_rate = (b >> 2) & 3;
  flv::audio_track(p).channels = (b & 1) != 0 ? 2 : 1;
  flv::audio_track(p).bits_per_sample = (b & 2) != 0 ? 16 : 8;
  flv::audio_track(p).present = 1;
  flv::audio_track(p).codec_id = sound_format;
  // 44100 << rate >> 3 gives 5512, 11025, 22050, 44100 Hz.
  flv::audio_track(p).sample_rate =
      sound_format == kSoundFormatNellymoser8k ? 8000 : (44100u << sound_rate) >> 3;
  flv::audio_track(p).first_ts = tag.timestamp;
  p->start_time_ms = flv::video_track(p).first_ts;
  if (!video_found) {
    p->first_tag_pos = unit_pos;
    p->keyframe_pos = unit_pos;
  }
  if (sound_format != kSoundFormatAac) return AudioOutcome::kFound;

  // An AAC tag without configuration bytes (data size 1 or 2) is treated
  // like a raw frame: a later sequence header can still supply them. With
  // data size 1 the packet type lies outside the body and is not read.
  const bool sequence_header = tag.data_size >= kAacHeaderSize &&
                               read_byte(&p->stream_ops, p) == kAacSequenceHeader &&
                               tag.data_size > kAacHeaderSize;
  if (!sequence_header) {
    flv::audio_track(p).present = 0;
    return AudioOutcome::kNotFound;
  }

  const uint32_t config_size = tag.data_size - kAacHeaderSize;
  HostBlock config(p, config_size);
  if (!config) return AudioOutcome::kNoMemory;
  if (read_bytes(&p->stream_ops, p, config.get(), static_cast<int32_t>(config_size)) != FLV_OK) {
    return AudioOutcome::kFound;  // found, without configuration
  }
  // Fields a short configuration does not reach keep the header's values.
  AACSpecificConfig cfg{};
  cfg.sampling_frequency = flv::audio_track(p).sample_rate;
  cfg.channel_configuration = static_cast<uint8_t>(flv::audio_track(p).channels);
  get_aac_specific_config(config.get(), config_size, &cfg);
  flv::audio_track(p).channels = cfg.channel_configuration;
  flv::audio_track(p).sample_rate = cfg.sampling_frequency;

  uint8_t* dsi = static_cast<uint8_t*>(host_malloc(p, config_size));
  if (dsi == nullptr) return AudioOutcome::kNoMemory;
  memcpy(dsi, config.get(), config_size);
  host_free(p, flv::audio_track(p).dsi);
  flv::audio_track(p).dsi = dsi;
  flv::audio_track(p).dsi_size = config_size;
  return AudioOutcome::kFound;
}

}  // namespace

int32_t flv_parser_probe(FLVParser* p) {
  const FLVStreamOps* ops = &p->stream_ops;
  uint64_t pos = p->probe_pos;
  // Returns from the walk leave probe_pos at the unit being examined, so
  // that a later call starts there.
  auto stop_at = [p, &pos](int32_t result) {
    p->probe_pos = pos;
    return result;
  };

  for (;;) {
    // Once a stream is known, a damaged unit or the end of a cut file ends
    // the walk instead of failing the open: delivery resynchronises past the
    // damage, and the samples before a cut are still there to be read.
    const bool stream_known = flv::audio_track(p).present != 0 || flv::video_track(p).present != 0;
    if (int32_t r = seek_stream(ops, p, static_cast<int64_t>(pos), 0); r != 0) return stop_at(r);
    if (!bytes_available(p, kTagUnitSize)) {
      if (stream_known && beyond_end(p, pos, 0)) break;
      return stop_at(FLV_NEED_MORE_DATA);
    }
    FLVTagHeader tag{};
    uint8_t unit[kTagUnitSize];
    if (int32_t r = read_tag_unit(p, &tag, unit); r != FLV_OK) {
      if (stream_known) break;
      return stop_at(r);
    }

    if (tag.data_size == 0) {
      pos += kTagUnitSize;  // an empty tag is passed over and not counted
    } else {
      if (!bytes_available(p, tag.data_size)) {
        if (stream_known && beyond_end(p, pos, tag.data_size)) break;
        return stop_at(FLV_NEED_MORE_DATA);
      }
      const bool audio_found = flv::audio_track(p).present != 0;
      const bool video_found = flv::video_track(p).present != 0;
      if (tag.tag_type == kTagTypeAudio && !audio_found) {
        const AudioOutcome outcome = take_first_audio(p, pos, tag, video_found);
        if (outcome == AudioOutcome::kNoMemory) {
          // probe_pos stays where the call began; audio is not found, so a
          // later call meets this tag again and can still take its
          // configuration.
          flv::audio_track(p).present = 0;
          return FLV_ERR_NO_MEMORY;
        }
      } else if (tag.tag_type == kTagTypeVideo && !video_found) {
        if (int32_t r = take_first_video(p, pos, tag, audio_found); r != FLV_OK) {
          return stop_at(r);
        }
      } else if (tag.tag_type == kTagTypeScript) {
        const uint64_t body_end = logical_position(p) + tag.data_size;
        if (int32_t r = parse_script_tag(p, body_end); r != FLV_OK) return stop_at(r);
      }
      pos += kTagUnitSize + tag.data_size;
      ++p->probed_tags;
      if (flv::audio_track(p).present != 0 && flv::video_track(p).present != 0) {
        p->start_time_ms = flv::audio_track(p).first_ts < flv::video_track(p).first_ts
                               ? flv::audio_track(p).first_ts
                               : flv::video_track(p).first_ts;
        break;
      }
    }
    if (p->probed_tags >= kProbeMaxTags || pos + 4 >= p->file_size) break;
  }

  // first_tag_pos stays at the first audio or video unit on live streams
  // too: delivery starts there, so the samples the probe examined are not
  // lost (the zero seek goes back to it).
  p->probe_pos = pos;
  seek_stream(ops, p, static_cast<int64_t>(pos), 0);
  return FLV_OK;
}

}  // namespace flv
