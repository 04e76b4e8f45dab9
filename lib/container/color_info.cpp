/*
 * Walks AMF0 name and value pairs held in memory until it meets colorInfo, then turns that
 * object's numbers into the integer fields of a ColorInfo. Control goes from read_color_info
 * through read_color_object to read_numbers, which hands each number to a take function that
 * stores it by name. The readers advance one shared ByteView, so a value has to be consumed or
 * skipped exactly, or the next name would be read from the wrong place. Unwanted values go to
 * skip_value, and a failed read or skip ends the whole parse with false.
 */
#include "container/color_info.h"

#include <string.h>

#include "codec/byte_view.h"
#include "codec/vui.h"

namespace flv {
namespace {

constexpr uint32_t kAmfNumber = 0;
constexpr uint32_t kAmfBoolean = 1;
constexpr uint32_t kAmfString = 2;
constexpr uint32_t kAmfObject = 3;
constexpr uint32_t kAmfNull = 5;
constexpr uint32_t kAmfUndefined = 6;
constexpr uint32_t kAmfEcmaArray = 8;
constexpr uint32_t kAmfObjectEnd = 9;
constexpr uint32_t kAmfStrictArray = 10;
constexpr uint32_t kAmfDate = 11;
constexpr uint32_t kAmfLongString = 12;
// Bounds the mutual recursion of walk_members and skip_value on nested input. The value of an
// unrelated top-level pair is at depth 0 and its members at 1; a value to be skipped at depth 9
// fails the parse.
constexpr uint32_t kMaxDepth = 8;
constexpr uint32_t kNameMax = 64;  // longer names match nothing here

constexpr double kChromaticityUnits = 50000.0;  // 0.00002 per unit
constexpr double kLuminanceUnits = 10000.0;     // 0.0001 cd/m2 per unit

struct Name {
  char text[kNameMax + 1];
  bool fits;
};

// The length is checked against the view before the copy. A name of 65 bytes or more leaves an
// empty text with fits false, yet its bytes are still skipped, so the view stands at what follows.
bool read_name(ByteView* v, Name* name) {
  uint32_t length = 0;
  if (!v->read_u16_be(&length) || !v->has(length)) return false;
  name->fits = length <= kNameMax;
  const uint32_t kept = name->fits ? length : 0;
  memcpy(name->text, v->here(), kept);
  name->text[kept] = 0;
  return v->skip(length);
}

bool is(const Name& name, const char* text) { return name.fits && strcmp(name.text, text) == 0; }

bool read_number(ByteView* v, double* x) {
  uint64_t bits = 0;
  if (!v->read_u64_be(&bits)) return false;
  memcpy(x, &bits, sizeof *x);
  return true;
}

// Rounded to the nearest whole unit; NaN and negatives give 0.
uint32_t to_units(double x, double units) {
  // The added half makes the truncating cast round: 0.64 at 50000 units gives about 32000.5, hence
  // 32000. Both bounds come before the cast because converting an out-of-range double to uint32_t
  // is undefined, and the negated test catches NaN, which fails every ordering comparison.
  const double scaled = x * units + 0.5;
  if (!(scaled > 0.0)) return 0;
  if (scaled >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(scaled);
}

bool skip_value(ByteView* v, uint32_t marker, uint32_t depth);

// What a callback did with a member's value: after kConsumed the view stands past it, with kSkip
// the view must not have moved, and kFail stops the parse.
enum class Member : uint8_t { kConsumed, kSkip, kFail };

// Members up to the end marker; each one handed to on_member(name, marker,
// view), which consumes its value or has it skipped.
template <typename OnMember>
bool walk_members(ByteView* v, uint32_t depth, OnMember on_member) {
  if (depth > kMaxDepth) return false;
  // Every member consumes its name and marker at least, so this ends.
  for (;;) {
    Name name{};
    if (!read_name(v, &name)) return false;
    uint32_t marker = 0;
    if (!v->read_u8(&marker)) return false;
    // An overlong name has an empty text too, so without the fits test it could be taken for the
    // end of the object.
    if (name.text[0] == 0 && name.fits && marker == kAmfObjectEnd) return true;
    const Member outcome = on_member(name, marker, v);
    if (outcome == Member::kFail) return false;
    if (outcome == Member::kSkip && !skip_value(v, marker, depth + 1)) return false;
  }
}

Member skip_all(const Name&, uint32_t, ByteView*) { return Member::kSkip; }

bool skip_value(ByteView* v, uint32_t marker, uint32_t depth) {
  if (depth > kMaxDepth) return false;
  switch (marker) {
    case kAmfNumber:
      return v->skip(8);
    case kAmfBoolean:
      return v->skip(1);
    case kAmfString: {
      Name ignored{};
      return read_name(v, &ignored);
    }
    case kAmfLongString: {
      uint32_t length = 0;
      return v->read_u32_be(&length) && v->skip(length);
    }
    case kAmfObject:
      return walk_members(v, depth, skip_all);
    case kAmfEcmaArray:
      // The four-byte count is passed over unused; the members run to the end marker, as in an
      // object.
      return v->skip(4) && walk_members(v, depth, skip_all);
    case kAmfStrictArray: {
      uint32_t count = 0;
      if (!v->read_u32_be(&count)) return false;
      // Every element takes at least its marker, so the view bounds the walk.
      for (uint32_t i = 0; i < count; ++i) {
        uint32_t element = 0;
        if (!v->read_u8(&element) || !skip_value(v, element, depth + 1)) return false;
      }
      return true;
    }
    case kAmfDate:
      return v->skip(10);
    case kAmfNull:
    case kAmfUndefined:
      return true;
    // The size of any other value is unknown, so nothing after it could be located.
    default:
      return false;
  }
}

// The numbers of one of colorInfo's objects, each handed to take(name, x).
template <typename Take>
Member read_numbers(ByteView* v, uint32_t marker, Take take) {
  // Anything but a plain object is left unread for the caller to skip, and its fields keep their
  // initial values.
  if (marker != kAmfObject) return Member::kSkip;
  const bool ok = walk_members(v, 3, [&](const Name& n, uint32_t m, ByteView* in) {
    if (m != kAmfNumber) return Member::kSkip;
    double x = 0;
    if (!read_number(in, &x)) return Member::kFail;
    take(n, x);
    return Member::kConsumed;
  });
  return ok ? Member::kConsumed : Member::kFail;
}

// Runs once per number, so has_config stays false for an object without numbers. When a name comes
// twice, the later value stands.
void take_config(ColorInfo* info, const Name& n, double x) {
  info->has_config = true;
  if (is(n, "bitDepth")) info->bit_depth = to_units(x, 1.0);
  if (is(n, "colorPrimaries")) info->color_primaries = to_units(x, 1.0);
  if (is(n, "transferCharacteristics")) info->transfer_characteristics = to_units(x, 1.0);
  if (is(n, "matrixCoefficients")) info->matrix_coefficients = to_units(x, 1.0);
}

void take_light_level(ColorInfo* info, const Name& n, double x) {
  info->has_light_level = true;
  if (is(n, "maxFall")) info->max_fall = to_units(x, 1.0);
  if (is(n, "maxCLL")) info->max_cll = to_units(x, 1.0);
}

void take_mastering(ColorInfo* info, const Name& n, double x) {
  static constexpr const char* kPrimaries[6] = {"redX",   "redY",  "greenX",
                                                "greenY", "blueX", "blueY"};
  info->has_mastering = true;
  // Even indexes are x and odd ones y, while i / 2 picks the colour: greenY is index 3 and goes to
  // mastering_y[1].
  for (uint32_t i = 0; i < 6; ++i) {
    if (!is(n, kPrimaries[i])) continue;
    uint32_t* slot = i % 2 == 0 ? &info->mastering_x[i / 2] : &info->mastering_y[i / 2];
    *slot = to_units(x, kChromaticityUnits);
  }
  if (is(n, "whitePointX")) info->white_x = to_units(x, kChromaticityUnits);
  if (is(n, "whitePointY")) info->white_y = to_units(x, kChromaticityUnits);
  if (is(n, "maxLuminance")) info->max_luminance = to_units(x, kLuminanceUnits);
  if (is(n, "minLuminance")) info->min_luminance = to_units(x, kLuminanceUnits);
}

bool read_color_object(ByteView* v, ColorInfo* info) {
  return walk_members(v, 1, [&](const Name& name, uint32_t marker, ByteView* in) {
    if (is(name, "colorConfig")) {
      return read_numbers(in, marker, [&](const Name& n, double x) { take_config(info, n, x); });
    }
    if (is(name, "hdrCll")) {
      return read_numbers(in, marker,
                          [&](const Name& n, double x) { take_light_level(info, n, x); });
    }
    if (is(name, "hdrMdcv")) {
      return read_numbers(in, marker, [&](const Name& n, double x) { take_mastering(info, n, x); });
    }
    return Member::kSkip;
  });
}

}  // namespace

bool read_color_info(const uint8_t* data, uint32_t size, ColorInfo* out) {
  ByteView v = make_view(data, size);
  // [name, value] pairs until the data ends; every pair consumes its bytes.
  while (v.left() != 0) {
    // Used twice per pair: first for the name's own type, then for the type of the value.
    uint32_t marker = 0;
    if (!v.read_u8(&marker) || marker != kAmfString) return false;
    Name name{};
    if (!read_name(&v, &name) || !v.read_u8(&marker)) return false;
    if (!is(name, "colorInfo")) {
      if (!skip_value(&v, marker, 0)) return false;
      continue;
    }
    // Filled locally and copied out at the end, so a false return leaves *out untouched. The three
    // codes are set by hand because zero does not mean unspecified.
    ColorInfo info{};
    info.color_primaries = kColourUnspecified;
    info.transfer_characteristics = kColourUnspecified;
    info.matrix_coefficients = kColourUnspecified;
    if (marker == kAmfObject || marker == kAmfEcmaArray) {
      if (marker == kAmfEcmaArray && !v.skip(4)) return false;
      if (!read_color_object(&v, &info)) return false;
    } else if (marker != kAmfUndefined && marker != kAmfNull) {
      return false;
    }
    *out = info;
    return true;
  }
  return false;
}

}  // namespace flv
