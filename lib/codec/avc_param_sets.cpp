#include "codec/avc_param_sets.h"

#include <string.h>

namespace flv {
namespace {

constexpr uint8_t kStartCode[] = {0, 0, 0, 1};
constexpr uint32_t kStartCodeSize = sizeof(kStartCode);
constexpr uint32_t kLengthSizeOffset = 4;  // lengthSizeMinusOne, low 2 bits
constexpr uint32_t kSpsCountOffset = 5;    // numOfSequenceParameterSets, low 5 bits
constexpr uint32_t kSpsCountMask = 31;
constexpr uint32_t kSetLengthSize = 2;

AvcParamSetStep truncate(AvcParamSetReader* r) {
  r->truncated = true;
  return AvcParamSetStep::kTruncated;
}

}  // namespace

AvcParamSetReader avc_param_set_reader(const uint8_t* record, uint32_t size) {
  if (size < kAvcRecordFixedSize) return AvcParamSetReader{record, size, size, 0, false, true};
  return AvcParamSetReader{
      record, size, kAvcRecordFixedSize, record[kSpsCountOffset] & kSpsCountMask, false, false};
}

AvcParamSetStep next_avc_param_set(AvcParamSetReader* r, AvcParamSet* set) {
  if (r->truncated) return AvcParamSetStep::kTruncated;
  if (r->left == 0 && !r->picture) {
    // numOfPictureParameterSets: all 8 bits count.
    if (r->pos >= r->size) return truncate(r);
    r->left = r->record[r->pos];
    r->pos += 1;
    r->picture = true;
  }
  if (r->left == 0) return AvcParamSetStep::kEnd;
  if (r->size - r->pos < kSetLengthSize) return truncate(r);
  const uint32_t length = (static_cast<uint32_t>(r->record[r->pos]) << 8) | r->record[r->pos + 1];
  if (length > r->size - r->pos - kSetLengthSize) return truncate(r);
  *set = AvcParamSet{r->record + r->pos + kSetLengthSize, length, r->picture};
  r->pos += kSetLengthSize + length;
  r->left -= 1;
  return AvcParamSetStep::kSet;
}

AvcParamSetsResult get_avc_param_sets(const uint8_t* record, uint32_t size, uint8_t* sets,
                                      uint32_t capacity, uint32_t* sets_size,
                                      uint32_t* nal_length_size) {
  // A first walk settles the outcome, so that nothing is written for a record
  // that turns out damaged. Sets are judged in stream order: an empty set
  // ends the walk before anything behind it is looked at.
  AvcParamSetReader r = avc_param_set_reader(record, size);
  AvcParamSet set{};
  for (;;) {
    const AvcParamSetStep step = next_avc_param_set(&r, &set);
    if (step == AvcParamSetStep::kTruncated) return AvcParamSetsResult::kTruncated;
    if (step == AvcParamSetStep::kEnd) break;
    if (set.size == 0) {
      if (set.picture) return AvcParamSetsResult::kUnchanged;
      *sets_size = 0;
      return AvcParamSetsResult::kNoneKnown;
    }
  }

  uint32_t total = 0;  // never above capacity
  r = avc_param_set_reader(record, size);
  while (next_avc_param_set(&r, &set) == AvcParamSetStep::kSet) {
    if (set.size + kStartCodeSize > capacity - total) continue;  // passed over whole
    memcpy(sets + total, kStartCode, kStartCodeSize);
    memcpy(sets + total + kStartCodeSize, set.data, set.size);
    total += set.size + kStartCodeSize;
  }
  *sets_size = total;
  *nal_length_size = (record[kLengthSizeOffset] & 3u) + 1;
  return AvcParamSetsResult::kTaken;
}

}  // namespace flv
