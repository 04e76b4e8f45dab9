/*
 * Queries an opened session through its plug-in's function table and gathers the answers into a
 * StreamDescription, one TrackInfo per track. Stream-wide queries run first, then each track's,
 * with its type asked first because that decides whether the audio or the video queries follow.
 * The naming functions work on the finished TrackInfo and rely on the first-of-kind flag set here
 * to decide whether the stream-information record applies.
 */
#include "tracks.h"

#include "format.h"
#include "timed_output.h"

namespace flvdemux {

std::string TrackInfo::codec_name() const {
  if (is_timed) return timed_codec_name(codec);
  return is_audio ? host_audio_codec_name(codec, subtype) : host_video_codec_name(codec, subtype);
}

bool flv_codec_number(const TrackInfo& t, const FLVStreamInfo* info, uint32_t* number) {
  // On false *number is left untouched, so callers must test the result before using it.
  if (info == nullptr || !t.is_first_of_kind || t.is_timed) return false;
  *number = t.is_audio ? info->audio_codec_id : info->video_codec_id;
  return true;
}

std::string readable_codec_name(const TrackInfo& t, const FLVStreamInfo* info) {
  uint32_t number = 0;
  if (!flv_codec_number(t, info, &number)) return t.codec_name();
  return t.is_audio ? flv_audio_format_name(number) : flv_video_codec_name(number);
}

int32_t describe_stream(const Session& session, StreamDescription* d, std::string* what) {
  const Plugin& p = session.plugin();
  FLVParserHandle h = session.handle();
  // Passes the result code through and writes *what only on failure, so after FLV_OK it still
  // holds whatever the caller put there.
  auto check = [&](int32_t r, const std::string& query) {
    if (r != FLV_OK) *what = query;
    return r;
  };
  uint32_t seekable = 0, count = 0;
  if (int32_t r = check(p.is_seekable(h, &seekable), "FLVIsSeekable"); r != FLV_OK) return r;
  // This writes straight into *d, so a later failure leaves the description partly filled: the new
  // duration, and perhaps the tracks before the failing one.
  if (int32_t r = check(p.get_duration(h, &d->duration_us), "FLVGetDuration"); r != FLV_OK) {
    return r;
  }
  if (int32_t r = check(p.get_num_tracks(h, &count), "FLVGetNumTracks"); r != FLV_OK) return r;
  d->seekable = seekable != 0;
  d->tracks.clear();
  for (uint32_t n = 0; n < count; ++n) {
    TrackInfo t;
    t.number = n;
    // A subtype is written only for some codecs: a sentinel tells.
    constexpr uint32_t kUnwritten = 0xFFFFFFFFu;
    // Set before the call, so a value that survives it means no subtype was written, while a
    // written 0 still counts as one.
    t.subtype = kUnwritten;
    std::string track = " on track " + std::to_string(n);
    if (int32_t r = check(p.get_track_type(h, n, &t.media_type, &t.codec, &t.subtype),
                          "FLVGetTrackType" + track);
        r != FLV_OK) {
      return r;
    }
    t.has_subtype = t.subtype != kUnwritten;
    // The sentinel must not leak out as a subtype; has_subtype keeps the difference between absent
    // and zero.
    if (!t.has_subtype) t.subtype = 0;
    t.is_audio = t.media_type == FLV_MEDIA_AUDIO;
    t.is_timed = is_timed_media(t.media_type);
    if (int32_t r =
            check(p.get_track_duration(h, n, &t.duration_us), "FLVGetTrackDuration" + track);
        r != FLV_OK) {
      return r;
    }
    if (int32_t r = check(p.get_bit_rate(h, n, &t.bit_rate), "FLVGetBitRate" + track);
        r != FLV_OK) {
      return r;
    }
    const uint8_t* dsi = nullptr;
    uint32_t dsi_size = 0;
    if (int32_t r = check(p.get_decoder_specific_info(h, n, &dsi, &dsi_size),
                          "FLVGetDecoderSpecificInfo" + track);
        r != FLV_OK) {
      return r;
    }
    // Without data the vector stays empty, which is not an error.
    if (dsi != nullptr && dsi_size != 0) t.decoder_info.assign(dsi, dsi + dsi_size);
    if (t.is_audio) {
      if (int32_t r =
              check(p.get_audio_sample_rate(h, n, &t.sample_rate), "FLVGetAudioSampleRate" + track);
          r != FLV_OK) {
        return r;
      }
      if (int32_t r =
              check(p.get_audio_num_channels(h, n, &t.channels), "FLVGetAudioNumChannels" + track);
          r != FLV_OK) {
        return r;
      }
    } else if (!t.is_timed) {
      if (int32_t r =
              check(p.get_video_frame_width(h, n, &t.width), "FLVGetVideoFrameWidth" + track);
          r != FLV_OK) {
        return r;
      }
      if (int32_t r =
              check(p.get_video_frame_height(h, n, &t.height), "FLVGetVideoFrameHeight" + track);
          r != FLV_OK) {
        return r;
      }
      if (int32_t r = check(p.get_video_frame_rate(h, n, &t.rate, &t.scale),
                            "FLVGetVideoFrameRate" + track);
          r != FLV_OK) {
        return r;
      }
    }
    t.is_first_of_kind = true;
    // Runs before the push so the track isn't compared with itself. Text and timed metadata count
    // as one kind: for tracks video, audio, text, timed metadata the flags are true, true, true,
    // false.
    for (const TrackInfo& earlier : d->tracks) {
      if (earlier.is_audio == t.is_audio && earlier.is_timed == t.is_timed) {
        t.is_first_of_kind = false;
      }
    }
    d->tracks.push_back(std::move(t));
  }
  return FLV_OK;
}

}  // namespace flvdemux
