// The whole-API driver shared by the fuzz target and the unit tests: an
// input is an FLV stream followed by a small script (create flags, the
// host's buffer grant, its availability pattern, one injected fault and a
// list of operations). The driver runs the script through the entry points
// of VekParserQueryInterface with the test host and checks every result
// against the codes the entry point may return, the sample outputs, the host
// callbacks' arguments, the work per call, and that delete returns every
// block of host memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/flv_writer.h"
#include "support/host_cost.h"

namespace flvtest {

// Every seek the host refuses reaches the parser as this value, so a code
// that comes back unchanged from a host seek is told from the parser's own.
inline constexpr int32_t kHostSeekFailure = -99;

enum class ApiFault : uint8_t { kNone = 0, kAlloc = 1, kShortRead = 2, kSeek = 3, kOpen = 4 };

enum class ApiOp : uint8_t {
  kNext = 0,        // arg: 1 + 4 * arg next-sample calls
  kDrain = 1,       // next-sample calls until a result other than FLV_OK
  kSeek = 2,        // arg: bits 0-2 mode, bit 3 raw time; value: 10 ms units, or
                    // raw microseconds (0xFFFF: the end)
  kSync = 3,        // arg: bits 0-1 direction (1 forward), bits 2-3 repeat - 1
  kInfo = 4,        // flv_parser_get_stream_info
  kQueries = 5,     // arg: track number for every track and property query
  kEnable = 6,      // arg: bits 0-1 track, bits 2-3 enable value
  kGrant = 7,       // value: the host grants value * 16 bytes per buffer (0: all)
  kGrow = 8,        // value: a live host gets value * 256 more bytes
  kNullBuffer = 9,  // arg bit 0: the host has no buffers
  kReadMode = 10,   // arg: FLVSetReadMode(arg), then FLVGetReadMode
  kPosition = 11,   // arg: flv_parser_get_current_position clock
  // Not in the encoded scripts: reads the stream to its end the way a host of
  // a live stream does. While the open is unfinished a live host gets
  // feed_piece more bytes and the stream information is asked again; then
  // next-sample calls, a live host getting feed_piece more bytes at each
  // FLV_NEED_MORE_DATA, going on after failures, until FLV_END_OF_STREAM or
  // every byte has arrived and the parser still asks for more.
  kFeed = 12,
  // In the encoded scripts only: an entry of the host script (HostEvent),
  // not a step. arg: the HostAct; value bytes: the call index (16 bits) and
  // the parameter (8 bits).
  kHostEvent = 13,
};

// What the host does at one call of its callbacks (the host script): the
// faults a real host may cause, beside the single fault of ApiFault.
enum class HostAct : uint8_t {
  kReadShort = 0,        // the read delivers at most param bytes
  kReadFails = 1,        // the read delivers nothing and returns -1
  kReadOverReports = 2,  // the read delivers what it has, reports 1 + param more than asked
  kSeekFails = 3,        // the seek does not move and fails
  kSeekFailsMoved = 4,   // the seek moves and then reports failure
  kSizeChanges = 5,      // from this size call on the size is param * 4096 (0: none)
  kOverAvailable = 6,    // from this availability check on, param * 256 bytes more are claimed
  kGrant = 7,            // this request_buffer grants param bytes (0: none, with a buffer)
  kNullBuffer = 8,       // this request_buffer returns null
  kAllocFails = 9,       // this malloc or realloc returns null
};
inline constexpr uint8_t kHostActs = 10;

// index: the 0-based call of the act's callback (read, seek, size,
// check_available, request_buffer, or malloc and realloc together) since
// the session began, the create's calls included.
struct HostEvent {
  HostAct act = HostAct::kReadShort;
  uint16_t index = 0;
  uint8_t param = 0;
};
// Whether an act changes what the host offers (its size, its buffers), so
// that the parser's answers rightly differ from those without it. The
// others are failures a host reports, or that it cannot hide from the
// parser's checks: an answer the parser gives as success despite them must
// be the one it gives without them.
// Availability claimed beyond the bytes there is an offer too: the parser
// plans its reads ahead by it (a file's last tags may then be told apart
// from its end a call later).
inline bool changes_the_offer(HostAct act) {
  return act == HostAct::kSizeChanges || act == HostAct::kOverAvailable || act == HostAct::kGrant ||
         act == HostAct::kNullBuffer;
}

struct ApiStep {
  ApiOp op = ApiOp::kNext;
  uint8_t arg = 0;     // 0 to 15
  uint16_t value = 0;  // used by kSeek (16 bits), kGrant and kGrow (8 bits)
};

struct ApiScript {
  uint32_t create_flags = 0;       // bits 0-2 of the open flags, and FLV_OPEN_TIMED_DATA
  bool use_create_v1 = false;      // FLVCreateParser(live = flags & 3) instead of ...2
  bool host_live = false;          // the host reports size 0 and limits availability
  bool host_null_buffers = false;  // request_buffer returns null from the start
  bool tracks_disabled = false;    // do not enable every track after create
  bool differential = false;       // also compare whole readings (run_api_differential)
  ApiFault fault = ApiFault::kNone;
  uint8_t fault_deliver = 0;        // bytes a short read still delivers (0 to 15)
  uint16_t fault_index = 0;         // 0-based call index of the faulting host call
  uint16_t buffer_grant = 0;        // bytes per buffer, 0: what is asked
  uint8_t unavailable_pattern = 0;  // bit i: check_available call i (mod 8) reports 0
  uint8_t live_available = 0;       // a live host starts with 512 * this many bytes
  std::vector<ApiStep> steps;
  std::vector<HostEvent> host_events;  // at most kMaxHostEvents
  // Not encoded; set by the live differential.
  bool host_live_size_at_end = false;  // the live host reports its size once all arrived
  uint32_t live_initial_bytes = 0;     // not 0: the live host starts with these bytes
  uint32_t feed_piece = 1;             // bytes per arrival of kFeed
};

// The input the driver reads: stream, encoded script, script length byte.
Bytes encode_api_input(const Bytes& stream, const ApiScript& script);
// Splits an input into its stream and script (inputs that are too short or
// malformed decode to some script: every input is valid).
ApiScript decode_api_input(const uint8_t* data, size_t size, size_t* stream_size);

// The scripts of the seed corpus, by name: a plain play-through with seeks
// and keyframe steps, the same with small buffers in NAL-length mode, a live
// host that runs short, and one with faults.
std::vector<std::pair<std::string, ApiScript>> seed_scripts();

struct ApiSample {
  uint32_t track = 0;
  uint32_t media =
      0;  // FLV_MEDIA_AUDIO or FLV_MEDIA_VIDEO: track numbers follow what the probe found
  uint32_t size = 0;
  uint32_t flags = 0;
  uint64_t time_us = 0;
  uint64_t digest = 0;  // FNV-1a of the delivered bytes
  uint64_t chain = 0;   // FNV-1a of this part and the earlier parts of its sample
  // Host calls made up to the end of the call that delivered the sample.
  uint64_t allocs = 0, reads = 0, seeks = 0;
  bool operator==(const ApiSample& o) const {
    return media == o.media && size == o.size && flags == o.flags && time_us == o.time_us &&
           digest == o.digest;
  }
};

inline constexpr size_t kMaxHostEvents = 16;

// One entry point call that reaches the host (create, sample, sync, seek,
// stream information), as the host script oracle compares it.
struct ApiCall {
  int32_t result = 0;
  uint64_t answer = 0;         // digest of what the call handed out (tracks after a create)
  bool faulted = false;        // a host event applied during the call
  bool offer_changed = false;  // ... one of them changed what the host offers
};

// The host cost of one entry-point call that may reach the host.
struct ApiCallCost {
  const char* entry = "";
  HostCost cost;
  uint64_t stream_bytes = 0;  // the stream size its bound was taken for
};

struct ApiRun {
  std::string failure;  // empty when every check held
  int32_t create_result = 0;
  std::vector<ApiSample> samples;  // every call that returned FLV_OK with bytes
  std::vector<int32_t> results;    // result of every sample, sync and seek call, in order
  uint64_t allocs = 0, reads = 0, seeks = 0;  // host calls over the whole run
  uint64_t peak_bytes = 0;
  bool opened = false;  // the create, or a later stream-information call, returned FLV_OK
  std::vector<int32_t> feed_failures;  // kFeed's sample results but FLV_OK and NEED_MORE_DATA
  std::vector<ApiCall> calls;
  HostCost cost;                        // of the whole run
  std::vector<ApiCallCost> call_costs;  // of each entry-point call, in order
};

// Runs the input's script. With a host script, the same script also runs
// without it, and the answers are compared call by call: up to the first
// call that a host event made fail (or in which the host changed what it
// offers), every call answers as without the events. A host fault is never
// reported as success with less.
ApiRun run_api_input(const uint8_t* data, size_t size);
ApiRun run_api_script(const Bytes& stream, const ApiScript& script);

// Reads the stream from start to end with whole buffers and with the
// script's small buffers (64 bytes when it has none): the samples put
// together from their parts must be the same. With live, a live host that
// has every byte reads it too, and its samples must be a prefix of the
// file's (a live stream has no known end to confirm its last tag by). Only
// for well-formed streams: in damaged ones the size of the stream rightly
// decides which candidates the scans accept. Empty when the readings agree,
// else what differs.
std::string run_api_differential(const Bytes& stream, const ApiScript& script, bool live);

// The same bytes read to their end as a file and as a live stream arriving
// in pieces of `piece` bytes whose host reports the size once every byte has
// arrived (kFeed): both open or neither does, and then they deliver the same
// whole samples (those with bytes) and the same failure results, and end
// alike. Holds for damaged streams too. Empty when they agree.
std::string run_api_live_differential(const Bytes& stream, uint32_t create_flags, uint32_t piece);

}  // namespace flvtest
