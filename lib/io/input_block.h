// Stream bytes read ahead in one block, for readers that take many small
// pieces close together while they move forward (the resynchronising scan,
// start-code conversion): one host read per block instead of one or two per
// piece. The block is the input_block storage that follows the read block in
// its host block, used by one reader at a time (a record without that host
// block uses storage inside the InputBlock, on the reader's stack); bytes
// come through the byte source (the ring first, while it holds any), so the
// held bytes are always the stream's.
//
// Host reads ahead start at kBlockFirstRead bytes and double with every
// host read up to the block's size, so a reader that stops early has read
// little more than it used: the bytes read from the host are at most three
// times the span the reader asked for, or kBlockFirstRead when it asked for
// less, and each read brings a whole block once the reader has asked for a
// few. Bytes the ring holds are taken only as the reader asks for them. A
// piece at least as large as the next read ahead is not copied through the
// block: it goes straight into the reader's destination.
#pragma once

#include <stdint.h>

#include "parser_record.h"

namespace flv {

inline constexpr uint32_t kBlockFirstRead = 512;

// The block holds the stream bytes [base, base + fill); the stream stands
// right after them (its logical position is block_end) until the reader
// moves it.
struct InputBlock {
  FLVParser* p;
  uint64_t base;
  uint32_t fill;
  uint32_t next_read;  // the size of the next read ahead
  // Reads ahead stop here (the end of the data the reader walks); bytes the
  // reader asks for are read whatever it says.
  uint64_t ahead_end;
  uint8_t* bytes;  // the record's input_block storage, or local
  uint8_t local[kInputBlockSize];
};

// An empty block at `at`, the logical position.
void block_open(InputBlock* b, FLVParser* p, uint64_t at, uint64_t ahead_end);

inline uint64_t block_end(const InputBlock* b) { return b->base + b->fill; }

// The held byte at stream position pos (base <= pos < block_end).
inline const uint8_t* block_bytes(const InputBlock* b, uint64_t pos) {
  return b->bytes + (pos - b->base);
}

// Makes the block hold the stream bytes [keep_from, end), reading on from
// block_end; the held bytes before keep_from are dropped. keep_from lies in
// [base, block_end] and end - keep_from is at most kInputBlockSize. False
// when the stream does not deliver them: the bytes that came stay held.
bool block_hold(InputBlock* b, uint64_t keep_from, uint64_t end);

// Copies the count stream bytes at pos (base <= pos <= block_end) into dst,
// through the block or, for a piece at least as large as the next read
// ahead, straight from the stream after the held part. FLV_OK, or
// FLV_ERR_READ_FAILED when the stream does not deliver them.
int32_t block_take(InputBlock* b, uint64_t pos, uint8_t* dst, uint32_t count);

}  // namespace flv
