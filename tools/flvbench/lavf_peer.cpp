/*
 * Runs libavformat's FLV demuxer over a stream and reports packets, bytes and I/O cost. The plain
 * runs read all packets from memory or from a file. The network run goes through callbacks that
 * log each read and seek, taking figures for open and for a seek from one demuxer and for the
 * whole stream from a second. Without FLVBENCH_HAVE_LAVF the same functions exist but report that
 * the library is not built in.
 */
#include "lavf_peer.h"

#include <malloc.h>

#include <algorithm>
#include <cstring>

#ifdef FLVBENCH_HAVE_LAVF
extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}
#endif

namespace flvbench {

#ifdef FLVBENCH_HAVE_LAVF
namespace {

constexpr int kIoBufferSize = 32768;  // libavformat's own IO_BUFFER_SIZE

struct MemoryIo {
  const uint8_t* data;
  uint64_t size;
  uint64_t pos;
};

int read_memory(void* opaque, uint8_t* buf, int count) {
  auto* io = static_cast<MemoryIo*>(opaque);
  // A seek may leave pos beyond the end; the min makes that 0 bytes left instead of a wrapped
  // number.
  const uint64_t left = io->size - std::min(io->pos, io->size);
  const int n = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(count), left));
  // libavformat wants an error code at the end, not a count of 0.
  if (n == 0) return AVERROR_EOF;
  std::memcpy(buf, io->data + io->pos, static_cast<size_t>(n));
  io->pos += static_cast<uint64_t>(n);
  return n;
}

int64_t seek_memory(void* opaque, int64_t offset, int whence) {
  auto* io = static_cast<MemoryIo*>(opaque);
  int64_t base = 0;
  // AVSEEK_FORCE is a flag added to whence, so it is masked off first. AVSEEK_SIZE asks for the
  // size and must not move the position.
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
      return static_cast<int64_t>(io->size);
    case SEEK_SET:
      break;
    case SEEK_CUR:
      base = static_cast<int64_t>(io->pos);
      break;
    case SEEK_END:
      base = static_cast<int64_t>(io->size);
      break;
    default:
      return -1;
  }
  if (base + offset < 0) return -1;
  io->pos = static_cast<uint64_t>(base + offset);
  return static_cast<int64_t>(io->pos);
}

// Reads until av_read_frame returns an error, be it the end of the stream or a failure, so ok
// means that the stream was opened and read as far as it went.
void read_all(AVFormatContext* fc, LavfResult* out) {
  AVPacket* pkt = av_packet_alloc();
  while (av_read_frame(fc, pkt) >= 0) {
    ++out->packets;
    out->bytes += static_cast<uint64_t>(pkt->size);
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  out->ok = true;
}

// The network host's AVIOContext: the same memory, every callback counted.
struct CountingIo {
  const uint8_t* data;
  uint64_t size;
  uint64_t pos;
  AccessLog* log;
};

int read_counted(void* opaque, uint8_t* buf, int count) {
  auto* io = static_cast<CountingIo*>(opaque);
  const uint64_t left = io->size - std::min(io->pos, io->size);
  const int n = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(count), left));
  // Logged before the end test, so a read at the end counts as a call of 0 bytes.
  io->log->read(io->pos, static_cast<uint64_t>(n));
  if (n == 0) return AVERROR_EOF;
  std::memcpy(buf, io->data + io->pos, static_cast<size_t>(n));
  io->pos += static_cast<uint64_t>(n);
  return n;
}

int64_t seek_counted(void* opaque, int64_t offset, int whence) {
  auto* io = static_cast<CountingIo*>(opaque);
  // Size queries count as calls too, as does a seek that fails.
  io->log->call();
  MemoryIo plain{io->data, io->size, io->pos};
  const int64_t r = seek_memory(&plain, offset, whence);
  io->pos = plain.pos;
  return r;
}

// One demuxer over a counting context; nullptr where it cannot open.
struct CountedDemuxer {
  CountingIo io;
  AVIOContext* pb = nullptr;
  AVFormatContext* fc = nullptr;

  CountedDemuxer(const std::vector<uint8_t>& bytes, AccessLog* log)
      : io{bytes.data(), bytes.size(), 0, log} {
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
    pb = avio_alloc_context(buffer, kIoBufferSize, 0, &io, read_counted, nullptr, seek_counted);
    fc = avformat_alloc_context();
    fc->pb = pb;
    fc->flags |= AVFMT_FLAG_CUSTOM_IO;
    // On failure avformat_open_input frees the context itself; the destructor then has only pb to
    // release.
    if (avformat_open_input(&fc, nullptr, av_find_input_format("flv"), nullptr) != 0) fc = nullptr;
  }
  ~CountedDemuxer() {
    if (fc != nullptr) avformat_close_input(&fc);
    // With custom I/O, closing the input leaves pb to its owner. libavformat may have swapped the
    // buffer for another, so the one freed is pb->buffer, not the pointer first allocated.
    av_freep(&pb->buffer);
    avio_context_free(&pb);
  }
  bool next_packet(double* time_s = nullptr) {
    AVPacket* pkt = av_packet_alloc();
    const bool got = av_read_frame(fc, pkt) >= 0;
    if (got && time_s != nullptr) {
      // pts counts in the stream's own time base, so it is scaled to seconds.
      const AVRational base = fc->streams[pkt->stream_index]->time_base;
      *time_s = static_cast<double>(pkt->pts) * av_q2d(base);
    }
    av_packet_free(&pkt);
    return got;
  }
};

}  // namespace

NetRun lavf_net_run(const std::vector<uint8_t>& bytes, uint64_t duration_ms) {
  av_log_set_level(AV_LOG_QUIET);
  NetRun run;
  {
    AccessLog log;
    // Blocks in the heap and blocks mapped on their own alike.
    auto heap = [] {
      const struct mallinfo2 m = mallinfo2();
      return m.uordblks + m.hblkhd;
    };
    // Taken before the demuxer exists, so the difference covers its I/O buffer, its contexts and
    // whatever it still holds after the first packet.
    const size_t heap_before = heap();
    CountedDemuxer d(bytes, &log);
    if (d.fc == nullptr || !d.next_packet()) {
      run.error = "libavformat could not open the stream";
      return run;
    }
    const size_t heap_after = heap();
    run.open = log;
    run.memory = heap_after > heap_before ? heap_after - heap_before : 0;
    run.memory_known = true;
    if (duration_ms != 0) {
      // The open figures are already copied, so the log starts afresh and counts the seek alone.
      log.restart();
      // With stream -1 the target is in microseconds: a duration of 10000 ms gives 5000 * 1000 =
      // 5000000. The backward flag asks for a keyframe at or before it.
      const int64_t target = static_cast<int64_t>(duration_ms / 2) * (AV_TIME_BASE / 1000);
      if (av_seek_frame(d.fc, -1, target, AVSEEK_FLAG_BACKWARD) >= 0 &&
          d.next_packet(&run.landed_s)) {
        run.seek = log;
        run.seek_done = true;
      }
    }
  }
  AccessLog whole;
  // A fresh demuxer with its own log, so the calls of the seek are not part of the whole-stream
  // count.
  CountedDemuxer d(bytes, &whole);
  if (d.fc == nullptr) return run;
  while (d.next_packet()) {
  }
  run.demux_calls = whole.calls;
  run.ok = true;
  return run;
}

bool lavf_available() { return true; }

std::string lavf_version() { return std::string("libavformat ") + LIBAVFORMAT_IDENT; }

LavfResult lavf_demux_memory(const uint8_t* data, uint64_t size) {
  av_log_set_level(AV_LOG_QUIET);
  LavfResult out;
  MemoryIo io{data, size, 0};
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
  AVIOContext* pb =
      avio_alloc_context(buffer, kIoBufferSize, 0, &io, read_memory, nullptr, seek_memory);
  AVFormatContext* fc = avformat_alloc_context();
  fc->pb = pb;
  fc->flags |= AVFMT_FLAG_CUSTOM_IO;
  if (avformat_open_input(&fc, nullptr, av_find_input_format("flv"), nullptr) == 0) {
    read_all(fc, &out);
    avformat_close_input(&fc);
  } else {
    out.error = "libavformat could not open the memory stream";
  }
  // Reached on success and on failure alike, since neither path releases the I/O context.
  av_freep(&pb->buffer);
  avio_context_free(&pb);
  return out;
}

LavfResult lavf_demux_file(const std::string& path) {
  av_log_set_level(AV_LOG_QUIET);
  LavfResult out;
  AVFormatContext* fc = nullptr;
  if (avformat_open_input(&fc, path.c_str(), av_find_input_format("flv"), nullptr) == 0) {
    read_all(fc, &out);
    avformat_close_input(&fc);
  } else {
    out.error = "libavformat could not open " + path;
  }
  return out;
}

#else

bool lavf_available() { return false; }
std::string lavf_version() { return "libavformat not built in"; }
LavfResult lavf_demux_memory(const uint8_t*, uint64_t) { return {false, 0, 0, "not built in"}; }
LavfResult lavf_demux_file(const std::string&) { return {false, 0, 0, "not built in"}; }
NetRun lavf_net_run(const std::vector<uint8_t>&, uint64_t) {
  NetRun run;
  run.error = "not built in";
  return run;
}

#endif

}  // namespace flvbench
