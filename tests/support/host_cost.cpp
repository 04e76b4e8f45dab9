/*
 * Works out the read and call allowance for a stream's size, then compares one call's measured
 * cost with it, giving an empty string on success.
 */
#include "support/host_cost.h"

#include <cinttypes>
#include <cstdio>

#include "flv_parser.h"

namespace flvtest {

HostCostBound host_cost_bound(uint64_t stream_bytes) {
  // The quotient truncates, so a remainder short of a whole divisor adds no call; an empty stream
  // gets just the two EXTRA terms.
  return {FLV_HOST_COST_BYTES_PER_BYTE * stream_bytes + FLV_HOST_COST_BYTES_EXTRA,
          stream_bytes / FLV_HOST_COST_BYTES_PER_CALL + FLV_HOST_COST_CALLS_EXTRA};
}

std::string check_host_cost(const HostCost& cost, uint64_t stream_bytes, size_t call,
                            const char* entry) {
  const HostCostBound bound = host_cost_bound(stream_bytes);
  // Both limits are inclusive, and exceeding either one fails.
  if (cost.bytes <= bound.bytes && cost.calls() <= bound.calls) return {};
  char text[384];
  std::snprintf(text, sizeof text,
                "host cost: call %zu (%s) read %" PRIu64 " bytes in %" PRIu64
                " host calls (%" PRIu64 " reads, %" PRIu64 " seeks, %" PRIu64 " tells, %" PRIu64
                " sizes, %" PRIu64 " availability checks), bound %" PRIu64 " bytes and %" PRIu64
                " calls for a %" PRIu64 "-byte stream",
                call, entry, cost.bytes, cost.calls(), cost.reads, cost.seeks, cost.tells,
                cost.sizes, cost.checks, bound.bytes, bound.calls, stream_bytes);
  return text;
}

}  // namespace flvtest
