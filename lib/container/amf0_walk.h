// One walk over AMF0 values: the nesting of objects, ECMA arrays, typed
// objects and strict arrays, bounded in depth, with a marker byte in front of
// every value. The metadata reader (container/amf0_reader) and the timed-data
// decoder (container/timed_values) both walk their values through it.
//
// The walk owns the structure: which markers open a container, the loop over
// a container's entries, the recursion and its depth bound. A reader R owns
// the bytes (a window sliding over the stream, a view in memory) and what
// each value means to it: it reads the scalars, what comes in front of a
// container's entries (an ECMA array's count, a typed object's class name, a
// strict array's count) and each entry's name, and says where the entries
// end. R provides:
//
//   struct Level;   // what R keeps about one open container
//   AmfWalk read_marker(uint32_t* marker);
//   AmfWalk scalar(uint32_t marker, uint32_t depth);  // any value but a container
//   AmfWalk open(uint32_t marker, uint32_t depth, Level* level, uint32_t* count);
//   AmfWalk member(uint32_t marker, uint32_t depth, Level* level, AmfEntry* entry,
//                  uint32_t* value_marker);
//   AmfWalk element(uint32_t index, uint32_t depth, Level* level, AmfEntry* entry,
//                   uint32_t* value_marker);
//   void entry_done(uint32_t depth, Level* level);
//   AmfWalk close(uint32_t marker, uint32_t depth, Level* level, AmfWalk result);
//
// member and element either read the entry's marker (into *value_marker) or
// leave it to the walk (kAmfMarkerUnread), which then reads it after the
// depth check. close is called for every container open was called for,
// whatever the entries gave, and has the last word on the result.
#pragma once

#include <stdint.h>

namespace flv {

// AMF0 type markers.
enum AmfMarker : uint32_t {
  kAmfNumber = 0,
  kAmfBoolean = 1,
  kAmfString = 2,
  kAmfObject = 3,
  kAmfMovieClip = 4,
  kAmfNull = 5,
  kAmfUndefined = 6,
  kAmfReference = 7,
  kAmfEcmaArray = 8,
  kAmfObjectEnd = 9,
  kAmfStrictArray = 10,
  kAmfDate = 11,
  kAmfLongString = 12,
  kAmfUnsupported = 13,
  kAmfXmlDocument = 15,
  kAmfTypedObject = 16,
};

// An entry whose marker the walk reads itself.
inline constexpr uint32_t kAmfMarkerUnread = UINT32_MAX;

// Deepest nesting of objects and arrays followed; deeper values fail like
// other malformed data.
inline constexpr uint32_t kAmfMaxDepth = 64;

// How a walk ended. kStopped: the reader found what it looked for and
// stopped the walk there.
enum class AmfWalk : uint8_t { kDone, kCutShort, kMalformed, kStopped };

// What a container's next entry is: a value, a value the reader took
// itself, or none (the container ends).
enum class AmfEntry : uint8_t { kValue, kTaken, kEnd };

inline bool is_amf_container(uint32_t marker) {
  return marker == kAmfObject || marker == kAmfEcmaArray || marker == kAmfStrictArray ||
         marker == kAmfTypedObject;
}

template <typename R>
AmfWalk walk_amf_marked(R& r, uint32_t marker, uint32_t depth);

// One value, its marker still to be read: the depth is checked first.
template <typename R>
AmfWalk walk_amf_value(R& r, uint32_t depth) {
  if (depth > kAmfMaxDepth) return AmfWalk::kMalformed;
  uint32_t marker = 0;
  if (const AmfWalk w = r.read_marker(&marker); w != AmfWalk::kDone) return w;
  return walk_amf_marked(r, marker, depth);
}

template <typename R>
AmfWalk walk_amf_entry(R& r, uint32_t value_marker, uint32_t depth) {
  return value_marker == kAmfMarkerUnread ? walk_amf_value(r, depth)
                                          : walk_amf_marked(r, value_marker, depth);
}

// The entries of a container at depth. Every entry consumes at least its
// marker byte, or the reader ends the container or the walk, so the loops
// end whatever a count claims. Entries are one level deeper than their
// container, and the depth bound stops the recursion.
template <typename R>
AmfWalk walk_amf_entries(R& r, uint32_t marker, uint32_t depth, typename R::Level* level,
                         uint32_t count) {
  if (marker == kAmfStrictArray) {
    for (uint32_t i = 0; i < count; ++i) {
      AmfEntry entry = AmfEntry::kEnd;
      uint32_t value_marker = kAmfMarkerUnread;
      if (const AmfWalk w = r.element(i, depth, level, &entry, &value_marker);
          w != AmfWalk::kDone) {
        return w;
      }
      if (entry == AmfEntry::kEnd) return AmfWalk::kDone;
      if (entry == AmfEntry::kTaken) continue;
      const AmfWalk w = walk_amf_entry(r, value_marker, depth + 1);
      r.entry_done(depth, level);
      if (w != AmfWalk::kDone) return w;
    }
    return AmfWalk::kDone;
  }
  for (;;) {
    AmfEntry entry = AmfEntry::kEnd;
    uint32_t value_marker = kAmfMarkerUnread;
    if (const AmfWalk w = r.member(marker, depth, level, &entry, &value_marker);
        w != AmfWalk::kDone) {
      return w;
    }
    if (entry == AmfEntry::kEnd) return AmfWalk::kDone;
    if (entry == AmfEntry::kTaken) continue;
    const AmfWalk w = walk_amf_entry(r, value_marker, depth + 1);
    r.entry_done(depth, level);
    if (w != AmfWalk::kDone) return w;
  }
}

// One value whose marker has been read, at depth.
template <typename R>
AmfWalk walk_amf_marked(R& r, uint32_t marker, uint32_t depth) {
  if (depth > kAmfMaxDepth) return AmfWalk::kMalformed;
  if (!is_amf_container(marker)) return r.scalar(marker, depth);
  typename R::Level level{};
  uint32_t count = 0;
  AmfWalk w = r.open(marker, depth, &level, &count);
  if (w == AmfWalk::kDone) w = walk_amf_entries(r, marker, depth, &level, count);
  return r.close(marker, depth, &level, w);
}

}  // namespace flv
