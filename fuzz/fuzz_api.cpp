// The whole API over arbitrary input: an FLV stream with a script trailer
// (see tests/support/api_script.cpp) run through the query table with the
// test host. Any violated check aborts with its description.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "api_mutator.h"
#include "support/api_driver.h"
#include "test_host.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

// Every input creates a parser, whose keyframe index (1 MiB) and ring come
// from mmap each time: the test host hands the same blocks out again.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  testhost::TestHost::recycle_large_blocks(true);
  return 0;
}

// Tag-level mutations that keep the script trailer whole (fuzz/api_mutator.h).
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size,
                                          unsigned int seed) {
  return flvfuzz::mutate_api_input(data, size, max_size, seed, LLVMFuzzerMutate);
}

extern "C" size_t LLVMFuzzerCustomCrossOver(const uint8_t* a, size_t a_size, const uint8_t* b,
                                            size_t b_size, uint8_t* out, size_t max_out,
                                            unsigned int seed) {
  return flvfuzz::cross_api_inputs(a, a_size, b, b_size, out, max_out, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const flvtest::ApiRun run = flvtest::run_api_input(data, size);
  if (!run.failure.empty()) {
    fprintf(stderr, "API check failed: %s\n", run.failure.c_str());
    abort();
  }
  return 0;
}
