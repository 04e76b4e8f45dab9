/*
 * Gathers what is known about one track by letting sources overwrite each other in a fixed order.
 * The record is cleared first, then the video or audio branch copies the values the track already
 * holds, lets the codec configuration replace them, and adds the rates. For video, container
 * colour information comes last and so wins over the bitstream's. Source markers next to the
 * groups of fields tell which origin supplied them, so changing the order of the steps changes the
 * answers. A reader that fails leaves the earlier answer standing.
 */
#include "container/track_details.h"

#include <string.h>

#include "codec/aac_config.h"
#include "codec/av1_config.h"
#include "codec/avc_param_sets.h"
#include "codec/avc_sps.h"
#include "codec/codec_table.h"
#include "codec/hevc_config.h"
#include "codec/hevc_sps_vui.h"
#include "codec/vpx_config.h"
#include "codec/vui.h"
#include "codec/vvc_config.h"
#include "container/color_info.h"
#include "container/meta_entries.h"
#include "container/track_table.h"

namespace flv {
namespace {

constexpr double kMetaKilobit = 1024.0;  // writers store data rates in units of 1024 bits/s
constexpr double kMaxFrameRate = 1000.0;
// Relative to the candidate rate, not in frames per second: around 25 it accepts about 24.95 to
// 25.05.
constexpr double kRateTolerance = 0.002;
constexpr uint32_t kMsPerSecond = 1000;
constexpr uint32_t kAvcNalTypeMask = 0x1F;

// Where the next start code (00 00 01) at or after from begins; size when
// there is none.
uint32_t next_start_code(const uint8_t* data, uint32_t size, uint32_t from) {
  // The bound keeps the three-byte comparison inside the buffer. With fewer than three bytes left
  // the loop does not run and size comes back.
  for (uint32_t i = from; i + 3 <= size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i;
  }
  return size;
}

// An Annex B buffer (the in-band parameter sets of start-code mode): the
// first NAL unit whose type, by type_of, is want.
bool find_annex_b_unit(const uint8_t* data, uint32_t size, uint32_t (*type_of)(const uint8_t*),
                       uint32_t header_size, uint32_t want, const uint8_t** unit,
                       uint32_t* unit_size) {
  // Each pass starts past the last start code, so this ends.
  for (uint32_t at = next_start_code(data, size, 0); at < size;) {
    const uint32_t start = at + 3;
    const uint32_t next = next_start_code(data, size, start);
    // In 00 00 01 67 42 00 00 00 01 68, start is 3 and next is 6. Byte 5 is zero, so end drops to
    // 5 and the unit is 67 42. The last unit keeps its trailing zeros, because next then equals
    // size.
    uint32_t end = next;
    // The zero byte of a four-byte start code belongs to the next one.
    while (end > start && next < size && data[end - 1] == 0) --end;
    // The length is tested first so that type_of reads only bytes of this unit. An empty or
    // cut-off unit is passed over and the search goes on.
    if (end - start >= header_size && type_of(data + start) == want) {
      *unit = data + start;
      *unit_size = end - start;
      return true;
    }
    at = next;
  }
  return false;
}

// The low five bits of the first byte hold the type: 0x67 gives 7, an SPS. The caller must supply
// at least one byte.
uint32_t avc_type(const uint8_t* nal) { return nal[0] & kAvcNalTypeMask; }
// The type lies between the top bit and the lowest bit of the first byte: 0x42 shifted right by
// one gives 33, an SPS.
uint32_t hevc_type(const uint8_t* nal) { return (nal[0] >> 1) & 0x3F; }

// The track's first SPS: from the configuration record (NAL-length mode)
// or the in-band sets (start-code mode).
bool avc_sps_unit(const FLVTrack& t, const uint8_t** unit, uint32_t* size) {
  // The record is asked first. One that yields no SPS is not a failure: control falls through to
  // the in-band sets.
  if (t.dsi != nullptr && t.dsi_size != 0) {
    AvcParamSetReader r = avc_param_set_reader(t.dsi, t.dsi_size);
    AvcParamSet set{};
    while (next_avc_param_set(&r, &set) == AvcParamSetStep::kSet) {
      // Picture parameter sets and empty entries are skipped, so the first SPS with content wins.
      if (!set.picture && set.size != 0) {
        *unit = set.data;
        *size = set.size;
        return true;
      }
    }
  }
  return find_annex_b_unit(t.param_sets, t.param_sets_size, avc_type, 1, kAvcSpsType, unit, size);
}

// Takes the same two steps as avc_sps_unit. The record's arrays hold several kinds of unit, so
// each unit's type is tested until the first SPS. The in-band search asks for two bytes because an
// HEVC unit header is that long.
bool hevc_sps_unit(const FLVTrack& t, const uint8_t** unit, uint32_t* size) {
  if (t.dsi != nullptr && t.dsi_size != 0) {
    NalArrayReader r = hevc_nal_units(t.dsi, t.dsi_size);
    NalArrayUnit u{};
    while (next_nal_array_unit(&r, &u) == NalArrayStep::kUnit) {
      if (nal_unit_type(NalArrayLayout::kHevc, u) == kHevcSpsType) {
        *unit = u.data;
        *size = u.size;
        return true;
      }
    }
  }
  return find_annex_b_unit(t.param_sets, t.param_sets_size, hevc_type, 2, kHevcSpsType, unit, size);
}

// Colour description and range are signalled separately, so each is taken only when its own flag
// is set. The aspect ratio is copied as read in either case.
void take_vui(const VuiSignal& vui, FLVTrackDetails* d) {
  d->sample_aspect_num = vui.sar_width;
  d->sample_aspect_den = vui.sar_height;
  if (vui.colour_present) {
    d->color_source = FLV_SOURCE_BITSTREAM;
    d->color_primaries = vui.colour_primaries;
    d->transfer_characteristics = vui.transfer_characteristics;
    d->matrix_coefficients = vui.matrix_coefficients;
  }
  if (vui.signal_present) {
    d->color_range = vui.full_range ? FLV_COLOR_RANGE_FULL : FLV_COLOR_RANGE_LIMITED;
    // A stream can signal its range without its colours. The source is then marked as bitstream
    // while the three colour codes stay at the unspecified value from describe_track.
    if (d->color_source == FLV_SOURCE_NONE) d->color_source = FLV_SOURCE_BITSTREAM;
  }
}

// Replaces the stored size with the SPS's and adds the format fields. Every failure returns before
// the first write, so the size and source describe_video has set remain valid.
void describe_avc(const FLVTrack& t, FLVTrackDetails* d) {
  const uint8_t* unit = nullptr;
  uint32_t size = 0;
  AvcSps sps{};
  // The classic picture size asks the same reader: both hold a set that is
  // read through its coded size, with or without its cropping.
  if (!avc_sps_unit(t, &unit, &size) || size < 2 || (unit[0] & kAvcNalTypeMask) != kAvcSpsType ||
      read_avc_sps_payload(unit + 1, size - 1, &sps) == AvcSpsExtent::kDamaged) {
    return;
  }
  d->size_source = FLV_SOURCE_BITSTREAM;
  // The two sizes can differ: a picture of 1080 lines is commonly coded as 1088, a multiple of 16,
  // and cropped for display.
  d->display_width = sps.width;
  d->display_height = sps.height;
  d->coded_width = sps.coded_width;
  d->coded_height = sps.coded_height;
  // A cleared flag means that the stream may use field or interlaced coding, not that every
  // picture in it does.
  d->interlaced = sps.frame_mbs_only ? 0 : 1;
  d->codec_source = FLV_SOURCE_BITSTREAM;
  d->profile = sps.profile_idc;
  d->profile_constraints = sps.constraint_flags;
  d->level = sps.level_idc;
  d->bit_depth_luma = sps.bit_depth_luma;
  d->bit_depth_chroma = sps.bit_depth_chroma;
  d->chroma_format = sps.chroma_format_idc;
  if (sps.vui_present) take_vui(sps.vui, d);
}

// Follows the pattern of describe_avc: nothing is written unless the SPS is found and read, so the
// stored size survives a failure.
void describe_hevc(const FLVTrack& t, FLVTrackDetails* d) {
  const uint8_t* unit = nullptr;
  uint32_t size = 0;
  HevcSps sps{};
  if (!hevc_sps_unit(t, &unit, &size) || !read_hevc_sps(unit, size, &sps)) return;
  d->size_source = FLV_SOURCE_BITSTREAM;
  d->display_width = sps.width;
  d->display_height = sps.height;
  d->coded_width = sps.coded_width;
  d->coded_height = sps.coded_height;
  d->codec_source = FLV_SOURCE_BITSTREAM;
  d->profile = sps.profile_idc;
  d->level = sps.level_idc;
  d->tier = sps.tier_flag;
  d->bit_depth_luma = sps.bit_depth_luma;
  d->bit_depth_chroma = sps.bit_depth_chroma;
  d->chroma_format = sps.chroma_format_idc;
  VuiSignal vui{};
  // The VUI is read by a separate call on the same unit. If that fails, the size and format fields
  // above stay, and only aspect ratio, colour and range go unanswered here.
  if (read_hevc_sps_vui(unit, size, &vui)) take_vui(vui, d);
}

// Takes format fields only, so the picture size stays the one describe_video copied. Without the
// profile, tier and level part nothing is written, not even the source.
void describe_vvc(const FLVTrack& t, FLVTrackDetails* d) {
  VvcConfig config{};
  if (t.dsi == nullptr || !read_vvc_config(t.dsi, t.dsi_size, &config) || !config.ptl_present) {
    return;
  }
  d->codec_source = FLV_SOURCE_BITSTREAM;
  d->profile = config.profile_idc;
  d->level = config.level_idc;
  d->tier = config.tier_flag;
  // The record gives one bit depth, which serves for luma and chroma alike.
  d->bit_depth_luma = config.bit_depth;
  d->bit_depth_chroma = config.bit_depth;
  d->chroma_format = config.chroma_format_idc;
}

// Turns AV1's flags into the chroma format codes that the SPS-based codecs use: monochrome gives
// 0, subsampling (1,1) gives 1 for 4:2:0, (1,0) gives 2 for 4:2:2 and (0,0) gives 3 for 4:4:4.
uint32_t chroma_of_subsampling(bool monochrome, uint32_t x, uint32_t y) {
  if (monochrome) return 0;
  if (x != 0 && y != 0) return 1;
  return x != 0 ? 2 : 3;
}

// Works in two stages. The configuration record alone supplies profile, level, tier and format;
// size and colour need a sequence header among its OBUs. When there is none, the first stage's
// fields are kept and the stored size stands.
void describe_av1(const FLVTrack& t, FLVTrackDetails* d) {
  Av1Config config{};
  if (t.dsi == nullptr || !read_av1_config(t.dsi, t.dsi_size, &config)) return;
  d->codec_source = FLV_SOURCE_BITSTREAM;
  d->profile = config.seq_profile;
  d->level = config.seq_level_idx_0;
  d->tier = config.seq_tier_0;
  d->bit_depth_luma = config.bit_depth;
  d->bit_depth_chroma = config.bit_depth;
  d->chroma_format = chroma_of_subsampling(config.monochrome, config.chroma_subsampling_x,
                                           config.chroma_subsampling_y);
  Av1SequenceHeader header{};
  if (config.config_obus == nullptr ||
      !read_av1_sequence_header_in_obus(config.config_obus, config.config_obus_size, &header)) {
    return;
  }
  // The sequence header states only the largest frame size, so it fills both the display and the
  // coded size.
  d->size_source = FLV_SOURCE_BITSTREAM;
  d->display_width = header.max_frame_width;
  d->display_height = header.max_frame_height;
  d->coded_width = header.max_frame_width;
  d->coded_height = header.max_frame_height;
  d->color_source = FLV_SOURCE_BITSTREAM;
  d->color_primaries = header.color_primaries;
  d->transfer_characteristics = header.transfer_characteristics;
  d->matrix_coefficients = header.matrix_coefficients;
  d->color_range = header.color_range ? FLV_COLOR_RANGE_FULL : FLV_COLOR_RANGE_LIMITED;
}

// The record carries no picture size, so the one copied from the track stays. Codes 2 and 3 for
// chroma subsampling already match the chroma format codes and pass through unchanged.
void describe_vpx(const FLVTrack& t, FLVTrackDetails* d) {
  VpcConfig config{};
  if (t.dsi == nullptr || !read_vpc_config(t.dsi, t.dsi_size, &config)) return;
  d->codec_source = FLV_SOURCE_BITSTREAM;
  d->profile = config.profile;
  d->level = config.level;
  d->bit_depth_luma = config.bit_depth;
  d->bit_depth_chroma = config.bit_depth;
  // 0 and 1 are 4:2:0 with two chroma siting choices.
  d->chroma_format = config.chroma_subsampling <= 1 ? 1 : config.chroma_subsampling;
  d->color_range = config.video_full_range ? FLV_COLOR_RANGE_FULL : FLV_COLOR_RANGE_LIMITED;
  // Below version 1 the colour codes keep their unspecified value and no colour source is set
  // here.
  if (config.version >= 1) {
    d->color_source = FLV_SOURCE_BITSTREAM;
    d->color_primaries = config.colour_primaries;
    d->transfer_characteristics = config.transfer_characteristics;
    d->matrix_coefficients = config.matrix_coefficients;
  }
}

// The measured rate of the first frames' decode times.
bool measured_frame_rate(const FLVTrackSurvey& s, uint32_t* num, uint32_t* den) {
  // At least two frames and a later last time are needed, which keeps the divisor positive. The
  // rate counts intervals, not frames: 26 frames whose times span 1000 ms make 25 intervals, so 25
  // frames a second.
  if (s.rate_frames < 2 || s.rate_last_ms <= s.first_ms) return false;
  const double span_ms = static_cast<double>(s.rate_last_ms - s.first_ms);
  return frame_rate_fraction((s.rate_frames - 1) * 1000.0 / span_ms, num, den);
}

// Whether a claimed rate fits the measured frames' times: tag times are
// whole milliseconds, so the frames' true span lies within 1 ms of theirs.
bool rate_fits_times(const FLVTrackSurvey& s, double fps) {
  // For 30 frames with times 968 ms apart, 29 intervals over 969 and 967 ms allow about 29.93 to
  // 29.99, so a claim of 29.97 fits and one of 30 does not. The span must exceed 1 ms or the upper
  // bound would divide by zero or less.
  const double span_ms = static_cast<double>(s.rate_last_ms - s.first_ms);
  const double intervals_ms = (s.rate_frames - 1) * 1000.0;
  return span_ms > 1.0 && fps >= intervals_ms / (span_ms + 1.0) &&
         fps <= intervals_ms / (span_ms - 1.0);
}

// Payload bytes over the frames' span, one mean frame duration included.
bool measured_bit_rate(const FLVTrackSurvey& s, uint32_t* bit_rate) {
  if (s.frames < 2 || s.last_ms <= s.first_ms) return false;
  // The times do not show how long the last frame lasts, so the span is stretched by one mean
  // interval: 26 frames across 1000 ms count as 1040 ms.
  const double span_ms = static_cast<double>(s.last_ms - s.first_ms) * s.frames / (s.frames - 1);
  // With those 1040 ms, 130000 bytes give 1000000 bits/s. The result is capped at the largest
  // 32-bit value before the cast, as converting a double beyond that range is undefined.
  const double rate = static_cast<double>(s.bytes) * 8.0 * kMsPerSecond / span_ms;
  *bit_rate = rate >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(rate + 0.5);
  return true;
}

bool meta_rate(const FLVParser* p, const char* name, uint32_t* bit_rate) {
  double kbits = 0;
  // The negated comparison rejects NaN along with zero and negative numbers. A stored 128 becomes
  // 131072 bits/s.
  if (!meta_number_named(p, name, &kbits) || !(kbits > 0.0)) return false;
  // Truncated toward zero, as every number taken from metadata.
  const double rate = kbits * kMetaKilobit;
  *bit_rate = rate >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(rate);
  return true;
}

// The metadata names one rate for each kind without saying which track it means, so only the
// default row of a kind may use it. Further rows depend on measurement.
void describe_rates(const FLVParser* p, uint32_t row, bool video, FLVTrackDetails* d) {
  const FLVTrackSurvey& s = p->ext.survey.rows[row];
  const bool default_row = row == default_row_of(video ? MediaKind::kVideo : MediaKind::kAudio);
  // For the bit rate the metadata comes first and measurement is the fallback, the reverse of the
  // frame rate below. With neither, value and source stay zero.
  if (default_row && meta_rate(p, video ? "videodatarate" : "audiodatarate", &d->bit_rate)) {
    d->bit_rate_source = FLV_SOURCE_METADATA;
  } else if (measured_bit_rate(s, &d->bit_rate)) {
    d->bit_rate_source = FLV_SOURCE_MEASURED;
  }
  if (!video) return;
  // The stream's own times decide: a writer's framerate is a claim (yamdi and
  // flvmeta compute it as frames over duration, 25.487 for 25 fps), kept
  // where the times fit it (29.97 where 30 frames take 1001 ms), and used
  // alone only where the first frames cannot be measured.
  double fps = 0;
  const bool claimed = default_row && meta_number_named(p, "framerate", &fps);
  if (measured_frame_rate(s, &d->frame_rate_num, &d->frame_rate_den)) {
    d->frame_rate_source = FLV_SOURCE_MEASURED;
    // The measured fraction is already stored at this point. frame_rate_fraction writes its
    // outputs only when it succeeds, so a refused claim leaves the measurement and its source
    // intact.
    if (claimed && rate_fits_times(s, fps) &&
        frame_rate_fraction(fps, &d->frame_rate_num, &d->frame_rate_den)) {
      d->frame_rate_source = FLV_SOURCE_METADATA;
    }
  } else if (claimed && frame_rate_fraction(fps, &d->frame_rate_num, &d->frame_rate_den)) {
    d->frame_rate_source = FLV_SOURCE_METADATA;
  }
}

// Must run after the codec's own step, because its colour codes are meant to replace those of the
// bitstream. The colour range is left as that step set it.
void describe_color_info(const ColorInfo& c, FLVTrackDetails* d) {
  if (c.has_config) {
    d->color_source = FLV_SOURCE_COLOR_INFO;
    d->color_primaries = c.color_primaries;
    d->transfer_characteristics = c.transfer_characteristics;
    d->matrix_coefficients = c.matrix_coefficients;
  }
  // Without HDR parts the HDR fields keep their zeros and no source is named. Otherwise all values
  // are copied, and hdr_present tells which of them count.
  if (hdr_parts(c) == 0) return;
  d->hdr_source = FLV_SOURCE_COLOR_INFO;
  d->hdr_present = hdr_parts(c);
  for (uint32_t i = 0; i < 3; ++i) {
    d->mastering_x[i] = c.mastering_x[i];
    d->mastering_y[i] = c.mastering_y[i];
  }
  d->white_point_x = c.white_x;
  d->white_point_y = c.white_y;
  d->max_luminance = c.max_luminance;
  d->min_luminance = c.min_luminance;
  d->max_cll = c.max_cll;
  d->max_fall = c.max_fall;
}

void describe_video(const FLVParser* p, uint32_t row, FLVTrackDetails* d) {
  const FLVTrack& t = p->tracks[row];
  const CodecInfo* codec = find_video_codec(t.codec_id);
  d->display_width = t.width;
  d->display_height = t.height;
  d->coded_width = t.width;
  d->coded_height = t.height;
  // The source is named only when a size is known, so a track still waiting for its picture size
  // does not claim an origin for zeros.
  if (t.width != 0 || t.height != 0) {
    d->size_source =
        codec->size == SizeSource::kMetadata ? FLV_SOURCE_METADATA : FLV_SOURCE_BITSTREAM;
  }
  // Runs after the stored size is in place, since these functions overwrite only what their
  // configuration can answer.
  switch (codec->size) {
    case SizeSource::kAvcSps:
      describe_avc(t, d);
      break;
    case SizeSource::kHevcSps:
      describe_hevc(t, d);
      break;
    case SizeSource::kVvc:
      describe_vvc(t, d);
      break;
    case SizeSource::kAv1:
      describe_av1(t, d);
      break;
    case SizeSource::kVp8:
    case SizeSource::kVp9:
      describe_vpx(t, d);
      break;
    // These codecs have no configuration to read here; the stored size is the whole answer.
    case SizeSource::kMetadata:
    case SizeSource::kH263Header:
      break;
  }
  describe_rates(p, row, true, d);
  describe_color_info(p->ext.survey.rows[row].color, d);
}

// Classic MP3, whose rate the tag header cannot say: the walk read the first
// frame's header. The rates other formats fix are the track's already.
void describe_classic_audio(const FLVTrackSurvey& s, const FLVTrack& t, FLVTrackDetails* d) {
  // For any other format, or when no frame header was read, the values already copied from the
  // track stay.
  if (t.codec_id != kSoundFormatMp3 || s.audio_known == 0) return;
  d->sample_rate = s.audio_rate;
  d->channels = s.audio_channels;
  d->audio_source = FLV_SOURCE_BITSTREAM;
}

uint32_t aac_signalling_code(AacSignalling s) {
  switch (s) {
    case AacSignalling::kNone:
      return FLV_AAC_SIGNALLING_NONE;
    case AacSignalling::kHierarchical:
      return FLV_AAC_SIGNALLING_HIERARCHICAL;
    case AacSignalling::kBackwardCompatible:
      return FLV_AAC_SIGNALLING_BACKWARD_COMPATIBLE;
  }
  // Reached only by a value outside the enumeration, which is then reported as no signalling.
  return FLV_AAC_SIGNALLING_NONE;
}

void describe_audio(const FLVParser* p, uint32_t row, FLVTrackDetails* d) {
  const FLVTrack& t = p->tracks[row];
  const CodecInfo* codec = find_audio_codec(t.codec_id);
  d->sample_rate = t.sample_rate;
  d->channels = t.channels;
  d->bits_per_sample = t.bits_per_sample;
  // A first answer: the MP3 and AAC steps below replace it when they find the parameters in the
  // stream.
  d->audio_source =
      codec->audio == AudioSource::kTagHeader ? FLV_SOURCE_TAG_HEADER : FLV_SOURCE_BITSTREAM;
  if (is_classic_codec_id(t.codec_id)) describe_classic_audio(p->ext.survey.rows[row], t, d);
  if (codec->audio == AudioSource::kAacConfig && t.dsi != nullptr && t.dsi_size != 0) {
    AACSpecificConfig config{};
    parse_aac_specific_config(t.dsi, t.dsi_size, &config);
    d->codec_source = FLV_SOURCE_BITSTREAM;
    d->audio_source = FLV_SOURCE_BITSTREAM;
    d->aac_object_type = config.audio_object_type;
    d->profile = config.audio_object_type;
    AacOutput output{};
    // When the output cannot be worked out, the SBR, PS and core fields stay zero. The core rate
    // is kept apart from the sample rate because SBR usually doubles it: a 24000 Hz core plays at
    // 48000 Hz.
    if (read_aac_output(t.dsi, t.dsi_size, &output)) {
      d->aac_sbr = output.sbr ? 1 : 0;
      d->aac_ps = output.ps ? 1 : 0;
      d->aac_signalling = aac_signalling_code(output.signalling);
      d->aac_core_sample_rate = output.core_rate;
      d->aac_core_channels = output.core_channels;
    }
  }
  describe_rates(p, row, false, d);
}

}  // namespace

bool frame_rate_fraction(double fps, uint32_t* num, uint32_t* den) {
  // The negated test also catches NaN. The upper limit keeps the casts and the thousandfold
  // products below within 32 bits.
  if (!(fps > 0.0) || fps > kMaxFrameRate) return false;
  // Whole rates and the NTSC rates (N x 1000/1001) first.
  const uint32_t nearest = static_cast<uint32_t>(fps + 0.5);
  // Undoes the 1000/1001 factor to find the nominal rate: 29.97 becomes 29.99997 and rounds to 30.
  const uint32_t ntsc = static_cast<uint32_t>(fps * 1.001 + 0.5);
  // A rate under 0.5 rounds to 0. The error of 1.0 then rules this candidate out and avoids a
  // division by zero.
  const double whole_error = nearest != 0 ? (fps - nearest) / nearest : 1.0;
  const double ntsc_rate = ntsc * 1000.0 / 1001.0;
  const double ntsc_error = ntsc != 0 ? (fps - ntsc_rate) / ntsc_rate : 1.0;
  const double whole_abs = whole_error < 0 ? -whole_error : whole_error;
  const double ntsc_abs = ntsc_error < 0 ? -ntsc_error : ntsc_error;
  // The multiple-of-6 test admits 24, 30, 48, 60 and 120 but not 25 or 50. So 29.97 becomes
  // 30000/1001, while 24.975, which equals 25 x 1000/1001, falls through to 25/1.
  if (ntsc_abs < whole_abs && ntsc_abs <= kRateTolerance && ntsc % 6 == 0) {
    *num = ntsc * 1000;
    *den = 1001;
    return true;
  }
  if (whole_abs <= kRateTolerance) {
    *num = nearest;
    *den = 1;
    return true;
  }
  // Neither candidate was close enough, so the rate is kept in thousandths and reduced. 1000 has
  // only the prime factors 2 and 5: 12.5 starts as 12500/1000 and ends as 25/2, while 25.487 stays
  // 25487/1000.
  uint32_t n = static_cast<uint32_t>(fps * 1000.0 + 0.5);
  uint32_t d = 1000;
  constexpr uint32_t kFactors[] = {2, 5};  // of 1000
  for (uint32_t f : kFactors) {
    while (n % f == 0 && d % f == 0) {
      n /= f;
      d /= f;
    }
  }
  *num = n;
  *den = d;
  return true;
}

void describe_track(const FLVParser* p, uint32_t row, FLVTrackDetails* d) {
  // Clearing comes first: the later steps write only what they know and rely on zero for the rest,
  // including sources not yet named.
  memset(d, 0, sizeof *d);
  d->struct_size = sizeof *d;
  const FLVTrack& t = p->tracks[row];
  const bool video = row_media(p, row) == MediaKind::kVideo;
  d->media_type = video ? FLV_MEDIA_VIDEO : FLV_MEDIA_AUDIO;
  d->codec_id = t.codec_id;
  d->track_id = t.track_id;
  // Colour needs an explicit unspecified value, since a matrix code of zero has a meaning of its
  // own (RGB).
  d->color_primaries = kColourUnspecified;
  d->transfer_characteristics = kColourUnspecified;
  d->matrix_coefficients = kColourUnspecified;
  if (video) {
    describe_video(p, row, d);
  } else {
    describe_audio(p, row, d);
  }
}

}  // namespace flv
