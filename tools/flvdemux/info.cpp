// flvdemux info: what the plug-in knows about a stream, from the track
// queries and the stream-information record.
#include <cstdio>

#include "args.h"
#include "commands.h"
#include "details.h"
#include "format.h"
#include "info_extended.h"
#include "tracks.h"

namespace flvdemux {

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
    "onMetaData entry and the stream's health as far as it was read.\n"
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

struct StreamInfoResult {
  int32_t result = FLV_ERR_NOT_IMPLEMENTED;
  bool available = false;
  FLVStreamInfo info{};
};

struct StreamInfoField {
  const char* name;
  uint32_t FLVStreamInfo::*field;
};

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

std::string version_text(const Plugin& plugin) {
  const char* text = plugin.version_info();
  return text != nullptr ? text : "";
}

const FLVStreamInfo* record_of(const StreamInfoResult& si) {
  return si.available ? &si.info : nullptr;
}

// "FLV codec id 1752589105 'hvc1'", "FLV sound format 10".
std::string flv_codec_text(const TrackInfo& t, const StreamInfoResult& si) {
  uint32_t number = 0;
  if (!flv_codec_number(t, record_of(si), &number)) return "FLV number unknown";
  std::string text = (t.is_audio ? "FLV sound format " : "FLV codec id ") + std::to_string(number);
  if (std::string fourcc = fourcc_text(number); !fourcc.empty()) text += " '" + fourcc + "'";
  return text;
}

std::string readable_codec(const TrackInfo& t, const StreamInfoResult& si) {
  return readable_codec_name(t, record_of(si));
}

void print_text(const Session& s, const StreamDescription& d, const StreamInfoResult& si,
                const ExtendedInfo& x) {
  const Input& in = s.input();
  printf("file          %s\n", in.display.c_str());
  if (!in.is_live) printf("size          %llu bytes\n", static_cast<unsigned long long>(in.size));
  printf("plug-in       %s\n", version_text(s.plugin()).c_str());
  printf("stream        %s\n", d.seekable ? "seekable" : "live (not seekable)");
  printf("duration      %s s (%llu us)\n", format_seconds(d.duration_us).c_str(),
         static_cast<unsigned long long>(d.duration_us));
  printf("tracks        %zu\n", d.tracks.size());
  for (const TrackInfo& t : d.tracks) {
    printf("\ntrack %u       %s\n", t.number, t.is_audio ? "audio" : "video");
    std::string host = "host codec " + std::to_string(t.codec);
    if (t.has_subtype) host += ", subtype " + std::to_string(t.subtype);
    printf("  codec          %s (%s, %s)\n", readable_codec(t, si).c_str(),
           flv_codec_text(t, si).c_str(), host.c_str());
    printf("  duration       %s s\n", format_seconds(t.duration_us).c_str());
    if (t.is_audio) {
      printf("  sample rate    %u Hz\n", t.sample_rate);
      printf("  channels       %u\n", t.channels);
      if (si.available && t.is_first_of_kind) {
        printf("  bits/sample    %u\n", si.info.audio_bits_per_sample);
      }
    } else {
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
    print_track_extended_text(t, x);
  }
  printf("\nstream info");
  if (!si.available) {
    printf("   not available (%s)\n", describe_result(s.plugin(), si.result).c_str());
    print_stream_extended_text(x, in);
    return;
  }
  printf("\n");
  for (const StreamInfoField& f : kStreamInfoFields) {
    const uint32_t value = si.info.*f.field;
    const bool codec_id =
        f.field == &FLVStreamInfo::video_codec_id || f.field == &FLVStreamInfo::audio_codec_id;
    std::string fourcc = codec_id ? fourcc_text(value) : "";
    printf("  %-22s %u%s\n", f.name, value, fourcc.empty() ? "" : (" '" + fourcc + "'").c_str());
  }
  print_stream_extended_text(x, in);
}

void print_json(const Session& s, const StreamDescription& d, const StreamInfoResult& si,
                const ExtendedInfo& x) {
  const Input& in = s.input();
  printf("{\"file\":%s,", json_string(in.display).c_str());
  if (in.is_live) {
    printf("\"size\":null,");
  } else {
    printf("\"size\":%llu,", static_cast<unsigned long long>(in.size));
  }
  printf("\"plugin\":{\"path\":%s,\"version\":%s},", json_string(s.plugin().path).c_str(),
         json_string(version_text(s.plugin())).c_str());
  printf("\"seekable\":%s,\"live\":%s,\"duration_us\":%llu,\"tracks\":[",
         d.seekable ? "true" : "false", d.seekable ? "false" : "true",
         static_cast<unsigned long long>(d.duration_us));
  for (size_t i = 0; i < d.tracks.size(); ++i) {
    const TrackInfo& t = d.tracks[i];
    printf("%s{\"track\":%u,\"type\":\"%s\",\"codec\":{\"name\":%s,\"flv\":", i ? "," : "",
           t.number, t.is_audio ? "audio" : "video", json_string(readable_codec(t, si)).c_str());
    if (uint32_t number = 0; flv_codec_number(t, record_of(si), &number)) {
      printf("%u", number);
      // Only a FourCC id has the field: classic listings stay as they were.
      if (std::string fourcc = fourcc_text(number); !fourcc.empty()) {
        printf(",\"fourcc\":%s", json_string(fourcc).c_str());
      }
    } else {
      printf("null");
    }
    printf(",\"host\":%u,\"subtype\":", t.codec);
    if (t.has_subtype) {
      printf("%u", t.subtype);
    } else {
      printf("null");
    }
    printf("},\"duration_us\":%llu,\"bit_rate\":%u,",
           static_cast<unsigned long long>(t.duration_us), t.bit_rate);
    if (t.is_audio) {
      printf("\"sample_rate\":%u,\"channels\":%u,\"bits_per_sample\":", t.sample_rate, t.channels);
      if (si.available && t.is_first_of_kind) {
        printf("%u,", si.info.audio_bits_per_sample);
      } else {
        printf("null,");
      }
    } else {
      printf("\"width\":%u,\"height\":%u,\"frame_rate\":{\"rate\":%u,\"scale\":%u},", t.width,
             t.height, t.rate, t.scale);
    }
    printf("\"decoder_specific_info\":{\"size\":%zu,\"hex\":\"%s\"}", t.decoder_info.size(),
           hex_bytes(t.decoder_info.data(), t.decoder_info.size(), false).c_str());
    printf(",\"extended\":%s}", json_text(track_extended_json(t, x)).c_str());
  }
  printf("],\"stream_info\":");
  if (si.available) {
    printf("{");
    bool first = true;
    for (const StreamInfoField& f : kStreamInfoFields) {
      printf("%s\"%s\":%u", first ? "" : ",", f.name, si.info.*f.field);
      first = false;
    }
    printf("}");
  } else {
    printf("null,\"stream_info_error\":%s",
           json_string(describe_result(s.plugin(), si.result)).c_str());
  }
  printf(",\"metadata\":%s,\"metadata_dropped\":%u,\"health\":%s",
         json_text(metadata_json(x)).c_str(), x.stream.metadata_dropped,
         json_text(health_json(x.stream, x.stream_ok)).c_str());
  printf("}\n");
}

}  // namespace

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
  Session session(plugin, input);
  uint32_t flags = args.flag("--nal-length") ? FLV_OPEN_NAL_LENGTH : 0;
  if (int status = session.open(flags, 0); status != kExitOk) return status;

  StreamDescription description;
  std::string what;
  if (int32_t r = describe_stream(session, &description, &what); r != FLV_OK) {
    return report_stream_error(&plugin, input.display, what + " failed", r);
  }
  ExtendedInfo extended;
  read_extended(session, description.tracks.size(), &extended);
  // Last: the record runs the probe again and may move the stream.
  StreamInfoResult si;
  if (plugin.get_stream_info != nullptr) {
    si.result = plugin.get_stream_info(session.handle(), &si.info);
    si.available = si.result == FLV_OK;
  }
  if (format == "json") {
    print_json(session, description, si, extended);
  } else {
    print_text(session, description, si, extended);
  }
  session.close();
  return kExitOk;
}

}  // namespace flvdemux
