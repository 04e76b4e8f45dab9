// Writes streams of the handmade catalogue to files, for the independent
// tools that list them (tests/data/sweep/make_sweep_refs.sh):
//   flv_write_handmade <out dir> NAME...
// writes <out dir>/NAME.flv for each name.
#include <cstdio>
#include <string>

#include "support/handmade_streams.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <out dir> NAME...\n", argv[0]);
    return 2;
  }
  for (int i = 2; i < argc; ++i) {
    const flvtest::Bytes bytes = flvtest::handmade_stream(argv[i]);
    if (bytes.empty()) {
      std::fprintf(stderr, "no handmade stream %s\n", argv[i]);
      return 1;
    }
    const std::string path = std::string(argv[1]) + "/" + argv[i] + ".flv";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 1;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !ok) return 1;
  }
  return 0;
}
