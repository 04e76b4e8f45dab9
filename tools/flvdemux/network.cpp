/*
 * Turns a URL into bytes in one of two ways. RangeSource::open probes an HTTP server with a
 * one-byte range request and, if ranges work, serves reads at any offset through a small cache of
 * blocks. UrlFeed instead runs the transfer on a thread that writes into a pipe, and its reader
 * sees an ordinary file descriptor. A null RangeSource with an empty error means that the URL
 * should be read forward. Both keep only their first error, since later ones tend to follow from
 * it.
 */
#include "network.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef FLVDEMUX_HAVE_CURL
#include <curl/curl.h>
#endif
#ifdef FLVDEMUX_HAVE_RTMP
#include <librtmp/log.h>
#include <librtmp/rtmp.h>
#endif

namespace flvdemux {
namespace {

constexpr uint64_t kBlockSize = 256 * 1024;
constexpr size_t kCachedBlocks = 32;  // 8 MiB: the index, the tail scan and a seek's look-back
constexpr long kConnectTimeoutS = 10;
// A live RTMP stream that sends nothing for this long has ended (a
// publisher that left keeps the connection open).
constexpr int kRtmpIdleTimeoutS = 5;

// Searching backwards from position 0 can match only at position 0, so this tests the prefix
// without scanning the rest. The case must match.
bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool is_http(const std::string& url) {
  return starts_with(url, "http://") || starts_with(url, "https://");
}

#if defined(FLVDEMUX_HAVE_CURL) || defined(FLVDEMUX_HAVE_RTMP)
// Writes all of it; false once the reader has gone (EPIPE) or on an error.
bool write_all(int fd, const char* data, size_t size) {
  // A write to a pipe may take only part of the data, so go on from where it stopped.
  while (size != 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}
#endif

#ifdef FLVDEMUX_HAVE_CURL
void curl_init_once() {
  // A local static is initialised once even when a feed's thread and another caller arrive
  // together.
  static const bool done = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)done;
}

size_t append_to_vector(char* data, size_t size, size_t count, void* user) {
  auto* out = static_cast<std::vector<uint8_t>*>(user);
  // libcurl takes any returned count other than the one it passed as a failure and aborts the
  // transfer.
  out->insert(out->end(), data, data + size * count);
  return size * count;
}

// Keeps the value of a Content-Range header line.
size_t keep_content_range(char* data, size_t size, size_t count, void* user) {
  // libcurl passes one header line at a time without a terminating zero, so the length must be
  // given.
  const std::string line(data, size * count);
  const std::string name = "content-range:";
  if (line.size() > name.size()) {
    std::string head = line.substr(0, name.size());
    // Header names are case-insensitive, and HTTP/2 sends them in lower case.
    for (char& c : head) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (head == name) *static_cast<std::string*>(user) = line.substr(name.size());
  }
  return size * count;
}

void set_common(CURL* curl, const std::string& url) {
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS);
  // Transfers also run on a feed's thread, where libcurl must not use signals for its timeouts.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "flvdemux");
}
#endif

}  // namespace

bool is_url(const std::string& text) {
  return is_http(text) || starts_with(text, "rtmp://") || starts_with(text, "rtmps://") ||
         starts_with(text, "rtmpt://") || starts_with(text, "rtmpe://");
}

// ---- RangeSource ----

RangeSource::RangeSource(std::string url, uint64_t size) : url_(std::move(url)), size_(size) {}

RangeSource::~RangeSource() {
#ifdef FLVDEMUX_HAVE_CURL
  if (curl_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(curl_));
#endif
}

std::shared_ptr<RangeSource> RangeSource::open(const std::string& url, std::string* error) {
  error->clear();
  if (!is_http(url)) return nullptr;
#ifdef FLVDEMUX_HAVE_CURL
  curl_init_once();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    *error = "cannot start libcurl";
    return nullptr;
  }
  std::vector<uint8_t> body;
  std::string content_range;
  set_common(curl, url);
  curl_easy_setopt(curl, CURLOPT_RANGE, "0-0");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_to_vector);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, keep_content_range);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &content_range);
  // A server that ignores the range sends the whole body: stop it soon.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(1) << 20);
  const CURLcode r = curl_easy_perform(curl);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, nullptr);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);  // else taken for a FILE*
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // A status of 200 is let through even when the transfer was cut short: the server works but
  // ignored the range, and the test for 206 below turns that into null without an error.
  if (r != CURLE_OK && r != CURLE_FILESIZE_EXCEEDED && status != 200) {
    *error = curl_easy_strerror(r);
    curl_easy_cleanup(curl);
    return nullptr;
  }
  // "bytes 0-0/TOTAL"; "*" for an unknown total.
  uint64_t total = 0;
  if (size_t slash = content_range.rfind('/'); slash != std::string::npos) {
    // "bytes 0-0/1234" gives 1234, and the line ending stops the scan; "*" leaves 0. Stopping once
    // total reaches 2^56 keeps the multiplication by 10 from overflowing.
    for (size_t i = slash + 1; i < content_range.size() && content_range[i] >= '0' &&
                               content_range[i] <= '9' && total < (uint64_t{1} << 56);
         ++i) {
      total = total * 10 + static_cast<uint64_t>(content_range[i] - '0');
    }
  }
  if (status >= 400) {
    *error = "HTTP status " + std::to_string(status);
    curl_easy_cleanup(curl);
    return nullptr;
  }
  if (status != 206 || total == 0) {
    curl_easy_cleanup(curl);
    return nullptr;  // no ranges: read forward
  }
  std::shared_ptr<RangeSource> source(new RangeSource(url, total));
  // From here the source owns the handle, and its destructor frees it.
  source->curl_ = curl;
  return source;
#else
  *error = "this flvdemux was built without libcurl (libcurl4-openssl-dev)";
  return nullptr;
#endif
}

// The returned reference lasts only until a later call evicts the block, so read_at copies from it
// before asking for the next one. The index must lie within the resource, or the range below would
// end before it starts.
const std::vector<uint8_t>& RangeSource::block(uint64_t index) {
  if (auto it = blocks_.find(index); it != blocks_.end()) {
    recent_.remove(index);
    recent_.push_front(index);
    return it->second;
  }
  // Make room before inserting, so that the new block cannot be the one evicted.
  if (blocks_.size() >= kCachedBlocks) {
    blocks_.erase(recent_.back());
    recent_.pop_back();
  }
  // The entry exists before the request is made, so a block that failed stays cached as it is and
  // is not requested again until it is evicted.
  std::vector<uint8_t>& data = blocks_[index];
  recent_.push_front(index);
#ifdef FLVDEMUX_HAVE_CURL
  CURL* curl = static_cast<CURL*>(curl_);
  const uint64_t first = index * kBlockSize;
  // The last block is usually short: for 600000 bytes, block 2 asks for 524288-599999.
  const uint64_t last = std::min(first + kBlockSize, size_) - 1;
  const std::string range = std::to_string(first) + "-" + std::to_string(last);
  curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
  // Lifts the 1 MiB limit that open() set for its probe.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(0));
  // The write function is still the one from open(); its target there was a local vector, so it
  // must be replaced before each transfer.
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &data);
  ++requests_;
  const CURLcode r = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // Only 206 will do: a 200 would carry the resource from its first byte, not this block.
  if ((r != CURLE_OK || status != 206 || data.size() != last - first + 1) && error_.empty()) {
    error_ = "range " + range + ": " +
             (r != CURLE_OK ? std::string(curl_easy_strerror(r))
                            : "HTTP status " + std::to_string(status) + ", " +
                                  std::to_string(data.size()) + " bytes");
  }
  if (data.size() > last - first + 1) data.resize(last - first + 1);
#endif
  return data;
}

void RangeSource::read_at(uint64_t offset, uint8_t* out, size_t count) {
  while (count != 0) {
    if (offset >= size_) {
      memset(out, 0, count);
      return;
    }
    const std::vector<uint8_t>& data = block(offset / kBlockSize);
    const uint64_t in_block = offset % kBlockSize;
    // A read across a boundary is split: 10 bytes at offset 262140 take 4 from block 0 and 6 from
    // block 1.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, kBlockSize - in_block));
    const size_t have =
        in_block < data.size() ? std::min(n, static_cast<size_t>(data.size() - in_block)) : 0;
    if (have != 0) memcpy(out, data.data() + in_block, have);
    if (have < n) memset(out + have, 0, n - have);
    out += n;
    offset += n;
    count -= n;
  }
}

// ---- UrlFeed ----

std::unique_ptr<UrlFeed> UrlFeed::start(const std::string& url, std::string* error) {
#ifndef FLVDEMUX_HAVE_CURL
  if (is_http(url)) {
    *error = "this flvdemux was built without libcurl (libcurl4-openssl-dev)";
    return nullptr;
  }
#endif
#ifndef FLVDEMUX_HAVE_RTMP
  if (!is_http(url)) {
    *error = "this flvdemux was built without librtmp (librtmp-dev)";
    return nullptr;
  }
#endif
  int fds[2];
  if (pipe(fds) != 0) {
    *error = std::string("cannot make a pipe: ") + strerror(errno);
    return nullptr;
  }
  // The reader may stop first: the writer then sees EPIPE, not a signal.
  signal(SIGPIPE, SIG_IGN);
  std::unique_ptr<UrlFeed> feed(new UrlFeed());
  feed->read_fd_ = fds[0];
  feed->write_fd_ = fds[1];
  // Both descriptors are set before the thread starts. The thread gets its own copy of the URL,
  // and the raw pointer stays valid because the destructor joins.
  feed->thread_ = std::thread(&UrlFeed::run, feed.get(), url);
  return feed;
}

UrlFeed::~UrlFeed() {
  // Close before joining: a thread blocked on a full pipe wakes only when the reading end goes
  // away, and joining first would wait forever.
  if (read_fd_ >= 0) close(read_fd_);
  if (thread_.joinable()) thread_.join();
}

std::string UrlFeed::error() const {
  std::lock_guard<std::mutex> lock(error_mutex_);
  return error_;
}

void UrlFeed::fail(const std::string& why) {
  std::lock_guard<std::mutex> lock(error_mutex_);
  if (error_.empty()) error_ = why;
}

void UrlFeed::run(std::string url) {
  if (is_http(url)) {
#ifdef FLVDEMUX_HAVE_CURL
    curl_init_once();
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
      fail("cannot start libcurl");
    } else {
      set_common(curl, url);
      // Without this, the body of an HTTP error page would go into the pipe as if it were the
      // stream.
      curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
      curl_easy_setopt(
          curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* user) {
            const int fd = *static_cast<int*>(user);
            return write_all(fd, data, size * count) ? size * count : 0;
          });
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, &write_fd_);
      const CURLcode r = curl_easy_perform(curl);
      // A write error means that the callback returned 0, usually because the reader closed its
      // end, so it is not kept as a failure.
      if (r != CURLE_OK && r != CURLE_WRITE_ERROR) fail(curl_easy_strerror(r));
      curl_easy_cleanup(curl);
    }
#endif
  } else {
#ifdef FLVDEMUX_HAVE_RTMP
    // librtmp logs to stderr; the tool says what failed itself.
    RTMP_LogSetLevel(RTMP_LOGCRIT);
    RTMP* rtmp = RTMP_Alloc();
    RTMP_Init(rtmp);
    // Live: subscribe, and take a silence of some seconds as the end.
    std::string connect_url = url;
    // librtmp takes options after the URL, separated by spaces. A URL that already holds a space
    // brings its own, so nothing is added.
    if (connect_url.find(' ') == std::string::npos) {
      connect_url += " live=1 timeout=" + std::to_string(kRtmpIdleTimeoutS);
    }
    // librtmp wants a writable string and keeps pointers into it, so this buffer must live until
    // the connection is closed.
    std::vector<char> url_chars(connect_url.begin(), connect_url.end());
    url_chars.push_back('\0');
    if (!RTMP_SetupURL(rtmp, url_chars.data())) {
      fail("not an RTMP URL librtmp reads");
    } else if (!RTMP_Connect(rtmp, nullptr) || !RTMP_ConnectStream(rtmp, 0)) {
      fail("cannot connect to the RTMP server");
    } else {
      std::vector<char> buffer(64 * 1024);
      for (;;) {
        const int n = RTMP_Read(rtmp, buffer.data(), static_cast<int>(buffer.size()));
        if (n <= 0) break;
        if (!write_all(write_fd_, buffer.data(), static_cast<size_t>(n))) break;
      }
    }
    RTMP_Close(rtmp);
    RTMP_Free(rtmp);
#endif
  }
  // This gives the reader its end of file. It comes after any fail(), so a reader that has seen
  // the end also finds the error.
  close(write_fd_);
  write_fd_ = -1;
}

}  // namespace flvdemux
