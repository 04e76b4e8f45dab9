// A catalogue of small handmade FLV streams covering the codecs, the index,
// damage and the odd layouts: the seed corpora of the fuzzers and the
// fixtures of the fault sweeps are built from it.
#pragma once

#include <string>
#include <vector>

#include "support/flv_writer.h"

namespace flvtest {

struct HandmadeStream {
  std::string name;
  Bytes bytes;
};

std::vector<HandmadeStream> handmade_streams();

// One stream of the catalogue by name (empty when there is none).
Bytes handmade_stream(const std::string& name);

}  // namespace flvtest
