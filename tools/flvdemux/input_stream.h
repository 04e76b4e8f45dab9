// An input read once from its start, forward: a file, standard input, a
// pipe, or a URL (by range requests where the server serves them, else as
// the server sends it). The tool's own readers of the file's bytes (the tag
// listing, the tag positions, the FLV header) read through it, so they take
// every input the plug-in's sessions take.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "network.h"
#include "session.h"

namespace flvdemux {

class InputStream {
 public:
  InputStream() = default;
  ~InputStream();
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;

  // False with the reason in *why when the input cannot be opened.
  bool open(const Input& input, std::string* why);
  // Up to size bytes; fewer only at the end of the input (or a failure).
  size_t read(uint8_t* out, size_t size);
  // Why the input stopped before its end; empty when it did not.
  std::string error() const;

 private:
  const Input* input_ = nullptr;
  FILE* file_ = nullptr;
  bool owns_file_ = false;
  uint64_t offset_ = 0;  // a remote file's next byte
  std::unique_ptr<UrlFeed> feed_;
};

}  // namespace flvdemux
