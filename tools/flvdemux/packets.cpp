// flvdemux packets: one line per sample, in the order the plug-in delivers
// them, with an MD5 of each whole sample.
#include <cstdio>
#include <deque>
#include <map>

#include "args.h"
#include "commands.h"
#include "details.h"
#include "format.h"
#include "info_extended.h"
#include "md5.h"
#include "probe_fields.h"
#include "sample_positions.h"
#include "tracks.h"

namespace flvdemux {

// The option names here must agree with option_defs in run_packets: neither is built from the
// other.
const char kPacketsHelp[] =
    "Usage: flvdemux packets [options] [FILE]\n"
    "\n"
    "Lists every sample the plug-in delivers, in file order: track, decode time\n"
    "(dts, us and seconds), size, flags, the MD5 of the whole sample (a sample\n"
    "delivered in parts is put back together first) and the presentation time (pts,\n"
    "us: the decode time plus the composition offset of H.264, HEVC and VVC, from a\n"
    "parser created with FLV_OPEN_PRESENTATION_TIME). Flags: K keyframe, P delivered\n"
    "in more than one part ('-' where not). Text always shows both times; CSV keeps\n"
    "the layout scripts know (time_us is the dts) and --pts adds dts_us and pts_us.\n"
    "JSON has ffprobe's packet fields: pts_time, dts_time and duration_time in\n"
    "seconds, size, pos (the byte position of the sample's tag, null where it\n"
    "cannot be told), keyframe as a boolean; --pts adds dts_us and pts_us\n"
    "(docs/flvdemux-json.md describes every field). FILE '-' reads standard input\n"
    "as a live stream, e.g.\n"
    "  ffmpeg -i in.mp4 -c copy -f flv - | flvdemux packets -\n"
    "Without FILE, standard input when it is a pipe or a file, else the bundled\n"
    "sample @SAMPLE@.\n"
    "\n"
    "Options:\n"
    "  --format F        text (default), csv or json\n"
    "  --json, --csv     the same as --format json, --format csv\n"
    "  --track N         enable only track N (audio is 0 when present; 'info'\n"
    "                    lists every track)\n"
    "  --nal-length      create with FLV_OPEN_NAL_LENGTH: H.264, HEVC and VVC\n"
    "                    samples keep their NAL length fields (default: Annex B\n"
    "                    start codes)\n"
    "  --buffer-size N   the host grants at most N bytes per output buffer\n"
    "  --seek TIME       seek first; TIME in seconds (2.5), ms (2500ms), us\n"
    "                    (2500000us), or 'end'\n"
    "  --mode M          seek mode: at-or-before (default), nearest, backward, forward\n"
    "  --sync DIR        step from keyframe to keyframe: forward or backward\n"
    "                    (video only)\n"
    "  --max N           stop after N samples\n"
    "  --pts             csv and json: add dts_us and pts_us (whole microseconds)\n"
    "  --plugin PATH     load this build of lib_flv_parser_arm11_elinux.so\n"
    "  -h, --help        this text\n"
    "\n"
    "Exit status: 0 done, 1 the stream or the plug-in failed, 2 bad usage.\n";

namespace {

enum class Format { kText, kCsv, kJson };

// Ties the word given to --mode to the value that run_packets hands to the plug-in's seek.
struct SeekMode {
  const char* name;
  uint32_t value;
};
// The first row is the default mode, because PacketOptions::mode starts out pointing at it;
// reordering the rows would change what a plain --seek does.
constexpr SeekMode kSeekModes[] = {{"at-or-before", FLV_SEEK_AT_OR_BEFORE},
                                   {"nearest", FLV_SEEK_NEAREST},
                                   {"backward", FLV_SEEK_BACKWARD},
                                   {"forward", FLV_SEEK_FORWARD}};

// The has_ fields tell an absent option from a zero value: --track 0, --seek 0 and --max 0 all
// mean something. buffer_size needs no such field, because parse_packet_options refuses 0 and so
// leaves it to mean "not given".
struct PacketOptions {
  Format format = Format::kText;
  bool has_track = false;
  uint32_t track = 0;
  bool nal_length = false;
  uint32_t buffer_size = 0;
  bool has_seek = false;
  uint64_t seek_us = 0;
  const SeekMode* mode = &kSeekModes[0];
  Step step = Step::kNone;
  bool has_max = false;
  uint64_t max = 0;
  bool with_times = false;  // --pts
};

// Checks what can be judged from the command line alone and stops at the first error. Whether the
// --track number exists is settled in run_packets, once the stream is open.
int parse_packet_options(Args& args, PacketOptions* o) {
  const char* kCommand = "packets";
  // Each of the three options given adds one, so --format json together with --json makes 2 and is
  // refused, although both ask for the same thing.
  int formats = args.has("--format") + args.flag("--json") + args.flag("--csv");
  if (formats > 1) return report_usage_error(kCommand, "give one of --format, --json, --csv");
  std::string format = args.has("--format")  ? args.values["--format"]
                       : args.flag("--json") ? "json"
                       : args.flag("--csv")  ? "csv"
                                             : "text";
  if (format == "text") {
    o->format = Format::kText;
  } else if (format == "csv") {
    o->format = Format::kCsv;
  } else if (format == "json") {
    o->format = Format::kJson;
  } else {
    return report_usage_error(kCommand, "--format must be text, csv or json, not '" + format + "'");
  }
  if (args.has("--track")) {
    o->has_track = true;
    if (!parse_u32(args.values["--track"], &o->track)) {
      return report_usage_error(
          kCommand, "--track needs a track number, not '" + args.values["--track"] + "'");
    }
  }
  o->nal_length = args.flag("--nal-length");
  o->with_times = args.flag("--pts");
  if (args.has("--buffer-size")) {
    if (!parse_u32(args.values["--buffer-size"], &o->buffer_size) || o->buffer_size == 0) {
      return report_usage_error(kCommand, "--buffer-size needs a byte count of at least 1, not '" +
                                              args.values["--buffer-size"] + "'");
    }
  }
  if (args.has("--seek")) {
    o->has_seek = true;
    if (!parse_time_us(args.values["--seek"], &o->seek_us)) {
      return report_usage_error(kCommand, "--seek needs a time such as 2.5, 2500ms or end, not '" +
                                              args.values["--seek"] + "'");
    }
  }
  if (args.has("--mode")) {
    // The mode is used by the seek call alone, so without --seek it is refused rather than
    // silently ignored.
    if (!o->has_seek) return report_usage_error(kCommand, "--mode needs --seek");
    // The default has to be cleared before the search, or an unknown word would quietly keep
    // at-or-before.
    o->mode = nullptr;
    for (const SeekMode& m : kSeekModes) {
      if (args.values["--mode"] == m.name) o->mode = &m;
    }
    if (o->mode == nullptr) {
      return report_usage_error(kCommand,
                                "--mode must be at-or-before, nearest, backward or forward, not '" +
                                    args.values["--mode"] + "'");
    }
  }
  if (args.has("--sync")) {
    const std::string& dir = args.values["--sync"];
    if (dir == "forward") {
      o->step = Step::kForward;
    } else if (dir == "backward") {
      o->step = Step::kBackward;
      // From the start there is no keyframe to step back to.
      if (!o->has_seek) {
        return report_usage_error(kCommand,
                                  "--sync backward steps back from a --seek TIME; from the start "
                                  "of the stream there is no keyframe before");
      }
    } else {
      return report_usage_error(kCommand, "--sync must be forward or backward, not '" + dir + "'");
    }
  }
  // The assignment inside the condition records whether the number parsed. 0 is accepted: the
  // listing then holds no samples and ends with "max".
  if (args.has("--max") && !(o->has_max = parse_u64(args.values["--max"], &o->max))) {
    return report_usage_error(kCommand,
                              "--max needs a sample count, not '" + args.values["--max"] + "'");
  }
  return kExitOk;
}

// Gives two characters whatever the flags, so the letter's place tells its meaning: a keyframe
// delivered in three parts is "KP", another frame in one part is "--".
std::string flag_letters(const Sample& s) {
  std::string letters;
  letters += (s.flags & FLV_SAMPLE_SYNC) ? 'K' : '-';
  letters += s.parts > 1 ? 'P' : '-';
  return letters;
}

// One packet of the JSON listing, held until the track's next sample tells
// its duration.
struct PendingPacket {
  nlohmann::ordered_json json;
  uint32_t track = 0;
  // Kept in whole microseconds beside the JSON, which holds seconds as a double, so that the
  // spacing to the next sample is an exact integer.
  uint64_t dts_us = 0;
  // Set when nothing more will be learnt about the duration, which may still be null: after a step
  // backward in time, or while stepping between keyframes.
  bool complete = false;
};

// Writes the listing to stdout. The calls go set_positions and set_stepping first, then begin, at
// most one seek, a sample for each delivery, and one end. Text and CSV lines are printed at once;
// JSON packets wait in pending_ until their duration is known, so JSON output can lag behind the
// samples read.
class Listing {
 public:
  // The input and the stream description are held by reference and must outlive the listing.
  Listing(Format format, const Input& input, bool with_times, const StreamDescription& d)
      : format_(format), input_(input), with_times_(with_times), description_(d) {}

  // Samples placed in the file by the host's own tag reader (a file walked
  // from its start); without, every "pos" is null.
  void set_positions(SamplePositions* positions, std::vector<uint32_t> flv_track_ids,
                     const Session* session) {
    // The positions and the session are borrowed, and sample() uses both, so they must stay alive
    // until the last sample has been listed.
    positions_ = positions;
    flv_track_ids_ = std::move(flv_track_ids);
    session_ = session;
    FLVStreamDetails details;
    // Jumps counted before the listing starts are the baseline, so that a track's first failed
    // lookup does not take an old jump for a new one. If the details cannot be read, the baseline
    // stays 0.
    if (read_stream_details(*session_, &details)) initial_jumps_ = details.timestamp_jumps;
  }
  // Keyframe steps: the time to the next sample is no frame's duration.
  void set_stepping() { stepping_ = true; }

  // For JSON this leaves the object open, with a trailing comma: seek() may add a member, flush()
  // or end() opens the packets array, and end() closes both.
  void begin() {
    if (format_ == Format::kText) {
      printf("%5s %12s %12s %8s %5s  %-32s %12s\n", "track", "dts_us", "dts_s", "size", "flags",
             "md5", "pts_us");
    } else if (format_ == Format::kCsv) {
      printf("track,time_us,time_s,size,flags,md5%s\n", with_times_ ? ",dts_us,pts_us" : "");
    } else {
      printf("{\"file\":%s,", json_string(input_.display).c_str());
    }
  }

  // Reports a seek in text and JSON. CSV gets nothing, since a line that is not a packet would
  // upset its columns.
  void seek(const char* mode, uint64_t target_us, int32_t result, uint64_t reached_us,
            const Plugin& plugin) {
    // UINT64_MAX is how a request for "end" arrives here, so it is never formatted as a time.
    std::string target = target_us == UINT64_MAX ? "end" : format_seconds(target_us) + " s";
    if (format_ == Format::kText) {
      printf("# seek to %s (%s): ", target.c_str(), mode);
      if (result == FLV_OK) {
        printf("at %s s\n", format_seconds(reached_us).c_str());
      } else {
        printf("%s", describe_result(plugin, result).c_str());
        // Only when the end itself was asked for is the reached time printed as the duration; a
        // numeric target beyond the end shows just the result.
        if (result == FLV_END_OF_STREAM && target_us == UINT64_MAX) {
          printf(", duration %s s", format_seconds(reached_us).c_str());
        }
        printf("\n");
      }
    } else if (format_ == Format::kJson) {
      nlohmann::ordered_json j;
      j["target_time"] =
          target_us == UINT64_MAX ? nlohmann::ordered_json("end") : seconds_json(target_us);
      j["mode"] = mode;
      j["result"] = result_name(result);
      j["reached_time"] = seconds_json(reached_us);
      printf("\"seek\":%s,", json_text(j).c_str());
    }
  }

  void sample(const Sample& s) {
    std::string md5 = testhost::md5_hex(s.bytes.data(), s.bytes.size());
    auto time = static_cast<unsigned long long>(s.time_us);
    std::string seconds = format_seconds(s.time_us);
    auto pts = static_cast<unsigned long long>(s.pts_us);
    // Counted in every format: run_packets compares this count with --max and numbers a failed
    // sample from it.
    ++count_;
    if (format_ == Format::kText) {
      printf("%5u %12llu %12s %8zu %5s  %s %12llu\n", s.track, time, seconds.c_str(),
             s.bytes.size(), flag_letters(s).c_str(), md5.c_str(), pts);
      return;
    }
    if (format_ == Format::kCsv) {
      printf("%u,%llu,%s,%zu,%s,%s", s.track, time, seconds.c_str(), s.bytes.size(),
             flag_letters(s).c_str(), md5.c_str());
      // time_us already is the decode time, so dts_us repeats the same value under a clearer name.
      if (with_times_) printf(",%llu,%llu", time, pts);
      printf("\n");
      return;
    }
    // A track number beyond the described tracks gives null here; such a sample is still listed,
    // as "video" and with FLV track id 0.
    const TrackInfo* t =
        s.track < description_.tracks.size() ? &description_.tracks[s.track] : nullptr;
    const bool audio = t != nullptr && t->is_audio;
    nlohmann::ordered_json j;
    j["track"] = s.track;
    j["codec_type"] = t != nullptr && t->is_timed
                          ? (t->media_type == FLV_MEDIA_TEXT ? "subtitle" : "data")
                      : t != nullptr && t->is_audio ? "audio"
                                                    : "video";
    j["pts_time"] = seconds_json(s.pts_us);
    j["dts_time"] = seconds_json(s.time_us);
    // Setting null now fixes the key's place, because ordered_json writes keys in insertion order.
    // The track's next sample, or the final flush, overwrites the value.
    j["duration_time"] = nullptr;
    j["size"] = s.bytes.size();
    j["pos"] = nullptr;
    // Timed tracks keep a null position, because SamplePositions::load queues only audio and video
    // tags.
    if (positions_ != nullptr && (t == nullptr || !t->is_timed)) {
      const uint32_t id = s.track < flv_track_ids_.size() ? flv_track_ids_[s.track] : 0;
      int64_t pos = positions_->find(audio, id, s.time_us);
      // A timestamp jump the plug-in met moves the tags' times against its
      // own: the track's next frame tells the track's new offset.
      const std::pair<bool, uint32_t> key{audio, id};
      const auto seen = jumps_seen_.find(key);
      const uint32_t jumps_seen = seen != jumps_seen_.end() ? seen->second : initial_jumps_;
      // The details are read only after a failed lookup. If the jump count has not risen since
      // this track last learnt its offset, the position stays null instead of being paired with a
      // tag that may not belong to it.
      if (FLVStreamDetails details; pos < 0 && read_stream_details(*session_, &details) &&
                                    details.timestamp_jumps > jumps_seen) {
        // Remembered for each track, because one jump can upset several. With a baseline of 0 and
        // one jump, video recovers and stores 1; audio still compares against 0, so its next
        // failed lookup recovers too.
        jumps_seen_[key] = details.timestamp_jumps;
        pos = positions_->find_after_jump(audio, id, s.time_us);
      }
      if (pos >= 0) j["pos"] = pos;
    }
    j["keyframe"] = (s.flags & FLV_SAMPLE_SYNC) != 0;
    j["parts"] = s.parts;
    j["md5"] = md5;
    if (with_times_) {
      j["dts_us"] = s.time_us;
      j["pts_us"] = s.pts_us;
    }
    // The track's packet before this one now knows its duration.
    if (auto open = open_.find(s.track); open != open_.end() && !stepping_) {
      // Ids keep counting while flush() pops the front, so the index is the difference: with
      // first_id_ 5, id 7 is pending_[2]. The packet is still queued, because flush(false) does
      // not pass an incomplete one.
      PendingPacket& earlier = pending_[open->second - first_id_];
      // The times are unsigned, so a sample earlier than the last would wrap to a huge spacing;
      // the duration is then left null. Equal times give a duration of 0.
      if (s.time_us >= earlier.dts_us) {
        const uint64_t spacing = s.time_us - earlier.dts_us;
        earlier.json["duration_time"] = seconds_json(spacing);
        last_spacing_[s.track] = spacing;
      }
      // Marked even when no duration could be given, or this packet would hold back everything
      // queued behind it until the end.
      earlier.complete = true;
    }
    // While stepping, a packet is complete from the start, so the flush below prints it at once
    // with a null duration.
    pending_.push_back({std::move(j), s.track, s.time_us, stepping_});
    open_[s.track] = first_id_ + pending_.size() - 1;
    flush(false);
  }

  // How the walk ended: FLV_END_OF_STREAM, FLV_START_OF_STREAM, "max", or a
  // failure (reported on stderr as well).
  void end(const std::string& how) {
    if (format_ == Format::kJson) {
      flush(true);
      // flush() opens the array with the first packet it prints, so with no packets it is still to
      // be opened here.
      if (printed_ == 0) printf("\"packets\":[");
      printf("\n],\"count\":%llu,\"end\":%s}\n", static_cast<unsigned long long>(count_),
             json_string(how).c_str());
    }
  }

  uint64_t count() const { return count_; }

 private:
  // Prints the packets whose duration is known, in delivery order; at the
  // end the last packet of each track takes the spacing before it.
  void flush(bool at_end) {
    // Only the front may leave, which keeps delivery order. After audio A1, video V1, audio A2,
    // the second audio sample completes and prints A1, but A2 waits behind V1 until the next video
    // sample. A track with long gaps can therefore make many packets queue up.
    while (!pending_.empty() && (pending_.front().complete || at_end)) {
      PendingPacket& p = pending_.front();
      if (!p.complete) {
        // A track that delivered a single packet has no spacing to borrow, so its duration stays
        // null.
        if (auto spacing = last_spacing_.find(p.track); spacing != last_spacing_.end()) {
          p.json["duration_time"] = seconds_json(spacing->second);
        }
      }
      // The separator comes before each packet rather than after it, so no comma is left dangling
      // before the closing bracket.
      printf("%s\n%s", printed_ == 0 ? "\"packets\":[" : ",", json_text(p.json).c_str());
      ++printed_;
      pending_.pop_front();
      // Must move together with pop_front(), or the ids in open_ would point at the wrong packets.
      ++first_id_;
    }
  }

  Format format_;
  const Input& input_;
  bool with_times_;
  const StreamDescription& description_;
  SamplePositions* positions_ = nullptr;
  const Session* session_ = nullptr;
  uint32_t initial_jumps_ = 0;
  // Per track (audio or not, FLV track id): the jumps met when it last
  // learnt its offset.
  std::map<std::pair<bool, uint32_t>, uint32_t> jumps_seen_;
  std::vector<uint32_t> flv_track_ids_;
  bool stepping_ = false;
  uint64_t count_ = 0, printed_ = 0;
  std::deque<PendingPacket> pending_;
  uint64_t first_id_ = 0;                      // the id of pending_.front()
  std::map<uint32_t, uint64_t> open_;          // track -> id of its packet awaiting a duration
  std::map<uint32_t, uint64_t> last_spacing_;  // track -> us
};

// A listing that starts after a seek or steps from keyframe to keyframe
// cannot learn the offset between the plug-in's times and the tags' from
// its first sample: a parser of its own delivers the stream's first sample,
// which is paired with its tag.
void learn_offset(const Plugin& plugin, const Input& input, uint32_t open_flags,
                  const StreamDescription& d, const std::vector<uint32_t>& flv_track_ids,
                  SamplePositions* positions) {
  // A separate session leaves the read position of the main one untouched.
  Session side(plugin, input);
  // A failure here does not stop the listing, since nothing but the positions depends on the
  // offset.
  if (side.open(open_flags, 0) != kExitOk) return;
  // Every track is enabled, whatever --track asked for, so that the sample delivered is the first
  // of the whole stream.
  for (const TrackInfo& t : d.tracks) plugin.enable_track(side.handle(), t.number, 1);
  Sample first;
  // The track number is checked before it indexes the two lists, which have one entry for each
  // described track.
  if (side.next_sample(Step::kNone, &first) == FLV_OK && first.track < d.tracks.size()) {
    positions->find(d.tracks[first.track].is_audio, flv_track_ids[first.track], first.time_us);
  }
  // Forgets the pairing just made but keeps the offset, so the listing can pair that first tag
  // again.
  positions->restart();
  side.close();
}

}  // namespace

// Checks the options, the input, the plug-in, the stream and the track number before begin()
// prints anything, so an error in any of these leaves no half-written listing. After begin(), each
// way out goes through Listing::end first.
int run_packets(int argc, char** argv, int first) {
  Args args;
  // The last value tells whether the option takes an argument.
  const std::vector<OptionDef> option_defs = {
      {"--format", nullptr, true},      {"--json", nullptr, false},
      {"--csv", nullptr, false},        {"--track", nullptr, true},
      {"--nal-length", nullptr, false}, {"--buffer-size", nullptr, true},
      {"--seek", nullptr, true},        {"--mode", nullptr, true},
      {"--sync", nullptr, true},        {"--max", nullptr, true},
      {"--plugin", nullptr, true},      {"--pts", nullptr, false}};
  if (int status = parse_args("packets", argc, argv, first, option_defs, &args);
      status != kExitOk) {
    return status;
  }
  if (args.help) {
    print_help(kPacketsHelp);
    return kExitOk;
  }
  PacketOptions o;
  if (int status = parse_packet_options(args, &o); status != kExitOk) return status;
  Input input;
  if (int status = resolve_input("packets", args.file, &input); status != kExitOk) return status;
  Plugin plugin;
  if (int status =
          load_requested_plugin(args.has("--plugin") ? args.values["--plugin"] : "", &plugin);
      status != kExitOk) {
    return status;
  }
  Session session(plugin, input);
  // Presentation times are always requested, because text output shows them without --pts.
  // learn_offset opens its own parser with the same flags.
  const uint32_t open_flags =
      (o.nal_length ? FLV_OPEN_NAL_LENGTH : 0u) | FLV_OPEN_PRESENTATION_TIME | FLV_OPEN_TIMED_DATA;
  if (int status = session.open(open_flags, o.buffer_size); status != kExitOk) {
    return status;
  }
  StreamDescription d;
  std::string what;
  if (int32_t r = describe_stream(session, &d, &what); r != FLV_OK) {
    return report_stream_error(&plugin, input.display, what + " failed", r);
  }
  // Tracks count from 0, so a stream with two tracks accepts 0 and 1 and refuses 2.
  if (o.has_track && o.track >= d.tracks.size()) {
    return report_usage_error("packets", input.display + " has no track " +
                                             std::to_string(o.track) + " (it has " +
                                             std::to_string(d.tracks.size()) + ")");
  }
  const TrackInfo* video = nullptr;
  for (const TrackInfo& t : d.tracks) {
    bool wanted = !o.has_track || t.number == o.track;
    if (!t.is_audio) video = &t;
    // Keyframe stepping reads video tags, so video must be on for it.
    if (o.step != Step::kNone && !t.is_audio) wanted = true;
    // Unwanted tracks are switched off explicitly rather than left in whatever state the parser
    // starts with.
    if (int32_t r = plugin.enable_track(session.handle(), t.number, wanted ? 1u : 0u);
        r != FLV_OK) {
      return report_stream_error(&plugin, input.display,
                                 "FLVEnableTrack on track " + std::to_string(t.number) + " failed",
                                 r);
    }
  }
  if (o.step != Step::kNone && video == nullptr) {
    return report_stream_error(input.display, "keyframe stepping needs a video track");
  }

  Listing listing(o.format, input, o.with_times, d);
  // Declared outside the JSON branch because the listing keeps a pointer to it for as long as
  // samples are read.
  SamplePositions positions;
  if (o.format == Format::kJson) {
    if (o.step != Step::kNone) listing.set_stepping();
    // Positions are told for files (standard input is read once, by the
    // plug-in).
    if (!input.is_live && positions.load(input)) {
      // Without multitrack tags, every track keeps FLV track id 0; otherwise the extended
      // information supplies the ids, and a row whose struct_size is 0 leaves its track at 0.
      std::vector<uint32_t> ids(d.tracks.size(), 0);
      if (positions.has_multitrack()) {
        ExtendedInfo x;
        read_extended(session, d.tracks.size(), &x);
        for (size_t n = 0; n < x.tracks.size(); ++n) {
          if (x.tracks[n].struct_size != 0) ids[n] = x.tracks[n].track_id;
        }
      }
      if (o.has_seek || o.step != Step::kNone)
        learn_offset(plugin, input, open_flags, d, ids, &positions);
      // The ids are moved away here, so learn_offset has to run before this call.
      listing.set_positions(&positions, std::move(ids), &session);
    }
  }
  listing.begin();
  if (o.has_seek) {
    uint64_t time_us = o.seek_us;
    // The seek overwrites time_us with the time reached, so it gets a copy and o.seek_us keeps the
    // time asked for.
    int32_t r = plugin.seek(session.handle(), 0, &time_us, o.mode->value);
    // Reaching either end of the stream is an outcome to report, not a failure. Only the end
    // finishes the listing early; after the start, reading goes on.
    bool usable = r == FLV_OK || r == FLV_END_OF_STREAM || r == FLV_START_OF_STREAM;
    listing.seek(o.mode->name, o.seek_us, r, time_us, plugin);
    if (!usable) {
      listing.end(result_name(r));
      std::string target = o.seek_us == UINT64_MAX ? "the end" : format_seconds(o.seek_us) + " s";
      return report_stream_error(&plugin, input.display, "cannot seek to " + target, r);
    }
    if (r == FLV_END_OF_STREAM) {
      // Past the end (or the end asked for): nothing is left to list.
      listing.end(result_name(r));
      session.close();
      return kExitOk;
    }
  }

  Sample sample;
  bool have_last = false;
  uint64_t last_keyframe_us = 0;
  for (;;) {
    // Tested before reading, so --max 0 reads nothing and --max 5 never asks for a sixth sample.
    if (o.has_max && listing.count() >= o.max) {
      listing.end("max");
      break;
    }
    int32_t r = session.next_sample(o.step, &sample);
    if (r == FLV_END_OF_STREAM || r == FLV_START_OF_STREAM) {
      listing.end(result_name(r));
      // Goes to stderr, so that stdout stays parseable. The seek time is known to be set, because
      // --sync backward is refused without --seek.
      if (r == FLV_START_OF_STREAM && listing.count() == 0) {
        fprintf(stderr,
                "flvdemux: %s: note: stepping backward from %s s found no earlier keyframe\n",
                input.display.c_str(), format_seconds(o.seek_us).c_str());
      }
      break;
    }
    if (r != FLV_OK) {
      listing.end(result_name(r));
      // stdout is buffered; flushing it first puts the error after the listed samples when both
      // streams go to the same place.
      fflush(stdout);
      std::string what_failed =
          (o.step == Step::kNone ? "reading sample " : "stepping to keyframe ") +
          std::to_string(listing.count() + 1) + " failed";
      // On a live input the same result does not show that a file was cut short, so the
      // explanation is left out.
      if (r == FLV_NEED_MORE_DATA && !input.is_live) what_failed += ": the file ends inside a tag";
      // Keyframe steps are seeks: a live stream, or a file whose size and
      // duration are unknown, has nowhere to search.
      if (r == FLV_ERR_CANNOT_SEEK && o.step != Step::kNone) {
        what_failed += input.is_live ? ": a live stream cannot seek to a keyframe"
                                     : ": the stream's size and duration are not known";
      }
      return report_stream_error(&plugin, input.display, what_failed, r);
    }
    // Each step goes at least one millisecond past the keyframe it stood at:
    // a step that does not move would repeat forever.
    if (o.step != Step::kNone) {
      // The first keyframe is accepted wherever it lies; later ones must be strictly beyond the
      // last. Stepping forward from 2000000 us, another sample at 2000000 us counts as stuck.
      bool moved = !have_last || (o.step == Step::kForward ? sample.time_us > last_keyframe_us
                                                           : sample.time_us < last_keyframe_us);
      if (!moved) {
        // The repeated keyframe is still listed, so the output shows where stepping stopped.
        listing.sample(sample);
        listing.end("stuck");
        fflush(stdout);
        return report_stream_error(input.display, "keyframe stepping did not move past " +
                                                      format_seconds(last_keyframe_us) + " s");
      }
      have_last = true;
      last_keyframe_us = sample.time_us;
    }
    listing.sample(sample);
  }
  session.close();
  return kExitOk;
}

}  // namespace flvdemux
