// The whole API over arbitrary input: an FLV stream with a script trailer
// (see tests/support/api_script.cpp) run through the query table with the
// test host. Any violated check aborts with its description.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "support/api_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const flvtest::ApiRun run = flvtest::run_api_input(data, size);
  if (!run.failure.empty()) {
    fprintf(stderr, "API check failed: %s\n", run.failure.c_str());
    abort();
  }
  return 0;
}
