// flvdemux check: reads the whole stream through the plug-in and reports
// what is wrong with it, with byte positions and times: damage the parser
// passed over, truncation, timestamps that jump or go back per track,
// configurations after the first frames, keyframe index entries that point
// beyond the end or at no keyframe, and metadata that disagrees with the
// stream. Findings are problems (the stream is damaged or not what it says)
// or notes (a writer's known habits the parser copes with). Exit status 0
// without problems, 3 with problems (or, with --strict, with notes too).
#include <algorithm>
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
#include "input_stream.h"
#include "script_data.h"
#include "tag_reader.h"
#include "tracks.h"

namespace flvdemux {

// Reads a whole stream once through the plug-in's session, then runs several separate checks on
// what was read. They share one Findings object: the read loop, the per-track times, the parser's
// health record, a second decoding of the script tags and the keyframe index each append to it.
// The health record is fetched after the loop, so that it covers what the reading met, and the
// index is looked up while the session is still open. The report, as text or JSON, and the exit
// status are both made from the finished lists.
const char kCheckHelp[] =
    "Usage: flvdemux check [options] [FILE]\n"
    "\n"
    "Reads every sample of FILE through the plug-in and reports, with byte\n"
    "positions and times, what is wrong with the stream: damaged data the parser\n"
    "skipped, a stream shorter than its metadata says (file size, duration),\n"
    "timestamps that jump by more than a second or go back within a track,\n"
    "codec configurations after a track's first frames, keyframe index entries\n"
    "that lie beyond the end or do not point at a video keyframe, an onMetaData\n"
    "duration or file size that disagrees with the stream, and a file without tags.\n"
    "Those are problems. Notes tell a writer's known habits that readers cope\n"
    "with: a keyframe index whose entries also name audio tags (GStreamer's\n"
    "flvmux), passed over by the parser.\n"
    "FILE '-' reads standard input as a live stream (no index checks then);\n"
    "without FILE, standard input when it is a pipe or a file, else the bundled\n"
    "sample @SAMPLE@.\n"
    "\n"
    "Options:\n"
    "  --format F      text (default) or json: \"problems\" and \"notes\" as lists,\n"
    "                  \"clean\" true when the exit status is 0\n"
    "  --json          the same as --format json\n"
    "  --strict        count notes as problems (exit status 3 on either)\n"
    "  --nal-length    create the parser with FLV_OPEN_NAL_LENGTH\n"
    "  --plugin PATH   load this build of lib_flv_parser_arm11_elinux.so\n"
    "  -h, --help      this text\n"
    "\n"
    "Exit status: 0 no problems (notes may be printed), 3 problems found (with\n"
    "--strict: problems or notes), 1 the stream or the plug-in failed, 2 bad usage.\n";

namespace {

using Json = nlohmann::ordered_json;

constexpr int kExitProblems = 3;
// Failed reads are counted over the whole run and not reset by a good sample, so a stream that
// yields nothing but errors still ends the loop in run_check.
constexpr uint64_t kMaxFailures = 100000;
// One second in microseconds, the unit of the sample times, allowed in both directions before an
// announced duration counts as wrong. A sample's time is where it starts, so the last one normally
// lies a little before the stream's full duration.
constexpr uint64_t kDurationSlackUs = 1000000;

// One entry of the report: kind is a fixed key a script can match, text the sentence for people,
// detail the facts as values. detail has to be a JSON object, because the JSON report copies its
// members by key next to "kind" and "message"; a member with either of those names would overwrite
// it.
struct Finding {
  std::string kind;
  std::string text;
  Json detail;
};

// Problems: the stream is damaged or is not what it says. Notes: how a
// known writer writes, which readers (this parser among them) cope with.
class Findings {
 public:
  // Findings are printed in the order they were added, so the order of the checks in run_check is
  // the order of the report.
  void add(const std::string& kind, const std::string& text, Json detail = Json::object()) {
    problems_.push_back({kind, text, std::move(detail)});
  }
  // Kept in a list of their own because notes change the verdict only under --strict.
  void note(const std::string& kind, const std::string& text, Json detail = Json::object()) {
    notes_.push_back({kind, text, std::move(detail)});
  }
  const std::vector<Finding>& problems() const { return problems_; }
  const std::vector<Finding>& notes() const { return notes_; }

 private:
  std::vector<Finding> problems_;
  std::vector<Finding> notes_;
};

// Tag types as they stand in the low five bits of an FLV tag's first byte.
constexpr uint8_t kTagAudio = 8, kTagVideo = 9;

// Times of one track in microseconds. first_us and last_us belong to the first and the last sample
// read, not to the smallest and the largest time: a track read as 0, 100, 40 ends with last_us 40
// and backward 1.
struct TrackTimes {
  uint64_t samples = 0;
  uint64_t first_us = 0;
  uint64_t last_us = 0;
  uint64_t backward = 0;
  // Only the first step back is kept in full. first_backward_sample is its number among the
  // samples of the whole stream, counted from 1, not its number within the track.
  uint64_t first_backward_from = 0, first_backward_to = 0, first_backward_sample = 0;
};

// The tag at an index entry's unit position, read from the file itself:
// beyond the end, a video keyframe, an audio tag, or something else. In a
// stream without video the audio tags are the seek points; in one with
// video, entries naming audio tags are GStreamer's habit, which the parser
// leaves out of its seeks.
void check_index(const Session& s, const Input& in, bool has_video, Findings* findings,
                 uint32_t* checked) {
  *checked = 0;
  const Plugin& p = s.plugin();
  // A live stream cannot be read a second time at an entry's position, and a plug-in may lack the
  // query. checked then stays 0, and the report shows that no entry was looked at.
  if (in.is_live || p.get_index_entry == nullptr) return;
  const std::string wanted = has_video ? "a video keyframe" : "an audio tag";
  // Counters for the three ways an entry can miss. Each kind reports its first case or its total,
  // so an index with thousands of bad entries does not flood the report.
  uint32_t beyond = 0, not_key = 0, audio = 0, first_audio = 0;
  for (uint32_t i = 0;; ++i) {
    uint64_t pos = 0;
    uint32_t time_ms = 0;
    // The number of entries is not asked for: the index ends at the first number the plug-in
    // refuses.
    if (p.get_index_entry(s.handle(), i, &pos, &time_ms) != FLV_OK) break;
    ++*checked;
    // The stored position is that of the four-byte PreviousTagSize field, so the tag itself starts
    // at pos + 4: an entry at 9 is reported as byte 13.
    const std::string entry = "index entry " + std::to_string(i) + " (" +
                              format_seconds(uint64_t{time_ms} * 1000) + " s) points at byte " +
                              std::to_string(pos + 4);
    const Json detail = {{"entry", i}, {"time_ms", time_ms}, {"position", pos + 4}};
    uint8_t unit[16] = {};
    // The PreviousTagSize field, the tag header, the body's first byte.
    if (pos + sizeof unit > in.size) {
      if (beyond++ == 0) {
        findings->add("index_beyond_end",
                      entry + ", beyond the end of the " + std::to_string(in.size) + "-byte file",
                      detail);
      }
      continue;
    }
    read_input_at(in, pos, unit, sizeof unit);
    // Index 4 is the tag header's first byte and index 15 the body's first, since the header fills
    // 4 to 14.
    const uint8_t tag_type = unit[4] & 0x1F;  // the filter bit aside
    const uint32_t first = unit[15];
    // Classic: frame type 1 in the high nibble; enhanced (top bit set): the
    // three bits after it, 1 key or 4 generated key.
    const bool enhanced = (first & 0x80) != 0;
    // 0x17 is classic and gives 1, a keyframe; 0x27 gives 2, which is none. 0x90 has the top bit
    // set, and 9 & 7 leaves 1, again a keyframe. Without the mask the enhanced flag would stay in
    // the number.
    const uint32_t frame_type = enhanced ? (first >> 4) & 7 : first >> 4;
    // Type 4 counts only in the enhanced form: a classic first byte of 0x47 also gives 4 but is
    // not taken as a keyframe.
    const bool keyframe =
        tag_type == kTagVideo && (frame_type == 1 || (enhanced && frame_type == 4));
    if (has_video ? keyframe : tag_type == kTagAudio) continue;
    // Audio entries in a stream with video are counted apart, because they become a note and not a
    // problem.
    if (has_video && tag_type == kTagAudio) {
      if (audio++ == 0) first_audio = i;
      continue;
    }
    if (not_key++ == 0) {
      findings->add("index_not_keyframe", entry + ", which is not " + wanted, detail);
    }
  }
  // A single miss of a kind is already told in full above, so totals are added only when one of
  // the two kinds has more than one. One entry beyond the end and one off a keyframe give two
  // findings and no summary.
  if (beyond > 1 || not_key > 1) {
    findings->add("index_summary",
                  counted(beyond, "index entry", "index entries") + " beyond the end, " +
                      std::to_string(not_key) + " not at " + wanted,
                  {{"beyond_end", beyond}, {"not_keyframe", not_key}});
  }
  if (audio != 0) {
    findings->note("index_names_audio",
                   counted(audio, "index entry", "index entries") + " of " +
                       std::to_string(*checked) + " (the first: entry " +
                       std::to_string(first_audio) +
                       ") name audio tags, not video keyframes, as GStreamer's flvmux writes "
                       "its index; seeks pass over them",
                   {{"count", audio}, {"entries", *checked}, {"first_entry", first_audio}});
  }
}

// first_us, last_us: the earliest and the latest sample time; a stream may
// start late (a recording cut from a live stream), and its duration is the
// time between them.
void check_health(const FLVStreamDetails& h, const Input& in, uint64_t first_us, uint64_t last_us,
                  Findings* findings) {
  // Rejected tags are part of the damage finding when there is damage and get a finding of their
  // own only without it, so they are not reported twice.
  if (h.damage_count != 0) {
    findings->add("damage",
                  "damaged data: " + counted(h.bytes_skipped, "byte") + " skipped in " +
                      counted(h.damage_count, "place") + ", the first at byte " +
                      std::to_string(h.first_damage_pos) + "; " + counted(h.units_rejected, "tag") +
                      " rejected",
                  {{"places", h.damage_count},
                   {"bytes_skipped", h.bytes_skipped},
                   {"first_position", h.first_damage_pos},
                   {"units_rejected", h.units_rejected}});
  } else if (h.units_rejected != 0) {
    findings->add("damage", counted(h.units_rejected, "tag") + " rejected",
                  {{"units_rejected", h.units_rejected}});
  }
  // The plug-in's own verdict on the size comes first, and the sizes are compared here only when
  // it has none, so one disagreement does not give two findings. An announced size of 0 leaves
  // nothing to compare.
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
    // Cannot wrap below zero: run_check starts first_us at last_us and only lowers it.
    const uint64_t span_us = last_us - first_us;
    // The slack is added to the smaller side instead of subtracted from the larger, because an
    // announced duration below one second would wrap. With 10 s announced, a span of 8.9 s is
    // shorter (9.9 < 10), 9 s to 11 s pass, and 11.5 s is longer.
    const bool shorter = span_us + kDurationSlackUs < announced_us;
    const bool longer = span_us > announced_us + kDurationSlackUs;
    if (shorter || longer) {
      // A stream from time 0 is described by its end. One that starts late is described by its
      // length and both times, since its end alone would not show the difference.
      const std::string lasts =
          first_us == 0 ? std::string(shorter ? "ends at " : "runs to ") + format_seconds(last_us)
                        : "lasts " + format_seconds(span_us) + " (" + format_seconds(first_us) +
                              " s to " + format_seconds(last_us) + " s)";
      // Too short shares the kind "truncated" with the file size case, so a cut file may give two
      // findings of that kind; too long has a kind of its own.
      findings->add(shorter ? "truncated" : "duration_mismatch",
                    std::string(shorter ? "truncated: " : "") + "the stream " + lasts +
                        " s, onMetaData's duration is " + format_seconds(announced_us) + " s",
                    {{"first_time_us", first_us},
                     {"last_time_us", last_us},
                     {"announced_duration_us", announced_us}});
    }
  }
  // These are the parser's counts. The steps back that run_check counts for itself are reported as
  // "non_monotonic", so one step back may appear under both kinds.
  if (h.timestamp_jumps != 0) {
    findings->add("timestamp_jump",
                  counted(h.timestamp_jumps, "timestamp jump") +
                      " (back, or forward by more than 1 s); the first on track " +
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
                  counted(h.config_updates, "codec configuration") +
                      " after the first frames; the first on track " +
                      std::to_string(h.first_config_track) + " at " +
                      std::to_string(h.first_config_ms) + " ms",
                  {{"count", h.config_updates},
                   {"track", h.first_config_track},
                   {"time_ms", h.first_config_ms}});
  }
}

}  // namespace

// Every script tag of a file decoded as AMF0 (the plug-in reads only
// onMetaData and, for hosts that ask, the timed-data tags, and passes over
// what it cannot read): each one that cannot be decoded is a problem.
void check_script_tags(const Input& input, Findings* findings) {
  if (input.is_live) return;  // standard input is read once, by the parser
  InputStream in;
  std::string why;
  if (!in.open(input, &why)) return;
  // A second reader walks the tags of the file itself, apart from the plug-in's session, so this
  // pass does not move the parser's position.
  TagReader reader([&in](uint8_t* out, size_t size) { return in.read(out, size); });
  FlvFileHeader header;
  if (!reader.read_header(&header, &why)) return;
  TagInfo tag;
  // Ends at the first result that is not a tag, be it the end of the file or a place the reader
  // cannot get past.
  while (reader.next(&tag, &why) == TagReader::Next::kTag) {
    if (tag.type != kTagScript) continue;
    const ScriptData data = decode_script_data(tag.script_body);
    // An empty problem is the decoder's sign of success.
    if (data.problem.empty()) continue;
    const std::string name = data.has_name ? "'" + data.name + "'" : "without a name";
    // A tag without a name carries null under "name", which keeps it apart from a tag whose name
    // is an empty string.
    findings->add("script_undecodable",
                  "script tag " + name + " at byte " + std::to_string(tag.pos) + " (" +
                      format_seconds(uint64_t{tag.timestamp_ms} * 1000) +
                      " s) cannot be decoded: " + data.problem,
                  {{"position", tag.pos},
                   {"name", data.has_name ? Json(data.name) : Json()},
                   {"problem", data.problem}});
  }
}

// Arguments are settled before the input is resolved and the plug-in loaded, so bad usage ends
// early with its own status. From the read loop on, faults go into findings and not out through an
// early return, so a damaged stream still gets its full report.
int run_check(int argc, char** argv, int first) {
  Args args;
  const std::vector<OptionDef> option_defs = {{"--format", nullptr, true},
                                              {"--json", nullptr, false},
                                              {"--nal-length", nullptr, false},
                                              {"--strict", nullptr, false},
                                              {"--plugin", nullptr, true}};
  if (int status = parse_args("check", argc, argv, first, option_defs, &args); status != kExitOk) {
    return status;
  }
  if (args.help) {
    print_help(kCheckHelp);
    return kExitOk;
  }
  // --json is short for --format json. The pair is refused even when both agree, so no rule is
  // needed for which one wins.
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
  // The health checks rest on this query, so a plug-in without it is turned down before the long
  // read.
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
  // Each described track is switched on, so that the times and counts below cover the whole
  // stream.
  for (const TrackInfo& t : description.tracks) plugin.enable_track(session.handle(), t.number, 1);

  Findings findings;
  std::map<uint32_t, TrackTimes> tracks;
  uint64_t samples = 0, failures = 0, last_us = 0;
  int32_t end = FLV_OK;
  Sample sample;
  for (;;) {
    const int32_t r = session.next_sample(Step::kNone, &sample);
    // Either end of the stream finishes the loop, and the report names which one it was.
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
                     "reading stopped after " + counted(samples, "sample") + " near byte " +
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
    // Compared with the sample just before on the same track, not with the highest time so far: 0,
    // 100, 20, 40 counts one step back, from 100 to 20, because 40 is later than 20 again.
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
    // Taken as a maximum over the tracks, since the sample read last need not have the latest
    // time.
    if (sample.time_us > last_us) last_us = sample.time_us;
  }
  // The map is ordered by track number, so findings and track lines follow that order whichever
  // track was read first.
  for (const auto& [number, t] : tracks) {
    if (t.backward == 0) continue;
    findings.add("non_monotonic",
                 "track " + std::to_string(number) + ": " + counted(t.backward, "sample") +
                     " earlier than the one before; the first, sample " +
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
  // When the query fails, the health checks and the test for an empty stream are left out, as the
  // zeros in health would otherwise pass for real answers.
  const bool health_ok = read_stream_details(session, &health);
  // Starts at the latest time and only goes down, which keeps the difference of the two from
  // wrapping; without samples both are 0.
  uint64_t first_us = last_us;
  for (const auto& [number, t] : tracks) first_us = std::min(first_us, t.first_us);
  if (health_ok) check_health(health, input, first_us, last_us, &findings);
  check_script_tags(input, &findings);
  // A sample count of 0 is not enough: a stream with metadata, damage or rejected tags did have
  // something behind its header.
  if (samples == 0 && failures == 0 && health_ok && health.metadata_entries == 0 &&
      health.damage_count == 0 && health.units_rejected == 0) {
    // A file that ends after its header: a recording that never began.
    findings.add("no_tags", "no tags: the stream ends after its FLV header",
                 {{"position", session.host_position()}});
  }
  bool has_video = false;
  for (const TrackInfo& t : description.tracks) has_video = has_video || !t.is_audio;
  uint32_t index_entries = 0;
  // Asks the session for the index entries, so it has to come before session.close().
  check_index(session, input, has_video, &findings, &index_entries);

  const bool strict = args.flag("--strict");
  // The one verdict behind both the JSON report and the exit status, so the two cannot disagree.
  const bool clean = findings.problems().empty() && (!strict || findings.notes().empty());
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
    j["strict"] = strict;
    auto listed = [](const std::vector<Finding>& found) {
      Json list = Json::array();
      for (const Finding& f : found) {
        Json e = {{"kind", f.kind}, {"message", f.text}};
        // Puts the detail's members on the same level as kind and message, so a reader finds
        // "position" directly in the entry.
        for (auto it = f.detail.begin(); it != f.detail.end(); ++it) e[it.key()] = it.value();
        list.push_back(std::move(e));
      }
      return list;
    };
    j["problems"] = listed(findings.problems());
    j["notes"] = listed(findings.notes());
    j["health"] = health_json(health, health_ok);
    printf("%s\n", json_text(j).c_str());
  } else {
    printf("file          %s\n", input.display.c_str());
    printf("samples       %llu (%s)\n", static_cast<unsigned long long>(samples),
           result_name(end).c_str());
    for (const auto& [number, t] : tracks) {
      printf("track %-7u %s, %s s to %s s\n", number, counted(t.samples, "sample").c_str(),
             format_seconds(t.first_us).c_str(), format_seconds(t.last_us).c_str());
    }
    printf("index         %s checked\n", counted(index_entries, "entry", "entries").c_str());
    for (const Finding& f : findings.problems()) printf("problem: %s\n", f.text.c_str());
    for (const Finding& f : findings.notes()) printf("note: %s\n", f.text.c_str());
    // The closing line appears only without problems. Notes counted by --strict need their own
    // wording, because the exit status is 3 then.
    if (findings.problems().empty() && strict && !findings.notes().empty()) {
      printf("no problems found; %s, counted as problems by --strict\n",
             counted(findings.notes().size(), "note").c_str());
    } else if (findings.problems().empty()) {
      printf("no problems found\n");
    }
  }
  session.close();
  return clean ? kExitOk : kExitProblems;
}

}  // namespace flvdemux
