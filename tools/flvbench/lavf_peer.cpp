/*
 * Demuxes an FLV stream with libavformat and counts the packets and bytes it hands out, from
 * memory or from a path. Both routes force the flv demuxer and drain it through read_all, so they
 * differ only in where the bytes come from. For memory, a MemoryIo on the stack serves the read
 * and seek callbacks. Without FLVBENCH_HAVE_LAVF, stubs report failure instead.
 */
#include "lavf_peer.h"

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
  // seek_memory lets pos go past the end, so the subtraction is clamped: size 100 and pos 120
  // leave 0, not a wrapped huge number, and the answer is AVERROR_EOF.
  const uint64_t left = io->size - std::min(io->pos, io->size);
  const int n = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(count), left));
  if (n == 0) return AVERROR_EOF;
  std::memcpy(buf, io->data + io->pos, static_cast<size_t>(n));
  io->pos += static_cast<uint64_t>(n);
  return n;
}

int64_t seek_memory(void* opaque, int64_t offset, int whence) {
  auto* io = static_cast<MemoryIo*>(opaque);
  int64_t base = 0;
  // AVSEEK_FORCE is a flag that may be or-ed into whence; left in, no case would match.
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

void read_all(AVFormatContext* fc, LavfResult* out) {
  AVPacket* pkt = av_packet_alloc();
  // Any negative return ends the loop, so ok means opened and read until libavformat stopped.
  while (av_read_frame(fc, pkt) >= 0) {
    ++out->packets;
    out->bytes += static_cast<uint64_t>(pkt->size);
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  out->ok = true;
}

}  // namespace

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
  // libavformat may have replaced the buffer it was given, so the one pb holds now is freed, not
  // the local pointer. A custom pb stays the caller's to free, after a failed open too.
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

#endif

}  // namespace flvbench
