// flvdemux extract: each track written as a file a player opens.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "adts.h"
#include "annexb.h"
#include "args.h"
#include "commands.h"
#include "flac_head.h"
#include "flv_track.h"
#include "format.h"
#include "ivf.h"
#include "ogg_opus.h"
#include "timed_output.h"
#include "tracks.h"

namespace flvdemux {

// Writes each wanted track to a file of its own: a plan picks name, framing and file head per
// track, one loop hands each sample to the output of its track, and a tail finishes the file.
// TrackOutput carries the state between these steps, and its Framing value decides what head,
// sample and tail do, so the plan has to be settled before a file is opened. The paths of all
// outputs are checked before the first is created, and opened files are closed on success and on
// failure alike. The first failure decides the exit status.
const char kExtractHelp[] =
    "Usage: flvdemux extract [options] [FILE] -o PREFIX\n"
    "\n"
    "Writes each track of FILE as a file a player opens:\n"
    "  H.264   PREFIX.h264  Annex B byte stream (start codes, parameter sets in-band)\n"
    "  HEVC    PREFIX.h265  the same for HEVC (VPS, SPS and PPS in-band)\n"
    "  VVC     PREFIX.h266  the same for VVC\n"
    "  AV1     PREFIX.ivf   IVF (AV01), frame times in ms\n"
    "  VP8     PREFIX.ivf   IVF (VP80)\n"
    "  VP9     PREFIX.ivf   IVF (VP90)\n"
    "  AAC     PREFIX.aac   ADTS: a header built from the AudioSpecificConfig in\n"
    "                       force on every frame (it may change mid-stream)\n"
    "  Opus    PREFIX.opus  Ogg Opus: ID and comment headers, granule positions\n"
    "  FLAC    PREFIX.flac  the stream's FLAC header, then the frames\n"
    "  AC-3    PREFIX.ac3   the frames as they are\n"
    "  E-AC-3  PREFIX.eac3  the frames as they are\n"
    "  MP3     PREFIX.mp3   the frames as they are\n"
    "  Sorenson H.263, screen video (1 and 2), VP6, Nellymoser, Speex, ADPCM,\n"
    "  PCM, G.711\n"
    "          PREFIX.CODEC.flv  an FLV file of that track alone (ffmpeg and FLV\n"
    "                       players read it); VP6's size adjustment, which the\n"
    "                       parser does not deliver, is written as 0\n"
    "  others  PREFIX.CODEC.raw  the payloads back to back, codec named in the\n"
    "                       summary (also the codecs above from standard input,\n"
    "                       whose FLV numbers are not read)\n"
    "  subtitles PREFIX.srt  SubRip: each text shown until the next one (or\n"
    "                       its clearing), the last one 4 s; see --srt-end\n"
    "  cue points PREFIX.cues.jsonl  one JSON line per cue point: its time and\n"
    "                       its members as text\n"
    "  captions PREFIX.captions.raw  the CEA-608/708 bytes back to back\n"
    "A stream with more than one track of a kind (audio or video) names each of\n"
    "them PREFIX.trackN.EXT, N the track number. A progress bar is drawn on\n"
    "stderr while it is a terminal; a one-line summary goes to stdout at the end.\n"
    "FILE '-' reads standard input as a live stream; without FILE, standard input\n"
    "when it is a pipe or a file, else the bundled sample @SAMPLE@.\n"
    "\n"
    "Options:\n"
    "  -o, --output PREFIX  where to write (required); directories must exist. A\n"
    "                       directory (DIR/) writes DIR/STEM.EXT, STEM the input's\n"
    "                       name without its extension\n"
    "  --force              overwrite outputs that exist (without it nothing is\n"
    "                       written when one does)\n"
    "  --track N            extract only track N\n"
    "  --buffer-size N      the host grants at most N bytes per output buffer\n"
    "  --srt-end WHEN       next (default): a subtitle ends at the next text;\n"
    "                       start: at its own start, as ffmpeg writes FLV texts\n"
    "                       (the stream gives no end)\n"
    "  --plugin PATH        load this build of lib_flv_parser_arm11_elinux.so\n"
    "  -h, --help           this text\n"
    "\n"
    "Exit status: 0 done, 1 the stream, the plug-in or a write failed, 2 bad usage.\n";

namespace {

// kAsIs: the samples as delivered (the parser's Annex B output, audio
// frames, raw payloads); kAdts: an ADTS header in front of each;
// kLengthToAnnexB: H.264, HEVC or VVC delivered with NAL length fields,
// rewritten here; kIvf, kOggOpus: framed in those containers; kFlac: the
// FLAC header, then the frames.
// kFlv: a single-track FLV file for the codecs that have no other.
enum class Framing {
  kAsIs,
  kAdts,
  kLengthToAnnexB,
  kIvf,
  kOggOpus,
  kFlac,
  kFlv,
  // Collected and written in one go by write_file_tail: a subtitle's end may be the start of the
  // next one, which is not known yet when the text arrives.
  kSubRip,
  // One line of JSON for each sample, with neither head nor tail.
  kCueLines
};

// How each codec the host knows is written.
struct CodecOutput {
  // Compared together with codec in the lookup, so an audio and a video codec may have the same
  // number without being confused.
  bool is_audio;
  uint32_t codec;  // host codec number
  const char* suffix;
  Framing framing;
  const char* form;
  const char* ivf_fourcc;  // for kIvf
};

// A codec without a row here is written as a single-track FLV file or as raw payloads. The framing
// is only the starting point: plan_output turns kAsIs into kLengthToAnnexB when samples come with
// NAL length fields, and falls back to unframed data when a configuration cannot be used.
constexpr CodecOutput kCodecOutputs[] = {
    {false, FLV_VIDEO_CODEC_H264, ".h264", Framing::kAsIs, "Annex B", nullptr},
    {false, FLV_VIDEO_CODEC_HEVC, ".h265", Framing::kAsIs, "Annex B", nullptr},
    {false, FLV_VIDEO_CODEC_VVC, ".h266", Framing::kAsIs, "Annex B", nullptr},
    {false, FLV_VIDEO_CODEC_AV1, ".ivf", Framing::kIvf, "IVF", "AV01"},
    {false, FLV_VIDEO_CODEC_VP8, ".ivf", Framing::kIvf, "IVF", "VP80"},
    {false, FLV_VIDEO_CODEC_VP9, ".ivf", Framing::kIvf, "IVF", "VP90"},
    {true, FLV_AUDIO_CODEC_AAC, ".aac", Framing::kAdts, "ADTS", nullptr},
    {true, FLV_AUDIO_CODEC_MP3, ".mp3", Framing::kAsIs, "MP3 frames", nullptr},
    {true, FLV_AUDIO_CODEC_OPUS, ".opus", Framing::kOggOpus, "Ogg Opus", nullptr},
    {true, FLV_AUDIO_CODEC_FLAC, ".flac", Framing::kFlac, "FLAC", nullptr},
    {true, FLV_AUDIO_CODEC_AC3, ".ac3", Framing::kAsIs, "AC-3 frames", nullptr},
    {true, FLV_AUDIO_CODEC_EAC3, ".eac3", Framing::kAsIs, "E-AC-3 frames", nullptr},
};

// Plan and running state of one output file. Which members count depends on framing: adts for
// kAdts, nal for kLengthToAnnexB, flv for kFlv, ogg for kOggOpus, texts for kSubRip. The
// unique_ptr makes the type one that can be moved but not copied.
struct TrackOutput {
  TrackInfo track;
  Framing framing = Framing::kAsIs;
  std::string codec;  // as named in the summary
  std::string form;   // "Annex B", "ADTS", "IVF", "raw payloads", ...
  std::string path;
  AdtsParams adts;
  NalRecord nal;
  const char* ivf_fourcc = nullptr;
  FlvTrackFormat flv;
  std::vector<uint8_t> head;  // the FLAC header; the Opus ID header
  std::unique_ptr<OggOpusWriter> ogg;
  uint64_t first_ms = 0, last_ms = 0;  // IVF frame times
  std::vector<TextEvent> texts;        // SubRip: written at the end
  SubRipEnd subrip_end = SubRipEnd::kNextEvent;
  // Opened by run_extract and closed by close_outputs, not by a destructor; null before and after.
  FILE* file = nullptr;
  // Raised at the start of write_sample, so the value 1 there means the first sample.
  uint64_t samples = 0;
  // Bytes appended through write_bytes. The IVF length patched in at the end replaces bytes
  // already counted and is not added.
  uint64_t bytes = 0;
};

// File-name part for a codec written raw or in FLV: ".vp6.raw",
// ".g711-a-law.flv".
std::string codec_suffix(const std::string& codec, bool is_audio, const char* extension) {
  // A name that says "unknown" is replaced by the kind of track, which gives ".audio.raw" or
  // ".video.raw".
  if (codec.find("unknown") != std::string::npos) {
    return std::string(is_audio ? ".audio" : ".video") + extension;
  }
  std::string slug;
  // "Speex (16 kHz)" would become "speex-16-khz": a run of other characters gives one hyphen, as
  // none is added behind another, and the hyphen left by the closing bracket is taken off after
  // the loop.
  for (char c : codec) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      slug += c;
    } else if (c >= 'A' && c <= 'Z') {
      slug += static_cast<char>(c - 'A' + 'a');
    } else if (c != '.' && !slug.empty() && slug.back() != '-') {
      slug += '-';  // spaces, brackets; "H.263" stays one word
    }
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  return "." + slug + extension;
}

// False stands for a codec without such a record as well as for a record that cannot be read.
// Callers treat both alike and keep the framing or the length size they had.
bool parse_nal_record(uint32_t codec, const std::vector<uint8_t>& info, NalRecord* record) {
  switch (codec) {
    case FLV_VIDEO_CODEC_H264:
      return parse_avc_record(info.data(), info.size(), record);
    case FLV_VIDEO_CODEC_HEVC:
      return parse_hevc_record(info.data(), info.size(), record);
    case FLV_VIDEO_CODEC_VVC:
      return parse_vvc_record(info.data(), info.size(), record);
    default:
      return false;
  }
}

// base: PREFIX, or PREFIX.trackN when the stream has several tracks of this
// kind. nal_length: the parser was created with FLV_OPEN_NAL_LENGTH.
void plan_output(const std::string& base, const FLVStreamInfo* info, bool nal_length,
                 TrackOutput* out) {
  // Needs out->track filled in. Sets codec, form, framing and path, and prepares what the head of
  // the file and the samples need.
  const TrackInfo& t = out->track;
  out->codec = readable_codec_name(t, info);
  const CodecOutput* row = nullptr;
  for (const CodecOutput& c : kCodecOutputs) {
    if (c.is_audio == t.is_audio && c.codec == t.codec) row = &c;
  }
  if (row == nullptr) {
    uint32_t number = 0;
    std::string why;
    // info may be null, and its members are read here only after flv_codec_number has succeeded.
    // When either step fails the reason is dropped, since raw payloads are an expected result for
    // such a codec.
    if (flv_codec_number(t, info, &number) &&
        flv_track_format(t.is_audio, number, t.sample_rate, info->audio_bits_per_sample, t.channels,
                         &out->flv, &why)) {
      out->framing = Framing::kFlv;
      out->form = "FLV, this track alone";
      out->path = base + codec_suffix(out->codec, t.is_audio, ".flv");
      // Built while planning, as write_file_head only copies these bytes to the file.
      out->head = flv_track_file_head(out->flv);
      return;
    }
    // framing keeps its default kAsIs, so the samples go out unchanged.
    out->form = "raw payloads";
    out->path = base + codec_suffix(out->codec, t.is_audio, ".raw");
    return;
  }
  out->framing = row->framing;
  out->form = row->form;
  out->path = base + row->suffix;
  out->ivf_fourcc = row->ivf_fourcc;
  std::string why;
  // Each case returns once its plan stands. A break leads to the fallback behind the switch, with
  // the reason in why.
  switch (row->framing) {
    case Framing::kAsIs:
      // The video rows with kAsIs are the three codecs made of NAL units, so the codec needs no
      // further test. In start-code mode the samples already are an Annex B stream.
      if (!t.is_audio && nal_length) {
        if (parse_nal_record(t.codec, t.decoder_info, &out->nal)) {
          out->framing = Framing::kLengthToAnnexB;
        } else {
          // Without a record the parser turns to start codes at the next
          // sequence header.
          out->form = "as delivered: no configuration record";
        }
      }
      return;
    case Framing::kAdts:
      if (adts_params_from_config(t.decoder_info.data(), t.decoder_info.size(), &out->adts, &why)) {
        return;
      }
      break;
    case Framing::kOggOpus:
      if (opus_id_header(t.decoder_info, t.channels, &out->head, &why)) {
        out->ogg = std::make_unique<OggOpusWriter>(static_cast<int>(t.number + 1));
        return;
      }
      break;
    case Framing::kFlac:
      if (flac_file_head(t.decoder_info, &out->head, &why)) return;
      break;
    // IVF needs nothing from the configuration at this point. The other four do not occur in the
    // table; they are set by hand, here or in plan_timed_output.
    case Framing::kIvf:
    case Framing::kLengthToAnnexB:
    case Framing::kFlv:
    case Framing::kSubRip:
    case Framing::kCueLines:
      return;
  }
  // Without a usable configuration the frames are kept, unframed.
  out->framing = Framing::kAsIs;
  // Takes the old form into the new text, so "ADTS" turns into "raw frames, no ADTS: " and the
  // reason.
  out->form = "raw frames, no " + out->form + ": " + why;
  // The added ".raw", as in ".aac.raw", keeps a file without its framing from passing for one that
  // has it.
  out->path = base + row->suffix + ".raw";
}

// A single line on stderr, redrawn in place with a carriage return; without a terminal nothing is
// drawn. The input is held by reference and must outlive the object.
class Progress {
 public:
  explicit Progress(const Input& input) : input_(input), enabled_(isatty(STDERR_FILENO) == 1) {}

  void update(uint64_t position) {
    if (!enabled_) return;
    auto now = std::chrono::steady_clock::now();
    // At most one redraw in 100 ms, because update is called for each sample; drawn_ lets the
    // first call through.
    if (drawn_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    drawn_ = true;
    // Without a known size there is no share to show, and the division below would be by zero, so
    // the bytes read are printed instead.
    if (input_.size == 0) {
      fprintf(stderr, "\rflvdemux: extracting %s: %s read\033[K", input_.display.c_str(),
              format_bytes(position).c_str());
    } else {
      // Has to match the length of the two string constants below, because %.*s can cut a string
      // but not extend it.
      constexpr int kWidth = 30;
      // Held to the size so that neither the bar nor the percentage runs over. At 1000 of 3000
      // bytes, filled is 1000 * 30 / 3000 = 10, followed by 20 spaces and 33%.
      uint64_t done = position > input_.size ? input_.size : position;
      int filled = static_cast<int>(done * kWidth / input_.size);
      fprintf(stderr, "\rflvdemux: extracting %s [%.*s%.*s] %3d%%", input_.display.c_str(), filled,
              "##############################", kWidth - filled, "                              ",
              static_cast<int>(done * 100 / input_.size));
    }
    fflush(stderr);
  }

  void finish() {
    // Wipes the bar so that a message or the summary starts on an empty line. A second call in a
    // row does nothing, so the error paths and the normal end may both call it.
    if (enabled_ && drawn_) fputs("\r\033[K", stderr);
    drawn_ = false;
  }

 private:
  const Input& input_;
  bool enabled_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_{};
};

int write_bytes(TrackOutput& out, const void* data, size_t size) {
  // Size 0 skips fwrite, since an empty vector may hand over a null pointer. The count grows only
  // when the whole block was taken.
  if (size == 0 || fwrite(data, 1, size, out.file) == size) {
    out.bytes += size;
    return kExitOk;
  }
  return report_stream_error(out.path, std::string("cannot write: ") + strerror(errno));
}

int write_bytes(TrackOutput& out, const std::vector<uint8_t>& bytes) {
  return write_bytes(out, bytes.data(), bytes.size());
}

int write_bytes(TrackOutput& out, const std::string& text) {
  return write_bytes(out, text.data(), text.size());
}

// What stands in front of the first sample.
// Subtitles as SubRip, cue points as JSON lines, captions as their bytes.
void plan_timed_output(const std::string& base, TrackOutput* out) {
  // Text and cue points have forms of their own; a timed track of another codec is written the way
  // captions are.
  out->codec = out->track.codec_name();
  if (out->track.codec == FLV_DATA_CODEC_UTF8_TEXT) {
    out->framing = Framing::kSubRip;
    out->form = "SubRip";
    out->path = base + ".srt";
  } else if (out->track.codec == FLV_DATA_CODEC_CUE_RECORD) {
    out->framing = Framing::kCueLines;
    out->form = "JSON lines";
    out->path = base + ".cues.jsonl";
  } else {
    out->framing = Framing::kAsIs;
    out->form = "raw payloads";
    out->path = base + ".captions.raw";
  }
}

int write_file_head(TrackOutput& out) {
  // Has to be the first write to a new file, because write_file_tail later patches the IVF length
  // at a fixed offset from the start.
  switch (out.framing) {
    case Framing::kIvf: {
      uint8_t header[kIvfFileHeaderSize];
      // The length is patched in at the end.
      write_ivf_file_header(out.ivf_fourcc, out.track.width, out.track.height, 0, header);
      return write_bytes(out, header, sizeof header);
    }
    case Framing::kOggOpus:
      return write_bytes(out, out.ogg->begin(out.head));
    case Framing::kFlac:
    case Framing::kFlv:
      return write_bytes(out, out.head);
    // The remaining framings have no head. For kLengthToAnnexB the parameter sets go out together
    // with the first sample, in write_sample.
    default:
      return kExitOk;
  }
}

// A sample the parser marks as the first of a new configuration (a parser
// created with FLV_OPEN_CONFIG_CHANGES): the ADTS header and the length
// field size follow the track's new configuration from this sample on.
void follow_new_config(const Session& session, TrackOutput& out, const Sample& s) {
  // Has to run before write_sample, so that the sample carrying the mark is itself written with
  // the new settings.
  if ((s.flags & FLV_SAMPLE_NEW_CONFIG) == 0) return;
  const uint8_t* dsi = nullptr;
  uint32_t dsi_size = 0;
  if (session.plugin().get_decoder_specific_info(session.handle(), s.track, &dsi, &dsi_size) !=
          FLV_OK ||
      dsi == nullptr || dsi_size == 0) {
    return;
  }
  const std::vector<uint8_t> config(dsi, dsi + dsi_size);
  std::string why;
  if (out.framing == Framing::kAdts) {
    AdtsParams params;
    // Read into a separate object first: when the new configuration cannot be read, the settings
    // in force stay as they were.
    if (adts_params_from_config(config.data(), config.size(), &params, &why)) out.adts = params;
  } else if (out.framing == Framing::kLengthToAnnexB) {
    // The new parameter sets come in-band, in front of this frame.
    NalRecord record;
    if (parse_nal_record(out.track.codec, config, &record)) {
      // If the field shrank from 4 bytes to 2, reading on with the old size would take payload
      // bytes for part of a length.
      out.nal.nal_length_size = record.nal_length_size;
    }
  }
}

int write_sample(TrackOutput& out, const Sample& s, const Input& input) {
  ++out.samples;
  switch (out.framing) {
    case Framing::kSubRip:
      // Nothing reaches the file yet, so the track's byte count stays 0 until the tail is written.
      out.texts.push_back({s.time_us, std::string(s.bytes.begin(), s.bytes.end())});
      return kExitOk;
    case Framing::kCueLines:
      return write_bytes(
          out, cue_json_line(s.time_us, s.bytes, (s.flags & FLV_SAMPLE_TRUNCATED) != 0) + "\n");
    case Framing::kAdts: {
      // The length field of an ADTS header has 13 bits and counts the header as well, so a larger
      // frame cannot be described. It is refused before its header is written, which leaves the
      // file ending on a whole frame.
      if (s.bytes.size() > kAdtsMaxPayload) {
        return report_stream_error(input.display, "AAC frame at " + format_seconds(s.time_us) +
                                                      " s has " + std::to_string(s.bytes.size()) +
                                                      " bytes, more than an ADTS frame holds");
      }
      uint8_t header[kAdtsHeaderSize];
      // Built anew for each frame, because the header holds that frame's length and out.adts may
      // have changed since the last one.
      write_adts_header(out.adts, s.bytes.size(), header);
      if (int status = write_bytes(out, header, sizeof header); status != kExitOk) return status;
      return write_bytes(out, s.bytes);
    }
    case Framing::kLengthToAnnexB: {
      // Parameter sets and frame are joined in one buffer, the sets in front, as a decoder needs
      // them before the first picture.
      std::vector<uint8_t> annexb;
      if (out.samples == 1) annexb = out.nal.parameter_sets;  // once, as in start-code mode
      // With a length size of 4, the bytes 00 00 00 02 65 88 come out as a start code followed by
      // 65 88.
      append_annexb(s.bytes.data(), s.bytes.size(), out.nal.nal_length_size, &annexb);
      return write_bytes(out, annexb);
    }
    case Framing::kIvf: {
      std::vector<uint8_t> with_config;
      // Points to the sample itself, without a copy, unless the first AV1 frame gets its
      // configuration put in front. When av1_unit_with_config returns false, that frame goes out
      // as delivered too.
      const std::vector<uint8_t>* frame = &s.bytes;
      if (out.samples == 1 && out.track.codec == FLV_VIDEO_CODEC_AV1 &&
          av1_unit_with_config(s.bytes.data(), s.bytes.size(), out.track.decoder_info.data(),
                               out.track.decoder_info.size(), &with_config)) {
        frame = &with_config;
      }
      // The IVF frame header stores the size in 32 bits, and the cast below would cut a larger
      // one.
      if (frame->size() > UINT32_MAX) {
        return report_stream_error(input.display, "frame too large for IVF");
      }
      // Whole milliseconds, rounded down: 1234567 us becomes 1234. The first and the last of these
      // times give the file's length in the tail.
      out.last_ms = s.time_us / 1000;
      if (out.samples == 1) out.first_ms = out.last_ms;
      uint8_t header[kIvfFrameHeaderSize];
      write_ivf_frame_header(static_cast<uint32_t>(frame->size()), out.last_ms, header);
      if (int status = write_bytes(out, header, sizeof header); status != kExitOk) return status;
      return write_bytes(out, *frame);
    }
    case Framing::kOggOpus:
      return write_bytes(out, out.ogg->packet(s.bytes.data(), s.bytes.size()));
    case Framing::kFlv: {
      std::vector<uint8_t> tag;
      // FLV tags count time in milliseconds, so the microseconds are divided down. The sync flag
      // goes along because a video tag states whether it holds a keyframe.
      if (!flv_track_tag(out.flv, s.time_us / 1000, (s.flags & FLV_SAMPLE_SYNC) != 0,
                         s.bytes.data(), s.bytes.size(), &tag)) {
        return report_stream_error(input.display, "sample at " + format_seconds(s.time_us) +
                                                      " s too large for an FLV tag");
      }
      return write_bytes(out, tag);
    }
    // kAsIs and kFlac: the payload needs nothing around it, and the FLAC header is already in the
    // file.
    default:
      return write_bytes(out, s.bytes);
  }
}

// What follows the last sample: the Ogg stream's last pages, the IVF
// length.
int write_file_tail(TrackOutput& out) {
  // Run only after reading ended without an error. Framings not named in this function are
  // complete with their last sample.
  if (out.framing == Framing::kSubRip)
    return write_bytes(out, subrip_file(out.texts, out.subrip_end));
  if (out.framing == Framing::kOggOpus) return write_bytes(out, out.ogg->finish());
  if (out.framing == Framing::kIvf) {
    uint8_t length[4];
    // Four bytes, little-endian as in the rest of an IVF header, worked out from the sample count
    // and the frame times, which are known only now.
    put_le32(ivf_length(out.samples, out.first_ms, out.last_ms), length);
    // A file that cannot seek (a pipe) keeps the length of 0: readers then
    // go by the frames.
    if (fseek(out.file, kIvfLengthOffset, SEEK_SET) != 0) return kExitOk;
    // Goes around write_bytes because these bytes replace others and must not be counted again.
    // The second seek puts the position back behind the last frame.
    if (fwrite(length, 1, sizeof length, out.file) != sizeof length ||
        fseek(out.file, 0, SEEK_END) != 0) {
      return report_stream_error(out.path, std::string("cannot write: ") + strerror(errno));
    }
  }
  return kExitOk;
}

// Goes through the whole list even after a failure and reports just the first. fclose writes out
// what is still buffered, so a full disk may show only here. Entries with a null file are passed
// over, which allows a call when some outputs were not opened.
int close_outputs(std::vector<TrackOutput>& outputs) {
  int status = kExitOk;
  for (TrackOutput& out : outputs) {
    if (out.file != nullptr && fclose(out.file) != 0 && status == kExitOk) {
      status = report_stream_error(out.path, std::string("cannot write: ") + strerror(errno));
    }
    out.file = nullptr;
  }
  return status;
}

// -o DIR/ (or a directory without the slash) writes DIR/STEM.EXT, STEM the
// input's name without its extension ("stdin" for standard input).
std::string output_prefix(const std::string& given, const Input& input) {
  struct stat st;
  // given must not be empty, since back() needs a last character; run_extract refuses an empty -o
  // before this. A trailing slash counts as a directory without asking the file system.
  const bool is_dir = given.back() == '/' || (stat(given.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
  if (!is_dir) return given;
  std::string stem = input.display;
  // For the input "/media/clip.flv" and the directory "out", this leaves "clip.flv", the next step
  // "clip", and the result is "out/clip".
  if (size_t slash = stem.rfind('/'); slash != std::string::npos) stem.erase(0, slash + 1);
  // A dot in front belongs to the name, so ".flv" stays whole instead of leaving nothing. Just the
  // last extension goes: "a.b.flv" gives "a.b".
  if (size_t dot = stem.rfind('.'); dot != std::string::npos && dot != 0) stem.resize(dot);
  // With an empty stem the output would be called ".h264" or the like, a hidden name.
  if (stem.empty()) stem = "stdin";
  return given + (given.back() == '/' ? "" : "/") + stem;
}

// An existing output is overwritten only with --force, and the input never.
int check_output_path(const std::string& path, const Input& input, bool force) {
  struct stat out_st, in_st;
  // A path that does not exist makes stat fail, which is the usual case for a new output. A path
  // that cannot be used for another reason fails later, at fopen.
  if (stat(path.c_str(), &out_st) != 0) return kExitOk;
  // Device and inode identify the file itself, so a link or another spelling of the path is
  // recognised too. This comes before the test of force, because opening the input for writing
  // would empty it while it is being read.
  if (!input.is_live && stat(input.path.c_str(), &in_st) == 0 && out_st.st_dev == in_st.st_dev &&
      out_st.st_ino == in_st.st_ino) {
    return report_stream_error(path, "is the input file; choose another -o");
  }
  if (force) return kExitOk;
  return report_stream_error(path, "exists; give --force to overwrite it");
}

}  // namespace

// Runs in fixed stages: options, input, plug-in, plan, path check, opening, samples, tails,
// closing. No output is created until options, tracks and paths have passed their checks.
int run_extract(int argc, char** argv, int first) {
  Args args;
  const std::vector<OptionDef> option_defs = {
      {"--output", "-o", true},     {"--track", nullptr, true},  {"--buffer-size", nullptr, true},
      {"--srt-end", nullptr, true}, {"--force", nullptr, false}, {"--plugin", nullptr, true}};
  const char* kCommand = "extract";
  if (int status = parse_args(kCommand, argc, argv, first, option_defs, &args); status != kExitOk) {
    return status;
  }
  if (args.help) {
    print_help(kExtractHelp);
    return kExitOk;
  }
  if (!args.has("--output") || args.values["--output"].empty()) {
    return report_usage_error(kCommand, "needs -o PREFIX");
  }
  std::string prefix = args.values["--output"];
  bool has_track = args.has("--track");
  uint32_t only_track = 0, buffer_size = 0;
  if (has_track && !parse_u32(args.values["--track"], &only_track)) {
    return report_usage_error(kCommand,
                              "--track needs a track number, not '" + args.values["--track"] + "'");
  }
  // 0 is refused from the user because buffer_size holds that value when the option is absent.
  if (args.has("--buffer-size") &&
      (!parse_u32(args.values["--buffer-size"], &buffer_size) || buffer_size == 0)) {
    return report_usage_error(kCommand, "--buffer-size needs a byte count of at least 1, not '" +
                                            args.values["--buffer-size"] + "'");
  }
  SubRipEnd subrip_end = SubRipEnd::kNextEvent;
  if (args.has("--srt-end")) {
    const std::string& when = args.values["--srt-end"];
    if (when != "next" && when != "start") {
      return report_usage_error(kCommand, "--srt-end needs next or start, not '" + when + "'");
    }
    if (when == "start") subrip_end = SubRipEnd::kAtStart;
  }
  Input input;
  if (int status = resolve_input(kCommand, args.file, &input); status != kExitOk) return status;
  // Possible only now, since for a directory the file name comes from the resolved input.
  prefix = output_prefix(prefix, input);
  Plugin plugin;
  if (int status =
          load_requested_plugin(args.has("--plugin") ? args.values["--plugin"] : "", &plugin);
      status != kExitOk) {
    return status;
  }
  Session session(plugin, input);
  // Start-code mode: the H.264 samples then are the Annex B stream. A live
  // stream starts after the tags the probe examined, the sequence header
  // among them, so its in-band parameter sets never come: there the samples
  // keep their length fields and the configuration record supplies the sets.
  const bool nal_length = input.is_live;
  // A configuration that changes mid-stream (AAC at another rate) changes
  // the ADTS headers from the sample it applies to on.
  const uint32_t flags =
      (nal_length ? FLV_OPEN_NAL_LENGTH : 0u) | FLV_OPEN_CONFIG_CHANGES | FLV_OPEN_TIMED_DATA;
  if (int status = session.open(flags, buffer_size); status != kExitOk) {
    return status;
  }
  StreamDescription d;
  std::string what;
  if (int32_t r = describe_stream(session, &d, &what); r != FLV_OK) {
    return report_stream_error(&plugin, input.display, what + " failed", r);
  }
  // The test takes track numbers to run from 0 without gaps: with two tracks, 0 and 1 are accepted
  // and 2 is refused.
  if (has_track && only_track >= d.tracks.size()) {
    return report_usage_error(kCommand, input.display + " has no track " +
                                            std::to_string(only_track) + " (it has " +
                                            std::to_string(d.tracks.size()) + ")");
  }
  if (d.tracks.empty()) return report_stream_error(input.display, "no audio or video track");

  // May be empty, in which case plan_output gets a null pointer.
  const std::optional<FLVStreamInfo> info = read_stream_info(plugin, input);
  std::vector<TrackOutput> outputs;
  outputs.reserve(d.tracks.size());
  for (const TrackInfo& t : d.tracks) {
    bool wanted = !has_track || t.number == only_track;
    // Unwanted tracks are switched off in the plug-in and not just ignored, because a sample of a
    // track without an output ends the run below.
    if (int32_t r = plugin.enable_track(session.handle(), t.number, wanted ? 1u : 0u);
        r != FLV_OK) {
      return report_stream_error(&plugin, input.display,
                                 "FLVEnableTrack on track " + std::to_string(t.number) + " failed",
                                 r);
    }
    if (!wanted) continue;
    // Named by the whole stream, so that --track picks the same file name.
    size_t of_kind = 0;
    for (const TrackInfo& other : d.tracks) {
      // With an H.264 track 0 and AAC tracks 1 and 2, the names are PREFIX.h264, PREFIX.track1.aac
      // and PREFIX.track2.aac. Timed tracks count as one kind only when their codec matches as
      // well, since subtitles and cue points differ in suffix already.
      of_kind += other.is_audio == t.is_audio && other.is_timed == t.is_timed &&
                 (!t.is_timed || other.codec == t.codec);
    }
    std::string base = of_kind > 1 ? prefix + ".track" + std::to_string(t.number) : prefix;
    TrackOutput out;
    out.track = t;
    out.subrip_end = subrip_end;
    if (t.is_timed) {
      plan_timed_output(base, &out);
    } else {
      plan_output(base, info ? &*info : nullptr, nal_length, &out);
    }
    outputs.push_back(std::move(out));
  }
  // Every output is checked before any is written: a refusal leaves no
  // file half made.
  for (const TrackOutput& out : outputs) {
    if (int status = check_output_path(out.path, input, args.flag("--force")); status != kExitOk) {
      return status;
    }
  }
  for (TrackOutput& out : outputs) {
    out.file = fopen(out.path.c_str(), "wb");
    int status =
        out.file == nullptr
            ? report_stream_error(out.path, std::string("cannot create: ") + strerror(errno))
            : write_file_head(out);
    if (status != kExitOk) {
      // Outputs behind the failed one still have a null file, which close_outputs accepts.
      close_outputs(outputs);
      return status;
    }
  }

  // Taken here, so the time in the summary covers reading and writing but not loading the plug-in
  // or probing the stream.
  auto started = std::chrono::steady_clock::now();
  Progress progress(input);
  Sample sample;
  int status = kExitOk;
  for (;;) {
    int32_t r = session.next_sample(Step::kNone, &sample);
    // The end of the stream is the one good way out of this loop. The other exits set status, and
    // the tails are then skipped.
    if (r == FLV_END_OF_STREAM) break;
    if (r != FLV_OK) {
      // The bar is cleared first, or the message would be printed into it.
      progress.finish();
      std::string what_failed = "reading sample failed";
      if (r == FLV_NEED_MORE_DATA && !input.is_live) what_failed += ": the file ends inside a tag";
      status = report_stream_error(&plugin, input.display, what_failed, r);
      break;
    }
    TrackOutput* out = nullptr;
    for (TrackOutput& o : outputs) {
      // The pointer stays good for the rest of this round, because outputs does not grow once
      // planning is over.
      if (o.track.number == sample.track) out = &o;
    }
    if (out == nullptr) {
      progress.finish();
      status = report_stream_error(input.display, "the plug-in delivered a sample of track " +
                                                      std::to_string(sample.track) +
                                                      ", which is not enabled");
      break;
    }
    follow_new_config(session, *out, sample);
    // Assigns the outer status and not a new variable, since the steps after the loop depend on
    // it.
    if (status = write_sample(*out, sample, input); status != kExitOk) break;
    progress.update(session.host_position());
  }
  progress.finish();
  for (TrackOutput& out : outputs) {
    // Tested inside the loop, so that a failed tail also stops the ones after it.
    if (status != kExitOk) break;
    status = write_file_tail(out);
  }
  // The files are closed whatever came before, but the result of closing counts only when nothing
  // failed earlier.
  if (int closed = close_outputs(outputs); status == kExitOk) status = closed;
  session.close();
  // No summary after a failure, as it would list files that are incomplete.
  if (status != kExitOk) return status;

  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::string line = "extracted " + input.display + " in " +
                     std::to_string(static_cast<int>(seconds * 1000)) + " ms:";
  for (size_t i = 0; i < outputs.size(); ++i) {
    const TrackOutput& o = outputs[i];
    line += (i ? "; " : " ") + std::string("track ") + std::to_string(o.track.number) + " " +
            o.codec + " -> " + o.path + " (" + o.form + ", " + counted(o.samples, "sample") + ", " +
            counted(o.bytes, "byte") + ")";
  }
  printf("%s\n", line.c_str());
  return kExitOk;
}

}  // namespace flvdemux
