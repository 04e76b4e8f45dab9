// flvbench: the library measured through its query table, side by side with
// libavformat and with memcpy on the same bytes in the same run.
//
//   flvbench [--smoke] [--csv] [--repeat N] [--work-dir DIR] [--no-ffmpeg]
//            [--sections demux,open,seek,recovery,cost,net] [--plugin PATH]
//   flvbench --work-dir DIR --prepare          make the inputs and stop
//   flvbench --work-dir DIR --single PEER:INPUT
//            one demux of INPUT (hd, hevc, av1, mt, small) by PEER (ours-start-codes,
//            ours-nal-length, lavf, memcpy) inside flvbench_measured_region,
//            for valgrind's --toggle-collect (scripts/callgrind.sh)
//
// Timed runs use the lean bench host; host calls and peak host memory come
// from the accounting test host. No figure is checked against a limit.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench_host.h"
#include "inputs.h"
#include "lavf_peer.h"
#include "net_section.h"
#include "peers.h"
#include "plugin.h"
#include "table.h"
#include "test_host.h"

// Everything valgrind counts for one --single run happens inside this call.
extern "C" __attribute__((noinline)) void flvbench_measured_region(
    const std::function<void()>& work) {
  // Callgrind collects only while this symbol is on the stack: extern "C" keeps its name unmangled
  // so that --toggle-collect can match it, and noinline keeps it a real call. Whatever the caller
  // sets up before or prints after stays uncounted.
  work();
  // The empty asm with a memory clobber makes the compiler treat the memory written by work() as
  // observed. It also leaves something to do after the call, so that work() cannot turn into a
  // tail jump out of this function.
  asm volatile("" ::: "memory");
}

namespace flvbench {
namespace {

// The divisor for each MB column; the KiB columns go through kib() and divide by 1024, so the two
// units must not be compared digit for digit.
constexpr double kMB = 1e6;             // figures are in MB of 10^6 bytes
// Divides the extra garbage of the recovery slopes into rings. The note under that table spells
// the same number out as text, so the two have to change together.
constexpr uint32_t kRingSize = 307200;  // the parser's header-recovery ring

// What the command line asked for. An empty work_dir means a temporary directory, an empty
// plugin_path the default plug-in, and an empty single the ordinary sectioned run.
struct Options {
  bool smoke = false;
  bool csv = false;
  bool use_ffmpeg = true;
  bool prepare = false;
  int repeat = 0;  // 0: the mode's default
  std::string work_dir;
  std::string plugin_path;
  std::string single;
  std::set<std::string> sections = {"demux", "open", "seek", "recovery", "cost", "net"};
};

// How much work each section does. open_bytes serves both the open and the seek section, and
// repeat serves demux and, capped at 3, recovery.
struct Sizes {
  uint64_t hd_bytes;
  uint32_t small_tags;
  std::vector<uint64_t> open_bytes;
  uint32_t seeks;
  std::vector<uint64_t> garbage_bytes;
  int repeat;
  int open_repeat;
};

// The smoke sizes run each measurement once, so their medians are single readings. They also hold
// one garbage size, which leaves the recovery slopes at "-", since a slope needs a second damaged
// row.
Sizes sizes_for(const Options& o) {
  Sizes s;
  if (o.smoke) {
    s = {300000, 5000, {10000000, 1000000000}, 20, {65536}, 1, 1};
  } else {
    s = {150000000, 1000000, {10000000, 100000000, 1000000000}, 1000, {1000000, 3000000, 10000000},
         7,         9};
  }
  // Overrides both counts at once, so --repeat 3 gives 3 demux rounds and 3 opens per stream. The
  // number of seeks does not follow it.
  if (o.repeat > 0) s.repeat = s.open_repeat = o.repeat;
  return s;
}

void usage() {
  std::fprintf(stderr,
               "usage: flvbench [--smoke] [--csv] [--repeat N] [--work-dir DIR] [--no-ffmpeg]\n"
               "                [--sections demux,open,seek,recovery,cost,net] [--plugin PATH]\n"
               "                [--prepare] [--single PEER:INPUT]\n");
}

// Returns false for anything it cannot use, and main then prints the usage and exits with 2.
// Options may come in any order; a repeated one overwrites the earlier value.
bool parse_args(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument as the option's value and moves i past it. It stands after the name
    // test in each condition, so it consumes an argument only once the name has matched; with
    // nothing left it returns false, and the chain falls through to the final else.
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--smoke") {
      o->smoke = true;
    } else if (a == "--csv") {
      o->csv = true;
    } else if (a == "--no-ffmpeg") {
      o->use_ffmpeg = false;
    } else if (a == "--prepare") {
      o->prepare = true;
    } else if (a == "--repeat" && value(&v)) {
      o->repeat = std::atoi(v.c_str());
      // atoi gives 0 for text that is not a number, so "--repeat x" is turned down here together
      // with zero and negative counts.
      if (o->repeat <= 0) return false;
    } else if (a == "--work-dir" && value(&v)) {
      o->work_dir = v;
    } else if (a == "--plugin" && value(&v)) {
      o->plugin_path = v;
    } else if (a == "--single" && value(&v)) {
      o->single = v;
    } else if (a == "--sections" && value(&v)) {
      // The list replaces the default set instead of adding to it: "cost,net" leaves exactly those
      // two. Names are not checked, and one that main never looks up selects nothing.
      o->sections.clear();
      std::stringstream list(v);
      std::string item;
      while (std::getline(list, item, ',')) o->sections.insert(item);
    } else {
      return false;
    }
  }
  return true;
}

// Takes its argument by value because it sorts it; the caller's timings keep their order. {3, 1,
// 2} gives 2, {4, 1, 2, 3} gives (2 + 3) / 2 = 2.5, and an empty list gives 0.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Wall time of one call, in seconds from a nanosecond clock. The std::function call is inside the
// interval, so work should be a whole open, seek or demux and not a tiny operation.
double seconds_of(const std::function<void()>& work) {
  const uint64_t start = now_ns();
  work();
  return static_cast<double>(now_ns() - start) / 1e9;
}

std::string cpu_model() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("model name", 0) == 0) {
      const size_t colon = line.find(':');
      // Skips the colon and the blank after it: "model name : X" yields "X". The first processor's
      // line decides, and a cpuinfo without such a line gives the fallback below.
      if (colon != std::string::npos) return line.substr(colon + 2);
    }
  }
  return "unknown CPU";
}

// Whole KiB with no decimals: 32768 bytes print as 32.
std::string kib(uint64_t bytes) { return fixed(static_cast<double>(bytes) / 1024.0, 0); }

// ---- Inputs ----

struct Inputs {
  InputFile hd;
  InputFile small;
  // The order is fixed by the loop in prepare_inputs, and input_named finds an entry by its
  // position.
  std::vector<InputFile> remuxed;  // hevc-opus, av1-opus, multitrack-4
};

// --single names of the inputs.
const InputFile* input_named(const Inputs& in, const std::string& which) {
  if (which == "hd") return &in.hd;
  if (which == "small") return &in.small;
  // Position k here names remuxed[k], so this list and the Remux loop of prepare_inputs must keep
  // the same order. The size test in the loop covers a vector that has not been filled.
  static const char* const kRemuxed[] = {"hevc", "av1", "mt"};
  for (size_t k = 0; k < in.remuxed.size() && k < 3; ++k) {
    if (which == kRemuxed[k]) return &in.remuxed[k];
  }
  // Covers an empty name too, which is what run_single passes for a selection without a colon.
  return nullptr;
}

// An empty file counts as absent, so a zero-length leftover in a kept directory is made again
// instead of loaded.
bool file_exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

// Fills *in for the demux section and for --single. A false return leaves the reason in *error and
// may leave *in partly filled, so the caller has to stop there.
bool prepare_inputs(const Options& o, const Sizes& sizes, const std::string& dir, Inputs* in,
                    std::string* error) {
  const bool ffmpeg = o.use_ffmpeg && ffmpeg_available();
  // The mode and the maker of the file are part of its name. A smoke run therefore does not pick
  // up the large inputs of a full run from a shared work directory, nor the other way round.
  const std::string suffix = o.smoke ? "-smoke" : "";
  const std::string hd_path = dir + (ffmpeg ? "/hd-ffmpeg" : "/hd-writer") + suffix + ".flv";
  const std::string small_path = dir + "/small-tags" + suffix + ".flv";
  // A kept work directory serves its earlier inputs again (the callgrind
  // script relies on this to measure the very bytes of the timed run).
  if (file_exists(hd_path) && load_input(hd_path, &in->hd)) {
    // A reloaded file gets its table name and origin here; the names key the rows, so they have to
    // be the same for kept and for fresh inputs.
    in->hd.name = "hd-1080p";
    in->hd.description = std::string(ffmpeg ? "ffmpeg" : "FLV writer") + ", kept from " + hd_path;
  } else {
    if (!make_hd_file(dir, sizes.hd_bytes, ffmpeg, o.smoke, &in->hd, error)) return false;
    // The maker chooses its own file name; moving the result to hd_path is what lets the next run
    // with this directory find it.
    if (in->hd.path != hd_path) std::rename(in->hd.path.c_str(), hd_path.c_str());
    in->hd.path = hd_path;
  }
  // Made from the hd file each time: the writer takes a fraction of a second.
  for (Remux kind : {Remux::kHevcOpus, Remux::kAv1Opus, Remux::kMultitrack}) {
    InputFile remuxed;
    // Built from the hd bytes just loaded or made, so this loop has to follow the hd step, and the
    // remuxes match the hd file of this very run.
    if (!make_remuxed_file(in->hd, kind, dir, &remuxed, error)) return false;
    in->remuxed.push_back(std::move(remuxed));
  }
  if (file_exists(small_path) && load_input(small_path, &in->small)) {
    in->small.name = "small-tags";
    in->small.description = "FLV writer, kept from " + small_path;
  } else {
    if (!make_small_tags_file(dir, sizes.small_tags, &in->small, error)) return false;
    if (in->small.path != small_path) std::rename(in->small.path.c_str(), small_path.c_str());
    in->small.path = small_path;
  }
  return true;
}

// ---- Full demux ----

struct Mode {
  // The text of the "H.264 mode" column; the flags go to the parser's open unchanged.
  const char* name;
  uint32_t flags;
};
constexpr Mode kStartCodes = {"start codes", 0};
constexpr Mode kNalLength = {"NAL length", FLV_OPEN_NAL_LENGTH};
// For inputs without video the choice between start codes and NAL lengths has no subject, so one
// run with flags 0 stands for both and the column shows a dash.
constexpr Mode kAudioOnly = {"-", 0};

// The times of all rounds together with the outcome of the last one; run is overwritten each
// round, while seconds grows.
struct Timed {
  std::vector<double> seconds;
  DemuxRun run;
};

// Adds one row per host and mode to both tables: first all timed rounds on the lean host, then one
// untimed-by-median pass on the accounting host, whose bookkeeping would distort the speed
// figures.
void demux_input(const Plugin& plugin, const InputFile& in, bool video, const Sizes& sizes,
                 Table* speed, Table* calls) {
  const std::vector<Mode> modes =
      video ? std::vector<Mode>{kStartCodes, kNalLength} : std::vector<Mode>{kAudioOnly};
  const char* hosts[] = {"memory", "file"};
  // Indexed by host, then by mode. With a single mode the second column stays unused.
  Timed ours[2][2];
  std::vector<double> lavf_s[2];
  LavfResult lavf[2];
  std::vector<double> memcpy_s;
  // One byte more than the largest payload, so that the buffer is not empty even when there is no
  // payload. It is allocated before the rounds, which keeps the allocation out of the memcpy
  // times.
  std::vector<uint8_t> dst(in.payload.largest + 1);

  // Rounds interleave the peers so that drifts of the machine reach all alike.
  for (int round = 0; round < sizes.repeat; ++round) {
    for (int h = 0; h < 2; ++h) {
      for (size_t m = 0; m < modes.size(); ++m) {
        // A fresh host for each run, built outside the timed lambda: no run inherits the read
        // position or cache of the one before, and the setup is not charged to the parser.
        BenchHost host = h == 0 ? BenchHost::over_memory(in.bytes.data(), in.bytes.size())
                                : BenchHost::over_file(in.path);
        const HostTables tables = tables_of(host);
        ours[h][m].seconds.push_back(
            seconds_of([&] { ours[h][m].run = demux_ours(plugin, tables, modes[m].flags); }));
      }
      // Where this is false lavf[h] keeps ok == false, and the rows show "-" in the libavformat
      // speed columns.
      if (lavf_available() && in.lavf) {
        lavf_s[h].push_back(seconds_of([&] {
          lavf[h] = h == 0 ? lavf_demux_memory(in.bytes.data(), in.bytes.size())
                           : lavf_demux_file(in.path);
        }));
      }
      // Beside the memory runs, which read the very same bytes.
      if (h == 0) {
        memcpy_s.push_back(
            seconds_of([&] { memcpy_payloads(in.bytes.data(), in.payload, dst.data()); }));
      }
    }
  }

  // Throughput counts payload, not file size, and all three peers are divided into the same
  // figure. With 150 MB of payload and a median of 0.5 s a peer gets 300 MB/s.
  const double payload_mb = static_cast<double>(in.payload.bytes) / kMB;
  const double memcpy_mbs = payload_mb / median(memcpy_s);
  for (int h = 0; h < 2; ++h) {
    // Guarded by ok so that a peer that did not run or failed yields 0 here and is not divided by
    // an empty median, which would be 0 seconds.
    const double lavf_t = lavf[h].ok ? median(lavf_s[h]) : 0;
    const double lavf_mbs = lavf[h].ok ? payload_mb / lavf_t : 0;
    for (size_t m = 0; m < modes.size(); ++m) {
      const DemuxRun& run = ours[h][m].run;
      if (!run.ok) {
        // A failed run gets a short row with its error in place of the sample count, and the pass
        // on the accounting host is skipped for this mode.
        speed->add({in.name, hosts[h], modes[m].name, "failed: " + run.error});
        continue;
      }
      const double t = median(ours[h][m].seconds);
      const double mbs = payload_mb / t;
      speed->add({in.name, hosts[h], modes[m].name, count(run.samples), figure(payload_mb),
                  figure(mbs), figure(static_cast<double>(run.samples) / t / 1e3),
                  lavf[h].ok ? figure(lavf_mbs) : "-",
                  lavf[h].ok ? figure(static_cast<double>(lavf[h].packets) / lavf_t / 1e3) : "-",
                  figure(memcpy_mbs), ratio(mbs, lavf_mbs), ratio(mbs, memcpy_mbs)});

      // The accounting host: every call counted, every block accounted. The
      // open alone first, on a host of its own.
      auto stream_calls = [](const testhost::HostCounters& n) {
        return n.reads + n.seeks + n.tells + n.sizes + n.check_available + n.buffer_requests;
      };
      // Declared outside the block because the host that produced the numbers is gone by the time
      // the row is written.
      testhost::HostCounters opened;
      {
        testhost::TestHost host = h == 0 ? testhost::TestHost::from_memory(in.bytes)
                                         : testhost::TestHost::from_file(in.path);
        const HostTables t = tables_of(host);
        FLVParserHandle parser = nullptr;
        plugin.create_parser2(modes[m].flags, t.stream, t.memory, t.buffers, t.context, &parser);
        // Copied before the parser is deleted, so that calls made while closing do not count as
        // part of the open.
        opened = host.counters();
        if (parser != nullptr) plugin.delete_parser(parser);
      }
      // A second host with counters at zero: its figures cover the whole demux, open included,
      // without the calls of the open measured above.
      testhost::TestHost host = h == 0 ? testhost::TestHost::from_memory(in.bytes)
                                       : testhost::TestHost::from_file(in.path);
      DemuxRun counted;
      const double t_acct =
          seconds_of([&] { counted = demux_ours(plugin, tables_of(host), modes[m].flags); });
      const testhost::HostCounters& c = host.counters();
      const double tags = static_cast<double>(count_tags(in.bytes));
      // Divides a call count by the tags of the file: 5000 reads over 10000 tags print as 0.5.
      // Figures for files of different sizes become comparable this way.
      auto per_tag = [&](uint64_t n) { return figure(static_cast<double>(n) / tags); };
      const uint64_t mem = c.mallocs + c.frees + c.reallocs;
      calls->add(
          {in.name, hosts[h], modes[m].name, per_tag(c.reads), per_tag(c.seeks), per_tag(c.tells),
           per_tag(c.sizes), per_tag(c.check_available), per_tag(c.buffer_requests),
           per_tag(stream_calls(c)), per_tag(mem),
           figure(static_cast<double>(stream_calls(c)) / static_cast<double>(counted.samples)),
           count(opened.reads), count(stream_calls(opened)), kib(host.peak_bytes()),
           count(host.live_blocks()), figure(payload_mb / t_acct)});
      // Both hosts serve the same stream, so samples and bytes should agree. A difference means
      // that the host calls were counted over other work than the speed was measured on, hence a
      // warning beside the table.
      if (counted.samples != run.samples || counted.bytes != run.bytes) {
        calls->note("warning: the test host saw " + count(counted.samples) + " samples, " +
                    count(counted.bytes) + " bytes; the bench host " + count(run.samples) + ", " +
                    count(run.bytes));
      }
    }
    // The MB/s of libavformat uses the payload map's size, not its own packet bytes. When the two
    // differ, the note tells the reader how far the comparison carries.
    if (lavf[h].ok && lavf[h].bytes != in.payload.bytes) {
      speed->note("note: libavformat's packets over the " + std::string(hosts[h]) + " hold " +
                  count(lavf[h].bytes) + " bytes; the payload map " + count(in.payload.bytes));
    }
  }
}

// Runs the inputs one after another into two shared tables and prints them only at the end, so
// each row added in demux_input has to match the column lists given here in number and order.
void demux_section(const Plugin& plugin, const Inputs& in, const Sizes& sizes, bool csv) {
  Table speed(
      "demux",
      "Full demux: every sample of every track (MB = 10^6 payload bytes; median of " +
          count(static_cast<uint64_t>(sizes.repeat)) + " runs)",
      {"case", "host", "H.264 mode", "samples", "payload MB", "ours MB/s", "ours ksamples/s",
       "lavf MB/s", "lavf ksamples/s", "memcpy MB/s", "ours/lavf", "ours/memcpy"});
  Table calls("demux-host",
              "Host calls per tag by kind (the whole demux, open included), the open's own "
              "host calls, peak host memory (test host)",
              {"case", "host", "H.264 mode", "reads", "seeks", "tells", "sizes", "avail", "buffers",
               "stream calls", "mem calls", "calls/sample", "open reads", "open calls",
               "peak host KiB", "blocks left", "test-host MB/s"});
  demux_input(plugin, in.hd, true, sizes, &speed, &calls);
  for (const InputFile& r : in.remuxed) demux_input(plugin, r, true, sizes, &speed, &calls);
  demux_input(plugin, in.small, false, sizes, &speed, &calls);
  speed.note("hd-1080p: " + in.hd.description + ", " + figure(in.hd.bytes.size() / kMB) + " MB");
  for (const InputFile& r : in.remuxed) {
    speed.note(r.name + ": " + r.description + ", " + figure(r.bytes.size() / kMB) +
               " MB (libavformat " + lavf_version() + " reads no Enhanced FLV)");
  }
  calls.note(
      "per tag: calls divided by the stream's audio, video and script tags; stream calls: "
      "reads, seeks, tells, sizes, availability checks and buffer requests; calls/sample: "
      "stream calls per sample delivered");
  speed.note("small-tags: " + in.small.description + ", " + figure(in.small.bytes.size() / kMB) +
             " MB");
  speed.note(
      "ours: the plug-in through VekParserQueryInterface with the lean bench host (one "
      "reused output buffer); file: pread through a 32 KiB block cache, the file in the page "
      "cache");
  speed.note("lavf: " + lavf_version() +
             ", av_read_frame over a custom AVIOContext (memory) or its file protocol (file)");
  speed.note("memcpy: each payload range copied once into one reused buffer");
  speed.print(csv);
  calls.print(csv);
}

// ---- Open and seek over generated streams ----

struct OpenOutcome {
  int32_t result = 0;
  double seconds = 0;
};

void open_section(const Plugin& plugin, const Sizes& sizes, bool csv) {
  Table t("open",
          "Open latency (create to ready; generated streams, median of " +
              count(static_cast<uint64_t>(sizes.open_repeat)) + ")",
          {"file MB", "duration", "index entries", "open ms", "result", "reads", "seeks", "tells",
           "size+avail", "KiB read", "peak host KiB"});
  for (uint64_t bytes : sizes.open_bytes) {
    for (bool duration : {true, false}) {
      for (bool index : {true, false}) {
        // Every size comes in four forms, with and without a duration and with and without an
        // index, because these decide how much the open has to read.
        SyntheticFlv gen(bytes, duration, index);
        std::vector<double> times;
        int32_t result = 0;
        for (int i = 0; i < sizes.open_repeat; ++i) {
          // Built anew for each repetition and outside the timing, as is the deletion below; the
          // interval holds create_parser2 alone.
          BenchHost host = BenchHost::over_generator(&gen);
          FLVParserHandle parser = nullptr;
          times.push_back(seconds_of([&] {
            result = plugin.create_parser2(0, host.stream_ops(), host.mem_ops(), host.buffer_ops(),
                                           host.context(), &parser);
          }));
          if (parser != nullptr) plugin.delete_parser(parser);
        }
        // The same open once more, its memory accounted by a test host.
        testhost::TestHost memory = testhost::TestHost::from_memory({});
        BenchHost host = BenchHost::over_generator(&gen);
        host.set_mem_ops(memory.mem_ops());
        FLVParserHandle parser = nullptr;
        plugin.create_parser2(0, host.stream_ops(), host.mem_ops(), host.buffer_ops(),
                              host.context(), &parser);
        // Taken before delete_parser, so the row shows the calls of the open only. The peak is
        // read after the deletion, which does not lower it.
        const HostCalls c = host.calls();
        if (parser != nullptr) plugin.delete_parser(parser);
        t.add({figure(static_cast<double>(gen.size()) / kMB), duration ? "yes" : "no",
               count(gen.index_entries()), figure(median(times) * 1e3), std::to_string(result),
               count(c.reads), count(c.seeks), count(c.tells), count(c.sizes + c.check_available),
               kib(c.bytes_read), kib(memory.peak_bytes())});
      }
    }
  }
  t.note(
      "streams: groups of one 64-byte AVC frame and one 23-byte AAC frame (128 bytes, 40 ms), "
      "generated as they are read");
  t.note("no duration and no index: the duration comes from the scan of the stream's tail");
  t.print(csv);
}

// The parser's one log line ("No index table!", through liblog to stderr
// off Android) comes with every seek without an index; the table is what
// this run is for, so stderr is parked on /dev/null while the seeks run.
class QuietStderr {
 public:
  QuietStderr() {
    // Flushed first, so that text already buffered still reaches the real stderr and not
    // /dev/null.
    std::fflush(stderr);
    // Keeps a second descriptor for the real stderr; the destructor puts it back. Descriptor 2
    // belongs to the whole process, so while an object of this class lives every message to stderr
    // is dropped, errors included.
    saved_ = dup(2);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
      dup2(null_fd, 2);
      close(null_fd);
    }
  }
  ~QuietStderr() {
    if (saved_ < 0) return;
    // Pushes out what was written during the quiet time while descriptor 2 still points at
    // /dev/null; after the dup2 it would show up on the real stderr.
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
  }

 private:
  int saved_ = -1;
};

void seek_section(const Plugin& plugin, const Sizes& sizes, bool csv) {
  const QuietStderr quiet;
  Table t("seek", "Seek latency (FLVSeek to pseudo-random times, FLV_SEEK_AT_OR_BEFORE)",
          {"file MB", "index entries", "seeks", "mean us", "median us", "max us", "not OK",
           "reads/seek", "seeks/seek", "tells/seek", "KiB read/seek", "peak host KiB"});
  for (uint64_t bytes : sizes.open_bytes) {
    for (bool index : {true, false}) {
      SyntheticFlv gen(bytes, true, index);
      testhost::TestHost memory = testhost::TestHost::from_memory({});
      BenchHost host = BenchHost::over_generator(&gen);
      host.set_mem_ops(memory.mem_ops());
      FLVParserHandle parser = nullptr;
      if (plugin.create_parser2(0, host.stream_ops(), host.mem_ops(), host.buffer_ops(),
                                host.context(), &parser) != FLV_OK) {
        // A stream that does not open gets a short row, and the section goes on with the next one.
        t.add({figure(static_cast<double>(gen.size()) / kMB), count(gen.index_entries()),
               "open failed"});
        if (parser != nullptr) plugin.delete_parser(parser);
        continue;
      }
      plugin.enable_track(parser, 0, 1);
      plugin.enable_track(parser, 1, 1);
      // Drops the calls of the open, so that the per-seek averages hold seeks only. The memory
      // host is not reset: its peak covers the open as well.
      host.reset_calls();
      std::vector<double> times;
      uint64_t not_ok = 0;
      // Restarted for every stream, so each one sees the same number sequence and the runs can be
      // repeated exactly.
      uint32_t x = 12345;
      for (uint32_t i = 0; i < sizes.seeks; ++i) {
        // A linear congruential step; unsigned overflow wraps modulo 2^32 by definition. From
        // 12345 the first value is 87628868.
        x = x * 1664525u + 1013904223u;
        // The remainder keeps the target below the stream's duration, in whole milliseconds, and
        // the factor turns it into microseconds. A remainder of 128868 asks for 128868000 us.
        uint64_t time_us = static_cast<uint64_t>(x % gen.duration_ms()) * 1000;
        int32_t r = 0;
        times.push_back(
            seconds_of([&] { r = plugin.seek(parser, 1, &time_us, FLV_SEEK_AT_OR_BEFORE); }));
        // A seek that fails is counted but stays in the times and in the averages; the "not OK"
        // column shows how many there were.
        if (r != FLV_OK) ++not_ok;
      }
      const HostCalls c = host.calls();
      plugin.delete_parser(parser);
      double sum = 0;
      for (double s : times) sum += s;
      const double n = static_cast<double>(times.size());
      t.add({figure(static_cast<double>(gen.size()) / kMB), count(gen.index_entries()),
             count(times.size()), figure(sum / n * 1e6), figure(median(times) * 1e6),
             figure(*std::max_element(times.begin(), times.end()) * 1e6), count(not_ok),
             figure(static_cast<double>(c.reads) / n), figure(static_cast<double>(c.seeks) / n),
             figure(static_cast<double>(c.tells) / n),
             figure(static_cast<double>(c.bytes_read) / 1024.0 / n), kib(memory.peak_bytes())});
    }
  }
  t.note("without an index the seek jumps to the proportional position and scans for a tag");
  t.print(csv);
}

// ---- Recovery ----

void recovery_section(const Plugin& plugin, const Sizes& sizes, bool csv) {
  Table t("recovery",
          "Recovery through garbage (memory host; the whole demux of the damaged file, median of " +
              count(static_cast<uint64_t>(std::min(sizes.repeat, 3))) + ")",
          {"garbage MB", "ms", "garbage MB/s", "samples", "SYNC_LOST calls", "reads", "seeks",
           "tells", "size+avail", "reads/ring (slope)", "calls/MB (slope)", "peak host KiB"});
  constexpr uint32_t kTagsEach = 10;
  // Slopes from the first damaged row: what more garbage costs. (Fewer reads
  // with garbage than without: after a recovery the tags come from the ring.)
  uint64_t base_garbage = 0;
  uint64_t base_reads = 0;
  uint64_t base_calls = 0;
  std::vector<uint64_t> garbage_sizes = sizes.garbage_bytes;
  garbage_sizes.insert(garbage_sizes.begin(), 0);  // the same tags without garbage
  for (uint64_t garbage : garbage_sizes) {
    const InputFile in = make_garbage_stream(garbage, kTagsEach);
    std::vector<double> times;
    DemuxRun run;
    // At most 3 runs per size even when --repeat asks for more; the title of the table computes
    // the same minimum.
    for (int i = 0; i < std::min(sizes.repeat, 3); ++i) {
      BenchHost host = BenchHost::over_memory(in.bytes.data(), in.bytes.size());
      times.push_back(seconds_of([&] { run = demux_ours(plugin, tables_of(host), 0); }));
    }
    // One more demux for the counts, the SYNC_LOST calls and the peak memory, kept apart from the
    // timed runs on the lean host.
    testhost::TestHost host = testhost::TestHost::from_memory(in.bytes);
    const DemuxRun counted = demux_ours(plugin, tables_of(host), 0);
    const testhost::HostCounters& c = host.counters();
    const uint64_t calls = c.reads + c.seeks + c.tells + c.sizes + c.check_available;
    // Evaluated before the base is set below, so the first damaged row is the base and shows "-".
    // Only larger garbage sizes after it get a slope.
    const bool slope = base_garbage != 0 && garbage > base_garbage;
    if (garbage != 0 && base_garbage == 0) {
      base_garbage = garbage;
      base_reads = c.reads;
      base_calls = calls;
    }
    const double mb = static_cast<double>(garbage) / kMB;
    const double t_med = median(times);
    // With a base of 1000000 bytes and a row of 3000000 this is 2000000 bytes: about 6.5 rings for
    // the reads slope and 2 MB for the calls slope. Subtracting the base removes what both rows
    // spend on opening and on the undamaged tags.
    const double more = static_cast<double>(garbage - base_garbage);
    const bool damaged = garbage != 0;
    t.add({figure(mb), figure(t_med * 1e3), damaged ? figure(mb / t_med) : "-",
           run.ok ? count(run.samples) : "failed: " + run.error, count(counted.sync_lost),
           count(c.reads), count(c.seeks), count(c.tells), count(c.sizes + c.check_available),
           slope ? figure(static_cast<double>(c.reads - base_reads) / (more / kRingSize)) : "-",
           slope ? figure(static_cast<double>(calls - base_calls) / (more / kMB)) : "-",
           kib(host.peak_bytes())});
  }
  t.note(count(kTagsEach * 4) +
         " samples around pseudo-random garbage; slopes: host calls for "
         "the garbage beyond the first damaged row; a ring is 307200 bytes");
  t.print(csv);
}

// ---- Host cost of a scan and of start-code conversion ----

struct CostRow {
  // Stays at zero when the open fails, so such a row shows the error code of the open with no
  // calls and a landing time of 0.
  HostCalls calls;
  int32_t result = 0;
  uint64_t landed_ms = 0;
};

// Calls per 10^6 bytes of file: 40 reads over 16000000 bytes give 2.5.
std::string per_mb(uint64_t n, uint64_t bytes) {
  return figure(static_cast<double>(n) / (static_cast<double>(bytes) / kMB));
}

void cost_section(const Plugin& plugin, bool smoke, bool csv) {
  const QuietStderr quiet;
  Table t("cost",
          "Host cost of one seek without an index through a large frame of 0x09 bytes, and of "
          "start-code conversion of many small NAL units (memory host)",
          {"case", "file MB", "work", "result", "outcome", "reads", "seeks", "tells", "size+avail",
           "MB read", "reads/MB of file", "MB read/MB of file"});
  const InputFile large = make_large_frame_stream(smoke ? 1000000 : 16000000);
  // One target before the large frame at 5 s, one at it and one after it. Each gets its own parser
  // and host, so no seek profits from what an earlier one read.
  for (uint32_t target_ms : {2000u, 5000u, 7000u}) {
    BenchHost host = BenchHost::over_memory(large.bytes.data(), large.bytes.size());
    FLVParserHandle parser = nullptr;
    CostRow row;
    row.result = plugin.create_parser2(0, host.stream_ops(), host.mem_ops(), host.buffer_ops(),
                                       host.context(), &parser);
    if (row.result == FLV_OK) {
      host.reset_calls();
      uint64_t time_us = uint64_t{target_ms} * 1000;
      // time_us goes in as the wanted time and is read back below as the time reached, which is
      // why the outcome column can differ from the request.
      row.result = plugin.seek(parser, 1, &time_us, FLV_SEEK_AT_OR_BEFORE);
      row.calls = host.calls();
      row.landed_ms = time_us / 1000;
    }
    if (parser != nullptr) plugin.delete_parser(parser);
    const HostCalls& c = row.calls;
    const uint64_t size = large.bytes.size();
    t.add({large.name, figure(static_cast<double>(size) / kMB),
           "seek to " + count(target_ms) + " ms", std::to_string(row.result),
           "at " + count(row.landed_ms) + " ms", count(c.reads), count(c.seeks), count(c.tells),
           count(c.sizes + c.check_available), figure(static_cast<double>(c.bytes_read) / kMB),
           per_mb(c.reads, size),
           figure(static_cast<double>(c.bytes_read) / static_cast<double>(size))});
  }
  const InputFile nals = make_small_nal_stream(6, smoke ? 20000 : 200000);
  for (const Mode& mode : {kStartCodes, kNalLength}) {
    BenchHost host = BenchHost::over_memory(nals.bytes.data(), nals.bytes.size());
    // Counted on the lean host with nothing reset, so the open belongs to these figures, unlike
    // those of the seeks above.
    const DemuxRun run = demux_ours(plugin, tables_of(host), mode.flags);
    const HostCalls& c = host.calls();
    const uint64_t size = nals.bytes.size();
    t.add({nals.name, figure(static_cast<double>(size) / kMB), std::string("demux, ") + mode.name,
           run.ok ? "0" : run.error, count(run.samples) + " samples, " + count(run.bytes) + " B",
           count(c.reads), count(c.seeks), count(c.tells), count(c.sizes + c.check_available),
           figure(static_cast<double>(c.bytes_read) / kMB), per_mb(c.reads, size),
           figure(static_cast<double>(c.bytes_read) / static_cast<double>(size))});
  }
  t.note(
      "large-frame: 10 s of 25 fps AVC and AAC without an index, the keyframe at 5 s one "
      "NAL unit of " +
      figure(static_cast<double>(smoke ? 1000000 : 16000000) / kMB) +
      " MB of 0x09; host calls of the seek alone, the open not counted");
  t.note(
      "small-nal: 6 AVC keyframes, each of one-byte NAL units behind 2-byte length fields; "
      "host calls of the whole demux, open included");
  t.print(csv);
}

// ---- --single ----

int run_single(const Plugin& plugin, const Inputs& in, const std::string& selection) {
  const size_t colon = selection.find(':');
  const std::string peer = selection.substr(0, colon);
  const std::string which = colon == std::string::npos ? "" : selection.substr(colon + 1);
  const InputFile* input = input_named(in, which);
  if (input == nullptr) {
    std::fprintf(stderr, "flvbench: --single wants PEER:hd, hevc, av1, mt or small\n");
    return 2;
  }
  std::vector<uint8_t> dst(input->payload.largest + 1);
  BenchHost host = BenchHost::over_memory(input->bytes.data(), input->bytes.size());
  const HostTables tables = tables_of(host);
  // The lambdas capture by reference, so dst, host, tables and ok have to outlive the measured
  // call. All of them are created before it, which leaves their setup out of the count.
  std::function<void()> work;
  bool ok = true;
  if (peer == "ours-start-codes" || peer == "ours-nal-length") {
    const uint32_t flags = peer == "ours-nal-length" ? FLV_OPEN_NAL_LENGTH : 0;
    work = [&] { ok = demux_ours(plugin, tables, flags).ok; };
  } else if (peer == "lavf" && lavf_available()) {
    work = [&] { ok = lavf_demux_memory(input->bytes.data(), input->bytes.size()).ok; };
  } else if (peer == "memcpy") {
    work = [&] { memcpy_payloads(input->bytes.data(), input->payload, dst.data()); };
  } else {
    std::fprintf(stderr, "flvbench: unknown or unavailable peer %s\n", peer.c_str());
    return 2;
  }
  flvbench_measured_region(work);
  // Both numbers come from the input's payload map and not from the peer, so they are the same for
  // every peer on one input and can serve as a common divisor for the instruction counts.
  std::printf("payload_bytes %llu\nsamples %llu\n",
              static_cast<unsigned long long>(input->payload.bytes),
              static_cast<unsigned long long>(input->payload.ranges.size()));
  return ok ? 0 : 1;
}

// A temporary work directory and the files made in it, removed at exit.
class TempDir {
 public:
  bool make() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/flvbench-XXXXXX";
    // mkdtemp writes the final name over the X characters, so it needs a writable buffer with its
    // own terminating zero.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) return false;
    path_ = buf.data();
    return true;
  }
  ~TempDir() {
    // An empty path means that make() was not called or failed, and there is nothing to remove.
    if (path_.empty()) return;
    if (DIR* d = opendir(path_.c_str())) {
      while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
          // Goes one level deep: unlink takes files, and the rmdir below succeeds only on an empty
          // directory. Inputs must therefore be written straight into path().
          unlink((path_ + "/" + e->d_name).c_str());
        }
      }
      closedir(d);
    }
    rmdir(path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace
}  // namespace flvbench

int main(int argc, char** argv) {
  using namespace flvbench;
  Options o;
  if (!parse_args(argc, argv, &o)) {
    usage();
    return 2;
  }
  const Sizes sizes = sizes_for(o);
  std::string error;
  Plugin plugin;
  const std::string plugin_path = o.plugin_path.empty() ? default_plugin_path() : o.plugin_path;
  if (!load_plugin(plugin_path, &plugin, &error)) {
    std::fprintf(stderr, "flvbench: %s\n", error.c_str());
    return 1;
  }

  // Declared in main and removed by its destructor, so every way out from here on has to be a
  // return; a call to exit() would leave the directory behind. It stays unused when --work-dir is
  // given.
  TempDir temp;
  std::string dir = o.work_dir;
  if (dir.empty()) {
    if (!temp.make()) {
      std::fprintf(stderr, "flvbench: cannot make a temporary directory\n");
      return 1;
    }
    dir = temp.path();
  } else {
    // The result is not looked at, because a kept directory normally exists already and mkdir then
    // fails with EEXIST.
    mkdir(dir.c_str(), 0755);
  }

  // The open, seek, recovery and cost sections build their streams in memory or as they are read,
  // so a run limited to them skips the slow making of files.
  const bool need_files = o.prepare || !o.single.empty() || o.sections.count("demux") != 0;
  Inputs in;
  if (need_files && !prepare_inputs(o, sizes, dir, &in, &error)) {
    std::fprintf(stderr, "flvbench: %s\n", error.c_str());
    return 1;
  }
  // Tested before --single, so with both options the inputs are made and nothing is measured.
  if (o.prepare) return 0;
  if (!o.single.empty()) return run_single(plugin, in, o.single);

  // CSV output carries no banner, so that only what the sections print reaches standard output.
  if (!o.csv) {
    std::printf("flvbench%s: %s; plug-in %s; %s\n\n", o.smoke ? " --smoke" : "",
                cpu_model().c_str(), plugin_path.c_str(), lavf_version().c_str());
  }
  if (o.sections.count("demux") != 0) demux_section(plugin, in, sizes, o.csv);
  if (o.sections.count("open") != 0) open_section(plugin, sizes, o.csv);
  if (o.sections.count("seek") != 0) seek_section(plugin, sizes, o.csv);
  if (o.sections.count("recovery") != 0) recovery_section(plugin, sizes, o.csv);
  if (o.sections.count("cost") != 0) cost_section(plugin, o.smoke, o.csv);
  if (o.sections.count("net") != 0) {
    const QuietStderr quiet;  // the seeks without an index log a line each
    net_section(plugin, dir, o.smoke, o.use_ffmpeg, o.csv);
  }
  return 0;
}
