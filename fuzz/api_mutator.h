// Structure-aware mutation of the whole-API target's inputs (an FLV stream,
// then the script trailer): the stream is changed tag by tag, so most inputs
// still reach the reader's deeper states instead of failing the header, and
// the trailer stays intact (byte mutations and libFuzzer's size limit would
// otherwise cut it off or shift it into the stream).
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace flvfuzz {

// One mutation of the input in data[0, size) into data[0, result), at most
// max_size bytes; mutate_bytes is libFuzzer's own mutator (LLVMFuzzerMutate).
using ByteMutator = size_t (*)(uint8_t* data, size_t size, size_t max_size);
size_t mutate_api_input(uint8_t* data, size_t size, size_t max_size, unsigned seed,
                        ByteMutator mutate_bytes);

// A child of two inputs: the first's stream with a run of the second's tags
// put in at a tag boundary, and one parent's trailer.
size_t cross_api_inputs(const uint8_t* a, size_t a_size, const uint8_t* b, size_t b_size,
                        uint8_t* out, size_t max_out, unsigned seed);

}  // namespace flvfuzz
