// The script trailer of the whole-API driver: encoding and decoding.
//
// Layout, read from the end of the input: the last byte is the trailer
// length n (cut to what the input holds); the n bytes before it are the
// trailer, and everything before the trailer is the stream. Trailer bytes:
//   0  flags: bits 0-2 open flags, bit 3 FLVCreateParser, bit 4 live host,
//      bit 5 null buffers, bit 6 tracks left disabled, bit 7 the stream is
//      also read whole under other buffer grants and as a live stream
//   1  fault: low nibble kind (ApiFault) in bits 0-2, bit 3 the timed-data
//      open flag, high nibble bytes a short read delivers; 2-3 fault call
//      index (big-endian)
//   4-5 buffer grant (big-endian), 6 check_available pattern,
//   7  live availability in 512-byte units
//   8- steps: one byte (low nibble op, high nibble arg), then one value byte
//      for kGrant and kGrow, two for kSeek; op 13 (kHostEvent) is an entry
//      of the host script instead, its arg the HostAct, then the call index
//      (big-endian) and the parameter
// Missing bytes read as 0.
#include <algorithm>

#include "flv_parser.h"
#include "support/api_driver.h"

namespace flvtest {

namespace {

constexpr size_t kHeaderSize = 8;
constexpr size_t kMaxTrailer = 255;

uint32_t value_bytes(ApiOp op) {
  switch (op) {
    case ApiOp::kHostEvent:
      return 3;
    case ApiOp::kSeek:
      return 2;
    case ApiOp::kGrant:
    case ApiOp::kGrow:
      return 1;
    default:
      return 0;
  }
}

}  // namespace

Bytes encode_api_input(const Bytes& stream, const ApiScript& s) {
  Bytes t;
  t.push_back(static_cast<uint8_t>((s.create_flags & 7) | (s.use_create_v1 ? 0x08 : 0) |
                                   (s.host_live ? 0x10 : 0) | (s.host_null_buffers ? 0x20 : 0) |
                                   (s.tracks_disabled ? 0x40 : 0) | (s.differential ? 0x80 : 0)));
  t.push_back(static_cast<uint8_t>(static_cast<uint8_t>(s.fault) |
                                   ((s.create_flags & FLV_OPEN_TIMED_DATA) != 0 ? 0x08 : 0) |
                                   (s.fault_deliver << 4)));
  put_u16(t, s.fault_index);
  put_u16(t, s.buffer_grant);
  t.push_back(s.unavailable_pattern);
  t.push_back(s.live_available);
  for (const ApiStep& step : s.steps) {
    t.push_back(static_cast<uint8_t>(static_cast<uint8_t>(step.op) | (step.arg << 4)));
    const uint32_t n = value_bytes(step.op);
    if (n == 2) put_u16(t, step.value);
    if (n == 1) t.push_back(static_cast<uint8_t>(step.value));
  }
  for (const HostEvent& e : s.host_events) {
    t.push_back(static_cast<uint8_t>(static_cast<uint8_t>(ApiOp::kHostEvent) |
                                     static_cast<uint8_t>(e.act) << 4));
    put_u16(t, e.index);
    t.push_back(e.param);
  }
  t.resize(std::min(t.size(), kMaxTrailer));
  Bytes out = stream;
  out.insert(out.end(), t.begin(), t.end());
  out.push_back(static_cast<uint8_t>(t.size()));
  return out;
}

ApiScript decode_api_input(const uint8_t* data, size_t size, size_t* stream_size) {
  ApiScript s;
  if (size == 0) {
    *stream_size = 0;
    return s;
  }
  const size_t n = std::min<size_t>(data[size - 1], size - 1);
  const uint8_t* t = data + size - 1 - n;
  *stream_size = size - 1 - n;
  auto at = [&](size_t i) -> uint8_t { return i < n ? t[i] : 0; };

  const uint8_t flags = at(0);
  s.create_flags = flags & 7;
  s.use_create_v1 = (flags & 0x08) != 0;
  s.host_live = (flags & 0x10) != 0;
  s.host_null_buffers = (flags & 0x20) != 0;
  s.tracks_disabled = (flags & 0x40) != 0;
  s.differential = (flags & 0x80) != 0;
  const uint8_t fault = at(1) & 7;
  if ((at(1) & 0x08) != 0) s.create_flags |= FLV_OPEN_TIMED_DATA;
  s.fault = fault <= static_cast<uint8_t>(ApiFault::kOpen) ? static_cast<ApiFault>(fault)
                                                           : ApiFault::kNone;
  s.fault_deliver = static_cast<uint8_t>(at(1) >> 4);
  s.fault_index = static_cast<uint16_t>(at(2) << 8 | at(3));
  s.buffer_grant = static_cast<uint16_t>(at(4) << 8 | at(5));
  s.unavailable_pattern = at(6);
  s.live_available = at(7);
  for (size_t i = kHeaderSize; i < n;) {
    ApiStep step;
    const uint8_t b = t[i++];
    const uint8_t code = b & 15;
    if (code == static_cast<uint8_t>(ApiOp::kHostEvent)) {
      HostEvent e;
      const uint8_t act = static_cast<uint8_t>(b >> 4);
      e.index = static_cast<uint16_t>(at(i) << 8 | at(i + 1));
      e.param = at(i + 2);
      i += 3;
      if (act < kHostActs && s.host_events.size() < kMaxHostEvents) {
        e.act = static_cast<HostAct>(act);
        s.host_events.push_back(e);
      }
      continue;
    }
    // Codes without an operation of their own read one sample: random bytes
    // then mostly drive the reader.
    step.op =
        code <= static_cast<uint8_t>(ApiOp::kPosition) ? static_cast<ApiOp>(code) : ApiOp::kNext;
    step.arg = code <= static_cast<uint8_t>(ApiOp::kPosition) ? static_cast<uint8_t>(b >> 4) : 0;
    const uint32_t nv = value_bytes(step.op);
    for (uint32_t k = 0; k < nv; ++k) step.value = static_cast<uint16_t>(step.value << 8 | at(i++));
    s.steps.push_back(step);
  }
  return s;
}

std::vector<std::pair<std::string, ApiScript>> seed_scripts() {
  std::vector<std::pair<std::string, ApiScript>> out;
  ApiScript play;  // read everything, seek into the middle, read on, step by keyframes
  play.steps = {{ApiOp::kQueries, 0, 0}, {ApiOp::kQueries, 1, 0},  {ApiOp::kInfo, 0, 0},
                {ApiOp::kDrain, 0, 0},   {ApiOp::kSeek, 0, 150},   {ApiOp::kNext, 2, 0},
                {ApiOp::kSync, 1, 0},    {ApiOp::kSync, 4 | 0, 0}, {ApiOp::kSeek, 8 | 3, 0xFFFF},
                {ApiOp::kPosition, 1, 0}};
  out.push_back({"play", play});

  ApiScript small_buffers = play;  // partial delivery, NAL-length mode
  small_buffers.create_flags = 4;
  small_buffers.buffer_grant = 100;
  small_buffers.differential = true;
  small_buffers.steps.insert(small_buffers.steps.begin(), {ApiOp::kGrant, 0, 7});
  out.push_back({"nal-small-buffers", small_buffers});

  ApiScript tiny_buffers = play;  // start codes, buffers below the parameter sets
  tiny_buffers.buffer_grant = 16;
  tiny_buffers.differential = true;
  out.push_back({"tiny-buffers", tiny_buffers});

  ApiScript live;  // live host that runs short, then receives more
  live.create_flags = 3;
  live.host_live = true;
  live.live_available = 2;
  live.unavailable_pattern = 0x22;
  live.steps = {{ApiOp::kNext, 3, 0},  {ApiOp::kGrow, 0, 8},   {ApiOp::kInfo, 0, 0},
                {ApiOp::kDrain, 0, 0}, {ApiOp::kGrow, 0, 255}, {ApiOp::kDrain, 0, 0},
                {ApiOp::kSeek, 0, 100}};
  out.push_back({"live", live});

  ApiScript faults = play;  // a host read that comes up short in the middle
  faults.fault = ApiFault::kShortRead;
  faults.fault_index = 12;
  faults.steps.push_back({ApiOp::kNullBuffer, 1, 0});
  faults.steps.push_back({ApiOp::kNext, 1, 0});
  faults.steps.push_back({ApiOp::kEnable, 0, 0});
  faults.steps.push_back({ApiOp::kSeek, 2, 40});
  faults.steps.push_back({ApiOp::kDrain, 0, 0});
  out.push_back({"faults", faults});

  ApiScript first_create;  // FLVCreateParser with a live argument, tracks enabled by hand
  first_create.use_create_v1 = true;
  first_create.create_flags = 1;
  first_create.tracks_disabled = true;
  first_create.unavailable_pattern = 0x10;
  first_create.steps = {{ApiOp::kEnable, 1 | 4, 0}, {ApiOp::kNext, 3, 0},
                        {ApiOp::kEnable, 0 | 8, 0}, {ApiOp::kQueries, 2, 0},
                        {ApiOp::kSeek, 1, 50},      {ApiOp::kReadMode, 1, 0},
                        {ApiOp::kDrain, 0, 0},      {ApiOp::kPosition, 2, 0}};
  out.push_back({"create-v1", first_create});

  ApiScript host = play;  // a host that fails in many ways, small buffers
  host.buffer_grant = 64;
  host.host_events = {{HostAct::kReadShort, 3, 2},       {HostAct::kAllocFails, 4, 0},
                      {HostAct::kReadOverReports, 9, 0}, {HostAct::kSeekFails, 6, 0},
                      {HostAct::kGrant, 2, 0},           {HostAct::kReadFails, 30, 0},
                      {HostAct::kSeekFailsMoved, 20, 0}, {HostAct::kNullBuffer, 5, 0}};
  out.push_back({"host-script", host});
  return out;
}

}  // namespace flvtest
