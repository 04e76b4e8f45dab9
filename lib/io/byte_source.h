// Every byte the parser consumes and every seek it makes goes through these
// primitives. While the ring holds bytes they are served from the ring.
//
// The input between the host and the rest of the parser is this folder:
// the byte source asks for every host call (reads, seeks, tells, size and
// availability questions, open and close) and keeps the position and the
// availability answer; the read block (io/read_block.h) makes the read,
// seek, tell and availability calls, reading the host in large pieces and
// serving small reads and short seeks from them; the ring (io/ring_buffer.h) holds bytes read
// ahead of the logical position; the block cache (io/block_cache.h), while
// in place, serves the host calls of a scan of the tail or a seek's walk
// from its blocks; and forward readers of many small pieces (the
// resynchronising scan, start-code conversion) read through the input block
// (io/input_block.h).
//
// The parser keeps the host's stream position itself: every host read and
// seek goes through host_read and host_seek, which move the record's copy
// as the host moves its stream, so positions cost no host tell. The host
// moves its stream only when the parser asks it to. A position the parser
// cannot tell (after a seek from the end, or a failed host call) is asked of
// the host's tell the next time it is needed.
#pragma once

#include <stdint.h>

#include "io/block_cache.h"
#include "io/read_block.h"
#include "parser_record.h"

namespace flv {

// The calls below take the record's own stream table (ops is always
// &p->stream_ops): every host call goes through the input's read block.

// Block read of count bytes. FLV_OK, FLV_ERR_READ_FAILED on a short read, on
// a host read that reports more bytes than asked (which says nothing sure of
// what came), or when header recovery's ring holds fewer than count bytes
// (then nothing is taken), FLV_ERR_BAD_PARAMETER from the ring path for a
// null destination or count 0, and for a negative count. Bytes the sample
// reader read ahead are taken first and the rest comes from the host, as if
// they had not been read yet.
int32_t read_bytes(const FLVStreamOps* ops, FLVParser* p, void* dst, int32_t count);

// One byte, 0 to 255; 0 when nothing could be read.
uint32_t read_byte(const FLVStreamOps* ops, FLVParser* p);

// Four read_byte calls, most significant first; no error indication.
uint32_t read_u32_be(const FLVStreamOps* ops, FLVParser* p);

// whence 0: from the start, 1: from the logical position, 2: from the end.
// 0 on success, otherwise the host seek result unchanged. A target among the
// held ring bytes only drops bytes from the ring (no host call); any other
// target empties the ring first. Other whence values: FLV_ERR_BAD_PARAMETER,
// nothing called.
int32_t seek_stream(const FLVStreamOps* ops, FLVParser* p, int64_t offset, int32_t whence);

// The stream position of the next byte the parser consumes, as the host's
// tell gives it now (minus the bytes held in the ring). It also corrects the
// position the parser keeps.
uint64_t logical_position(FLVParser* p);

// The host's stream position as the parser keeps it (a tell when unknown).
uint64_t host_position_asked(FLVParser* p);
inline uint64_t host_position(FLVParser* p) {
#ifndef FLV_CHECK_POSITIONS
  if (p->host_pos_known != 0) return p->host_pos;
#endif
  return host_position_asked(p);
}

// The same position as logical_position from what the parser keeps: no host
// call while the position is known.
inline uint64_t stream_position(FLVParser* p) {
  const int64_t logical = static_cast<int64_t>(host_position(p)) - p->ring_fill;
  return logical > 0 ? static_cast<uint64_t>(logical) : 0;
}

// Bytes after the host position that an earlier check_available answer
// vouches for; 0 when none stands.
inline uint64_t readable_vouched(const FLVParser* p) {
  if (p->readable == ReadableAnswer::kNone || p->host_pos_known == 0 ||
      p->readable_end <= p->host_pos) {
    return 0;
  }
  return p->readable_end - p->host_pos;
}

// A host read through the input, keeping the position: the host moved
// by what it delivered. A result outside 0 to count says nothing sure.
// A read that delivers less than asked also drops the host's standing
// availability answer: the host did not hand over what it said it had.
// A read of a file that falls short before the end its size gives is noted
// in host_failure, and so is a read of any stream whose result is outside 0
// to count. A live stream's short read is only bytes yet to come, unless the
// host's availability answer vouched for them: then it is noted too.
inline void note_host_failure(FLVParser* p, int32_t code) {
  if (p->is_live == 0 && p->host_failure == 0) p->host_failure = code;
}
inline void note_failed_read(FLVParser* p) {
  if (p->host_failure == 0) p->host_failure = FLV_ERR_READ_FAILED;
}
inline int32_t tracked_read(FLVParser* p, void* dst, uint32_t count) {
  const bool vouched = p->is_live != 0 && count <= readable_vouched(p);
  const int32_t got = p->cache.active ? cache_read(p, dst, count) : input_read(p, dst, count);
  if (got < 0 || static_cast<uint32_t>(got) > count) {
    p->host_pos_known = 0;
    p->readable = ReadableAnswer::kNone;
    note_failed_read(p);
  } else {
    p->host_pos += static_cast<uint32_t>(got);
    if (static_cast<uint32_t>(got) < count) {
      p->readable = ReadableAnswer::kNone;
      if (vouched) {
        note_failed_read(p);
      } else if (p->host_pos_known == 0 || p->host_pos < p->file_size) {
        note_host_failure(p, FLV_ERR_READ_FAILED);
      }
    }
  }
  return got;
}

// The host's read and seek, keeping the parser's copy of the position.
inline int32_t host_read(FLVParser* p, void* dst, uint32_t count) {
  return tracked_read(p, dst, count);
}
int32_t host_seek(FLVParser* p, int64_t offset, int32_t whence);

// The host's open (null without the slot), close and size (0, unknown,
// without the slot): with the reads, seeks, tells and availability
// questions here, the only calls the parser makes to the host's stream.
void* host_open(FLVParser* p);
void host_close(FLVParser* p);
int64_t host_size(FLVParser* p);

// How many bytes after the host position the host can hand over now, as its
// check_available says (call only with the slot present). An earlier answer
// that covers count stands: those bytes stay readable until the parser reads
// them, so the host is asked only for bytes beyond what it has already
// vouched for (a progressive download or a live stream is asked again as
// soon as the parser needs more than the host had).
int64_t host_readable(FLVParser* p, int64_t count);

// True when count bytes can be read now: the host's check_available answer
// plus the bytes the ring holds. A host without the slot never waits. On a
// stream of unknown size it also takes the size the host may now report
// (learn_stream_size), so that a live stream that has reached its end is
// judged by it from then on, as a file is.
bool bytes_available(FLVParser* p, uint32_t count);

// A stream of unknown size (file_size kUnknownFileSize) whose host now
// reports a size takes it as its file_size. Nothing else changes: a live
// stream stays live (no seeking).
void ask_stream_size(FLVParser* p);
inline void learn_stream_size(FLVParser* p) {
  if (!stream_size_known(p)) ask_stream_size(p);
}

}  // namespace flv
