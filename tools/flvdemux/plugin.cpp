/*
 * Loads the parser library with dlopen, fills a Plugin with its entry points, and turns result
 * codes into text. load_plugin finds one exported function, the query, and asks it for most of the
 * others by interface number; required ones must all resolve, optional ones may stay null and
 * callers have to test them. Plugin owns the library handle, so its function pointers and
 * info_table are valid only while it lives. default_plugin_path picks a file to load, starting
 * from the directory of the running executable.
 */
#include "plugin.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace flvdemux {
namespace {

// Resolves one interface number into a typed pointer.
template <typename Fn>
bool resolve(decltype(&VekParserQueryInterface) query_interface, int32_t id, Fn* out,
             std::string* error) {
  FLVEntryPoint entry = nullptr;
  int32_t r = query_interface(id, &entry);
  // An OK result with a null pointer is a failure too, so a required field is not null after
  // success.
  if (r != FLV_OK || entry == nullptr) {
    *error = "the plug-in hands out no entry point for interface " + std::to_string(id) +
             (r != FLV_OK ? " (" + result_name(r) + " " + std::to_string(r) + ")" : "");
    return false;
  }
  *out = reinterpret_cast<Fn>(entry);
  return true;
}

// An entry point an older plug-in may lack: null then.
template <typename Fn>
void resolve_optional(decltype(&VekParserQueryInterface) query_interface, int32_t id, Fn* out) {
  FLVEntryPoint entry = nullptr;
  *out = query_interface(id, &entry) == FLV_OK ? reinterpret_cast<Fn>(entry) : nullptr;
}

// Tests read access for the real user; an empty path is false without asking the system.
bool file_exists(const std::string& path) {
  return !path.empty() && access(path.c_str(), R_OK) == 0;
}

}  // namespace

// Also runs after a failed load: library is set as soon as dlopen succeeds, so no error path
// closes it itself.
Plugin::~Plugin() {
  if (library != nullptr) dlclose(library);
}

// p must hold no library yet, since its handle is overwritten. After false it may be partly filled
// and must not be used for calls.
bool load_plugin(const std::string& path, Plugin* p, std::string* error) {
  // A bare name would send dlopen through the library search path; a host
  // names the file it means.
  std::string where = path.find('/') == std::string::npos ? "./" + path : path;
  // RTLD_NOW makes missing symbols fail here, where there is an error to report, instead of at a
  // later call; RTLD_LOCAL keeps the plug-in's symbols from serving other libraries.
  p->library = dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (p->library == nullptr) {
    const char* why = dlerror();
    *error = std::string("cannot load the plug-in: ") + (why != nullptr ? why : path.c_str());
    return false;
  }
  p->path = path;
  auto query_interface = reinterpret_cast<decltype(&VekParserQueryInterface)>(
      dlsym(p->library, "VekParserQueryInterface"));
  if (query_interface == nullptr) {
    *error = "the plug-in " + path + " does not export VekParserQueryInterface";
    return false;
  }
  // These two are plain exported symbols, so dlsym finds them directly; null is accepted for both.
  p->info_table = static_cast<const FLVInfoEntry*>(dlsym(p->library, "info_table"));
  p->get_stream_info =
      reinterpret_cast<FLVGetStreamInfoFn>(dlsym(p->library, "flv_parser_get_stream_info"));
  resolve_optional(query_interface, FLV_IF_GET_TRACK_DETAILS, &p->get_track_details);
  resolve_optional(query_interface, FLV_IF_GET_STREAM_DETAILS, &p->get_stream_details);
  resolve_optional(query_interface, FLV_IF_GET_METADATA_ENTRY, &p->get_metadata_entry);
  resolve_optional(query_interface, FLV_IF_GET_INDEX_ENTRY, &p->get_index_entry);

  // The chain stops at the first entry point that is missing, so *error describes that one.
  return resolve(query_interface, FLV_IF_VERSION_INFO, &p->version_info, error) &&
         resolve(query_interface, FLV_IF_CREATE_PARSER2, &p->create_parser2, error) &&
         resolve(query_interface, FLV_IF_DELETE_PARSER, &p->delete_parser, error) &&
         resolve(query_interface, FLV_IF_IS_SEEKABLE, &p->is_seekable, error) &&
         resolve(query_interface, FLV_IF_GET_DURATION, &p->get_duration, error) &&
         resolve(query_interface, FLV_IF_GET_NUM_TRACKS, &p->get_num_tracks, error) &&
         resolve(query_interface, FLV_IF_GET_TRACK_TYPE, &p->get_track_type, error) &&
         resolve(query_interface, FLV_IF_GET_TRACK_DURATION, &p->get_track_duration, error) &&
         resolve(query_interface, FLV_IF_GET_BIT_RATE, &p->get_bit_rate, error) &&
         resolve(query_interface, FLV_IF_GET_DECODER_SPECIFIC_INFO, &p->get_decoder_specific_info,
                 error) &&
         resolve(query_interface, FLV_IF_GET_VIDEO_FRAME_WIDTH, &p->get_video_frame_width, error) &&
         resolve(query_interface, FLV_IF_GET_VIDEO_FRAME_HEIGHT, &p->get_video_frame_height,
                 error) &&
         resolve(query_interface, FLV_IF_GET_VIDEO_FRAME_RATE, &p->get_video_frame_rate, error) &&
         resolve(query_interface, FLV_IF_GET_AUDIO_NUM_CHANNELS, &p->get_audio_num_channels,
                 error) &&
         resolve(query_interface, FLV_IF_GET_AUDIO_SAMPLE_RATE, &p->get_audio_sample_rate, error) &&
         resolve(query_interface, FLV_IF_SET_READ_MODE, &p->set_read_mode, error) &&
         resolve(query_interface, FLV_IF_ENABLE_TRACK, &p->enable_track, error) &&
         resolve(query_interface, FLV_IF_GET_FILE_NEXT_SAMPLE, &p->get_file_next_sample, error) &&
         resolve(query_interface, FLV_IF_GET_FILE_NEXT_SYNC_SAMPLE, &p->get_file_next_sync_sample,
                 error) &&
         resolve(query_interface, FLV_IF_SEEK, &p->seek, error);
}

std::string executable_dir() {
  char buffer[PATH_MAX];
  // readlink adds no terminating zero, so the length it returns builds the string.
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "";
  std::string path(buffer, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  // Keeps the slash: /opt/demo/bin/tool gives /opt/demo/bin/, and callers append a relative path
  // directly.
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string default_plugin_path() {
  // Relative first, so that a build tree that was moved still finds its own
  // plug-in rather than one left at the recorded path.
  std::string dir = executable_dir();
  // In order of preference. Where the executable's directory is unknown, an entry is empty and
  // file_exists skips it.
  const std::string candidates[] = {
      dir.empty() ? "" : dir + FLVDEMUX_PLUGIN_RELPATH,
#ifdef FLVDEMUX_INSTALLED_PLUGIN_RELPATH
      // An installed tool: the plug-in in the library directory beside it.
      dir.empty() ? "" : dir + FLVDEMUX_INSTALLED_PLUGIN_RELPATH,
#endif
      FLVDEMUX_PLUGIN_PATH,
      dir.empty() ? "" : dir + "lib_flv_parser_arm11_elinux.so",
  };
  for (const std::string& candidate : candidates) {
    if (!file_exists(candidate)) continue;
    char resolved[PATH_MAX];
    // The path without links or "..", or the candidate as it is when realpath fails.
    return realpath(candidate.c_str(), resolved) != nullptr ? resolved : candidate;
  }
  return "";
}

std::string result_name(int32_t code) {
  switch (code) {
    case FLV_OK:
      return "FLV_OK";
    case FLV_END_OF_STREAM:
      return "FLV_END_OF_STREAM";
    case FLV_START_OF_STREAM:
      return "FLV_START_OF_STREAM";
    case FLV_NEED_MORE_DATA:
      return "FLV_NEED_MORE_DATA";
    case FLV_ERR_UNDEFINED:
      return "FLV_ERR_UNDEFINED";
    case FLV_ERR_NOT_IMPLEMENTED:
      return "FLV_ERR_NOT_IMPLEMENTED";
    case FLV_ERR_BAD_PARAMETER:
      return "FLV_ERR_BAD_PARAMETER";
    case FLV_ERR_NO_MEMORY:
      return "FLV_ERR_NO_MEMORY";
    case FLV_ERR_NO_BUFFER:
      return "FLV_ERR_NO_BUFFER";
    case FLV_ERR_OPEN_FAILED:
      return "FLV_ERR_OPEN_FAILED";
    case FLV_ERR_READ_FAILED:
      return "FLV_ERR_READ_FAILED";
    case FLV_ERR_SEEK_FAILED:
      return "FLV_ERR_SEEK_FAILED";
    case FLV_ERR_CORRUPT_STREAM:
      return "FLV_ERR_CORRUPT_STREAM";
    case FLV_ERR_CANNOT_SEEK:
      return "FLV_ERR_CANNOT_SEEK";
    case FLV_ERR_SYNC_LOST:
      return "FLV_ERR_SYNC_LOST";
    default:
      // No number here: describe_result appends the code itself.
      return "result";
  }
}

std::string describe_result(const Plugin& plugin, int32_t code) {
  std::string text = result_name(code) + " " + std::to_string(code);
  if (plugin.info_table == nullptr) return text;
  for (int i = 0; i < FLV_INFO_TABLE_ROWS; ++i) {
    const FLVInfoEntry& row = plugin.info_table[i];
    // Rows without a message are passed over, so a later row for the same code can still supply
    // one.
    if (row.code != code || row.message == nullptr) continue;
    std::string message = row.message;
    // Trailing line ends are removed because the text goes inside a longer line: "Corrupt stream"
    // with a newline after it becomes "Corrupt stream".
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
      message.pop_back();
    }
    if (!message.empty()) text += ": " + message;
    break;
  }
  return text;
}

}  // namespace flvdemux
