/*
 * Opens the parser library at run time and fills a Plugin with typed function pointers.
 * load_plugin looks up one exported query function and asks it for each interface by id. The
 * destructor closes the library and the pointers die with it, so a Plugin must outlive every
 * parser made through it.
 */
#include "plugin.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace flvbench {
namespace {

using QueryFn = int32_t (*)(int32_t, FLVEntryPoint*);

template <typename Fn>
bool resolve(QueryFn query, int32_t id, Fn* out, std::string* error) {
  // Starting from null catches a query that reports success without writing an entry.
  FLVEntryPoint entry = nullptr;
  if (query(id, &entry) != FLV_OK || entry == nullptr) {
    *error = "the plug-in hands out no entry point for interface " + std::to_string(id);
    return false;
  }
  *out = reinterpret_cast<Fn>(entry);
  return true;
}

std::string executable_dir() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  // readlink adds no terminating zero, so the string is built from the returned length.
  std::string exe(path, static_cast<size_t>(n));
  const size_t slash = exe.rfind('/');
  return slash == std::string::npos ? "" : exe.substr(0, slash + 1);
}

}  // namespace

Plugin::~Plugin() {
  if (library != nullptr) dlclose(library);
}

bool load_plugin(const std::string& path, Plugin* p, std::string* error) {
  // dlopen searches the system library paths for a name without a slash; "./" ties a bare
  // "libx.so" to the current directory.
  const std::string where = path.find('/') == std::string::npos ? "./" + path : path;
  // RTLD_NOW makes unresolved functions fail here instead of at a first call during a measurement.
  p->library = dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (p->library == nullptr) {
    const char* why = dlerror();
    *error = std::string("cannot load the plug-in: ") + (why != nullptr ? why : path.c_str());
    return false;
  }
  auto query = reinterpret_cast<QueryFn>(dlsym(p->library, "VekParserQueryInterface"));
  // From here on a failure leaves library set, and the destructor closes it.
  if (query == nullptr) {
    *error = path + " does not export VekParserQueryInterface";
    return false;
  }
  // The chain stops at the first failure, so the error names that interface and the later pointers
  // stay null.
  return resolve(query, FLV_IF_CREATE_PARSER2, &p->create_parser2, error) &&
         resolve(query, FLV_IF_DELETE_PARSER, &p->delete_parser, error) &&
         resolve(query, FLV_IF_GET_NUM_TRACKS, &p->get_num_tracks, error) &&
         resolve(query, FLV_IF_GET_DURATION, &p->get_duration, error) &&
         resolve(query, FLV_IF_ENABLE_TRACK, &p->enable_track, error) &&
         resolve(query, FLV_IF_GET_FILE_NEXT_SAMPLE, &p->get_file_next_sample, error) &&
         resolve(query, FLV_IF_SEEK, &p->seek, error);
}

std::string default_plugin_path() {
  const std::string beside = executable_dir() + FLVBENCH_PLUGIN_RELPATH;
  if (access(beside.c_str(), R_OK) == 0) return beside;
  return FLVBENCH_PLUGIN_PATH;
}

}  // namespace flvbench
