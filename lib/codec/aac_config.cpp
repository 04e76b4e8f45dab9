// Placeholder: replaced by the real implementation.
#include "codec/aac_config.h"

#include "flv_parser.h"

namespace flv {

uint32_t aac_sampling_frequency(uint32_t) { return 0; }
}  // namespace flv
extern "C" void get_aac_specific_config(const uint8_t*, uint32_t, AACSpecificConfig*) {}
namespace flv {

}  // namespace flv
