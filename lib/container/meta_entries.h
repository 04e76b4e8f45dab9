// The onMetaData entries of the first onMetaData tag, as the metadata reader
// walks them: every value with its dotted path, AMF0 type and value, kept
// within the bounds of parser_extensions.h. The reader calls the note_
// hooks; they read nothing from the stream and cost a test of the recorder's
// state outside that one tag.
#pragma once

#include <stdint.h>

#include "parser_record.h"

namespace flv {

// A script tag whose name (amf_name, name_size bytes) was read: recording
// starts when it is the first onMetaData.
void meta_tag_begins(FLVParser* p, uint32_t name_size);
// The tag's value has been read (or failed): recording ends for good; with
// read_again (a live stream's tag whose bytes have not all come, which the
// reader reads again later) what was listed is dropped, to be listed anew.
void meta_tag_ends(FLVParser* p, bool read_again);

void meta_member_out_of_line(FLVParser* p, uint32_t depth, uint32_t name_size);
void meta_value_out_of_line(FLVParser* p, uint32_t depth, uint32_t type, double number);
void meta_text_out_of_line(FLVParser* p, uint32_t depth, uint32_t text_size);
void meta_close_out_of_line(FLVParser* p, uint32_t depth);

inline bool meta_recording(const FLVParser* p) { return p->ext.meta.state == 1; }

// A member name of an object or ECMA array (amf_name, name_size bytes); its
// value follows at depth.
inline void note_meta_member(FLVParser* p, uint32_t depth, uint32_t name_size) {
  if (meta_recording(p)) meta_member_out_of_line(p, depth, name_size);
}
// A value at depth with its AMF0 marker: numbers, booleans, dates carry
// number; containers (objects, ECMA and strict arrays) are announced here,
// before their members, and closed by note_meta_close.
// An element right inside a strict array being summarised (the tens of
// thousands of numbers of an index array) is only counted in the array's
// entry: done here, as the out-of-line note would do it.
inline void note_meta_value(FLVParser* p, uint32_t depth, uint32_t type, double number) {
  if (!meta_recording(p)) return;
  FLVMetaRecorder& m = p->ext.meta;
  constexpr uint32_t kDepthSlots = sizeof m.container_entry / sizeof m.container_entry[0];
  if (m.inside_strict_array != 0 && depth == m.inside_strict_array + 1 && depth - 1 < kDepthSlots) {
    const int16_t array = m.container_entry[depth - 1];
    if (array >= 0) m.entries[array].count += 1;
    return;
  }
  meta_value_out_of_line(p, depth, type, number);
}
// A string value, now in amf_name (text_size bytes).
inline void note_meta_text(FLVParser* p, uint32_t depth, uint32_t text_size) {
  if (meta_recording(p)) meta_text_out_of_line(p, depth, text_size);
}
inline void note_meta_close(FLVParser* p, uint32_t depth) {
  if (meta_recording(p)) meta_close_out_of_line(p, depth);
}

// The value of the entry at depth 0 named name, when it is a number.
bool meta_number_named(const FLVParser* p, const char* name, double* value);

}  // namespace flv
