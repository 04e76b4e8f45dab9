#include "container/probe.h"

#include <string.h>

#include "container/amf0_reader.h"
#include "container/tag_body.h"
#include "container/tag_unit.h"
#include "container/track_config.h"
#include "flv_parser.h"
#include "io/byte_source.h"
#include "io/host_memory.h"

namespace flv {

namespace {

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

// The header of the tag body at the logical position, through the stream,
// and then its payload into a host block (data_size is a 24-bit field, so
// below 16 MiB, and the caller has checked that the stream holds it).
// *usable is false for a header the track cannot be learned from.
int32_t read_probed_header(FLVParser* p, const FLVTagHeader& tag, MediaKind media,
                           TagBodyHeader* header, bool* usable) {
  TagBodyCursor cursor{};
  BodyStep step = BodyStep::kEnd;
  if (int32_t r = read_body_header(p, media, tag.data_size, &cursor, header, &step); r != FLV_OK) {
    return r;
  }
  *usable = step == BodyStep::kTrack;
  return FLV_OK;
}

int32_t read_payload(FLVParser* p, const TagBodyHeader& header, HostBlock* payload) {
  if (header.payload_size == 0) return FLV_OK;
  if (!*payload) return FLV_ERR_NO_MEMORY;
  return read_bytes(&p->stream_ops, p, payload->get(), static_cast<int32_t>(header.payload_size));
}

// The first video tag: codec, picture size, configuration record copy.
int32_t take_first_video(FLVParser* p, uint64_t unit_pos, const FLVTagHeader& tag,
                         bool audio_found) {
  TagBodyHeader header{};
  bool usable = false;
  if (int32_t r = read_probed_header(p, tag, MediaKind::kVideo, &header, &usable); r != FLV_OK) {
    return r;
  }
  if (!usable) return FLV_OK;
  HostBlock payload(p, header.payload_size);
  if (int32_t r = read_payload(p, header, &payload); r != FLV_OK) return r;
  FLVTrack& video = video_track(p);
  if (int32_t r = take_video_config(p, &video, header, payload.get(), header.payload_size);
      r != FLV_OK) {
    return r;
  }
  video.present = 1;
  video.first_ts = tag.timestamp;
  p->start_time_ms = tag.timestamp;
  if (!audio_found) {
    p->first_tag_pos = unit_pos;
    p->keyframe_pos = unit_pos;
  }
  return FLV_OK;
}

// The first audio tag: format from the sound header; for AAC the
// AudioSpecificConfig of the sequence header.
AudioTake take_first_audio(FLVParser* p, uint64_t unit_pos, const FLVTagHeader& tag,
                           bool video_found) {
  TagBodyHeader header{};
  bool usable = false;
  // A header that cannot be read leaves the track to a later tag.
  if (read_probed_header(p, tag, MediaKind::kAudio, &header, &usable) != FLV_OK || !usable) {
    return AudioTake::kNotFound;
  }
  FLVTrack& audio = audio_track(p);
  audio.present = 1;
  audio.first_ts = tag.timestamp;
  p->start_time_ms = video_track(p).first_ts;
  if (!video_found) {
    p->first_tag_pos = unit_pos;
    p->keyframe_pos = unit_pos;
  }
  // Only a configuration is read; other payloads stay for the reader.
  const bool config =
      header.packet == PacketKind::kConfiguration && header.codec->config != ConfigForm::kNone;
  HostBlock payload(p, config ? header.payload_size : 0);
  if (const int32_t r = config ? read_payload(p, header, &payload) : FLV_OK; r != FLV_OK) {
    if (r == FLV_ERR_NO_MEMORY) return AudioTake::kNoMemory;
    // An unreadable configuration: the track stands on its header alone.
    take_audio_config(p, &audio, header, nullptr, 0);
    audio.present = 1;
    return AudioTake::kFound;
  }
  const AudioTake taken = take_audio_config(p, &audio, header, payload.get(), header.payload_size);
  if (taken == AudioTake::kNotFound) audio.present = 0;
  return taken;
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
        const AudioTake outcome = take_first_audio(p, pos, tag, video_found);
        if (outcome == AudioTake::kNoMemory) {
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
