// flvdemux tags: every tag of the file as it is written, with its byte
// position and header fields, script tags decoded in full. The tool's own
// tag reader does this, not the plug-in: the listing shows the file, the
// other commands what the plug-in makes of it.
#include <cmath>
#include <cstdio>

#include "args.h"
#include "commands.h"
#include "format.h"
#include "info_extended.h"
#include "input_stream.h"
#include "probe_fields.h"
#include "script_data.h"
#include "session.h"
#include "tag_reader.h"

namespace flvdemux {

// Describes the options and exit statuses that run_tags implements, so a change to either belongs
// here too.
const char kTagsHelp[] =
    "Usage: flvdemux tags [options] [FILE]\n"
    "\n"
    "Lists every tag of FILE as it is written, read by the tool itself (not the\n"
    "plug-in): the FLV header, then per tag its byte position, type, data size,\n"
    "timestamp and header fields: codec, frame type, packet type, composition time,\n"
    "Enhanced FLV FourCC, ModEx timestamp offset and multitrack layout with each\n"
    "track's id and size. Script tags are decoded in full: every onMetaData entry\n"
    "and every other script tag, objects member by member and arrays element by\n"
    "element (at most 64 levels deep; where a value is cut or malformed the listing\n"
    "says so and keeps what came before it). The listing stops at a tag it cannot\n"
    "read (the file ends inside it, or its header is no FLV tag's) and says where.\n"
    "FILE '-' reads standard input; without FILE, standard input when it is a pipe\n"
    "or a file, else the bundled sample @SAMPLE@.\n"
    "\n"
    "Options:\n"
    "  --format F      text (default) or json (docs/flvdemux-json.md)\n"
    "  --json          the same as --format json\n"
    "  -h, --help      this text\n"
    "\n"
    "Exit status: 0 done, 1 the file is no FLV file or the listing stopped early,\n"
    "2 bad usage.\n";

namespace {

using Json = nlohmann::ordered_json;

const char* type_name(uint8_t type) {
  return type == kTagAudio ? "audio" : type == kTagVideo ? "video" : "script";
}

std::string multitrack_name(int64_t type) {
  switch (type) {
    case 0:
      return "one track";
    case 1:
      return "many tracks";
    case 2:
      return "many tracks, many codecs";
    default:
      return "type " + std::to_string(type);
  }
}

// kAbsent becomes JSON null: the key stays in the output, and a field the tag lacks differs from a
// real 0.
Json absent_or(int64_t v) { return v == kAbsent ? Json() : Json(v); }

std::string scalar_text(const Json& v) {
  if (v.is_number_float()) {
    const double x = v.get<double>();
    char text[48];
    // Whole numbers print without decimals, so 25.0 shows as 25, while 29.97 takes the other
    // branch. The 1e15 bound keeps the digits well within text; larger values, infinities and NaN
    // go to %.12g, where 1e15 becomes 1e+15.
    if (x == std::floor(x) && std::fabs(x) < 1e15) {
      snprintf(text, sizeof text, "%.0f", x);
    } else {
      snprintf(text, sizeof text, "%.12g", x);
    }
    return text;
  }
  return json_text(v);
}

// A decoded script value, one line per member or element.
void print_value(const std::string& name, const Json& v, int indent) {
  // Recurses once per nesting level, two columns further in each time, so the depth of the value
  // is also the depth of the stack. An empty object or array prints its heading with a count of 0
  // and nothing below.
  const std::string pad(static_cast<size_t>(indent), ' ');
  if (v.is_object()) {
    printf("%s%s: (%zu members)\n", pad.c_str(), name.c_str(), v.size());
    for (const auto& [key, member] : v.items()) print_value(key, member, indent + 2);
  } else if (v.is_array()) {
    printf("%s%s: (%zu elements)\n", pad.c_str(), name.c_str(), v.size());
    for (size_t i = 0; i < v.size(); ++i)
      print_value("[" + std::to_string(i) + "]", v[i], indent + 2);
  } else {
    printf("%s%s: %s\n", pad.c_str(), name.c_str(), scalar_text(v).c_str());
  }
}

const char* const kSoundRates[] = {"5.5 kHz", "11 kHz", "22 kHz", "44 kHz"};

std::string fields_text(const TagInfo& t) {
  std::vector<std::string> f;
  // Set for a tag with exactly one part and no multitrack header. A multitrack tag with one track
  // keeps the null, since its data is listed per track below.
  const TrackPart* single =
      t.parts.size() == 1 && t.multitrack_type == kAbsent ? &t.parts[0] : nullptr;
  if (t.type == kTagAudio || t.type == kTagVideo) {
    // A classic tag is named by its codec number even when a cut body left it without parts; an
    // enhanced one needs the FourCC of its part.
    if (!t.enhanced || single != nullptr) {
      if (std::string codec = tag_codec_name(t, single); !codec.empty()) f.push_back(codec);
    }
    if (t.type == kTagAudio && !t.enhanced && t.sound_rate != kAbsent) {
      f.push_back(kSoundRates[t.sound_rate]);
      f.push_back(t.sound_size == 1 ? "16-bit" : "8-bit");
      f.push_back(t.sound_type == 1 ? "stereo" : "mono");
    }
    if (t.frame_type != kAbsent) f.push_back(frame_type_name(t.frame_type));
    if (t.video_command != kAbsent) f.push_back("command " + std::to_string(t.video_command));
    if (std::string packet = tag_packet_type_name(t); !packet.empty()) f.push_back(packet);
    if (single != nullptr && single->composition_time_ms != kAbsent) {
      f.push_back("composition time " + std::to_string(single->composition_time_ms) + " ms");
    }
    if (t.nano_offset != kAbsent) f.push_back("+" + std::to_string(t.nano_offset) + " ns");
    if (t.multitrack_type != kAbsent) {
      std::string tracks = "multitrack (" + multitrack_name(t.multitrack_type) + "):";
      for (const TrackPart& p : t.parts) {
        tracks += " track " + std::to_string(p.track_id) + " " + fourcc_text(p.fourcc) + " " +
                  std::to_string(p.data_size) + " bytes";
        if (p.composition_time_ms != kAbsent) {
          tracks += " (composition time " + std::to_string(p.composition_time_ms) + " ms)";
        }
        tracks += ";";
      }
      // Drops the last semicolon. When no entry could be read it removes the colon instead,
      // leaving "multitrack (many tracks)".
      tracks.pop_back();
      f.push_back(tracks);
    }
  }
  // The reader leaves the codec and header fields of a filtered tag at kAbsent, so this word is
  // then the whole text.
  if (t.filtered) f.push_back("filtered");
  std::string text;
  for (const std::string& s : f) text += (text.empty() ? "" : ", ") + s;
  return text;
}

// ordered_json keeps insertion order, so the order of statements here is the order of keys in the
// output. script is null for audio, video and filtered script tags, which then get no name or
// value keys.
Json tag_json(const TagInfo& t, const ScriptData* script) {
  Json j;
  j["pos"] = t.pos;
  j["type"] = type_name(t.type);
  j["data_size"] = t.data_size;
  j["timestamp"] = t.timestamp_ms / 1000.0;
  j["stream_id"] = t.stream_id;
  j["filtered"] = t.filtered;
  j["size_field"] = absent_or(t.size_field);
  // The field counts the 11 header bytes plus the data, so 100 data bytes make 111. It is null
  // when the file ended before the field, so a missing one does not read as a mismatch.
  j["size_field_ok"] = t.size_field == kAbsent ? Json() : Json(t.size_field == t.data_size + 11);
  if (t.type == kTagAudio || t.type == kTagVideo) {
    const TrackPart* single =
        t.parts.size() == 1 && t.multitrack_type == kAbsent ? &t.parts[0] : nullptr;
    const std::string codec = tag_codec_name(t, single);
    j["codec"] = codec.empty() ? Json() : Json(codec);
    if (t.type == kTagAudio) {
      // An enhanced tag reports 9 here, the number that marks the extended header; its codec is in
      // fourcc or in tracks.
      j["sound_format"] = absent_or(t.codec);
      if (!t.enhanced) {
        j["sound_rate"] = absent_or(t.sound_rate);
        j["sound_size"] = absent_or(t.sound_size);
        j["sound_type"] = absent_or(t.sound_type);
      }
    } else {
      if (!t.enhanced) j["codec_id"] = absent_or(t.codec);
      j["frame_type"] = absent_or(t.frame_type);
      j["frame_type_name"] = t.frame_type == kAbsent ? Json() : Json(frame_type_name(t.frame_type));
      if (t.video_command != kAbsent) j["command"] = t.video_command;
    }
    j["packet_type"] = absent_or(t.packet_type);
    const std::string packet = tag_packet_type_name(t);
    j["packet_type_name"] = packet.empty() ? Json() : Json(packet);
    // Without a single part the composition_time key is left out; with one it is null where the
    // part has no such time. An offset of 80 ms is written as 0.08, and negative ones keep their
    // sign.
    if (single != nullptr) {
      j["composition_time"] = single->composition_time_ms == kAbsent
                                  ? Json()
                                  : Json(single->composition_time_ms / 1000.0);
    }
    j["enhanced"] = t.enhanced;
    if (t.enhanced && single != nullptr) j["fourcc"] = fourcc_text(single->fourcc);
    if (t.nano_offset != kAbsent) j["nano_offset"] = t.nano_offset;
    if (t.multitrack_type != kAbsent) {
      j["multitrack"] = multitrack_name(t.multitrack_type);
      Json tracks = Json::array();
      for (const TrackPart& p : t.parts) {
        // nlohmann::json turns a list into an object when each element is a pair led by a string,
        // which makes each track an object and not an array of arrays.
        tracks.push_back(
            {{"track_id", p.track_id},
             {"fourcc", fourcc_text(p.fourcc)},
             {"data_size", p.data_size},
             {"composition_time",
              p.composition_time_ms == kAbsent ? Json() : Json(p.composition_time_ms / 1000.0)}});
      }
      j["tracks"] = tracks;
    }
  }
  if (script != nullptr) {
    j["name"] = script->has_name ? Json(script->name) : Json();
    j["value"] = script->value;
    if (!script->more_values.empty()) j["more_values"] = script->more_values;
    if (!script->problem.empty()) j["script_problem"] = script->problem;
  }
  if (!t.problem.empty()) j["problem"] = t.problem;
  return j;
}

void print_text_tag(const TagInfo& t, const ScriptData* script) {
  std::string notes;
  // A mismatch is just a note on the line: the reader finds the next tag by data_size, so the
  // listing can go on.
  if (t.size_field != kAbsent && t.size_field != t.data_size + 11) {
    notes += " [PreviousTagSize after it " + std::to_string(t.size_field) + ", not " +
             std::to_string(t.data_size + 11) + "]";
  }
  if (!t.problem.empty()) notes += " [" + t.problem + "]";
  // Widened before the multiplication: in 32 bits the microseconds would wrap once the timestamp
  // passed 4294967 ms, about 71 minutes.
  const std::string time = format_seconds(uint64_t{t.timestamp_ms} * 1000);
  printf("%10llu  %-6s %8u %10s  ", static_cast<unsigned long long>(t.pos), type_name(t.type),
         t.data_size, time.c_str());
  if (script == nullptr) {
    printf("%s%s\n", fields_text(t).c_str(), notes.c_str());
    return;
  }
  printf("%s%s\n", script->has_name ? json_string(script->name).c_str() : "(no name)",
         notes.c_str());
  constexpr int kIndent = 40;
  // A named tag with a null value prints just its name; a tag without a name prints its value even
  // when that is null. Further values are numbered from 2, this being the first.
  if (!script->value.is_null() || !script->has_name) print_value("value", script->value, kIndent);
  for (size_t i = 0; i < script->more_values.size(); ++i) {
    print_value("value " + std::to_string(i + 2), script->more_values[i], kIndent);
  }
  if (!script->problem.empty()) {
    printf("%*s(decoding stopped: %s)\n", kIndent, "", script->problem.c_str());
  }
}

}  // namespace

int run_tags(int argc, char** argv, int first) {
  Args args;
  const std::vector<OptionDef> option_defs = {{"--format", nullptr, true},
                                              {"--json", nullptr, false}};
  if (int status = parse_args("tags", argc, argv, first, option_defs, &args); status != kExitOk) {
    return status;
  }
  if (args.help) {
    print_help(kTagsHelp);
    return kExitOk;
  }
  // Tests that both were given, not what they say, so --format json together with --json is
  // refused too.
  if (args.has("--format") && args.flag("--json")) {
    return report_usage_error("tags", "give one of --format, --json");
  }
  const std::string format = args.has("--format")  ? args.values["--format"]
                             : args.flag("--json") ? "json"
                                                   : "text";
  if (format != "text" && format != "json") {
    return report_usage_error("tags", "--format must be text or json, not '" + format + "'");
  }
  const bool json = format == "json";
  Input input;
  if (int status = resolve_input("tags", args.file, &input); status != kExitOk) return status;
  InputStream in;
  std::string why;
  if (!in.open(input, &why)) return report_stream_error(input.display, why);
  // The reader pulls bytes from in by reference and on demand, so in must be open before the first
  // read and outlive the reader.
  TagReader reader([&in](uint8_t* out, size_t size) { return in.read(out, size); });
  FlvFileHeader header;
  if (!reader.read_header(&header, &why)) {
    // The reader sees a failed input as a short one; the stream's own error, where there is one,
    // names the cause and replaces the reader's reason.
    if (std::string error = in.error(); !error.empty()) why = error;
    return report_stream_error(input.display, why);
  }
  if (json) {
    // The JSON is written piece by piece as tags are read, so the whole document is not held in
    // memory. The object and array opened here are closed after the loop, also when the walk stops
    // early. A bad header returns before any of it is printed.
    printf("{\"file\":%s,\"header\":%s,\"tags\":[", json_string(input.display).c_str(),
           json_text(Json{{"version", header.version},
                          {"flags", header.flags},
                          {"has_audio", header.has_audio()},
                          {"has_video", header.has_video()},
                          {"data_offset", header.data_offset}})
               .c_str());
  } else {
    printf("FLV header: version %u, flags 0x%02x (audio %s, video %s), data offset %u\n",
           header.version, header.flags, header.has_audio() ? "yes" : "no",
           header.has_video() ? "yes" : "no", header.data_offset);
    printf("%10s  %-6s %8s %10s  %s\n", "pos", "type", "size", "time_s", "fields");
  }
  TagInfo tag;
  uint64_t count = 0;
  TagReader::Next next;
  while ((next = reader.next(&tag, &why)) == TagReader::Next::kTag) {
    ScriptData script;
    const bool is_script = tag.type == kTagScript && !tag.filtered;
    // The reader keeps no body for a filtered tag, so there is nothing to decode; the null pointer
    // passed below makes the printers show its header fields instead.
    if (is_script) script = decode_script_data(tag.script_body);
    if (json) {
      // The comma goes in front of each tag but the first, since it is not yet known whether
      // another follows.
      printf("%s\n%s", count == 0 ? "" : ",",
             json_text(tag_json(tag, is_script ? &script : nullptr)).c_str());
    } else {
      print_text_tag(tag, is_script ? &script : nullptr);
    }
    ++count;
  }
  // A network input that failed says so rather than looking cut.
  if (std::string error = in.error(); next == TagReader::Next::kStop && !error.empty()) {
    why = error;
  }
  // Carries the reason into the output when the walk stopped early, so a saved listing shows by
  // itself that it is incomplete.
  const std::string end = next == TagReader::Next::kEnd ? "end of file" : why;
  if (json) {
    printf("\n],\"count\":%llu,\"end\":%s}\n", static_cast<unsigned long long>(count),
           json_string(end).c_str());
  } else {
    printf("# %llu tags; %s\n", static_cast<unsigned long long>(count), end.c_str());
  }
  if (next == TagReader::Next::kStop) {
    // Pushes the buffered listing out before the error is reported, so that the message does not
    // overtake it where both go to one terminal.
    fflush(stdout);
    return report_stream_error(input.display, why);
  }
  return kExitOk;
}

}  // namespace flvdemux
