/*
 * Measures how many stream calls, jumps and bytes a demuxer needs when its input behaves like a
 * progressive HTTP stream, and prints the figures as five tables. make_inputs has ffmpeg write the
 * test files or takes them from an earlier run, and net_section loads each into memory and passes
 * it to ours_net_run and to the two peers. For the plug-in, the net_ callbacks serve those bytes
 * from a NetHost and record each access in the AccessLog it points to. ours_net_run copies and
 * restarts that log between phases, so open, duration query and seek are costed apart. The cell
 * functions turn the resulting NetRun records into table text.
 */
#include "net_section.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "gst_peer.h"
#include "inputs.h"
#include "lavf_peer.h"
#include "net_cost.h"
#include "table.h"
#include "test_host.h"

namespace flvbench {
namespace {

// ---- The plug-in over the network host ----

struct NetHost {
  // Borrowed, as is log: both must outlive every parser opened over this host.
  const std::vector<uint8_t>* bytes;
  uint64_t pos = 0;
  // A pointer, so the caller can restart or copy the counts between phases while the parser keeps
  // running.
  AccessLog* log;
  std::vector<uint8_t> output;
};

NetHost* host_of(void* ctx) { return static_cast<NetHost*>(ctx); }

// The context doubles as the stream handle, so the callbacks ignore the handle and work from ctx
// alone. Opening rewinds the position but leaves the log's counts as they are.
void* net_open(const char*, const char*, void* ctx) {
  host_of(ctx)->pos = 0;
  return ctx;
}
void net_close(void*, void*) {}
// Hands over at most what is left: with 1000 bytes in the file and the position at 900, a request
// for 4096 copies 100 and returns 100. At the end it returns 0, which the log counts as a call but
// neither as a jump nor as bytes.
int32_t net_read(void*, void* buffer, uint32_t count, void* ctx) {
  NetHost* h = host_of(ctx);
  const uint64_t size = h->bytes->size();
  const uint64_t left = h->pos < size ? size - h->pos : 0;
  const uint32_t n = left < count ? static_cast<uint32_t>(left) : count;
  h->log->read(h->pos, n);
  std::memcpy(buffer, h->bytes->data() + h->pos, n);
  h->pos += n;
  return static_cast<int32_t>(n);
}
// A seek costs one call and never a jump by itself. The jump is counted by the next read, and only
// if that read starts elsewhere than the last one ended, so seeking away and back is cheap.
int32_t net_seek(void*, int64_t offset, int32_t whence, void* ctx) {
  NetHost* h = host_of(ctx);
  h->log->call();
  const int64_t base = whence == 0   ? 0
                       : whence == 1 ? static_cast<int64_t>(h->pos)
                                     : static_cast<int64_t>(h->bytes->size());
  // Refused seeks leave the position untouched, though the call has been counted. A target past
  // the end is accepted, and net_available then reports 0. From the end of a 1000-byte file,
  // offset -100 gives 900 and offset -1001 is refused.
  if (whence < 0 || whence > 2 || base + offset < 0) return -1;
  h->pos = static_cast<uint64_t>(base + offset);
  return 0;
}
int64_t net_tell(void*, void* ctx) {
  host_of(ctx)->log->call();
  return static_cast<int64_t>(host_of(ctx)->pos);
}
int64_t net_size(void*, void* ctx) {
  host_of(ctx)->log->call();
  return static_cast<int64_t>(host_of(ctx)->bytes->size());
}
int64_t net_available(void*, int64_t, void* ctx) {
  NetHost* h = host_of(ctx);
  h->log->call();
  const uint64_t size = h->bytes->size();
  return h->pos < size ? static_cast<int64_t>(size - h->pos) : 0;
}
// Every sample gets the same memory, which only grows. A later request may overwrite or move what
// an earlier one returned, which suits this benchmark because it looks at result codes and times,
// not at payloads.
uint8_t* net_buffer(uint32_t, uint32_t* size, void**, void* ctx) {
  NetHost* h = host_of(ctx);
  if (*size > h->output.size()) h->output.resize(*size);
  return h->output.data();
}
// Fills the table slots this host does not serve; a call to one ends the process at once instead
// of giving figures for an unsupported path.
void net_unused() { std::abort(); }

// The initialisers are positional, so their order must follow the fields of FLVStreamOps.
constexpr FLVStreamOps kNetStream = {net_open, net_close,     net_read,   net_seek,  net_tell,
                                     net_size, net_available, net_unused, net_unused};
constexpr FLVBufferOps kNetBuffers = {net_buffer, net_unused};

// Pulls one sample of whichever track comes next, calling again while the parser reports lost
// sync. False means any other result, be it the end of the stream or an error. The time is written
// in both cases, so it counts only when the result is true.
bool next_sample(const Plugin& plugin, FLVParserHandle parser, double* time_s = nullptr) {
  for (;;) {
    uint32_t track = 0, size = 0, flags = 0;
    uint8_t* buffer = nullptr;
    void* buffer_context = nullptr;
    uint64_t time_us = 0, reserved = 0;
    const int32_t r = plugin.get_file_next_sample(parser, &track, &buffer, &buffer_context, &size,
                                                  &time_us, &reserved, &flags);
    if (r == FLV_ERR_SYNC_LOST) continue;
    if (time_s != nullptr) *time_s = static_cast<double>(time_us) / 1e6;
    return r == FLV_OK;
  }
}

// Creates a parser over the network host with every track enabled.
FLVParserHandle open_ours(const Plugin& plugin, NetHost* host, const FLVMemoryOps* memory,
                          uint32_t* tracks) {
  FLVParserHandle parser = nullptr;
  if (plugin.create_parser2(0, &kNetStream, memory, &kNetBuffers, host, &parser) != FLV_OK) {
    // A failed create may still have set the handle, so it is deleted here; on success the caller
    // has to delete it.
    if (parser != nullptr) plugin.delete_parser(parser);
    return nullptr;
  }
  *tracks = 0;
  // The count starts at 0, so if the query writes nothing the loop enables no track.
  plugin.get_num_tracks(parser, tracks);
  for (uint32_t t = 0; t < *tracks; ++t) plugin.enable_track(parser, t, 1);
  return parser;
}

// Runs two passes with a fresh parser each. The first measures the open, the duration query and
// the seek; the second counts the calls of an undisturbed demux from the start. A failed first
// open sets error, while a failed second one returns the earlier figures with ok still false.
NetRun ours_net_run(const Plugin& plugin, const std::vector<uint8_t>& bytes, uint64_t duration_ms) {
  NetRun run;
  {
    // Only its memory functions are used, to learn the peak; the stream itself comes from NetHost.
    testhost::TestHost memory = testhost::TestHost::from_memory({});
    AccessLog log;
    NetHost host{&bytes, 0, &log, {}};
    uint32_t tracks = 0;
    FLVParserHandle parser = open_ours(plugin, &host, memory.mem_ops(), &tracks);
    if (parser == nullptr || !next_sample(plugin, parser)) {
      run.error = "the open failed";
      if (parser != nullptr) plugin.delete_parser(parser);
      return run;
    }
    // Copied only once a first sample has arrived, so a nonzero open.calls later tells the cell
    // functions that the open worked.
    run.open = log;
    // Taken before the duration query and the seek, whose allocations would otherwise raise the
    // peak.
    run.memory = memory.peak_bytes();
    run.memory_known = true;
    // A host asks the duration when it describes the stream: the open may
    // have left a check of a stated duration to that query.
    log.restart();
    uint64_t duration_us = 0;
    // Asked before the seek, so that work put off until the first duration query is not charged to
    // the seek. A failure here does not stop the seek from being measured.
    if (plugin.get_duration(parser, &duration_us) == FLV_OK) {
      run.duration = log;
      run.duration_done = true;
      run.duration_s = static_cast<double>(duration_us) / 1e6;
    }
    if (duration_ms != 0) {
      log.restart();
      // Milliseconds to microseconds at the midpoint: 60000 ms gives 30000, then 30000000 us.
      uint64_t time_us = duration_ms / 2 * 1000;
      // The video track where there is one: a seek lands on its keyframes.
      const uint32_t track = tracks > 1 ? 1 : 0;
      // The cost covers the seek and the pull of one sample together, as a seek alone may not yet
      // have read the data it leads to.
      if (plugin.seek(parser, track, &time_us, FLV_SEEK_AT_OR_BEFORE) == FLV_OK &&
          next_sample(plugin, parser, &run.landed_s)) {
        run.seek = log;
        run.seek_done = true;
      }
    }
    // Must come before the block ends, since the host, log and memory functions the parser was
    // given live in it.
    plugin.delete_parser(parser);
  }
  AccessLog whole;
  NetHost host{&bytes, 0, &whole, {}};
  testhost::TestHost memory = testhost::TestHost::from_memory({});
  uint32_t tracks = 0;
  FLVParserHandle parser = open_ours(plugin, &host, memory.mem_ops(), &tracks);
  if (parser == nullptr) return run;
  while (next_sample(plugin, parser)) {
  }
  plugin.delete_parser(parser);
  // Read after the delete, so calls made while closing count too, along with those of the open.
  run.demux_calls = whole.calls;
  run.ok = true;
  return run;
}

// ---- Inputs ----

struct NetInput {
  std::string name;
  std::string how;
  uint64_t duration_ms;  // what ffmpeg was asked for; 0: the seek is not measured
  std::string path;
  std::vector<uint8_t> bytes;
};

// Goes through the shell with all output discarded; only exit status 0 counts as success.
bool run_command(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// An empty file counts as absent, so an output left at zero bytes is made again.
bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

// Relies on the shell's own command -v, which fails when the tool is not on the path.
bool have(const char* tool) { return run_command(std::string("command -v ") + tool); }

// ffmpeg's arguments of each input; the files after the first are made from
// it or from their own sources.
std::vector<NetInput> make_inputs(const std::string& dir, bool smoke, std::string* error) {
  const int av_s = smoke ? 4 : 60;
  const int audio_s = smoke ? 10 : 600;
  const int long_s = smoke ? 20 : 3600;
  const std::string size = smoke ? "320x180" : "1920x1080";
  // Keeps the short smoke files under names of their own, such as net-av-smoke.flv, so a full run
  // never reuses them.
  const std::string tag = smoke ? "-smoke" : "";
  const std::string ff = "ffmpeg -nostdin -y -loglevel error ";
  auto path = [&](const char* name) { return dir + "/net-" + name + tag + ".flv"; };
  const std::string av = path("av");
  const bool yamdi = have("yamdi");
  struct Step {
    std::string name, how, command, out;
    uint64_t duration_ms;
  };
  // Order matters: the index, no-duration and video-only steps read the first step's output, so it
  // has to stay in front.
  const std::vector<Step> steps = {
      {"H.264+AAC", std::to_string(av_s) + " s " + size + "p25 H.264 + AAC, duration in onMetaData",
       ff + "-f lavfi -i testsrc2=size=" + size + ":rate=25:duration=" + std::to_string(av_s) +
           " -f lavfi -i sine=frequency=440:duration=" + std::to_string(av_s) +
           " -c:v libx264 -preset ultrafast -b:v " + (smoke ? "500k" : "6M") +
           " -g 50 -c:a aac -b:a 128k -shortest " + av,
       av, static_cast<uint64_t>(av_s) * 1000},
      {"with index",
       yamdi ? "the same, yamdi's keyframe index" : "the same, ffmpeg's keyframe index",
       yamdi ? "yamdi -i " + av + " -o " + path("index")
             : ff + "-i " + av + " -c copy -flvflags add_keyframe_index " + path("index"),
       path("index"), static_cast<uint64_t>(av_s) * 1000},
      {"no duration", "the same without duration and filesize",
       ff + "-i " + av + " -c copy -flvflags no_duration_filesize " + path("noduration"),
       path("noduration"), static_cast<uint64_t>(av_s) * 1000},
      {"video only", "the same without its audio",
       ff + "-i " + av + " -c copy -an " + path("video"), path("video"),
       static_cast<uint64_t>(av_s) * 1000},
      {"audio only", std::to_string(audio_s) + " s of 128 kbit/s AAC",
       ff + "-f lavfi -i sine=frequency=440:duration=" + std::to_string(audio_s) +
           " -c:a aac -b:a 128k " + path("audio"),
       path("audio"), static_cast<uint64_t>(audio_s) * 1000},
      {"long", std::to_string(long_s) + " s at some 200 kbit/s (320x180p10 H.264 + AAC)",
       ff + "-f lavfi -i testsrc2=size=320x180:rate=10:duration=" + std::to_string(long_s) +
           " -f lavfi -i sine=frequency=440:duration=" + std::to_string(long_s) +
           " -c:v libx264 -preset ultrafast -b:v 150k -g 50 -c:a aac -b:a 48k -shortest " +
           path("long"),
       path("long"), static_cast<uint64_t>(long_s) * 1000},
  };
  std::vector<NetInput> inputs;
  for (const Step& s : steps) {
    // Files already there are not remade, so after changing a command the old outputs must be
    // deleted for it to take effect.
    if (!exists(s.out) && !run_command(s.command)) {
      *error = "ffmpeg could not make " + s.out;
      // One failed step drops all inputs, and net_section then skips the whole section with this
      // reason.
      return {};
    }
    std::ifstream in(s.out, std::ios::binary);
    // The whole file is held in memory, so disk speed does not enter the runs.
    NetInput input{s.name, s.how, s.duration_ms, s.out,
                   std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {})};
    inputs.push_back(std::move(input));
  }
  return inputs;
}

// ---- The tables ----

std::string cost(const AccessLog& a) {
  // KB and MB are decimal here, unlike the KiB of memory_cell. As an example of the closing
  // figure, 10 calls, 2 jumps and 1000000 bytes cost 0.2 + 100 + 100 = 200.2 ms.
  return count(a.calls) + " calls, " + count(a.jumps) + " jumps, " +
         figure(static_cast<double>(a.bytes) / 1e3) + " KB (" +
         figure(static_cast<double>(a.twice) / 1e3) + " KB twice), to " +
         figure(static_cast<double>(a.farthest) / 1e6) + " MB: " + figure(a.cost_ms()) + " ms";
}

std::string open_cell(const NetRun& r) { return r.open.calls != 0 ? cost(r.open) : r.error; }
std::string duration_cell(const NetRun& r) {
  // Tells a parser that opened but gave no duration from one that never opened, whose error is
  // shown instead.
  if (!r.duration_done) return r.open.calls != 0 ? "no answer" : r.error;
  return cost(r.duration) + " (" + fixed(r.duration_s, 2) + " s)";
}
std::string seek_cell(const NetRun& r) {
  // "no seek" covers both a seek that failed and one not tried because the input's duration is 0.
  if (!r.seek_done) return r.open.calls != 0 ? "no seek" : r.error;
  return cost(r.seek) + " (at " + fixed(r.landed_s, 2) + " s)";
}
std::string per_mb(const NetRun& r, const NetInput& in) {
  if (!r.ok) return r.error.empty() ? "-" : r.error;
  // 5000 calls on a 50 MB file come to 100 per MB, with the total in brackets.
  return figure(static_cast<double>(r.demux_calls) / (static_cast<double>(in.bytes.size()) / 1e6)) +
         " (" + count(r.demux_calls) + ")";
}
std::string memory_cell(const NetRun& r) {
  return r.memory_known ? figure(static_cast<double>(r.memory) / 1024.0) : "-";
}

}  // namespace

void net_section(const Plugin& plugin, const std::string& dir, bool smoke, bool use_ffmpeg,
                 bool csv) {
  // Repeats the constants of the cost model in net_cost.h as text, so both must change together.
  const char* title = "Network host (cost: 50 ms a jump, 10 MB/s, 0.02 ms a call)";
  if (!use_ffmpeg || !ffmpeg_available()) {
    std::printf("%s: skipped, ffmpeg makes its inputs\n\n", title);
    return;
  }
  std::string error;
  const std::vector<NetInput> inputs = make_inputs(dir, smoke, &error);
  if (inputs.empty()) {
    std::printf("%s: skipped, %s\n\n", title, error.c_str());
    return;
  }
  const bool gst = gst_available();
  // A peer that is not available keeps its column, headed "-", so the tables have the same shape
  // on every machine.
  const std::vector<std::string> peers = {"ours", lavf_available() ? "libavformat" : "-",
                                          gst ? "GStreamer" : "-"};
  Table open("net-open", std::string(title) + ": open to the first sample",
             {"file", peers[0], peers[1], peers[2]});
  Table duration("net-duration", "The first duration query after the open, ours",
                 {"file", "ours", "libavformat and GStreamer"});
  Table seek("net-seek", "Seek to 50 % of the duration, to the first sample after it",
             {"file", peers[0], peers[1], peers[2]});
  Table demux("net-demux", "Whole demux: host calls per MB of file (all calls)",
              {"file", "file MB", peers[0], peers[1], peers[2]});
  Table memory("net-memory", "Memory asked of the host by the open to the first sample (KiB)",
               {"file", "ours: host blocks at their peak", "libavformat: C heap growth"});
  for (const NetInput& in : inputs) {
    const NetRun ours = ours_net_run(plugin, in.bytes, in.duration_ms);
    // An unavailable peer is never run; its empty NetRun leaves memory_known false, which
    // memory_cell shows as "-".
    const NetRun lavf = lavf_available() ? lavf_net_run(in.bytes, in.duration_ms) : NetRun{};
    const NetRun gs = gst ? gst_net_run(in.bytes, in.duration_ms) : NetRun{};
    open.add({in.name, open_cell(ours), lavf_available() ? open_cell(lavf) : "-",
              gst ? open_cell(gs) : "-"});
    duration.add({in.name, duration_cell(ours), "known at the open"});
    seek.add({in.name, seek_cell(ours), lavf_available() ? seek_cell(lavf) : "-",
              gst ? seek_cell(gs) : "-"});
    demux.add({in.name, figure(static_cast<double>(in.bytes.size()) / 1e6), per_mb(ours, in),
               lavf_available() ? per_mb(lavf, in) : "-", gst ? per_mb(gs, in) : "-"});
    memory.add({in.name, memory_cell(ours), memory_cell(lavf)});
    // The notes under the first table describe each file once, for all five tables.
    open.note(in.name + ": " + in.how + ", " + figure(static_cast<double>(in.bytes.size()) / 1e6) +
              " MB");
  }
  open.note(
      "a jump: a read that does not start where the one before it ended; calls: every stream "
      "call (ours: reads, seeks, tells, sizes, availability checks; libavformat: the "
      "AVIOContext's read and seek callbacks, 32 KiB buffer; GStreamer: appsrc's need-data and "
      "seek-data in random-access mode, flvdemux pulling)");
  open.note(
      "KB read (of them, KB an earlier read had read), and the farthest offset read; the first "
      "read at offset 0 is no jump");
  seek.note(
      "ours: FLVSeek FLV_SEEK_AT_OR_BEFORE on the video track; libavformat: av_seek_frame "
      "AVSEEK_FLAG_BACKWARD; GStreamer: a flushing key-unit seek");
  if (gst) open.note("GStreamer " + gst_version());
  duration.note(
      "where the metadata names the file's size but no keyframe index vouches for its "
      "duration, the duration is checked against the stream's end at its first use");
  // Printing waits until every input has run, because each input adds one row to each table.
  open.print(csv);
  duration.print(csv);
  seek.print(csv);
  demux.print(csv);
  memory.print(csv);
}

}  // namespace flvbench
