#include "container/stream_survey.h"

#include "codec/codec_table.h"
#include "codec/mpeg_audio_header.h"
#include "container/color_info.h"
#include "container/tag_body.h"
#include "container/tag_unit.h"
#include "container/track_table.h"
#include "flv_parser.h"
#include "io/byte_source.h"

namespace flv {
namespace {

constexpr int64_t kHeaderOffsetField = 5;  // DataOffset, 32 bits, in the FLV header
constexpr uint32_t kMpegHeaderSize = 4;

void note_frame(FLVTrackSurvey* t, uint32_t timestamp, uint32_t payload_size) {
  if (t->frames == 0) t->first_ms = timestamp;
  t->last_ms = timestamp;
  t->frames += 1;
  t->bytes += payload_size;
  if (t->rate_closed != 0 || t->rate_frames >= kSurveyRateFrames) return;
  if (t->rate_frames != 0 && timestamp < t->rate_last_ms) {
    t->rate_closed = 1;  // a jump back: the frames after it are another timeline
    return;
  }
  if (t->rate_frames != 0 && timestamp == t->rate_last_ms) return;
  t->rate_frames += 1;
  t->rate_last_ms = timestamp;
}

// The first colorInfo of a video track, read whole when it is small enough.
// False when the read failed.
bool read_metadata_packet(FLVTrackSurvey* t, const BodySource& source, uint32_t payload_size,
                          bool* consumed) {
  *consumed = false;
  if (gives_color(t->color) || payload_size > kSurveyMetadataMax) {
    return true;
  }
  uint8_t packet[kSurveyMetadataMax];
  if (source.read(source.context, packet, payload_size) != FLV_OK) return false;
  *consumed = true;
  ColorInfo info{};
  if (read_color_info(packet, payload_size, &info)) t->color = info;
  return true;
}

// The first frame of a classic MP3 track: its header tells the rate that
// the tag header's four rates cannot (48 kHz, 24 kHz, ...).
bool read_mp3_header(FLVTrackSurvey* t, const BodySource& source, uint32_t payload_size,
                     bool* consumed) {
  if (t->audio_known != 0 || payload_size < kMpegHeaderSize) return true;
  uint8_t header[kMpegHeaderSize];
  if (source.read(source.context, header, kMpegHeaderSize) != FLV_OK) return false;
  *consumed = true;
  MpegAudioHeader mpeg{};
  if (read_mpeg_audio_header(header, kMpegHeaderSize, &mpeg)) {
    t->audio_known = 1;
    t->audio_rate = mpeg.sample_rate;
    t->audio_channels = mpeg.channels;
  }
  return true;
}

// Every track of one audio or video body. False when the walk must stop.
bool survey_body(FLVParser* p, const FLVTagHeader& tag, MediaKind media) {
  TagBodyCursor cursor = start_tag_body(media, tag.data_size);
  const BodySource source = stream_body_source(p);
  // Every track moves the cursor on by its payload, so this ends.
  for (;;) {
    TagBodyHeader h{};
    int32_t failed = FLV_OK;
    const BodyStep step = next_body_track(&cursor, source, &h, &failed);
    if (step == BodyStep::kFailed) return false;
    if (step != BodyStep::kTrack) return true;
    const int32_t row = delivery_row(p, media, h);
    FLVTrackSurvey* t =
        row != kNoRow && p->tracks[row].present != 0 ? &p->ext.survey.rows[row] : nullptr;
    bool consumed = false;
    if (t != nullptr && h.packet == PacketKind::kCodedFrame) {
      note_frame(t, tag.timestamp, h.payload_size);
      if (media == MediaKind::kAudio && !h.enhanced && h.codec_id == kSoundFormatMp3 &&
          !read_mp3_header(t, source, h.payload_size, &consumed)) {
        return false;
      }
    } else if (t != nullptr && h.packet == PacketKind::kMetadata && media == MediaKind::kVideo) {
      if (!read_metadata_packet(t, source, h.payload_size, &consumed)) return false;
    }
    payload_consumed(&cursor, h);
    if (!h.multitrack || h.payload_offset + h.payload_size >= cursor.body_size) return true;
    // A payload partly read (an MP3 header) is skipped by what is left of it.
    const uint32_t read =
        consumed ? (h.packet == PacketKind::kMetadata ? h.payload_size : kMpegHeaderSize) : 0;
    if (source.skip(source.context, h.payload_size - read) != FLV_OK) return false;
  }
}

// The header's DataOffset, where the first tag unit starts: tags before the
// first audio or video tag (a colorInfo packet before the configuration) are
// walked too. The first audio or video tag when the header cannot be read.
uint64_t first_unit_pos(FLVParser* p) {
  uint8_t field[4];
  if (seek_stream(&p->stream_ops, p, kHeaderOffsetField, 0) != FLV_OK ||
      read_bytes(&p->stream_ops, p, field, sizeof field) != FLV_OK) {
    return p->first_tag_pos;
  }
  const uint64_t offset = load_be32(field);
  return offset < p->first_tag_pos ? offset : p->first_tag_pos;
}

void survey_tags(FLVParser* p) {
  FLVSurveyState& s = p->ext.survey;
  uint64_t pos = first_unit_pos(p);
  while (s.tags < kSurveyTagsMax && pos + kTagUnitSize <= p->file_size) {
    if (seek_stream(&p->stream_ops, p, static_cast<int64_t>(pos), 0) != FLV_OK) return;
    uint8_t unit[kTagUnitSize];
    if (read_bytes(&p->stream_ops, p, unit, static_cast<int32_t>(kTagUnitSize)) != FLV_OK) return;
    FLVTagHeader tag{};
    if (parse_tag_unit(unit, &tag) == 0) return;  // damage ends the walk
    const uint64_t body_end = pos + kTagUnitSize + tag.data_size;
    if (body_end > p->file_size) return;
    s.tags += 1;
    if (tag.tag_type == kTagTypeAudio || tag.tag_type == kTagTypeVideo) {
      const MediaKind media = tag.tag_type == kTagTypeAudio ? MediaKind::kAudio : MediaKind::kVideo;
      if (!survey_body(p, tag, media)) return;
    }
    pos = body_end;
  }
}

}  // namespace

int32_t run_stream_survey(FLVParser* p) {
  FLVSurveyState& s = p->ext.survey;
  if (s.done != 0) return FLV_OK;
  if (p->is_live != 0 || !stream_size_known(p)) {
    s.done = 1;  // a live stream cannot be walked and put back
    return FLV_OK;
  }
  if (p->open_done == 0 || p->ring_fill != 0 || p->head_unit == HeadUnit::kUnconfirmed)
    return FLV_OK;
  s.done = 1;
  const uint64_t resume = logical_position(p);
  survey_tags(p);
  return seek_stream(&p->stream_ops, p, static_cast<int64_t>(resume), 0);
}

}  // namespace flv
