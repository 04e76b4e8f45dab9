// Placeholder: replaced by the real implementation.
#include "codec/bit_reader.h"

#include "flv_parser.h"

namespace flv {

void bounded_init(BoundedBitReader*, const uint8_t*, uint32_t) {}
uint32_t bounded_bits_left(const BoundedBitReader*) { return 0; }
uint32_t bounded_get_bits(BoundedBitReader*, uint32_t) { return 0; }
void bounded_skip_bits(BoundedBitReader*, uint32_t) {}
uint32_t bounded_ue(BoundedBitReader*) { return 0; }
int32_t bounded_se(BoundedBitReader*) { return 0; }
}  // namespace flv
extern "C" void skip_bits(BitReader*, uint32_t) {}
extern "C" uint32_t get_bit(BitReader*) { return 0; }
extern "C" uint32_t get_bits(BitReader*, uint32_t) { return 0; }
extern "C" uint32_t exp_golomb_ue(BitReader*) { return 0; }
extern "C" int32_t exp_golomb_se(BitReader*) { return 0; }
namespace flv {

}  // namespace flv
