// The network host: what a demuxer costs a host whose data source is a
// progressive HTTP stream. Every read that does not start where the one
// before it ended is a new range request; every call crosses the host's
// stream layer. The same counts are taken for the plug-in, for libavformat
// over a custom AVIOContext and for GStreamer's flvdemux in pull mode.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>

namespace flvbench {

// The cost model: a round trip a jump, the link's rate, a call's crossing.
inline constexpr double kJumpMs = 50.0;
inline constexpr double kBytesPerMs = 10e6 / 1e3;  // 10 MB/s
inline constexpr double kCallMs = 0.02;

struct AccessLog {
  uint64_t calls = 0;     // every stream call: reads, seeks, size and position queries
  uint64_t jumps = 0;     // reads that do not start where the last one ended
  uint64_t bytes = 0;     // bytes handed over
  uint64_t farthest = 0;  // the farthest offset read
  uint64_t next = 0;      // where the connection stands: the end of the last read
  uint64_t twice = 0;     // bytes handed over that an earlier read had handed over
  std::map<uint64_t, uint64_t> ranges;  // what was read: start to end, apart

  void call() { ++calls; }
  void read(uint64_t at, uint64_t count) {
    ++calls;
    if (count == 0) return;
    if (at != next) ++jumps;
    bytes += count;
    next = at + count;
    if (next > farthest) farthest = next;
    note_range(at, next);
  }
  // Counts the part of [start, end) read before and joins the ranges it
  // meets or touches into one.
  void note_range(uint64_t start, uint64_t end) {
    auto it = ranges.upper_bound(start);
    if (it != ranges.begin()) --it;
    while (it != ranges.end() && it->first <= end) {
      if (it->second < start) {
        ++it;
        continue;
      }
      const uint64_t from = std::max(start, it->first), to = std::min(end, it->second);
      if (to > from) twice += to - from;
      start = std::min(start, it->first);
      end = std::max(end, it->second);
      it = ranges.erase(it);
    }
    ranges[start] = end;
  }
  // Counting starts again; the connection stays where it is.
  void restart() {
    const uint64_t at = next;
    *this = AccessLog{};
    next = at;
  }
  double cost_ms() const {
    return static_cast<double>(jumps) * kJumpMs + static_cast<double>(bytes) / kBytesPerMs +
           static_cast<double>(calls) * kCallMs;
  }
};

// One peer's figures on one file; ok false with a reason where it failed.
struct NetRun {
  bool ok = false;
  std::string error;
  AccessLog open;      // open to the first sample
  AccessLog duration;  // the first duration query after the open (ours alone asks one)
  bool duration_done = false;
  double duration_s = 0;
  AccessLog seek;  // seek to half the duration, to the first sample after it
  bool seek_done = false;
  double landed_s = 0;       // the time of the first sample after the seek
  uint64_t demux_calls = 0;  // whole demux, open included
  uint64_t memory = 0;       // bytes asked of the host for the open; 0 where not measured
  bool memory_known = false;
};

}  // namespace flvbench
