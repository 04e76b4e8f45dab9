// While at is not known (after a seek from the end, or a failed seek) the
// host's stream stands where the parser's does and every call goes straight
// to the host, until a tell or a seek from the start names the position.
#include "io/read_block.h"

#include <string.h>

#ifdef FLV_CHECK_POSITIONS
#include <android/log.h>
#endif

#include "flv_parser.h"
#include "io/host_memory.h"

namespace flv {
namespace {

// Bytes of the last piece kept in front of the next one when reading goes on
// where it ended, so that a step back over a unit just read costs no seek.
constexpr uint32_t kReadBlockKeep = 4096;
// The read ahead after a piece larger than the block: a few small tags and
// the next unit.
constexpr uint32_t kReadBlockAfterLarge = 4096;
constexpr uint32_t kReadBlockBytes = kReadBlockKeep + kReadBlockSize;
static_assert(kReadBlockBytes + kInputBlockSize == 77824, "the size flv_parser.h gives");

int32_t host_read_call(FLVParser* p, void* dst, uint32_t count) {
  return p->stream_ops.read(p->file, dst, count, p->app_context);
}
int32_t host_seek_call(FLVParser* p, int64_t offset, int32_t whence) {
  return p->stream_ops.seek(p->file, offset, whence, p->app_context);
}
int64_t host_tell_call(FLVParser* p) { return p->stream_ops.tell(p->file, p->app_context); }
int64_t host_available_call(FLVParser* p, int64_t count) {
  return p->stream_ops.check_available(p->file, count, p->app_context);
}

uint64_t held_end(const ReadBlockState& b) { return b.start + b.fill; }

// The position is no longer the parser's to name: the held bytes go too.
void forget_position(ReadBlockState& b) {
  b.at_known = b.host_at_known = false;
  b.fill = 0;
  b.host_ready_end = 0;
  b.next_read = kReadBlockFirstRead;
}

// The host is moved to pos (by a seek from the start) unless it stands
// there; a seek also ends the host's availability answer and the run of
// reads that go on where the last one ended. False when the seek fails.
bool host_stands_at(FLVParser* p, uint64_t pos) {
  ReadBlockState& b = p->read_block;
  if (b.host_at_known && b.host_at == pos) return true;
  b.host_ready_end = 0;
  b.next_read = kReadBlockFirstRead;
  const bool moved = host_seek_call(p, static_cast<int64_t>(pos), 0) == FLV_OK;
  b.host_at_known = moved;
  b.host_at = pos;
  return moved;
}

// One host read at host_at. The count of bytes that came, or a negative
// result: the host failed, or claimed more than it was asked for.
int32_t read_from_host(FLVParser* p, uint8_t* dst, uint32_t count) {
  ReadBlockState& b = p->read_block;
  const int32_t got = host_read_call(p, dst, count);
  if (got < 0 || static_cast<uint32_t>(got) > count) {
    b.host_at_known = false;
    b.host_ready_end = 0;
    return got < 0 ? got : FLV_ERR_READ_FAILED;
  }
  b.host_at += static_cast<uint32_t>(got);
  if (static_cast<uint32_t>(got) < count) b.host_ready_end = 0;  // asked again next time
  return got;
}

// Asks the host what it has from host_at on, keeping the answer.
int64_t ask_host_ready(FLVParser* p, int64_t count) {
  ReadBlockState& b = p->read_block;
  const int64_t ready = host_available_call(p, count);
  if (ready <= 0 || !b.host_at_known ||
      __builtin_add_overflow(b.host_at, static_cast<uint64_t>(ready), &b.host_ready_end)) {
    b.host_ready_end = 0;
  }
  return ready;
}

// How many bytes the read that brings need bytes at host_at asks for: on a
// file the next read ahead, on a live stream up to the block, never past a
// known end, and on a host that answers availability only what it vouches
// for (asked where no answer stands); always need.
uint32_t read_size(FLVParser* p, uint32_t need) {
  ReadBlockState& b = p->read_block;
  if (!b.reads_ahead) return need;
  const bool file = p->is_live == 0 && stream_size_known(p);
  uint64_t want = file ? b.next_read : kReadBlockSize;
  if (stream_size_known(p)) {
    const uint64_t left = p->file_size > b.host_at ? p->file_size - b.host_at : 0;
    if (want > left) want = left;
  }
  if (want <= need) return need;
  if (p->stream_ops.check_available != nullptr) {
    // Asked for what is needed: a host may vouch for just that.
    if (b.host_ready_end <= b.host_at) (void)ask_host_ready(p, need);
    const uint64_t vouched = b.host_ready_end > b.host_at ? b.host_ready_end - b.host_at : 0;
    if (want > vouched) want = vouched;
  } else if (!stream_size_known(p)) {
    return need;  // a live host that cannot tell what it has would wait for more
  }
  return want > need ? static_cast<uint32_t>(want) : need;
}

// A read of count bytes straight from the host at at into dst, past the
// block, which is left empty at where the read ended.
int32_t read_straight(FLVParser* p, uint8_t* dst, uint32_t count) {
  ReadBlockState& b = p->read_block;
  const int32_t got = read_from_host(p, dst, count);
  if (got > 0) b.at += static_cast<uint32_t>(got);
  b.start = b.at;
  b.fill = 0;
  return got;
}

// Refills the block with one host read at at (which is where the held bytes
// end, or outside them) that brings at least need bytes if the host has
// them; the last bytes held stay in front when the read goes on after them.
// The bytes that came, or a negative result.
int32_t refill(FLVParser* p, uint32_t need) {
  ReadBlockState& b = p->read_block;
  const bool goes_on = b.fill != 0 && held_end(b) == b.at && b.host_at == b.at;
  const uint32_t ask = read_size(p, need);
  const uint32_t keep = goes_on ? (b.fill < kReadBlockKeep ? b.fill : kReadBlockKeep) : 0;
  if (keep != 0) memmove(b.bytes, b.bytes + (b.fill - keep), keep);
  b.start = b.at - keep;
  b.fill = keep;
  const int32_t got = read_from_host(p, b.bytes + keep, ask);
  if (b.next_read < kReadBlockSize) b.next_read *= 2;
  if (got > 0) b.fill += static_cast<uint32_t>(got);
  return got;
}

}  // namespace

int32_t attach_read_block(FLVParser* p) {
  auto* bytes = static_cast<uint8_t*>(host_malloc(p, kReadBlockBytes + kInputBlockSize));
  if (bytes == nullptr) return FLV_ERR_NO_MEMORY;
  ReadBlockState& b = p->read_block;
  b = ReadBlockState{};
  b.bytes = bytes;
  b.at = b.host_at = b.start = p->host_pos;
  b.at_known = b.host_at_known = p->host_pos_known != 0;
  b.next_read = kReadBlockFirstRead;
  p->input_block = bytes + kReadBlockBytes;
  return FLV_OK;
}

void stop_reading_ahead(FLVParser* p) {
  ReadBlockState& b = p->read_block;
  b.reads_ahead = false;
  b.fill = 0;
  b.start = b.at;
}

void release_read_block(FLVParser* p) {
  host_free(p, p->read_block.bytes);
  p->read_block = ReadBlockState{};
  p->input_block = nullptr;
}

int32_t input_read_through(FLVParser* p, void* dst, uint32_t count) {
  ReadBlockState& b = p->read_block;
  if (b.bytes == nullptr) return host_read_call(p, dst, count);
  if (!b.at_known || dst == nullptr) {
    // Where the parser stands is the host's to say: straight through.
    forget_position(b);
    return host_read_call(p, dst, count);
  }
  auto* out = static_cast<uint8_t*>(dst);
  uint32_t done = 0;
  if (b.fill != 0 && b.start <= b.at && b.at < held_end(b)) {
    const uint64_t held = held_end(b) - b.at;
    done = held < count ? static_cast<uint32_t>(held) : count;
    memcpy(out, b.bytes + (b.at - b.start), done);
    b.at += done;
    if (done == count) return static_cast<int32_t>(count);
  }
  // A host call that failed fails the read, whatever the block delivered
  // before it, as the host's read of them all would have failed; the stream
  // stays where the read began.
  const auto delivered = [&b, done](int32_t got) {
    if (got >= 0) return static_cast<int32_t>(done + static_cast<uint32_t>(got));
    b.at -= done;
    return got;
  };
  if (!host_stands_at(p, b.at)) return delivered(FLV_ERR_READ_FAILED);
  const uint32_t rest = count - done;
  if (rest >= b.next_read) {
    // A piece larger than the block (a large frame) says the next may be as
    // large: the read after it starts small, so as not to copy the next
    // one's first bytes through the block.
    if (rest >= kReadBlockSize && b.next_read > kReadBlockAfterLarge) {
      b.next_read = kReadBlockAfterLarge;
    }
    return delivered(read_straight(p, out + done, rest));
  }
  const int32_t got = refill(p, rest);
  if (got <= 0) return delivered(got);
  const uint32_t n = static_cast<uint32_t>(got) < rest ? static_cast<uint32_t>(got) : rest;
  memcpy(out + done, b.bytes + (b.at - b.start), n);
  b.at += n;
  return static_cast<int32_t>(done + n);
}

int32_t input_seek(FLVParser* p, int64_t offset, int32_t whence) {
  ReadBlockState& b = p->read_block;
  if (b.bytes == nullptr) return host_seek_call(p, offset, whence);
  int64_t target = -1;
  if (whence == 0) {
    target = offset;
  } else if (whence == 1 && b.at_known &&
             __builtin_add_overflow(static_cast<int64_t>(b.at), offset, &target)) {
    target = -1;
  }
  if (target < 0) {
    // From the end, or from a position the parser cannot name (or before
    // the start): the host answers.
    forget_position(b);
    return host_seek_call(p, offset, whence);
  }
  const uint64_t to = static_cast<uint64_t>(target);
  if ((b.fill != 0 && b.start <= to && to <= held_end(b)) || (b.host_at_known && b.host_at == to)) {
    b.at = to;
    b.at_known = true;
    return FLV_OK;
  }
  // The host's own seek, relative where the parser's was and the host's
  // position is known, so that a host that only skips forward still can.
  b.host_ready_end = 0;
  b.next_read = kReadBlockFirstRead;
  int32_t r = FLV_OK;
  if (whence == 1 && b.host_at_known) {
    r = host_seek_call(p, target - static_cast<int64_t>(b.host_at), 1);
  } else {
    r = host_seek_call(p, target, 0);
  }
  if (r != FLV_OK) {
    forget_position(b);
    return r;
  }
  b.at = b.host_at = b.start = to;
  b.at_known = b.host_at_known = true;
  b.fill = 0;
  return FLV_OK;
}

int64_t input_tell(FLVParser* p) {
  ReadBlockState& b = p->read_block;
  if (b.bytes == nullptr) return host_tell_call(p);
  if (b.at_known) {
#ifdef FLV_CHECK_POSITIONS
    // Test builds only: the host stands where the block says it does.
    if (b.host_at_known) {
      const int64_t told = host_tell_call(p);
      if (told != static_cast<int64_t>(b.host_at)) {
        __android_log_print(ANDROID_LOG_FATAL, "FLV PARSER",
                            "Position check of test builds (FLV_CHECK_POSITIONS, never in a "
                            "release build): the read block kept host position %llu, the "
                            "host's tell says %lld",
                            static_cast<unsigned long long>(b.host_at),
                            static_cast<long long>(told));
        __builtin_trap();
      }
    }
#endif
    return static_cast<int64_t>(b.at);
  }
  const int64_t told = host_tell_call(p);
  if (told >= 0) {
    b.at = b.host_at = b.start = static_cast<uint64_t>(told);
    b.at_known = b.host_at_known = true;
    b.fill = 0;
  }
  return told;
}

int64_t input_readable(FLVParser* p, int64_t count) {
  ReadBlockState& b = p->read_block;
  if (b.bytes == nullptr || !b.at_known) return host_available_call(p, count);
  const bool in_block = b.fill != 0 && b.start <= b.at && b.at < held_end(b);
  const uint64_t held = in_block ? held_end(b) - b.at : 0;
  if (count >= 0 && held >= static_cast<uint64_t>(count)) return static_cast<int64_t>(held);
  // The host answers for the bytes after the held ones, where it stands.
  const uint64_t from = in_block ? held_end(b) : b.at;
  if (!host_stands_at(p, from)) return held != 0 ? static_cast<int64_t>(held) : 0;
  uint64_t vouched = b.host_ready_end > from ? b.host_ready_end - from : 0;
  if (count < 0 || held + vouched < static_cast<uint64_t>(count)) {
    const int64_t ready = ask_host_ready(p, count < 0 ? count : count - static_cast<int64_t>(held));
    if (ready <= 0) return held != 0 ? static_cast<int64_t>(held) : ready;
    vouched = static_cast<uint64_t>(ready);
  }
  return static_cast<int64_t>(held + vouched);
}

}  // namespace flv
