// The host for standard input: a live stream (size 0) read on demand from a
// pipe. The test host serves files and memory; a pipe needs its own stream
// callbacks because it can only be read forward, so the bytes read are kept
// in a window that backward seeks (the open's zero seek, header recovery)
// are served from.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "flv_parser.h"

namespace flvdemux {

class StdinHost {
 public:
  // owns_fd: close fd when the host goes.
  StdinHost(int fd, bool owns_fd);
  StdinHost(const StdinHost&) = delete;
  StdinHost& operator=(const StdinHost&) = delete;
  ~StdinHost();

  const FLVStreamOps* stream_ops() const { return &stream_ops_; }
  const FLVMemoryOps* mem_ops() const;
  const FLVBufferOps* buffer_ops() const { return &buffer_ops_; }
  void* context() { return this; }

  // Grant at most this many bytes per request_buffer (0: what is asked).
  void set_buffer_grant(uint32_t bytes) { grant_ = bytes; }

  uint64_t position() const { return position_; }
  // The pipe has reported its end.
  bool input_ended() const { return ended_; }
  // The pipe has ended and every byte it gave is still held.
  bool holds_whole_stream() const { return ended_ && window_start_ == 0; }
  // From now on the held bytes are served as a file of known size, from
  // its start: for a stream that ended before a parser could start on it.
  void serve_as_file();

  // Host memory the parser still holds (the memory callbacks carry no
  // context, so the accounting is shared by every StdinHost).
  static uint64_t live_blocks();
  static uint64_t live_bytes();

 private:
  // Reads from the pipe until the window reaches absolute offset `end` or
  // the pipe ends.
  void fill_to(uint64_t end);
  uint64_t window_end() const { return window_start_ + window_.size(); }
  void trim();

  static void* cb_open(const char* name, const char* mode, void* ctx);
  static void cb_close(void* file, void* ctx);
  static int32_t cb_read(void* file, void* buffer, uint32_t count, void* ctx);
  static int32_t cb_seek(void* file, int64_t offset, int32_t whence, void* ctx);
  static int64_t cb_tell(void* file, void* ctx);
  static int64_t cb_size(void* file, void* ctx);
  static int64_t cb_check_available(void* file, int64_t count, void* ctx);
  static uint8_t* cb_request_buffer(uint32_t track, uint32_t* size, void** buffer_context,
                                    void* ctx);

  int fd_;
  bool owns_fd_;
  bool ended_ = false;
  bool open_ = false;
  bool as_file_ = false;
  uint64_t position_ = 0;
  uint64_t window_start_ = 0;  // absolute offset of window_[0]
  std::vector<uint8_t> window_;
  uint32_t grant_ = 0;
  std::vector<uint8_t> output_;
  FLVStreamOps stream_ops_{};
  FLVBufferOps buffer_ops_{};
};

}  // namespace flvdemux
