/*
 * Gives the tool's own readers one forward read over three kinds of source. open() picks exactly
 * one: a range source already held by the Input, a pipe fed by a UrlFeed thread, or a FILE. read()
 * and error() then go by which one is set. The Input is kept by pointer, so it must outlive the
 * stream.
 */
#include "input_stream.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace flvdemux {

InputStream::~InputStream() {
  if (file_ != nullptr && owns_file_) fclose(file_);
}

bool InputStream::open(const Input& input, std::string* why) {
  input_ = &input;
  if (input.is_url) {
    if (input.remote) return true;
    feed_ = UrlFeed::start(input.path, why);
    return feed_ != nullptr;
  }
  if (input.path == "-") {
    file_ = stdin;
    return true;
  }
  file_ = fopen(input.path.c_str(), "rb");
  if (file_ == nullptr) {
    *why = std::string("cannot open: ") + strerror(errno);
    return false;
  }
  owns_file_ = true;
  return true;
}

size_t InputStream::read(uint8_t* out, size_t size) {
  if (file_ != nullptr) return fread(out, 1, size, file_);
  if (input_ != nullptr && input_->remote) {
    // offset_ never passes size_: with 2 bytes left, a request for 4 asks for 2.
    const uint64_t left = input_->size - offset_;
    const size_t n = left < size ? static_cast<size_t>(left) : size;
    if (n == 0 || !read_input_at(*input_, offset_, out, n)) return 0;
    offset_ += n;
    return n;
  }
  if (!feed_) return 0;
  size_t got = 0;
  // A pipe hands over what it has, so loop until full.
  while (got < size) {
    const ssize_t n = ::read(feed_->read_fd(), out + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

std::string InputStream::error() const {
  if (input_ != nullptr && input_->remote) return input_->remote->error();
  if (feed_) return feed_->error();
  if (file_ != nullptr && ferror(file_)) return "a read failed";
  return "";
}

}  // namespace flvdemux
