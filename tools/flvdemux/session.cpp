/*
 * Turns the FILE a user gave into an Input and runs a plug-in parser over it. resolve_input()
 * settles whether the input is live, read forward once, or can be read at any offset like a file.
 * Session::open() chooses the host accordingly, a StdinHost (fed by a UrlFeed for a URL) or a
 * TestHost, and passes its callbacks to the parser. next_sample() then joins partial deliveries
 * into whole samples, and close() deletes the parser before the host it calls into. The error
 * helpers print and return an exit status, so callers can return their result directly.
 */
#include "session.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace flvdemux {
namespace {

// stat() follows symbolic links, so a link to a regular file counts as one.
bool readable_file(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string bundled_sample_path() {
  std::string dir = executable_dir();
  // Tried in order: relative to the executable, the installed layout when one was compiled in,
  // then the path fixed at build time. When the executable's directory is unknown the first ones
  // are empty, and readable_file() turns them down.
  const std::string candidates[] = {dir.empty() ? "" : dir + FLVDEMUX_SAMPLE_RELPATH,
#ifdef FLVDEMUX_INSTALLED_SAMPLE_RELPATH
                                    dir.empty() ? "" : dir + FLVDEMUX_INSTALLED_SAMPLE_RELPATH,
#endif
                                    FLVDEMUX_SAMPLE_PATH};
  for (const std::string& candidate : candidates) {
    if (!readable_file(candidate)) continue;
    // Shown in messages: "corpus/sample.flv" from the repository, not the
    // path through the build tree.
    char resolved[PATH_MAX], cwd[PATH_MAX];
    // Failing to resolve the path costs only the shorter name; the candidate itself still works.
    if (realpath(candidate.c_str(), resolved) == nullptr) return candidate;
    std::string path = resolved;
    if (getcwd(cwd, sizeof cwd) != nullptr) {
      // The slash keeps a neighbouring directory from matching: with /work/repo as the working
      // directory, /work/repo/corpus/sample.flv is shortened to corpus/sample.flv, while
      // /work/repo2/sample.flv stays whole.
      std::string here = std::string(cwd) + "/";
      if (path.compare(0, here.size(), here) == 0) return path.substr(here.size());
    }
    return path;
  }
  return "";
}

void print_help(const char* text, FILE* out) {
  std::string help = text;
  std::string sample = bundled_sample_path();
  if (sample.empty()) sample = "sample.flv (missing)";
  const std::string placeholder = "@SAMPLE@";
  // The search goes on behind the inserted path, so the loop ends even if that path contained the
  // placeholder.
  for (size_t at = help.find(placeholder); at != std::string::npos;
       at = help.find(placeholder, at + sample.size())) {
    help.replace(at, placeholder.size(), sample);
  }
  fputs(help.c_str(), out);
}

namespace {

// Standard input that holds a stream: a pipe, a socket or a redirected file.
// A terminal or a device such as /dev/null (what a job started without
// input gets) holds none.
bool stdin_holds_stream() {
  struct stat st;
  // fstat() fails when descriptor 0 is closed, which also counts as no stream.
  if (isatty(STDIN_FILENO) == 1 || fstat(STDIN_FILENO, &st) != 0) return false;
  return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISREG(st.st_mode);
}

}  // namespace

int report_stream_error(const Plugin* plugin, const std::string& name, const std::string& what,
                        int32_t code) {
  // Without a plug-in table the detail is just the code's name and number.
  std::string detail = plugin != nullptr ? describe_result(*plugin, code)
                                         : result_name(code) + " " + std::to_string(code);
  fprintf(stderr, "flvdemux: %s: %s (%s)\n", name.c_str(), what.c_str(), detail.c_str());
  return kExitStreamError;
}

int report_stream_error(const std::string& name, const std::string& what) {
  fprintf(stderr, "flvdemux: %s: %s\n", name.c_str(), what.c_str());
  return kExitStreamError;
}

int report_usage_error(const std::string& command, const std::string& what) {
  if (command.empty()) {
    fprintf(stderr, "flvdemux: %s (see flvdemux --help)\n", what.c_str());
  } else {
    fprintf(stderr, "flvdemux %s: %s (see flvdemux %s --help)\n", command.c_str(), what.c_str(),
            command.c_str());
  }
  return kExitUsage;
}

namespace {

// Builds a host for an input that can be read at any offset; live inputs go through StdinHost
// instead.
testhost::TestHost input_host(const Input& input) {
  if (input.remote) {
    // The callback holds its own reference to the source, which therefore lives as long as the
    // host does, even if the Input goes first.
    std::shared_ptr<RangeSource> remote = input.remote;
    return testhost::TestHost::from_generator(
        remote->size(), [remote](uint64_t offset, uint8_t* out, size_t count) {
          remote->read_at(offset, out, count);
        });
  }
  return testhost::TestHost::from_file(input.path);
}

}  // namespace

bool read_input_at(const Input& input, uint64_t offset, uint8_t* out, size_t count) {
  // The offset is checked before the subtraction, which could otherwise wrap around. With a size
  // of 100 and an offset of 90, a count of 10 passes and 11 is refused.
  if (input.is_live || offset > input.size || count > input.size - offset) return false;
  if (input.remote) {
    input.remote->read_at(offset, out, count);
    return true;
  }
  FILE* file = fopen(input.path.c_str(), "rb");
  if (file == nullptr) return false;
  const bool ok = fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 &&
                  fread(out, 1, count, file) == count;
  fclose(file);
  return ok;
}

// Expects a fresh Input, as fields that do not apply are left at their defaults. A URL is tested
// first, then "-", then the empty name; whatever remains is a path.
int resolve_input(const std::string& command, const std::string& file, Input* input) {
  if (is_url(file)) {
    input->path = file;
    input->display = file;
    input->is_url = true;
    std::string error;
    input->remote = RangeSource::open(file, &error);
    if (!error.empty()) return report_stream_error(file, "cannot open: " + error);
    // No error and no source either means that the URL can only be read forward: Session::open()
    // then starts a UrlFeed for it.
    input->is_live = input->remote == nullptr;
    if (input->remote) {
      // The size must be set before the signature is read, since read_input_at() checks its range
      // against it.
      input->size = input->remote->size();
      uint8_t signature[3] = {};
      input->flv_signature =
          read_input_at(*input, 0, signature, 3) && memcmp(signature, "FLV", 3) == 0;
    }
    return kExitOk;
  }
  // An explicit "-" is read live even when standard input is a redirected file; only the empty
  // name gets the file treatment below.
  if (file == "-") {
    input->path = "-";
    input->display = "stdin";
    input->is_live = true;
    return kExitOk;
  }
  std::string path = file;
  if (path.empty() && stdin_holds_stream()) {
    struct stat st;
    if (fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode)) {
      // A redirected file is read as a file, index and seeking included.
      path = "/dev/stdin";
    } else {
      input->path = "-";
      input->display = "stdin";
      input->is_live = true;
      return kExitOk;
    }
  }
  // Reached with an empty path only when standard input holds no stream, so a bare command in a
  // terminal uses the sample.
  if (path.empty()) {
    path = bundled_sample_path();
    if (path.empty()) {
      return report_usage_error(command, std::string("no FILE given and the bundled sample ") +
                                             FLVDEMUX_SAMPLE_PATH + " is missing");
    }
  }
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    return report_stream_error(path, std::string("cannot open: ") + strerror(errno));
  }
  if (S_ISDIR(st.st_mode)) return report_stream_error(path, "cannot open: is a directory");
  if (!S_ISREG(st.st_mode)) {
    // A pipe can be read only once and forward: no signature peek here.
    input->path = path;
    input->display = path;
    input->is_live = true;
    return kExitOk;
  }
  // Opening the file here reports a permission problem with the system's reason before any parser
  // exists. A file shorter than three bytes is no error yet; it just has no signature.
  FILE* probe = fopen(path.c_str(), "rb");
  if (probe == nullptr) {
    return report_stream_error(path, std::string("cannot open: ") + strerror(errno));
  }
  char signature[3] = {};
  input->flv_signature = fread(signature, 1, 3, probe) == 3 && memcmp(signature, "FLV", 3) == 0;
  fclose(probe);
  input->path = path;
  // Only a user who named no file sees "stdin"; an explicit /dev/stdin is shown as typed.
  input->display = file.empty() && path == "/dev/stdin" ? "stdin" : path;
  input->is_live = false;
  input->size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  return kExitOk;
}

int load_requested_plugin(const std::string& path, Plugin* plugin) {
  std::string where = path.empty() ? default_plugin_path() : path;
  if (where.empty()) {
    // There is no path to name here, so the library's file name stands in the message.
    return report_stream_error("lib_flv_parser_arm11_elinux.so",
                               std::string("plug-in not found beside the tool nor at ") +
                                   FLVDEMUX_PLUGIN_PATH + "; build it or pass --plugin PATH");
  }
  std::string error;
  if (!load_plugin(where, plugin, &error)) return report_stream_error(where, error);
  return kExitOk;
}

// Uses a host and a parser of its own, both gone on return, so a Session on the same input keeps
// its position. The query is optional in the plug-in's table; without it the result is empty.
std::optional<FLVStreamInfo> read_stream_info(const Plugin& plugin, const Input& input) {
  if (input.is_live || plugin.get_stream_info == nullptr) return std::nullopt;
  testhost::TestHost host = input_host(input);
  FLVParserHandle handle = nullptr;
  int32_t r = plugin.create_parser2(0, host.stream_ops(), host.mem_ops(), host.buffer_ops(),
                                    host.context(), &handle);
  FLVStreamInfo info{};
  if (r == FLV_OK) r = plugin.get_stream_info(handle, &info);
  // The handle is deleted whatever the result was, because a failed create may still return one.
  // The host is still alive at this point, as its callbacks may be needed.
  if (handle != nullptr) plugin.delete_parser(handle);
  if (r != FLV_OK) return std::nullopt;
  return info;
}

// The plug-in is held by reference and must outlive the session; the input is the session's own.
Session::Session(const Plugin& plugin, Input input) : plugin_(plugin), input_(std::move(input)) {}

// Covers the failure paths of open(), which return without cleaning up and may leave a host or a
// parser behind.
Session::~Session() { close(); }

// The host is built inside the session's own member because the parser keeps calling it through
// the context pointer: it must neither move nor be replaced while the parser exists.
int Session::open(uint32_t open_flags, uint32_t buffer_grant) {
  const FLVStreamOps* stream_ops;
  const FLVMemoryOps* mem_ops;
  const FLVBufferOps* buffer_ops;
  void* context;
  if (input_.is_live) {
    int fd = 0;
    if (input_.is_url) {
      std::string error;
      // Started before the host, which needs the feed's read end as its descriptor.
      feed_ = UrlFeed::start(input_.path, &error);
      if (!feed_) return report_stream_error(input_.display, "cannot open: " + error);
      fd = feed_->read_fd();
    } else if (input_.path != "-" && (fd = ::open(input_.path.c_str(), O_RDONLY)) < 0) {
      return report_stream_error(input_.display, std::string("cannot open: ") + strerror(errno));
    }
    // The host closes only a descriptor opened just above: standard input is left open, and the
    // feed's descriptor is left to the feed.
    stdin_host_.emplace(fd, fd != 0 && !feed_);
    stdin_host_->set_buffer_grant(buffer_grant);
    stream_ops = stdin_host_->stream_ops();
    mem_ops = stdin_host_->mem_ops();
    buffer_ops = stdin_host_->buffer_ops();
    context = stdin_host_->context();
  } else {
    file_host_.emplace(input_host(input_));
    file_host_->set_buffer_grant(buffer_grant);
    stream_ops = file_host_->stream_ops();
    mem_ops = file_host_->mem_ops();
    buffer_ops = file_host_->buffer_ops();
    context = file_host_->context();
  }
  FLVParserHandle handle = nullptr;
  int32_t r = plugin_.create_parser2(open_flags, stream_ops, mem_ops, buffer_ops, context, &handle);
  // A failed create may still hand the record back; it is ours to delete.
  handle_ = handle;
  if (r == FLV_NEED_MORE_DATA && stdin_host_ && stdin_host_->holds_whole_stream()) {
    // The pipe ended while the parser still waited for its tracks (a stream
    // with one track is probed for 200 tags): what came is all there is, so
    // it is read as a file.
    plugin_.delete_parser(handle_);
    // Cleared so that close() cannot delete the same parser twice if the second create returns no
    // handle.
    handle_ = handle = nullptr;
    // Rewinds the host to byte 0. This works only because the condition above made sure that the
    // window still holds the stream from its start.
    stdin_host_->serve_as_file();
    fprintf(stderr,
            "flvdemux: %s: note: the stream ended before its tracks were known; read as a "
            "whole file\n",
            input_.display.c_str());
    r = plugin_.create_parser2(open_flags, stream_ops, mem_ops, buffer_ops, context, &handle);
    handle_ = handle;
  }
  // A broken transfer looks to the parser like a short stream, so the feed's own error is reported
  // in place of the parser's code.
  if (r != FLV_OK && feed_ && stdin_host_ && stdin_host_->input_ended() &&
      !feed_->error().empty()) {
    return report_stream_error(input_.display, "cannot read: " + feed_->error());
  }
  if (r != FLV_OK) {
    std::string what;
    switch (r) {
      case FLV_ERR_CORRUPT_STREAM:
        what = input_.flv_signature ? "damaged FLV stream: its first tags cannot be read"
                                    : "not an FLV stream";
        break;
      case FLV_ERR_READ_FAILED:
        what = "too short for an FLV stream";
        break;
      case FLV_NEED_MORE_DATA:
        what = "the stream ends before its tracks are known";
        break;
      default:
        what = "cannot open the stream";
        break;
    }
    return report_stream_error(&plugin_, input_.display, what, r);
  }
  // Success without a handle is caught here, before the handle is passed to the plug-in again.
  if (handle_ == nullptr) {
    return report_stream_error(input_.display, "the plug-in returned no parser");
  }
  if (int32_t m = plugin_.set_read_mode(handle_, 0); m != FLV_OK) {
    return report_stream_error(&plugin_, input_.display, "read mode 0 refused", m);
  }
  return kExitOk;
}

// Gives 0 before open() and after close(), when there is no host.
uint64_t Session::host_position() const {
  if (stdin_host_) return stdin_host_->position();
  return file_host_ ? file_host_->position() : 0;
}

// A Sample can be passed in again and again: it is emptied first, and its buffer's capacity is
// reused. After a failure it may hold the parts that came before it.
int32_t Session::next_sample(Step step, Sample* sample) {
  sample->bytes.clear();
  sample->parts = 0;
  // Each round takes one delivery, and the partial flag asks for another. Parts of 4096, 4096 and
  // 1808 bytes make one sample of 10000 bytes with parts at 3.
  for (;;) {
    uint32_t track = 0, size = 0, flags = 0;
    uint8_t* buffer = nullptr;
    void* buffer_context = nullptr;
    uint64_t time_us = 0, reserved = 0;
    int32_t r;
    if (step == Step::kNone) {
      r = plugin_.get_file_next_sample(handle_, &track, &buffer, &buffer_context, &size, &time_us,
                                       &reserved, &flags);
    } else {
      // The second argument is the direction: 1 for forward, 0 for backward.
      r = plugin_.get_file_next_sync_sample(handle_, step == Step::kForward ? 1u : 0u, &track,
                                            &buffer, &buffer_context, &size, &time_us, &reserved,
                                            &flags);
    }
    if (r != FLV_OK) {
      // Standard input that ran dry is a live stream that stopped: what the
      // parser could not finish is the cut-off end, not damage.
      if (stdin_host_ && stdin_host_->input_ended() &&
          (r == FLV_ERR_READ_FAILED || r == FLV_ERR_SYNC_LOST || r == FLV_NEED_MORE_DATA)) {
        // This must come before the next check: a pipe that stops between samples then ends the
        // walk normally, while one that stops after a first part still becomes a read failure.
        r = FLV_END_OF_STREAM;
      }
      if (sample->parts != 0 && (r == FLV_END_OF_STREAM || r == FLV_START_OF_STREAM)) {
        return FLV_ERR_READ_FAILED;  // the stream ended inside a sample
      }
      return r;
    }
    // Track, times and flags are those of the first part; later parts add only their bytes.
    if (sample->parts == 0) {
      sample->track = track;
      sample->time_us = time_us;
      sample->pts_us = reserved;
      sample->flags = flags & ~FLV_SAMPLE_PARTIAL;
    }
    ++sample->parts;
    // Copied before the plug-in is called again, because StdinHost gives out the same output
    // buffer for each request. An empty part still counts as a delivery.
    if (size != 0 && buffer != nullptr)
      sample->bytes.insert(sample->bytes.end(), buffer, buffer + size);
    if ((flags & FLV_SAMPLE_PARTIAL) == 0) return FLV_OK;
  }
}

// The order matters. Deleting the parser may call into the host, the memory count is meaningful
// only after that, and the file host must still exist to be asked for it.
void Session::close() {
  if (handle_ != nullptr) {
    plugin_.delete_parser(handle_);
    handle_ = nullptr;
  }
  uint64_t blocks = 0, bytes = 0;
  if (file_host_) {
    blocks = file_host_->live_blocks();
    bytes = file_host_->live_bytes();
  } else if (stdin_host_) {
    // These figures are static: one account serves all StdinHost objects in the process.
    blocks = StdinHost::live_blocks();
    bytes = StdinHost::live_bytes();
  }
  if (blocks != 0) {
    fprintf(stderr,
            "flvdemux: %s: warning: the plug-in left %llu blocks (%llu bytes) of host memory "
            "after delete\n",
            input_.display.c_str(), static_cast<unsigned long long>(blocks),
            static_cast<unsigned long long>(bytes));
  }
  file_host_.reset();
  stdin_host_.reset();
  // Checked after the host, which reads from the feed's descriptor, is gone, and before the feed
  // and its error text are released.
  if (feed_ && !feed_->error().empty()) {
    fprintf(stderr, "flvdemux: %s: warning: the transfer stopped: %s\n", input_.display.c_str(),
            feed_->error().c_str());
  }
  feed_.reset();
  // The read callback in input_host() passes no error on to the parser, so a failed range request
  // is reported here.
  if (input_.remote && !input_.remote->error().empty()) {
    fprintf(stderr, "flvdemux: %s: warning: %s (read as zeros)\n", input_.display.c_str(),
            input_.remote->error().c_str());
  }
}

}  // namespace flvdemux
