#include "container/meta_entries.h"

#include <string.h>

namespace flv {
namespace {

constexpr char kOnMetaData[] = "onMetaData";
constexpr uint32_t kOnMetaDataSize = sizeof kOnMetaData - 1;
constexpr uint32_t kStateWaiting = 0;
constexpr uint32_t kStateRecording = 1;
constexpr uint32_t kStateDone = 2;
constexpr int16_t kNoEntry = -1;
constexpr uint32_t kAmfStrictArray = 10;
constexpr uint32_t kAmfObject = 3;
constexpr uint32_t kAmfEcmaArray = 8;
// AMF depths the recorder follows: the tag's value (0) and its entries down
// to kMetaDepthMax. Deeper values are counted as dropped.
constexpr uint32_t kDepthSlots = kMetaDepthMax + 3;

bool is_container(uint32_t type) {
  return type == kAmfObject || type == kAmfEcmaArray || type == kAmfStrictArray;
}

// Copies up to `room` bytes into the pool; the bytes copied, a NUL after them.
uint32_t pool_put(FLVMetaRecorder* m, const char* bytes, uint32_t size, uint16_t* offset) {
  const uint32_t free_bytes = kMetaPoolBytes - m->pool_used;
  if (free_bytes == 0) {
    *offset = 0;
    return 0;
  }
  const uint32_t n = size < free_bytes - 1 ? size : free_bytes - 1;
  *offset = static_cast<uint16_t>(m->pool_used);
  if (n != 0) memcpy(m->pool + m->pool_used, bytes, n);
  m->pool[m->pool_used + n] = 0;
  m->pool_used += n + 1;
  return n;
}

// The container the value at depth belongs to: its entry, to count the
// member, when it was recorded.
void count_member(FLVMetaRecorder* m, uint32_t depth) {
  if (depth == 0 || depth - 1 >= kDepthSlots) return;
  const int16_t parent = m->container_entry[depth - 1];
  if (parent != kNoEntry) m->entries[parent].count += 1;
}

// Inside a strict array being summarised: its elements and everything in
// them are only counted.
bool summarised(const FLVMetaRecorder* m, uint32_t depth) {
  return m->inside_strict_array != 0 && depth > m->inside_strict_array;
}

// A new entry for the value at depth under the pending member name; null
// when it does not fit (counted as dropped).
FLVMetaEntryRecord* add_entry(FLVMetaRecorder* m, uint32_t depth, uint32_t type) {
  const uint32_t entry_depth = depth - 1;
  if (entry_depth > kMetaDepthMax || m->entry_count >= kMetaEntriesMax ||
      m->pool_used >= kMetaPoolBytes) {
    m->dropped += 1;
    return nullptr;
  }
  FLVMetaEntryRecord* e = &m->entries[m->entry_count];
  memset(e, 0, sizeof *e);
  e->type = static_cast<uint8_t>(type);
  e->depth = static_cast<uint8_t>(entry_depth);
  const uint32_t kept = pool_put(m, m->pending_name, m->pending_name_size, &e->name_offset);
  e->name_size = static_cast<uint16_t>(kept);
  e->truncated = (m->pending_truncated != 0 || kept < m->pending_name_size) ? 1 : 0;
  m->entry_count += 1;
  return e;
}

}  // namespace

void meta_tag_begins(FLVParser* p, uint32_t name_size) {
  FLVMetaRecorder* m = &p->ext.meta;
  if (m->state != kStateWaiting) return;
  if (name_size != kOnMetaDataSize || memcmp(p->amf_name, kOnMetaData, kOnMetaDataSize) != 0) {
    return;
  }
  m->state = kStateRecording;
  for (uint32_t d = 0; d < kDepthSlots; ++d) {
    m->container_entry[d] = kNoEntry;
    m->path_end[d] = 0;
  }
}

void meta_tag_ends(FLVParser* p, bool read_again) {
  FLVMetaRecorder* m = &p->ext.meta;
  if (m->state != kStateRecording) return;
  if (!read_again) {
    m->state = kStateDone;
    return;
  }
  m->state = kStateWaiting;
  m->entry_count = 0;
  m->dropped = 0;
  m->pool_used = 0;
  m->inside_strict_array = 0;
}

void meta_member_out_of_line(FLVParser* p, uint32_t depth, uint32_t name_size) {
  FLVMetaRecorder* m = &p->ext.meta;
  if (summarised(m, depth)) return;
  count_member(m, depth);
  if (depth == 0 || depth - 1 >= kDepthSlots) return;
  // The path: the container's own path, a dot, the member's name.
  const uint32_t prefix = m->path_end[depth - 1];
  uint32_t n = 0;
  bool cut = false;
  auto put = [&](const char* bytes, uint32_t size) {
    const uint32_t room = kMetaPathMax - n;
    const uint32_t k = size < room ? size : room;
    if (k < size) cut = true;
    memcpy(m->pending_name + n, bytes, k);
    n += k;
  };
  put(m->path, prefix);
  if (prefix != 0) put(".", 1);
  put(reinterpret_cast<const char*>(p->amf_name), name_size);
  m->pending_name[n] = 0;
  m->pending_name_size = n;
  m->pending_truncated = cut ? 1 : 0;
}

void meta_value_out_of_line(FLVParser* p, uint32_t depth, uint32_t type, double number) {
  FLVMetaRecorder* m = &p->ext.meta;
  if (summarised(m, depth)) {
    if (depth == m->inside_strict_array + 1) count_member(m, depth);
    return;
  }
  if (depth == 0) return;  // the tag's value itself: its members are the entries
  FLVMetaEntryRecord* e = add_entry(m, depth, type);
  if (e != nullptr) e->number = number;
  if (!is_container(type)) return;
  if (depth < kDepthSlots) {
    m->container_entry[depth] = e != nullptr ? static_cast<int16_t>(e - m->entries) : kNoEntry;
    // Members of this container are named after it.
    memcpy(m->path, m->pending_name, m->pending_name_size);
    m->path_end[depth] = static_cast<uint16_t>(m->pending_name_size);
  }
  if (type == kAmfStrictArray) m->inside_strict_array = depth;
}

void meta_text_out_of_line(FLVParser* p, uint32_t depth, uint32_t text_size) {
  FLVMetaRecorder* m = &p->ext.meta;
  if (summarised(m, depth)) {
    if (depth == m->inside_strict_array + 1) count_member(m, depth);
    return;
  }
  if (depth == 0) return;
  constexpr uint32_t kAmfString = 2;
  FLVMetaEntryRecord* e = add_entry(m, depth, kAmfString);
  if (e == nullptr) return;
  const uint32_t kept =
      pool_put(m, reinterpret_cast<const char*>(p->amf_name), text_size, &e->text_offset);
  e->text_size = static_cast<uint16_t>(kept);
  e->has_text = 1;
  if (kept < text_size) e->truncated = 1;
}

void meta_close_out_of_line(FLVParser* p, uint32_t depth) {
  FLVMetaRecorder* m = &p->ext.meta;
  if (m->inside_strict_array == depth) {
    m->inside_strict_array = 0;
  } else if (summarised(m, depth)) {
    return;
  }
  if (depth < kDepthSlots) m->container_entry[depth] = kNoEntry;
}

bool meta_number_named(const FLVParser* p, const char* name, double* value) {
  const FLVMetaRecorder* m = &p->ext.meta;
  const uint32_t size = static_cast<uint32_t>(strlen(name));
  constexpr uint32_t kAmfNumber = 0;
  for (uint32_t i = 0; i < m->entry_count; ++i) {
    const FLVMetaEntryRecord& e = m->entries[i];
    if (e.depth == 0 && e.type == kAmfNumber && e.name_size == size &&
        memcmp(m->pool + e.name_offset, name, size) == 0) {
      *value = e.number;
      return true;
    }
  }
  return false;
}

}  // namespace flv
