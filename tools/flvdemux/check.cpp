// flvdemux check: reads the whole stream through the plug-in and reports
// what is wrong with it, with byte positions and times: damage the parser
// passed over, truncation, timestamps that jump or go back per track,
// configurations after the first frames, keyframe index entries that point
// beyond the end or at no keyframe, and metadata that disagrees with the
// stream. Exit status 0 when clean, 3 when it found problems.
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "args.h"
#include "commands.h"
#include "details.h"
#include "format.h"
#include "info_extended.h"
#include "tracks.h"

namespace flvdemux {

const char kCheckHelp[] =
    "Usage: flvdemux check [options] [FILE]\n"
    "\n"
    "Reads every sample of FILE through the plug-in and reports, with byte\n"
    "positions and times, what is wrong with the stream: damaged data the parser\n"
    "skipped, a stream shorter than its metadata says (file size, duration),\n"
    "timestamps that jump by more than a second or go back within a track,\n"
    "codec configurations after a track's first frames, keyframe index entries\n"
    "that lie beyond the end or do not point at a video keyframe, and an\n"
    "onMetaData duration or file size that disagrees with the stream.\n"
    "FILE '-' reads standard input as a live stream (no index checks then);\n"
    "without FILE, standard input when it is a pipe or a file, else the bundled\n"
    "sample @SAMPLE@.\n"
    "\n"
    "Options:\n"
    "  --format F      text (default) or json\n"
    "  --json          the same as --format json\n"
    "  --nal-length    create the parser with FLV_OPEN_NAL_LENGTH\n"
    "  --plugin PATH   load this build of lib_flv_parser_arm11_elinux.so\n"
    "  -h, --help      this text\n"
    "\n"
    "Exit status: 0 clean, 3 problems found, 1 the stream or the plug-in failed,\n"
    "2 bad usage.\n";

namespace {

using Json = nlohmann::ordered_json;

constexpr int kExitProblems = 3;
constexpr uint64_t kMaxFailures = 100000;
constexpr uint64_t kDurationSlackUs = 1000000;

struct Problem {
  std::string kind;
  std::string text;
  Json detail;
};

class Findings {
 public:
  void add(const std::string& kind, const std::string& text, Json detail = Json::object()) {
    problems_.push_back({kind, text, std::move(detail)});
  }
  const std::vector<Problem>& all() const { return problems_; }

 private:
  std::vector<Problem> problems_;
};

struct TrackTimes {
  uint64_t samples = 0;
  uint64_t first_us = 0;
  uint64_t last_us = 0;
  uint64_t backward = 0;
  uint64_t first_backward_from = 0, first_backward_to = 0, first_backward_sample = 0;
};

// The tag at an index entry's unit position, read from the file itself:
// beyond the end, not a video keyframe, or a keyframe.
void check_index(const Session& s, const Input& in, Findings* findings, uint32_t* checked) {
  *checked = 0;
  const Plugin& p = s.plugin();
  if (in.is_live || p.get_index_entry == nullptr) return;
  std::ifstream file(in.path, std::ios::binary);
  uint32_t beyond = 0, not_key = 0;
  for (uint32_t i = 0;; ++i) {
    uint64_t pos = 0;
    uint32_t time_ms = 0;
    if (p.get_index_entry(s.handle(), i, &pos, &time_ms) != FLV_OK) break;
    ++*checked;
    uint8_t unit[16] = {};
    // The PreviousTagSize field, the tag header, the body's first byte.
    if (pos + sizeof unit > in.size) {
      if (beyond++ == 0) {
        findings->add("index_beyond_end",
                      "index entry " + std::to_string(i) + " (" +
                          format_seconds(uint64_t{time_ms} * 1000) + " s) points at byte " +
                          std::to_string(pos + 4) + ", beyond the end of the " +
                          std::to_string(in.size) + "-byte file",
                      {{"entry", i}, {"time_ms", time_ms}, {"position", pos + 4}});
      }
      continue;
    }
    file.seekg(static_cast<std::streamoff>(pos));
    file.read(reinterpret_cast<char*>(unit), sizeof unit);
    const uint32_t first = unit[15];
    // Classic: frame type 1 in the high nibble; enhanced (top bit set): the
    // three bits after it, 1 key or 4 generated key.
    const bool enhanced = (first & 0x80) != 0;
    const uint32_t frame_type = enhanced ? (first >> 4) & 7 : first >> 4;
    const bool keyframe = unit[4] == 9 && (frame_type == 1 || (enhanced && frame_type == 4));
    if (!keyframe && not_key++ == 0) {
      findings->add("index_not_keyframe",
                    "index entry " + std::to_string(i) + " (" +
                        format_seconds(uint64_t{time_ms} * 1000) + " s) points at byte " +
                        std::to_string(pos + 4) + ", which is no video keyframe",
                    {{"entry", i}, {"time_ms", time_ms}, {"position", pos + 4}});
    }
  }
  if (beyond > 1 || not_key > 1) {
    findings->add("index_summary",
                  std::to_string(beyond) + " index entries beyond the end, " +
                      std::to_string(not_key) + " not at a keyframe",
                  {{"beyond_end", beyond}, {"not_keyframe", not_key}});
  }
}

void check_health(const FLVStreamDetails& h, const Input& in, uint64_t last_us,
                  Findings* findings) {
  if (h.damage_count != 0) {
    findings->add("damage",
                  "damaged data: " + std::to_string(h.bytes_skipped) + " bytes skipped in " +
                      std::to_string(h.damage_count) + " places, the first at byte " +
                      std::to_string(h.first_damage_pos) + "; " + std::to_string(h.units_rejected) +
                      " tags rejected",
                  {{"places", h.damage_count},
                   {"bytes_skipped", h.bytes_skipped},
                   {"first_position", h.first_damage_pos},
                   {"units_rejected", h.units_rejected}});
  } else if (h.units_rejected != 0) {
    findings->add("damage", std::to_string(h.units_rejected) + " tags rejected",
                  {{"units_rejected", h.units_rejected}});
  }
  if ((h.truncated & FLV_TRUNCATED_FILE_SIZE) != 0) {
    findings->add("truncated",
                  "truncated: the file has " + std::to_string(h.file_size) +
                      " bytes, onMetaData announces " + std::to_string(h.announced_file_size),
                  {{"file_size", h.file_size}, {"announced_file_size", h.announced_file_size}});
  } else if (h.announced_file_size != 0 && !in.is_live && h.announced_file_size != in.size) {
    findings->add("file_size_mismatch",
                  "onMetaData's filesize " + std::to_string(h.announced_file_size) +
                      " disagrees with the file's " + std::to_string(in.size) + " bytes",
                  {{"file_size", in.size}, {"announced_file_size", h.announced_file_size}});
  }
  if (h.announced_duration_ms != 0) {
    const uint64_t announced_us = uint64_t{h.announced_duration_ms} * 1000;
    const bool shorter = last_us + kDurationSlackUs < announced_us;
    const bool longer = last_us > announced_us + kDurationSlackUs;
    if (shorter || longer) {
      findings->add(
          shorter ? "truncated" : "duration_mismatch",
          std::string(shorter ? "truncated: the stream ends at " : "the stream runs to ") +
              format_seconds(last_us) + " s, onMetaData's duration is " +
              format_seconds(announced_us) + " s",
          {{"last_time_us", last_us}, {"announced_duration_us", announced_us}});
    }
  }
  if (h.timestamp_jumps != 0) {
    findings->add("timestamp_jump",
                  std::to_string(h.timestamp_jumps) +
                      " timestamp jumps (back, or forward by more than 1 s); the first on track " +
                      std::to_string(h.first_jump_track) + " from " +
                      std::to_string(h.first_jump_from_ms) + " ms to " +
                      std::to_string(h.first_jump_to_ms) + " ms",
                  {{"count", h.timestamp_jumps},
                   {"track", h.first_jump_track},
                   {"from_ms", h.first_jump_from_ms},
                   {"to_ms", h.first_jump_to_ms}});
  }
  if (h.config_updates != 0) {
    findings->add("config_change",
                  std::to_string(h.config_updates) +
                      " codec configurations after the first frames; the first on track " +
                      std::to_string(h.first_config_track) + " at " +
                      std::to_string(h.first_config_ms) + " ms",
                  {{"count", h.config_updates},
                   {"track", h.first_config_track},
                   {"time_ms", h.first_config_ms}});
  }
}

}  // namespace

int run_check(int argc, char** argv, int first) {
  Args args;
  const std::vector<OptionDef> option_defs = {{"--format", nullptr, true},
                                              {"--json", nullptr, false},
                                              {"--nal-length", nullptr, false},
                                              {"--plugin", nullptr, true}};
  if (int status = parse_args("check", argc, argv, first, option_defs, &args); status != kExitOk) {
    return status;
  }
  if (args.help) {
    print_help(kCheckHelp);
    return kExitOk;
  }
  if (args.has("--format") && args.flag("--json")) {
    return report_usage_error("check", "give one of --format, --json");
  }
  const std::string format = args.has("--format")  ? args.values["--format"]
                             : args.flag("--json") ? "json"
                                                   : "text";
  if (format != "text" && format != "json") {
    return report_usage_error("check", "--format must be text or json, not '" + format + "'");
  }
  Input input;
  if (int status = resolve_input("check", args.file, &input); status != kExitOk) return status;
  Plugin plugin;
  if (int status =
          load_requested_plugin(args.has("--plugin") ? args.values["--plugin"] : "", &plugin);
      status != kExitOk) {
    return status;
  }
  if (plugin.get_stream_details == nullptr) {
    return report_stream_error(input.display, "this plug-in has no extended stream information");
  }
  Session session(plugin, input);
  const uint32_t flags =
      (args.flag("--nal-length") ? FLV_OPEN_NAL_LENGTH : 0u) | FLV_OPEN_PRESENTATION_TIME;
  if (int status = session.open(flags, 0); status != kExitOk) return status;
  StreamDescription description;
  std::string what;
  if (int32_t r = describe_stream(session, &description, &what); r != FLV_OK) {
    return report_stream_error(&plugin, input.display, what + " failed", r);
  }
  for (const TrackInfo& t : description.tracks) plugin.enable_track(session.handle(), t.number, 1);

  Findings findings;
  std::map<uint32_t, TrackTimes> tracks;
  uint64_t samples = 0, failures = 0, last_us = 0;
  int32_t end = FLV_OK;
  Sample sample;
  for (;;) {
    const int32_t r = session.next_sample(Step::kNone, &sample);
    if (r == FLV_END_OF_STREAM || r == FLV_START_OF_STREAM) {
      end = r;
      break;
    }
    if (r != FLV_OK) {
      // The parser resynchronises on the next call; how much it skipped is
      // in its health record.
      if (++failures >= kMaxFailures || r == FLV_ERR_NO_MEMORY || r == FLV_ERR_BAD_PARAMETER) {
        end = r;
        findings.add("read_error",
                     "reading stopped after " + std::to_string(samples) + " samples near byte " +
                         std::to_string(session.host_position()) + ": " +
                         describe_result(plugin, r),
                     {{"samples", samples},
                      {"position", session.host_position()},
                      {"result", result_name(r)}});
        break;
      }
      continue;
    }
    ++samples;
    TrackTimes& t = tracks[sample.track];
    if (t.samples != 0 && sample.time_us < t.last_us) {
      if (t.backward++ == 0) {
        t.first_backward_from = t.last_us;
        t.first_backward_to = sample.time_us;
        t.first_backward_sample = samples;
      }
    }
    if (t.samples == 0) t.first_us = sample.time_us;
    t.last_us = sample.time_us;
    ++t.samples;
    if (sample.time_us > last_us) last_us = sample.time_us;
  }
  for (const auto& [number, t] : tracks) {
    if (t.backward == 0) continue;
    findings.add("non_monotonic",
                 "track " + std::to_string(number) + ": " + std::to_string(t.backward) +
                     " samples earlier than the one before; the first, sample " +
                     std::to_string(t.first_backward_sample) + ", goes from " +
                     format_seconds(t.first_backward_from) + " s to " +
                     format_seconds(t.first_backward_to) + " s",
                 {{"track", number},
                  {"count", t.backward},
                  {"sample", t.first_backward_sample},
                  {"from_us", t.first_backward_from},
                  {"to_us", t.first_backward_to}});
  }
  FLVStreamDetails health{};
  const bool health_ok = read_stream_details(session, &health);
  if (health_ok) check_health(health, input, last_us, &findings);
  uint32_t index_entries = 0;
  check_index(session, input, &findings, &index_entries);

  const bool clean = findings.all().empty();
  if (format == "json") {
    Json j;
    j["file"] = input.display;
    j["clean"] = clean;
    j["samples"] = samples;
    j["read_failures"] = failures;
    j["end"] = result_name(end);
    Json per_track = Json::array();
    for (const auto& [number, t] : tracks) {
      per_track.push_back({{"track", number},
                           {"samples", t.samples},
                           {"first_dts_us", t.first_us},
                           {"last_dts_us", t.last_us}});
    }
    j["tracks"] = per_track;
    j["index_entries_checked"] = index_entries;
    Json problems = Json::array();
    for (const Problem& p : findings.all()) {
      Json e = {{"kind", p.kind}, {"message", p.text}};
      for (auto it = p.detail.begin(); it != p.detail.end(); ++it) e[it.key()] = it.value();
      problems.push_back(std::move(e));
    }
    j["problems"] = problems;
    j["health"] = health_json(health, health_ok);
    printf("%s\n", json_text(j).c_str());
  } else {
    printf("file          %s\n", input.display.c_str());
    printf("samples       %llu (%s)\n", static_cast<unsigned long long>(samples),
           result_name(end).c_str());
    for (const auto& [number, t] : tracks) {
      printf("track %-7u %llu samples, %s s to %s s\n", number,
             static_cast<unsigned long long>(t.samples), format_seconds(t.first_us).c_str(),
             format_seconds(t.last_us).c_str());
    }
    printf("index         %u entries checked\n", index_entries);
    if (clean) {
      printf("no problems found\n");
    } else {
      for (const Problem& p : findings.all()) printf("problem: %s\n", p.text.c_str());
    }
  }
  session.close();
  return clean ? kExitOk : kExitProblems;
}

}  // namespace flvdemux
