/*
 * Answers the host's questions about tracks, stream health, metadata entries and index entries
 * from what the parser record holds. Each structure answer is built in a local variable and copied
 * out by hand_out, which cuts it to the size the host announced in struct_size, so hosts built
 * with a smaller structure keep working. Track details run the stream survey first; stream details
 * only report the survey's tag count so far. Bad sizes are refused before any work, and an index
 * past the end gives FLV_END_OF_STREAM.
 */
#include "api/stream_details.h"

#include <string.h>

#include "container/meta_entries.h"
#include "container/stream_survey.h"
#include "container/track_details.h"
#include "container/track_table.h"
#include "io/byte_source.h"
#include "parser_record.h"

namespace flv {
namespace {

constexpr double kMsPerSecond = 1000.0;
// The reader ended more than this before the announced duration: cut short.
constexpr uint32_t kDurationSlackMs = 1000;

// Copies the answer into the host's structure: as many bytes as it has room
// for, struct_size telling how many were written. False for a structure
// smaller than the first version's.
template <typename T>
bool hand_out(const T& answer, uint32_t v1_size, T* out) {
  // Read before the copy, which overwrites the host's struct_size.
  const uint32_t room = out->struct_size;
  if (room < v1_size) return false;
  const uint32_t n = room < sizeof answer ? room : static_cast<uint32_t>(sizeof answer);
  memcpy(out, &answer, n);
  out->struct_size = n;
  return true;
}

// Metadata numbers are doubles from the file. The negated test also turns NaN into 0, and the
// upper bound, which rounds to 2^64 as a double, keeps the cast in range.
uint64_t to_u64(double x) {
  if (!(x > 0.0)) return 0;
  if (x >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<uint64_t>(x);
}

// As to_u64, with fractions dropped: 1234.9 gives 1234, and 5e9 gives UINT32_MAX.
uint32_t to_u32(double x) {
  if (!(x > 0.0)) return 0;
  if (x >= 4294967295.0) return UINT32_MAX;
  return static_cast<uint32_t>(x);
}

// Gives 0 for a row outside the table or one that takes no part; the range test must come first.
uint32_t host_track(const FLVParser* p, uint32_t row) {
  return row < kTrackRows && row_takes_part(p, row) ? host_track_of_row(p, row) : 0;
}

// An index that cannot be used (has_index 0) is none.
uint32_t usable_index_entries(const FLVParser* p) {
  return p->has_index != 0 && p->index != nullptr ? p->index_count : 0;
}

}  // namespace

int32_t fill_track_details(FLVParserHandle p, uint32_t track, FLVTrackDetails* details) {
  const int32_t row = row_of_host_track(p, track);
  if (row == kNoRow || details->struct_size < FLV_TRACK_DETAILS_V1_SIZE) {
    return FLV_ERR_BAD_PARAMETER;
  }
  // The survey may fail; the host's structure is then left untouched.
  if (int32_t r = run_stream_survey(p); r != FLV_OK) return r;
  FLVTrackDetails answer;
  describe_track(p, static_cast<uint32_t>(row), &answer);
  hand_out(answer, FLV_TRACK_DETAILS_V1_SIZE, details);
  return FLV_OK;
}

int32_t fill_stream_details(FLVParserHandle p, FLVStreamDetails* details) {
  if (details->struct_size < FLV_STREAM_DETAILS_V1_SIZE) return FLV_ERR_BAD_PARAMETER;
  FLVStreamDetails a;
  // Fields not set below, such as the first jump when there was none, reach the host as 0.
  memset(&a, 0, sizeof a);
  a.struct_size = sizeof a;
  const FLVMetaRecorder& m = p->ext.meta;
  a.metadata_entries = m.entry_count;
  a.metadata_dropped = m.dropped;
  double value = 0;
  // The metadata states seconds: 12.5 becomes 12500 ms.
  if (meta_number_named(p, "duration", &value))
    a.announced_duration_ms = to_u32(value * kMsPerSecond);
  if (meta_number_named(p, "filesize", &value)) a.announced_file_size = to_u64(value);
  a.file_size = stream_size_known(p) ? p->file_size : 0;
  const FLVHealthState& h = p->ext.health;
  // Both sizes must be known, since 0 stands for unknown here.
  if (a.announced_file_size != 0 && a.file_size != 0 && a.file_size < a.announced_file_size) {
    a.truncated |= FLV_TRUNCATED_FILE_SIZE;
  }
  a.end_reached = h.end_reached;
  a.last_time_ms = h.last_time_ms;
  // The first comparison keeps the subtraction from wrapping below zero. With 60000 announced, a
  // last time of 58999 is flagged and 59000 is not.
  if (h.end_reached != 0 && a.announced_duration_ms > kDurationSlackMs &&
      h.last_time_ms < a.announced_duration_ms - kDurationSlackMs) {
    a.truncated |= FLV_TRUNCATED_DURATION;
  }
  a.damage_count = h.damage_count;
  // Adds the bytes of a damage run still open to those already counted.
  a.bytes_skipped = h.bytes_skipped + h.run_dropped;
  a.first_damage_pos = h.first_skip_pos;
  if (h.first_skip_known == 0 && h.run_open != 0) {
    // Damage that runs to where the reader stands (a cut stream's end): it
    // began that many bytes before the logical position (one host tell).
    const uint64_t at = logical_position(p);
    // At position 5000 with 300 bytes dropped, the damage began at 4700.
    a.first_damage_pos = at > h.run_dropped ? at - h.run_dropped : 0;
  }
  a.units_rejected = h.units_rejected;
  a.timestamp_jumps = h.timestamp_jumps;
  if (h.timestamp_jumps != 0) {
    a.first_jump_track = host_track(p, h.first_jump_row);
    a.first_jump_from_ms = h.first_jump_from_ms;
    a.first_jump_to_ms = h.first_jump_to_ms;
  }
  a.survey_tags = p->ext.survey.tags;
  a.config_updates = h.config_updates;
  if (h.config_updates != 0) {
    a.first_config_track = host_track(p, h.first_config_row);
    a.first_config_ms = h.first_config_ms;
  }
  a.index_entries = usable_index_entries(p);
  hand_out(a, FLV_STREAM_DETAILS_V1_SIZE, details);
  return FLV_OK;
}

int32_t fill_metadata_entry(FLVParserHandle p, uint32_t index, FLVMetadataEntry* entry) {
  if (entry->struct_size < FLV_METADATA_ENTRY_V1_SIZE) return FLV_ERR_BAD_PARAMETER;
  const FLVMetaRecorder& m = p->ext.meta;
  // A host can list the entries by counting up from 0 until this code comes back.
  if (index >= m.entry_count) return FLV_END_OF_STREAM;
  const FLVMetaEntryRecord& e = m.entries[index];
  FLVMetadataEntry a;
  memset(&a, 0, sizeof a);
  a.struct_size = sizeof a;
  a.type = e.type;
  a.depth = e.depth;
  a.count = e.count;
  a.number = e.number;
  a.name_size = e.name_size;
  // Name and text point into the parser's own pool and are not copied, so they depend on the
  // parser staying alive.
  a.name = m.pool + e.name_offset;
  if (e.has_text != 0) {
    a.text_size = e.text_size;
    a.text = m.pool + e.text_offset;
  }
  a.truncated = e.truncated;
  hand_out(a, FLV_METADATA_ENTRY_V1_SIZE, entry);
  return FLV_OK;
}

// An unusable index counts as empty, so the first request already ends the listing and the outputs
// stay unwritten.
int32_t fill_index_entry(FLVParserHandle p, uint32_t index, uint64_t* file_pos, uint32_t* time_ms) {
  if (index >= usable_index_entries(p)) return FLV_END_OF_STREAM;
  *file_pos = p->index[index].file_pos;
  *time_ms = p->index[index].time_ms;
  return FLV_OK;
}

}  // namespace flv
