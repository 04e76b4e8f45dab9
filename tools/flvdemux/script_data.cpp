/*
 * Decodes a script tag's body into JSON by a recursive walk over its AMF0 values. A Decoder moves
 * one cursor through the bytes: value() reads a marker and branches on it, calling itself for
 * array elements and, through members(), for named ones. decode_script_data() runs it until the
 * body is used up and sorts the results into name, first value and further values. A failure
 * returns false through all levels, while whatever was already read stays in the JSON handed back.
 */
#include "script_data.h"

#include <cmath>
#include <cstring>

namespace flvdemux {
namespace {

using Json = nlohmann::ordered_json;

// AMF0 type markers.
enum Marker : uint32_t {
  kNumber = 0,
  kBoolean = 1,
  kString = 2,
  kObject = 3,
  kMovieClip = 4,
  kNull = 5,
  kUndefined = 6,
  kReference = 7,
  kEcmaArray = 8,
  kObjectEnd = 9,
  kStrictArray = 10,
  kDate = 11,
  kLongString = 12,
  kUnsupported = 13,
  kRecordSet = 14,
  kXmlDocument = 15,
  kTypedObject = 16,
  kAvmPlus = 17,
};

// Borrows the body's bytes without copying them, so the vector must outlive the decoder. It serves
// one body: the problem is never cleared, and after a failure the cursor may stand in the middle
// of a value.
class Decoder {
 public:
  explicit Decoder(const std::vector<uint8_t>& body) : data_(body.data()), size_(body.size()) {}

  size_t left() const { return size_ - pos_; }
  size_t pos() const { return pos_; }
  const std::string& problem() const { return problem_; }

  // One value with its marker. False, with the problem set, when it cannot
  // be decoded whole; *out then holds what was read of it.
  bool value(int depth, Json* out) {
    // Remembered before the marker is read, so that messages give the offset where the value
    // starts, not where the bytes ran out.
    const size_t at = pos_;
    uint32_t marker = 0;
    if (!be(1, &marker)) return fail("a value is missing", at);
    switch (marker) {
      case kNumber: {
        double x = 0;
        if (!number(&x)) return fail("a number is cut short", at);
        *out = number_json(x);
        return true;
      }
      case kBoolean: {
        uint32_t b = 0;
        if (!be(1, &b)) return fail("a boolean is cut short", at);
        *out = b != 0;
        return true;
      }
      case kString:
      case kLongString:
      case kXmlDocument: {
        std::string text;
        // A plain string has a 2-byte length; the long string and the XML document have a 4-byte
        // one.
        if (!string(marker == kString ? 2 : 4, &text)) return fail("a string is cut short", at);
        *out = text;
        return true;
      }
      case kNull:
      case kUndefined:
      case kUnsupported:
        *out = nullptr;
        return true;
      case kReference: {
        uint32_t index = 0;
        if (!be(2, &index)) return fail("a reference is cut short", at);
        *out = Json{{"reference", index}};
        return true;
      }
      case kDate: {
        double ms = 0;
        uint32_t zone = 0;
        // The zone's two bytes are taken as a signed number: FF C4 gives -60, not 65476.
        if (!number(&ms) || !be(2, &zone)) return fail("a date is cut short", at);
        *out = Json{{"date", number_json(ms)},
                    {"timezone", static_cast<int16_t>(static_cast<uint16_t>(zone))}};
        return true;
      }
      case kObject:
      case kEcmaArray:
      case kTypedObject: {
        // The top level is depth 0, so containers at depths 0 to 63 are decoded and one at 64 is
        // refused. This bounds the recursion, and so the stack, whatever the body holds.
        if (depth >= kScriptDepthLimit) return fail("objects nest deeper than the limit", at);
        *out = Json::object();
        if (marker == kTypedObject) {
          std::string class_name;
          // Stored before the members are read, so a member that is itself named "class" becomes
          // "class#2".
          if (!string(2, &class_name)) return fail("a class name is cut short", at);
          (*out)["class"] = class_name;
        }
        uint32_t count = 0;  // the ECMA array's count is a hint only
        // The count goes unused, but its four bytes must be consumed for the cursor to reach the
        // first member name.
        if (marker == kEcmaArray && !be(4, &count)) return fail("an ECMA array is cut short", at);
        return members(depth, marker == kEcmaArray, out);
      }
      case kStrictArray: {
        if (depth >= kScriptDepthLimit) return fail("arrays nest deeper than the limit", at);
        uint32_t count = 0;
        if (!be(4, &count)) return fail("a strict array is cut short", at);
        *out = Json::array();
        // Every element takes at least its marker byte, so the body bounds
        // the loop whatever the count says.
        for (uint32_t i = 0; i < count; ++i) {
          Json element;
          if (left() == 0) {
            return fail("a strict array of " + std::to_string(count) + " elements ends after " +
                            std::to_string(i),
                        at);
          }
          const bool ok = value(depth + 1, &element);
          // Stored before the result is checked, so that a half-read element is kept too.
          out->push_back(std::move(element));
          if (!ok) return false;
        }
        return true;
      }
      case kAvmPlus:
        return fail("an AMF3 value (not decoded)", at);
      case kMovieClip:
      case kRecordSet:
      case kObjectEnd:
      default:
        return fail("AMF0 marker " + std::to_string(marker) + " where a value was expected", at);
    }
  }

 private:
  // Reads a big-endian unsigned number of up to 4 bytes: 01 02 gives 258. When too few are left
  // the cursor does not move.
  bool be(size_t bytes, uint32_t* v) {
    if (left() < bytes) return false;
    uint32_t x = 0;
    for (size_t i = 0; i < bytes; ++i) x = (x << 8) | data_[pos_ + i];
    pos_ += bytes;
    *v = x;
    return true;
  }

  // The bits are put together by shifting, so the host's byte order does not matter: 40 59
  // followed by six zero bytes is 100.0.
  bool number(double* x) {
    if (left() < 8) return false;
    uint64_t bits = 0;
    for (size_t i = 0; i < 8; ++i) bits = (bits << 8) | data_[pos_ + i];
    pos_ += 8;
    std::memcpy(x, &bits, sizeof *x);
    return true;
  }

  // The length is compared with what is left after the prefix, so a false length cannot lead past
  // the body or cause a large allocation.
  bool string(size_t length_bytes, std::string* text) {
    uint32_t length = 0;
    if (!be(length_bytes, &length) || length > left()) return false;
    text->assign(reinterpret_cast<const char*>(data_ + pos_), length);
    pos_ += length;
    return true;
  }

  // JSON has no NaN or infinities: those are named.
  static Json number_json(double x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";
    return x;
  }

  // Named members up to the end marker (an empty name, then 9). An ECMA
  // array that ends with the body without its end marker is whole, as
  // writers leave it out.
  bool members(int depth, bool ecma, Json* out) {
    for (;;) {
      const size_t at = pos_;
      if (ecma && left() == 0) return true;
      std::string key;
      if (!string(2, &key)) return fail("a member name is cut short", at);
      // An empty name is legal only as the first half of the end marker; with anything but 9 after
      // it, decoding stops.
      if (key.empty()) {
        uint32_t end = 0;
        if (!be(1, &end) || end != kObjectEnd) return fail("an empty member name", at);
        return true;
      }
      // A repeated name is kept beside the first.
      std::string unique = key;
      // Three members named "a" become "a", "a#2" and "a#3"; a suffixed name that is already taken
      // is passed over.
      for (int n = 2; out->contains(unique); ++n) unique = key + "#" + std::to_string(n);
      Json member;
      const bool ok = value(depth + 1, &member);
      (*out)[unique] = std::move(member);
      if (!ok) return false;
    }
  }

  // Returns false so that callers can return its result directly. Only the first problem is kept.
  bool fail(const std::string& what, size_t at) {
    if (problem_.empty()) problem_ = what + " at byte " + std::to_string(at) + " of the body";
    return false;
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  std::string problem_;
};

}  // namespace

ScriptData decode_script_data(const std::vector<uint8_t>& body) {
  ScriptData out;
  Decoder d(body);
  Json first;
  if (!d.value(0, &first)) {
    out.problem = d.problem();
    out.value = std::move(first);
    return out;
  }
  // A first value that is no string leaves the name unset and becomes the value itself, so
  // everything after it goes to more_values.
  if (first.is_string()) {
    out.has_name = true;
    out.name = first.get<std::string>();
  } else {
    out.value = std::move(first);
  }
  // Each value consumes at least its marker byte.
  bool have_value = !out.has_name;
  while (d.left() > 0) {
    Json v;
    const bool ok = d.value(0, &v);
    // For a string, an array and a number in turn: the string is the name, the array the value,
    // and the number more_values[0].
    if (!have_value) {
      out.value = std::move(v);
      have_value = true;
    } else {
      out.more_values.push_back(std::move(v));
    }
    if (!ok) {
      out.problem = d.problem();
      break;
    }
  }
  return out;
}

}  // namespace flvdemux
