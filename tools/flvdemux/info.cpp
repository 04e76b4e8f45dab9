// flvdemux info: what the plug-in knows about a stream, from the track
// queries and the stream-information record.
#include <cstdio>
#include <optional>
#include <utility>

#include "args.h"
#include "commands.h"
#include "details.h"
#include "format.h"
#include "info_extended.h"
#include "input_stream.h"
#include "probe_fields.h"
#include "tag_reader.h"
#include "tracks.h"

namespace flvdemux {

// run_info passes this text to print_help with the @SAMPLE@ marker still in it. The options listed
// here have to match option_defs in run_info, which is what parse_args accepts.
const char kInfoHelp[] =
    "Usage: flvdemux info [options] [FILE]\n"
    "\n"
    "Shows what the plug-in reports about FILE: its version text, whether the\n"
    "stream is seekable or live, the duration, every track (type, codec with the\n"
    "FLV and host numbers, picture size, frame rate, sample rate, channels, bits\n"
    "per sample, decoder-specific information) and the stream-information record.\n"
    "An Enhanced FLV codec id is a FourCC, shown as its characters too ('hvc1');\n"
    "the FLV number and bits per sample are known for the first track of each\n"
    "kind, which the stream-information record describes.\n"
    "Beside each track's classic answers come the extended ones (interface numbers\n"
    "300 to 303), labelled with their source: the picture as shown (cropping\n"
    "applied), the frame rate and bit rate from onMetaData or measured over the\n"
    "first tags, profile, level, pixel format, colour and HDR metadata; then every\n"
    "onMetaData entry and the stream's health as far as it was read. For a file the\n"
    "FLV header (version, flags) and each track's frame count (a walk through every\n"
    "sample) come too.\n"
    "JSON gives each track ffprobe's stream fields at its top (codec_name, width and\n"
    "height as shown, r_frame_rate, avg_frame_rate, sample_rate, channels, bit_rate,\n"
    "start_time, duration, nb_frames; times in seconds), the classic answers under\n"
    "\"classic\" and the extended ones under \"extended\" (docs/flvdemux-json.md).\n"
    "FILE '-' reads standard input as a live stream; without FILE, standard input\n"
    "when it is a pipe or a file, else the bundled sample @SAMPLE@.\n"
    "\n"
    "Options:\n"
    "  --format F      text (default) or json\n"
    "  --json          the same as --format json: one JSON object\n"
    "  --nal-length    create the parser with FLV_OPEN_NAL_LENGTH (the decoder\n"
    "                  information of H.264, HEVC and VVC is then the stream's\n"
    "                  configuration record)\n"
    "  --plugin PATH   load this build of lib_flv_parser_arm11_elinux.so\n"
    "  -h, --help      this text\n"
    "\n"
    "Exit status: 0 done, 1 the stream or the plug-in failed, 2 bad usage.\n";

namespace {

// The default result matters: when the plug-in has no get_stream_info entry, run_info leaves this
// struct untouched, and the printers then describe FLV_ERR_NOT_IMPLEMENTED as the reason. The info
// member may be read only while available is true, which run_info sets for FLV_OK alone.
struct StreamInfoResult {
  int32_t result = FLV_ERR_NOT_IMPLEMENTED;
  bool available = false;
  FLVStreamInfo info{};
};

// Pairs a printed name with a pointer to member, so the text and JSON printers can both loop over
// one table instead of naming each field twice. It fits uint32_t members only.
struct StreamInfoField {
  const char* name;
  uint32_t FLVStreamInfo::*field;
};

// The order here is the order of the output in both formats. The names serve as text labels and as
// JSON keys, so renaming one changes the JSON that callers parse. The exception is duration_ms,
// which print_json writes as "duration" in seconds.
constexpr StreamInfoField kStreamInfoFields[] = {
    {"duration_ms", &FLVStreamInfo::duration_ms},
    {"has_index", &FLVStreamInfo::has_index},
    {"has_file_size", &FLVStreamInfo::has_file_size},
    {"header_has_audio", &FLVStreamInfo::header_has_audio},
    {"header_has_video", &FLVStreamInfo::header_has_video},
    {"video_codec_id", &FLVStreamInfo::video_codec_id},
    {"width", &FLVStreamInfo::width},
    {"height", &FLVStreamInfo::height},
    {"audio_codec_id", &FLVStreamInfo::audio_codec_id},
    {"audio_sample_rate", &FLVStreamInfo::audio_sample_rate},
    {"audio_bits_per_sample", &FLVStreamInfo::audio_bits_per_sample},
    {"audio_channels", &FLVStreamInfo::audio_channels},
};

// Building a std::string from a null pointer is undefined, so a plug-in that returns no text
// yields an empty version instead.
std::string version_text(const Plugin& plugin) {
  const char* text = plugin.version_info();
  return text != nullptr ? text : "";
}

// Null tells the codec helpers that there is no record to take FLV numbers from. The pointer
// refers into si and is valid only as long as si is.
const FLVStreamInfo* record_of(const StreamInfoResult& si) {
  return si.available ? &si.info : nullptr;
}

// "FLV codec id 1752589105 'hvc1'", "FLV sound format 10".
std::string flv_codec_text(const TrackInfo& t, const StreamInfoResult& si) {
  // Without a known number the function stops here, so zero is not printed as if it were a codec
  // id.
  uint32_t number = 0;
  if (!flv_codec_number(t, record_of(si), &number)) return "FLV number unknown";
  std::string text = (t.is_audio ? "FLV sound format " : "FLV codec id ") + std::to_string(number);
  // fourcc_text is empty for classic numbers, so the quoted part appears just for ids such as
  // 1752589105, which is 0x68766331: the bytes 68 76 63 31 are "hvc1".
  if (std::string fourcc = fourcc_text(number); !fourcc.empty()) text += " '" + fourcc + "'";
  return text;
}

// Wraps readable_codec_name so that both printers pass the record under the same condition, as
// null when it is not available.
std::string readable_codec(const TrackInfo& t, const StreamInfoResult& si) {
  return readable_codec_name(t, record_of(si));
}

using Json = nlohmann::ordered_json;

// What a whole walk through the samples tells about each track: ffprobe
// counts and times its packets the same way.
struct TrackWalk {
  // Counts samples delivered by the walk, whatever their times are.
  uint64_t frames = 0;
  // Tells a track that starts at 0 from one that gave no sample. In the second case start_us is
  // also 0 but means nothing, and the JSON start_time becomes null.
  bool have_start = false;
  uint64_t start_us = 0;  // the earliest presentation time
  FrameRateMeter rate;
};

// One result for the whole walk. When done is false, tracks may be empty and the printers must not
// index it; this also happens when the walk's own session does not open. When done is true, tracks
// has one element per listed track.
struct StreamWalk {
  bool done = false;  // false for standard input, which cannot be read twice
  std::string end;    // how the walk ended: FLV_END_OF_STREAM or the failure
  std::vector<TrackWalk> tracks;
};

// Walks a file's samples through a parser of its own, so that the
// session's answers stay those of a freshly opened stream.
void walk_samples(const Plugin& plugin, const Input& input, uint32_t open_flags, size_t tracks,
                  StreamWalk* walk) {
  // Returning before anything is opened leaves done false, which the printers show as missing
  // counts, not as zero frames.
  if (input.is_live) return;
  Session session(plugin, input);
  // A failed open is not reported as an error: the walk is an extra, and run_info still prints
  // what the first session answered. The presentation-time flag is added for this session alone
  // because start_us below is taken from pts_us.
  if (session.open(open_flags | FLV_OPEN_PRESENTATION_TIME, 0) != kExitOk) return;
  // Sized before the loop, because samples are stored by their track number.
  walk->tracks.assign(tracks, TrackWalk{});
  // Each track is switched on by its index, so that the walk can count all the listed tracks and
  // not just a default selection.
  for (size_t n = 0; n < tracks; ++n) plugin.enable_track(session.handle(), uint32_t(n), 1);
  Sample sample;
  int32_t r;
  // Any result other than FLV_OK ends the loop, the normal end as well as a failure; r keeps which
  // of the two it was.
  while ((r = session.next_sample(Step::kNone, &sample)) == FLV_OK) {
    // A sample for a track number beyond the described ones is dropped, since it has no slot in
    // walk->tracks.
    if (sample.track >= tracks) continue;
    TrackWalk& t = walk->tracks[sample.track];
    ++t.frames;
    // Takes the minimum, because with reordered pictures the first sample delivered need not be
    // the first one shown. Samples with times 80000, 40000 and 120000 give a start of 40000.
    if (!t.have_start || sample.pts_us < t.start_us) t.start_us = sample.pts_us;
    t.have_start = true;
    // The rate meter gets time_us and not the presentation time used for the start just above.
    t.rate.add(sample.time_us);
  }
  // Set after a failure too: the counts up to that point are kept, and end carries the name of the
  // result so that readers can tell a full walk from a broken one.
  walk->done = true;
  walk->end = result_name(r);
  session.close();
}

// ffprobe's avg_frame_rate of an FLV video stream: onMetaData's framerate as
// the writer claims it (in millionths), else the plug-in's frame rate.
std::string average_rate(const TrackInfo& t, const ExtendedInfo& x, const FLVTrackDetails* d) {
  // The first top-level numeric framerate entry decides. If its value is out of range, the loop is
  // left and the plug-in's rate is used, without looking at later entries.
  for (const MetadataEntry& e : x.metadata) {
    // onMetaData describes the stream as a whole, so its rate is applied just to the first track
    // of a kind. The depth test ignores a framerate nested inside another object.
    if (!t.is_first_of_kind || e.depth != 0 || e.name != "framerate" || e.type != 0) continue;
    // Written as a negated comparison so that NaN is refused along with zero and negative numbers.
    // The upper bound keeps the product below at 1e12 or less, which fits 64 bits easily.
    if (!(e.number > 0) || e.number > 1e6) break;
    // The cast truncates, so adding 0.5 rounds to the nearest millionth; otherwise a double
    // slightly under the intended value would lose one.
    const auto millionths = static_cast<uint64_t>(e.number * 1e6 + 0.5);
    // Euclid's algorithm: a ends as the greatest common divisor. For 29.97, millionths is
    // 29970000, the divisor with 1000000 is 10000, and the result is "2997/100". As b starts at
    // 1000000, a cannot end as zero and the divisions below are defined.
    uint64_t a = millionths, b = 1000000;
    while (b != 0) a = std::exchange(b, a % b);
    return std::to_string(millionths / a) + "/" + std::to_string(1000000 / a);
  }
  // With no usable metadata entry the plug-in's own fraction is given, and "0/0" stands for an
  // unknown rate.
  return d != nullptr && d->frame_rate_source != FLV_SOURCE_NONE
             ? fraction_text(d->frame_rate_num, d->frame_rate_den)
             : "0/0";
}

// ffprobe's stream fields first, then the classic answers under their own
// key, the FLV codec numbers, and the extended answers with their sources.
Json track_json(const TrackInfo& t, const StreamInfoResult& si, const ExtendedInfo& x,
                const StreamWalk& walk) {
  // Null unless the extended queries exist, the track has a slot and its query filled the
  // structure; a struct_size of 0 marks a slot without an answer. Everything below tests d before
  // preferring an extended value to the classic one.
  const FLVTrackDetails* d =
      x.available && t.number < x.tracks.size() && x.tracks[t.number].struct_size != 0
          ? &x.tracks[t.number]
          : nullptr;
  uint32_t number = 0;
  // The classic number is looked up first and then replaced by the extended codec id when there is
  // one. That gives later tracks of a kind a number too, which the stream-information record
  // cannot.
  bool have_number = flv_codec_number(t, record_of(si), &number);
  if (d != nullptr) {
    number = d->codec_id;
    have_number = true;
  }
  // The record describes the first track of each kind, so its sample size must not be applied to
  // other tracks. Zero stands for unknown here; the value goes into ffprobe_codec_name next to the
  // codec number.
  const uint32_t bits =
      d != nullptr ? d->bits_per_sample
                   : (si.available && t.is_first_of_kind ? si.info.audio_bits_per_sample : 0);
  const std::string probe_name = have_number ? ffprobe_codec_name(t.is_audio, number, bits) : "";
  // A separate test from d: the details may be filled while no profile or level was found, and
  // those fields then have to be null.
  const bool have_codec = d != nullptr && d->codec_source != FLV_SOURCE_NONE;
  // Null when no walk was finished, which makes nb_frames null. A walked track without samples has
  // a pointer here and reports 0.
  const TrackWalk* w =
      walk.done && t.number < walk.tracks.size() ? &walk.tracks[t.number] : nullptr;

  // ordered_json keeps keys in the order they are added, so the order of these statements is the
  // order a reader sees.
  Json j;
  j["track"] = t.number;
  // is_timed is tested before is_audio, so a timed track that is not text is listed as "data" and
  // does not fall through to "video".
  j["codec_type"] = t.is_timed   ? (t.media_type == FLV_MEDIA_TEXT ? "subtitle" : "data")
                    : t.is_audio ? "audio"
                                 : "video";
  j["codec_name"] = probe_name.empty() ? Json() : Json(probe_name);
  j["profile"] = have_codec ? Json(profile_name(*d)) : Json();
  if (t.is_audio) {
    // From here on the extended answer wins and the classic one fills in. The classic value stays
    // available unchanged under "classic" below.
    j["sample_rate"] = d != nullptr ? d->sample_rate : t.sample_rate;
    j["channels"] = d != nullptr ? d->channels : t.channels;
    // ffprobe's rates of an audio stream.
    j["r_frame_rate"] = "0/0";
    j["avg_frame_rate"] = "0/0";
  } else {
    // The display size has the cropping applied, so a picture coded as 1920x1088 can be listed as
    // 1920x1080 here while "classic" keeps the other height.
    j["width"] = d != nullptr ? d->display_width : t.width;
    j["height"] = d != nullptr ? d->display_height : t.height;
    j["pix_fmt"] =
        have_codec && !pixel_format_name(*d).empty() ? Json(pixel_format_name(*d)) : Json();
    j["level"] = have_codec ? Json(d->level) : Json();
    // A rate needs the distance between two samples, so a track with one frame or none gets "0/0".
    j["r_frame_rate"] = w != nullptr && w->frames > 1 ? w->rate.rate() : "0/0";
    j["avg_frame_rate"] = average_rate(t, x, d);
  }
  j["bit_rate"] =
      d != nullptr && d->bit_rate_source != FLV_SOURCE_NONE ? Json(d->bit_rate) : Json();
  // Null for a track without samples, so that it does not look like one that starts at time zero.
  j["start_time"] = w != nullptr && w->have_start ? seconds_json(w->start_us) : Json();
  j["duration"] = seconds_json(t.duration_us);
  j["nb_frames"] = w != nullptr ? Json(w->frames) : Json();

  Json codec;
  codec["name"] = readable_codec(t, si);
  codec["flv"] = have_number ? Json(number) : Json();
  // Only a FourCC id has the field: classic listings stay as they were.
  if (std::string fourcc = have_number ? fourcc_text(number) : ""; !fourcc.empty()) {
    codec["fourcc"] = fourcc;
  }
  codec["host"] = t.codec;
  codec["subtype"] = t.has_subtype ? Json(t.subtype) : Json();
  j["codec"] = codec;
  j["decoder_specific_info"] = {
      {"size", t.decoder_info.size()},
      {"hex", hex_bytes(t.decoder_info.data(), t.decoder_info.size(), false)}};

  // These are the answers of the classic queries as they came, even where an extended value above
  // replaced them, so both can be compared.
  Json classic;
  classic["duration"] = seconds_json(t.duration_us);
  classic["bit_rate"] = t.bit_rate;
  if (t.is_audio) {
    classic["sample_rate"] = t.sample_rate;
    classic["channels"] = t.channels;
    // The record has a single audio sample size, so a second audio track gets null here and not
    // the first one's value.
    classic["bits_per_sample"] =
        si.available && t.is_first_of_kind ? Json(si.info.audio_bits_per_sample) : Json();
  } else {
    classic["width"] = t.width;
    classic["height"] = t.height;
    classic["frame_rate"] = fraction_text(t.rate, t.scale);
  }
  j["classic"] = classic;
  j["extended"] = track_extended_json(t, x);
  return j;
}

// Builds the whole document in memory and prints it once, as a single line. Unknown values are
// written as null with their key kept, so most keys are present whatever the stream.
void print_json(const Session& s, const StreamDescription& d, const StreamInfoResult& si,
                const ExtendedInfo& x, const StreamWalk& walk,
                const std::optional<FlvFileHeader>& header) {
  const Input& in = s.input();
  Json j;
  j["file"] = in.display;
  j["size"] = in.is_live ? Json() : Json(in.size);
  j["plugin"] = {{"path", s.plugin().path}, {"version", version_text(s.plugin())}};
  if (header.has_value()) {
    j["header"] = {{"version", header->version},
                   {"flags", header->flags},
                   {"has_audio", header->has_audio()},
                   {"has_video", header->has_video()},
                   {"data_offset", header->data_offset}};
  } else {
    j["header"] = nullptr;
  }
  j["seekable"] = d.seekable;
  j["live"] = !d.seekable;
  j["duration"] = seconds_json(d.duration_us);
  j["nb_streams"] = d.tracks.size();
  // Holds the name of the result that ended the walk. A value other than FLV_END_OF_STREAM means
  // the nb_frames values count just the part before the failure.
  j["frames_counted"] = walk.done ? Json(walk.end) : Json();
  // Created explicitly as an array: a stream without tracks then gives [] and not null.
  Json tracks = Json::array();
  for (const TrackInfo& t : d.tracks) tracks.push_back(track_json(t, si, x, walk));
  j["tracks"] = tracks;
  if (si.available) {
    Json record;
    // The record's fields under their names, but in the JSON's units: the
    // flags as booleans, the duration in seconds.
    for (const StreamInfoField& f : kStreamInfoFields) {
      const uint32_t value = si.info.*f.field;
      // Comparing pointers to members identifies the field itself, so the unit conversion does not
      // depend on the text of its name. For example, 1500 in duration_ms becomes "duration": 1.5.
      if (f.field == &FLVStreamInfo::duration_ms) {
        record["duration"] = value / 1000.0;
      } else if (f.field == &FLVStreamInfo::has_index || f.field == &FLVStreamInfo::has_file_size ||
                 f.field == &FLVStreamInfo::header_has_audio ||
                 f.field == &FLVStreamInfo::header_has_video) {
        record[f.name] = value != 0;
      } else {
        record[f.name] = value;
      }
    }
    j["stream_info"] = record;
  } else {
    j["stream_info"] = nullptr;
    // The error key exists just in this branch; a consumer can test stream_info for null first and
    // then read the reason.
    j["stream_info_error"] = describe_result(s.plugin(), si.result);
  }
  j["metadata"] = metadata_json(x);
  j["metadata_dropped"] = x.stream.metadata_dropped;
  j["health"] = health_json(x.stream, x.stream_ok, /*in_seconds=*/true);
  printf("%s\n", json_text(j).c_str());
}

// The FLV header of a file (local or remote), read by the tool itself.
std::optional<FlvFileHeader> read_file_header(const Input& input) {
  // Opens the input a second time, independently of the plug-in's session, so reading here does
  // not move the parser's position.
  InputStream in;
  std::string why;
  // The live test comes first because standard input cannot be reopened from its start. Failures
  // give nullopt and the text in why is dropped: the header is optional output.
  if (input.is_live || !in.open(input, &why)) return std::nullopt;
  // The callback holds a reference to in, so in has to outlive reader. Declaring it first ensures
  // that, as locals are destroyed in reverse order.
  TagReader reader([&in](uint8_t* out, size_t size) { return in.read(out, size); });
  FlvFileHeader header;
  if (!reader.read_header(&header, &why)) return std::nullopt;
  return header;
}

// Prints as it goes, so the order of the calls is the layout. Unlike the JSON, most unknown values
// are left out as whole lines here.
void print_text(const Session& s, const StreamDescription& d, const StreamInfoResult& si,
                const ExtendedInfo& x, const StreamWalk& walk,
                const std::optional<FlvFileHeader>& header) {
  const Input& in = s.input();
  printf("file          %s\n", in.display.c_str());
  if (!in.is_live) printf("size          %llu bytes\n", static_cast<unsigned long long>(in.size));
  if (header.has_value()) {
    std::string kinds = header->has_audio() && header->has_video() ? "audio and video"
                        : header->has_audio()                      ? "audio"
                        : header->has_video()                      ? "video"
                                                                   : "neither audio nor video";
    printf("FLV header    version %u, flags 0x%02x (%s), data offset %u\n", header->version,
           header->flags, kinds.c_str(), header->data_offset);
  }
  printf("plug-in       %s\n", version_text(s.plugin()).c_str());
  printf("stream        %s\n", d.seekable ? "seekable" : "live (not seekable)");
  printf("duration      %s s (%llu us)\n", format_seconds(d.duration_us).c_str(),
         static_cast<unsigned long long>(d.duration_us));
  printf("tracks        %zu\n", d.tracks.size());
  for (const TrackInfo& t : d.tracks) {
    // Same order of tests as codec_type in track_json, with other words: "text" and "timed
    // metadata" in place of "subtitle" and "data".
    const char* kind = t.is_timed   ? (t.media_type == FLV_MEDIA_TEXT ? "text" : "timed metadata")
                       : t.is_audio ? "audio"
                                    : "video";
    printf("\ntrack %u       %s\n", t.number, kind);
    std::string host = "host codec " + std::to_string(t.codec);
    if (t.has_subtype) host += ", subtype " + std::to_string(t.subtype);
    printf("  codec          %s (%s, %s)\n", readable_codec(t, si).c_str(),
           flv_codec_text(t, si).c_str(), host.c_str());
    printf("  duration       %s s\n", format_seconds(t.duration_us).c_str());
    if (walk.done && t.number < walk.tracks.size()) {
      // The suffix appears when the walk stopped early, to show that the count is partial.
      const uint64_t frames = walk.tracks[t.number].frames;
      printf(
          "  frames         %llu%s\n", static_cast<unsigned long long>(frames),
          walk.end == "FLV_END_OF_STREAM" ? "" : (" (the walk ended: " + walk.end + ")").c_str());
    }
    if (t.is_audio) {
      printf("  sample rate    %u Hz\n", t.sample_rate);
      printf("  channels       %u\n", t.channels);
      if (si.available && t.is_first_of_kind) {
        printf("  bits/sample    %u\n", si.info.audio_bits_per_sample);
      }
    } else if (!t.is_timed) {
      printf("  picture        %ux%u\n", t.width, t.height);
      printf("  frame rate     %u/%u\n", t.rate, t.scale);
    }
    printf("  bit rate       %u\n", t.bit_rate);
    if (t.decoder_info.empty()) {
      printf("  decoder info   none\n");
    } else {
      printf("  decoder info   %zu bytes: %s\n", t.decoder_info.size(),
             hex_bytes(t.decoder_info.data(), t.decoder_info.size(), true).c_str());
    }
    // Timed tracks have neither picture nor audio parameters, and the extended printer treats
    // whatever is not audio as video.
    if (!t.is_timed) print_track_extended_text(t, x);
  }
  // The line is left open on purpose: either the reason for the missing record or a bare line end
  // completes it.
  printf("\nstream info");
  if (!si.available) {
    printf("   not available (%s)\n", describe_result(s.plugin(), si.result).c_str());
    // The metadata and health sections do not depend on the record, so they are printed before
    // leaving early as well.
    print_stream_extended_text(x, in);
    return;
  }
  printf("\n");
  for (const StreamInfoField& f : kStreamInfoFields) {
    const uint32_t value = si.info.*f.field;
    // Just the two codec fields are tried as a FourCC. Another number, such as a long duration,
    // could happen to consist of four printable bytes and would then be shown as text.
    const bool codec_id =
        f.field == &FLVStreamInfo::video_codec_id || f.field == &FLVStreamInfo::audio_codec_id;
    std::string fourcc = codec_id ? fourcc_text(value) : "";
    printf("  %-22s %u%s\n", f.name, value, fourcc.empty() ? "" : (" '" + fourcc + "'").c_str());
  }
  print_stream_extended_text(x, in);
}

}  // namespace

// Checks the arguments before touching the input or the plug-in, then asks one session for
// everything and prints last. A missing record or a walk that broke off does not change the exit
// status; it shows in the output instead.
int run_info(int argc, char** argv, int first) {
  Args args;
  const std::vector<OptionDef> option_defs = {{"--format", nullptr, true},
                                              {"--json", nullptr, false},
                                              {"--nal-length", nullptr, false},
                                              {"--plugin", nullptr, true}};
  if (int status = parse_args("info", argc, argv, first, option_defs, &args); status != kExitOk) {
    return status;
  }
  if (args.help) {
    print_help(kInfoHelp);
    return kExitOk;
  }
  // The two spellings are refused together even when they agree, so there is no question of which
  // one wins.
  if (args.has("--format") && args.flag("--json")) {
    return report_usage_error("info", "give one of --format, --json");
  }
  const std::string format = args.has("--format")  ? args.values["--format"]
                             : args.flag("--json") ? "json"
                                                   : "text";
  if (format != "text" && format != "json") {
    return report_usage_error("info", "--format must be text or json, not '" + format + "'");
  }
  Input input;
  if (int status = resolve_input("info", args.file, &input); status != kExitOk) return status;
  Plugin plugin;
  if (int status =
          load_requested_plugin(args.has("--plugin") ? args.values["--plugin"] : "", &plugin);
      status != kExitOk) {
    return status;
  }
  // Declared after plugin and input, which it is built from, so it is destroyed before them.
  Session session(plugin, input);
  // The timed-data tracks (subtitles, captions, cue points) are listed too.
  uint32_t flags = (args.flag("--nal-length") ? FLV_OPEN_NAL_LENGTH : 0u) | FLV_OPEN_TIMED_DATA;
  if (int status = session.open(flags, 0); status != kExitOk) return status;

  StreamDescription description;
  std::string what;
  // On failure, what names the query that did not succeed, which makes the message more specific
  // than the result code alone.
  if (int32_t r = describe_stream(session, &description, &what); r != FLV_OK) {
    return report_stream_error(&plugin, input.display, what + " failed", r);
  }
  ExtendedInfo extended;
  // Sized by the described tracks, because the printers look up extended details by track number.
  // No status is checked: gaps are recorded in the structure and shown as unknown.
  read_extended(session, description.tracks.size(), &extended);
  // Last: the record runs the probe again and may move the stream.
  StreamInfoResult si;
  // The entry is optional in the plug-in. When the pointer is null the defaults of
  // StreamInfoResult stand.
  if (plugin.get_stream_info != nullptr) {
    si.result = plugin.get_stream_info(session.handle(), &si.info);
    si.available = si.result == FLV_OK;
  }
  StreamWalk walk;
  // Gets the same open flags as the main session, so that timed tracks are included and the track
  // numbers match the description.
  walk_samples(plugin, input, flags, description.tracks.size(), &walk);
  const std::optional<FlvFileHeader> header = read_file_header(input);
  if (format == "json") {
    print_json(session, description, si, extended, walk, header);
  } else {
    print_text(session, description, si, extended, walk, header);
  }
  session.close();
  return kExitOk;
}

}  // namespace flvdemux
