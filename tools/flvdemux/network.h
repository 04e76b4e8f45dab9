// Network inputs: http:// and https:// through libcurl, rtmp:// through
// librtmp. An HTTP server that serves byte ranges gives a seekable input
// read in blocks on demand; any other URL is read forward, as a live stream,
// by a thread that copies it into a pipe the standard-input host reads.
// Built in where pkg-config finds the libraries (FLVDEMUX_HAVE_CURL,
// FLVDEMUX_HAVE_RTMP); without them a URL is refused with that reason.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace flvdemux {

// "http://", "https://" or "rtmp://" (and the other RTMP schemes).
bool is_url(const std::string& text);

// An HTTP resource read by range requests, through a cache of whole blocks
// so that the parser's small reads cost one request a block.
class RangeSource {
 public:
  // Asks for the first byte: a 206 answer with the total size makes the
  // resource seekable. Null when the server serves no ranges (then
  // *error is empty) or the request failed (*error says why).
  static std::shared_ptr<RangeSource> open(const std::string& url, std::string* error);
  ~RangeSource();
  RangeSource(const RangeSource&) = delete;
  RangeSource& operator=(const RangeSource&) = delete;

  uint64_t size() const { return size_; }
  // Bytes beyond the end, or of a request that failed, read as 0; the
  // failure is kept for error().
  void read_at(uint64_t offset, uint8_t* out, size_t count);
  const std::string& error() const { return error_; }
  uint64_t requests() const { return requests_; }

 private:
  RangeSource(std::string url, uint64_t size);
  const std::vector<uint8_t>& block(uint64_t index);

  std::string url_;
  uint64_t size_;
  void* curl_ = nullptr;  // one connection, kept alive between requests
  std::unordered_map<uint64_t, std::vector<uint8_t>> blocks_;
  std::list<uint64_t> recent_;  // block indexes, the most recent first
  std::string error_;
  uint64_t requests_ = 0;
};

// A URL read forward into a pipe by a thread of its own. The destructor
// closes the reading end, which stops the thread at its next write, and
// waits for it.
class UrlFeed {
 public:
  // Returns null with *error set when the URL cannot be started.
  static std::unique_ptr<UrlFeed> start(const std::string& url, std::string* error);
  ~UrlFeed();
  UrlFeed(const UrlFeed&) = delete;
  UrlFeed& operator=(const UrlFeed&) = delete;

  int read_fd() const { return read_fd_; }
  // Why the transfer stopped before the stream's end ("" if it did not);
  // valid once read_fd() has reported its end.
  std::string error() const;

 private:
  UrlFeed() = default;
  void run(std::string url);

  int read_fd_ = -1, write_fd_ = -1;
  std::thread thread_;
  mutable std::mutex error_mutex_;
  std::string error_;  // written by the thread
  void fail(const std::string& why);
};

}  // namespace flvdemux
