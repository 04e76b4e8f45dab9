// Script-data (AMF0) metadata reader: takes stream properties and the
// keyframe index from script tags through a fixed key table.
//
// The body is walked in memory: it comes through the byte source in few
// large reads into a window that slides on as the value is read (a script
// tag with a 65536-entry index is about 1.2 MB), so the host sees a handful
// of reads per tag instead of one per byte, and memory stays bounded by the
// window. A body of up to kScriptStackWindow bytes (every usual onMetaData)
// is read into the stack, with no allocation; a larger one into a host block
// of at most kScriptWindowMax bytes. When that block cannot be allocated the
// stack window reads the same bytes in more pieces: an allocation failure
// costs host reads, never metadata, and the result is the same.
//
// The keyframe index. "filepositions" and "times" arrays fill the entries in
// parallel from entry 0. When a script tag has supplied both, index_count is
// the shorter array's length (the entries that hold a position and a time
// from the same place), has_index is 1 when that is above 0, and
// index_last_time_ms is the time of the last such entry. An index with only
// one of the two arrays cannot be used: has_index is 0 (the seek and the open
// then treat the stream as having no index); index_count stays the number of
// entries that array filled. Positions are 64-bit: only in a stream known to
// be shorter than 4 GiB, where a position of 4 GiB or more points nowhere,
// does such a position saturate at 2^32 - 1.
//
// The index's block comes from the host's malloc when the first such array
// starts, sized for the numbers its count announces as far as the body can
// hold them, and grows through the host's realloc for an array that
// announces more (kIndexCapacity entries at most).
#pragma once

#include <stdint.h>

#include "container/amf0_walk.h"  // kAmfMaxDepth, the nesting the reader follows
#include "parser_record.h"

namespace flv {

// Script bodies up to this size are read into the stack.
inline constexpr uint32_t kScriptStackWindow = 4096;
// The largest host block a script body is read into; larger bodies slide
// through it.
inline constexpr uint32_t kScriptWindowMax = 65536;

// Whether the caller knows the stream holds the whole body (a file's size
// or the host's availability answer covers it).
enum class BodyHeld : uint8_t { kUnknown, kWhole };

// The stream stands at the body's first byte; body_end is one past its last.
// FLV_OK, FLV_ERR_CORRUPT_STREAM when the body does not start with a string
// name that can be read, or FLV_ERR_NO_MEMORY when the host had no memory
// for the index (what was stored before stays). Afterwards the stream stands
// right after the value; after a fault inside the value, at body_end. With BodyHeld::kWhole
// a body the host fails to deliver is FLV_ERR_READ_FAILED instead (what was
// stored stays, and a later read of the tag lists its metadata afresh);
// otherwise the bytes that came are read as a body cut short.
int32_t parse_script_tag(FLVParser* p, uint64_t body_end, BodyHeld held = BodyHeld::kUnknown);

// Reads a 16-bit length and that many bytes into amf_name. The length (0 to
// 256) or -1. The stream stands after what was consumed.
int32_t read_amf_name(FLVParser* p);

// Reads one value with its marker under the name in amf_name. 0 or -1. The
// stream stands after what was consumed.
int32_t read_amf_value(FLVParser* p, uint64_t body_end, uint32_t depth);

}  // namespace flv
