// The host-cost oracle: what one entry-point call cost the host's stream
// (its calls and the bytes its reads delivered), and the bound the public
// header states for it over a stream of a given size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace flvtest {

struct HostCost {
  uint64_t reads = 0, seeks = 0, tells = 0, sizes = 0, checks = 0;
  uint64_t bytes = 0;  // delivered by the reads, not asked for
  uint64_t calls() const { return reads + seeks + tells + sizes + checks; }
  HostCost& operator+=(const HostCost& o) {
    reads += o.reads;
    seeks += o.seeks;
    tells += o.tells;
    sizes += o.sizes;
    checks += o.checks;
    bytes += o.bytes;
    return *this;
  }
};

struct HostCostBound {
  uint64_t bytes = 0, calls = 0;
};

// The bound of one entry-point call on a stream of stream_bytes bytes
// (FLV_HOST_COST_* of flv_parser.h).
HostCostBound host_cost_bound(uint64_t stream_bytes);

// Empty when the call kept within its bound, else "host cost: call N
// (ENTRY) read X bytes in Y host calls, bound ...". call is the 0-based
// number of the entry-point call in its session.
std::string check_host_cost(const HostCost& cost, uint64_t stream_bytes, size_t call,
                            const char* entry);

}  // namespace flvtest
