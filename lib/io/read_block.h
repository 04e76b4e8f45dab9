// The input's side towards the host: the one place that calls the host's
// read, seek, tell and check_available. The byte source and the block cache
// make their host calls through it, as if it were the host's stream.
//
// With a read block (a host block taken when the stream is opened) the host
// is read in large pieces and the parser's small reads are served from the
// held bytes; a seek to a held byte costs no host call. On a file the read
// after a jump starts at kReadBlockFirstRead bytes and each read that goes
// on where the last one ended doubles, up to kReadBlockSize, so a reader that
// looks at a few bytes somewhere reads little more than those. On a live
// stream each read brings what the host says has arrived. A piece that is at
// least as large as the next read (a large frame's payload) goes from the
// host straight into its destination after the held part: one copy.
//
// The host's answers pass through unchanged: a read delivers what the host
// delivered of the bytes asked for (held bytes first), so a short host read
// reaches the parser as the same short read, a failed one (or one that
// claims more than asked) as the host's failed read, and a seek outside the
// held bytes is the host's seek with its result. Bytes read ahead that the
// host did not deliver are not an error: the next read asks for them again.
// A host read that failed leaves the held bytes (the stream's own) and the
// position; the next read puts the host back there first.
//
// Without a read block (a record built without the open, as the unit tests
// build theirs) every call goes straight to the host, as the parser asked it.
#pragma once

#include <stdint.h>
#include <string.h>

#include "parser_record.h"

namespace flv {

inline constexpr uint32_t kReadBlockFirstRead = 512;

// Takes the read block (with the input block's storage after it) from the
// host: FLV_OK, or FLV_ERR_NO_MEMORY, which fails the open as any of its
// allocations does.
int32_t attach_read_block(FLVParser* p);

// Reads bring more than the parser asks for from the first sample the
// reader delivers on. The open before it reads in the pieces it asks for:
// it looks at the first tags, an index entry or the file's end and comes
// back, and a block of one piece would read the first tags twice.
inline void start_reading_ahead(FLVParser* p) { p->read_block.reads_ahead = true; }
// A seek reads in the pieces it asks for, as the open does, from the host:
// the held bytes are dropped.
void stop_reading_ahead(FLVParser* p);
// Returns it to the host.
void release_read_block(FLVParser* p);

// The host's read, seek and tell, as the rest of the input makes them, with
// the host's results.
int32_t input_read_through(FLVParser* p, void* dst, uint32_t count);
// The usual read, of bytes the block holds, is answered here.
inline int32_t input_read(FLVParser* p, void* dst, uint32_t count) {
  ReadBlockState& b = p->read_block;
  if (b.at >= b.start && b.at - b.start + count <= b.fill && count != 0 && dst != nullptr) {
    memcpy(dst, b.bytes + (b.at - b.start), count);
    b.at += count;
    return static_cast<int32_t>(count);
  }
  return input_read_through(p, dst, count);
}
int32_t input_seek(FLVParser* p, int64_t offset, int32_t whence);
int64_t input_tell(FLVParser* p);
// check_available from the position: the held bytes after it and what the
// host vouches for after them (the host is asked only when the held bytes
// do not cover count).
int64_t input_readable(FLVParser* p, int64_t count);

}  // namespace flv
