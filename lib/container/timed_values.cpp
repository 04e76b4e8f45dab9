#include "container/timed_values.h"

#include <string.h>

#include "codec/byte_view.h"
#include "container/amf0_walk.h"

namespace flv {
namespace {

// Members of the cue record listed down to this depth (the value's own
// members are depth 1).
constexpr uint32_t kRecordDepthMax = 4;
constexpr uint32_t kKeyMax = 256;  // a longer key path is cut
constexpr uint32_t kUtf8BackOffMax = 3;

using Walk = AmfWalk;

struct NameMatch {
  const char* name;
  uint32_t length;
  TimedKind kind;
};
constexpr NameMatch kNames[] = {
    {"onTextData", 10, TimedKind::kText},
    {"onCaptionInfo", 13, TimedKind::kCaption},
    {"onCaption", 9, TimedKind::kCaption},
    {"onCuePoint", 10, TimedKind::kCue},
};

// The sample being written: counted always, stored when there is storage,
// never past its bound.
struct Output {
  uint8_t* data;
  uint32_t max;
  uint32_t length;
  bool full;

  void put(const uint8_t* bytes, uint32_t count) {
    const uint32_t room = max - length;
    if (count > room) {
      count = room;
      full = true;
    }
    if (data != nullptr && count != 0) memcpy(data + length, bytes, count);
    length += count;
  }
  void put(const char* text) { put(reinterpret_cast<const uint8_t*>(text), strlen_bounded(text)); }
  void put_byte(uint8_t b) { put(&b, 1); }

  static uint32_t strlen_bounded(const char* text) {
    uint32_t n = 0;
    while (text[n] != '\0') ++n;
    return n;
  }
};

double to_double(uint64_t bits) {
  double d = 0;
  memcpy(&d, &bits, sizeof d);
  return d;
}

// A string's bytes: the 16- or 32-bit length and what of the bytes the
// view holds (all of them unless the walk is cut short).
Walk read_string_bytes(ByteView* v, bool long_form, ByteView* text) {
  uint32_t length = 0;
  if (!(long_form ? v->read_u32_be(&length) : v->read_u16_be(&length))) return Walk::kCutShort;
  if (!v->has(length)) {
    v->sub(v->left(), text);
    return Walk::kCutShort;
  }
  v->sub(length, text);
  return Walk::kDone;
}

// ---- Subtitles and captions: one member of the value's top level ----

// Finds the top-level member of an object or ECMA array value named name
// and leaves the view at its value, whose marker goes to *marker.
Walk find_member(ByteView* v, const char* name, uint32_t name_size, uint32_t* marker);

TimedDecode finish(const Output& out, bool truncated) {
  return {true, truncated || out.full, out.length};
}

constexpr TimedDecode kUnreadable = {false, false, 0};

bool is_continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

TimedDecode decode_text(ByteView v, bool cut_short, Output out) {
  uint32_t marker = 0;
  if (find_member(&v, "text", 4, &marker) != Walk::kDone) return kUnreadable;
  if (marker != kAmfString && marker != kAmfLongString) return kUnreadable;
  ByteView text;
  const Walk w = read_string_bytes(&v, marker == kAmfLongString, &text);
  if (w != Walk::kDone && !cut_short) return kUnreadable;
  uint32_t take = text.size;
  bool cut = w != Walk::kDone;
  if (take > out.max) {
    take = out.max;
    cut = true;
    // Not inside a character: back off to its first byte, when that is
    // near (a run of stray continuation bytes is cut where it stands, so
    // that a text cut once cuts alike again).
    uint32_t start = take;
    for (uint32_t i = 0; i < kUtf8BackOffMax && start != 0 && is_continuation(text.data[start]);
         ++i) {
      --start;
    }
    if (!is_continuation(text.data[start])) take = start;
  }
  out.put(text.data, take);
  return finish(out, cut);
}

// The value of a base64 digit, or -1.
int32_t base64_digit(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool is_space(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Decodes base64 text (white space ignored, '=' padding at the end). False
// when it is not base64.
bool decode_base64(const ByteView& text, Output* out) {
  uint32_t bits = 0;
  uint32_t held = 0;
  bool padding = false;
  for (uint32_t i = 0; i < text.size; ++i) {
    const uint8_t c = text.data[i];
    if (is_space(c)) continue;
    if (c == '=') {
      padding = true;
      continue;
    }
    const int32_t d = base64_digit(c);
    if (d < 0 || padding) return false;
    bits = (bits << 6) | static_cast<uint32_t>(d);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out->put_byte(static_cast<uint8_t>(bits >> held));
      bits &= (1u << held) - 1;
    }
  }
  return true;
}

TimedDecode decode_caption(ByteView v, bool cut_short, Output out) {
  uint32_t marker = 0;
  if (find_member(&v, "data", 4, &marker) != Walk::kDone) return kUnreadable;
  if (marker == kAmfString || marker == kAmfLongString) {
    ByteView text;
    const Walk w = read_string_bytes(&v, marker == kAmfLongString, &text);
    if (w != Walk::kDone && !cut_short) return kUnreadable;
    // A cut string may end inside a group of four digits: only whole groups
    // are decoded then.
    if (w != Walk::kDone) text.size -= text.size % 4;
    if (!decode_base64(text, &out)) return kUnreadable;
    return finish(out, w != Walk::kDone);
  }
  if (marker == kAmfStrictArray) {
    uint32_t count = 0;
    if (!v.read_u32_be(&count)) return cut_short ? finish(out, true) : kUnreadable;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t element = 0;
      uint64_t bits = 0;
      if (!v.read_u8(&element) || (element == kAmfNumber && !v.read_u64_be(&bits))) {
        return cut_short ? finish(out, true) : kUnreadable;
      }
      if (element != kAmfNumber) return kUnreadable;
      const double d = to_double(bits);
      // Each number is one byte: NaN and values out of range clamp.
      out.put_byte(d >= 255.0 ? 255 : (d > 0.0 ? static_cast<uint8_t>(d) : 0));
    }
    return finish(out, false);
  }
  return kUnreadable;
}

// ---- Cue points: every member as a key=value line ----

void put_decimal(Output* out, uint64_t value) {
  char digits[20];
  uint32_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n != 0) out->put_byte(static_cast<uint8_t>(digits[--n]));
}

constexpr double kSixDecimalsBelow = 1e12;  // value * 10^6 stays well inside 64 bits
constexpr double kIntegerBelow = 18446744073709551616.0;
constexpr uint64_t kMicro = 1000000;

void put_number(Output* out, double d) {
  if (d != d) return out->put("nan");
  if (d < 0) {
    out->put_byte('-');
    d = -d;
  }
  if (d > 1.7976931348623157e308) return out->put("inf");
  if (d < kSixDecimalsBelow) {
    const uint64_t scaled = static_cast<uint64_t>(d * static_cast<double>(kMicro) + 0.5);
    put_decimal(out, scaled / kMicro);
    uint64_t fraction = scaled % kMicro;
    if (fraction == 0) return;
    out->put_byte('.');
    uint64_t unit = kMicro / 10;
    while (fraction != 0) {
      out->put_byte(static_cast<uint8_t>('0' + fraction / unit));
      fraction %= unit;
      unit /= 10;
    }
    return;
  }
  if (d < kIntegerBelow) return put_decimal(out, static_cast<uint64_t>(d));
  // Larger still: a mantissa and a power of ten.
  uint32_t exponent = 0;
  while (d >= 10.0) {
    d /= 10.0;
    ++exponent;
  }
  put_number(out, d);
  out->put("e+");
  put_decimal(out, exponent);
}

void put_escaped(Output* out, const ByteView& text) {
  for (uint32_t i = 0; i < text.size; ++i) {
    const uint8_t c = text.data[i];
    if (c == '\\') {
      out->put("\\\\");
    } else if (c == '\n') {
      out->put("\\n");
    } else if (c == '\r') {
      out->put("\\r");
    } else {
      out->put_byte(c);
    }
  }
}

// The key of the value being listed: its members' names joined by '.'.
struct KeyPath {
  char bytes[kKeyMax];
  uint32_t length;

  // Appends a part, with the dot before it; the length before, to go back to.
  uint32_t push(const uint8_t* part, uint32_t size) {
    const uint32_t before = length;
    if (length != 0) append(reinterpret_cast<const uint8_t*>("."), 1);
    append(part, size);
    return before;
  }
  void append(const uint8_t* part, uint32_t size) {
    for (uint32_t i = 0; i < size && length < kKeyMax; ++i) {
      // The key ends at '=', which it must not hold: it is written as '_'.
      bytes[length++] = part[i] == '=' || part[i] == '\n' ? '_' : static_cast<char>(part[i]);
    }
  }
};

// The timed decoder's side of the AMF0 walk (container/amf0_walk.h), over a
// value in memory. It passes over the value, lists its members as key=value
// lines down to list_depth (a cue point), or stops at the top-level member
// named wanted (a subtitle's text, a caption's data).
struct ValueWalk {
  ByteView* v;
  Output* out;  // null: nothing is listed
  uint32_t list_depth;
  KeyPath key;
  const char* wanted;  // null: no member is looked for
  uint32_t wanted_size;
  uint32_t found_marker;

  struct Level {
    uint32_t key_before;  // the key's length before the entry's part
  };

  bool listed(uint32_t depth) const { return out != nullptr && depth <= list_depth; }

  void line_start() {
    out->put(reinterpret_cast<const uint8_t*>(key.bytes), key.length);
    out->put_byte('=');
  }

  Walk read_marker(uint32_t* marker) { return v->read_u8(marker) ? Walk::kDone : Walk::kCutShort; }

  // Lists one value that is not a container, at depth (members of the
  // value walked are at depth 1).
  Walk scalar(uint32_t marker, uint32_t depth) {
    uint64_t bits = 0;
    ByteView text;
    switch (marker) {
      case kAmfNumber:
      case kAmfDate:
        if (!v->read_u64_be(&bits)) return Walk::kCutShort;
        if (marker == kAmfDate && !v->skip(2)) return Walk::kCutShort;
        if (!listed(depth)) return Walk::kDone;
        line_start();
        put_number(out, to_double(bits));
        out->put_byte('\n');
        return Walk::kDone;
      case kAmfBoolean: {
        uint32_t b = 0;
        if (!v->read_u8(&b)) return Walk::kCutShort;
        if (!listed(depth)) return Walk::kDone;
        line_start();
        out->put(b != 0 ? "true\n" : "false\n");
        return Walk::kDone;
      }
      case kAmfString:
      case kAmfLongString:
      case kAmfXmlDocument: {
        const Walk w = read_string_bytes(v, marker != kAmfString, &text);
        if (w != Walk::kDone) return w;
        if (!listed(depth)) return Walk::kDone;
        line_start();
        put_escaped(out, text);
        out->put_byte('\n');
        return Walk::kDone;
      }
      case kAmfReference:
        if (!v->skip(2)) return Walk::kCutShort;
        [[fallthrough]];
      case kAmfNull:
      case kAmfUndefined:
      case kAmfUnsupported:
        if (!listed(depth)) return Walk::kDone;
        line_start();
        out->put("null\n");
        return Walk::kDone;
      default:
        return Walk::kMalformed;
    }
  }

  Walk open(uint32_t marker, uint32_t, Level*, uint32_t* count) {
    ByteView ignored;
    switch (marker) {
      case kAmfEcmaArray:
        return v->skip(4) ? Walk::kDone : Walk::kCutShort;
      case kAmfTypedObject:
        return read_string_bytes(v, false, &ignored) == Walk::kDone ? Walk::kDone : Walk::kCutShort;
      case kAmfStrictArray:
        return v->read_u32_be(count) ? Walk::kDone : Walk::kCutShort;
      default:
        return Walk::kDone;
    }
  }

  // Name/value pairs up to the object end (a zero-length name and marker 9).
  Walk member(uint32_t, uint32_t depth, Level* level, AmfEntry* entry, uint32_t* value_marker) {
    uint32_t name_length = 0;
    if (!v->read_u16_be(&name_length)) return Walk::kCutShort;
    const uint8_t* name = v->here();
    if (!v->skip(name_length)) return Walk::kCutShort;
    if (!v->read_u8(value_marker)) return Walk::kCutShort;
    if (*value_marker == kAmfObjectEnd) {
      if (name_length != 0) return Walk::kMalformed;
      *entry = AmfEntry::kEnd;
      return Walk::kDone;
    }
    if (wanted != nullptr && depth == 0 && name_length == wanted_size &&
        memcmp(name, wanted, wanted_size) == 0) {
      found_marker = *value_marker;
      return Walk::kStopped;
    }
    level->key_before = key.push(name, name_length);
    *entry = AmfEntry::kValue;
    return Walk::kDone;
  }

  // Each element is keyed by its index.
  Walk element(uint32_t index, uint32_t, Level* level, AmfEntry* entry, uint32_t* value_marker) {
    if (!v->read_u8(value_marker)) return Walk::kCutShort;
    char digits[12];
    uint32_t n = 0;
    uint32_t rest = index;
    char reversed[12];
    do {
      reversed[n++] = static_cast<char>('0' + rest % 10);
      rest /= 10;
    } while (rest != 0);
    for (uint32_t k = 0; k < n; ++k) digits[k] = reversed[n - 1 - k];
    level->key_before = key.push(reinterpret_cast<const uint8_t*>(digits), n);
    *entry = AmfEntry::kValue;
    return Walk::kDone;
  }

  void entry_done(uint32_t, Level* level) { key.length = level->key_before; }

  Walk close(uint32_t, uint32_t, Level*, Walk result) { return result; }
};

Walk walk_in_view(ValueWalk* walk, uint32_t marker) { return walk_amf_marked(*walk, marker, 0); }

Walk find_member(ByteView* v, const char* name, uint32_t name_size, uint32_t* marker) {
  uint32_t value_marker = 0;
  if (!v->read_u8(&value_marker)) return Walk::kCutShort;
  if (value_marker != kAmfEcmaArray && value_marker != kAmfObject) return Walk::kMalformed;
  ValueWalk finder{v, nullptr, 0, {{}, 0}, name, name_size, 0};
  const Walk w = walk_in_view(&finder, value_marker);
  if (w == Walk::kDone) return Walk::kMalformed;  // not there
  if (w != Walk::kStopped) return w;
  *marker = finder.found_marker;
  return Walk::kDone;
}

TimedDecode decode_cue(ByteView v, bool cut_short, Output out) {
  uint32_t marker = 0;
  if (!v.read_u8(&marker)) return kUnreadable;
  if (marker != kAmfObject && marker != kAmfEcmaArray && marker != kAmfTypedObject) {
    return kUnreadable;
  }
  ValueWalk lister{&v, &out, kRecordDepthMax, {{}, 0}, nullptr, 0, 0};
  const Walk w = walk_in_view(&lister, marker);
  if (w == Walk::kMalformed || (w == Walk::kCutShort && !cut_short)) return kUnreadable;
  return finish(out, w != Walk::kDone);
}

}  // namespace

TimedKind timed_kind_of_name(const uint8_t* body, uint32_t size) {
  ByteView v = make_view(body, size);
  uint32_t marker = 0;
  uint32_t length = 0;
  if (!v.read_u8(&marker) || marker != kAmfString || !v.read_u16_be(&length) || !v.has(length)) {
    return TimedKind::kNone;
  }
  for (const NameMatch& n : kNames) {
    if (n.length == length && memcmp(v.here(), n.name, length) == 0) return n.kind;
  }
  return TimedKind::kNone;
}

uint32_t timed_value_offset(const uint8_t* body, uint32_t size) {
  ByteView v = make_view(body, size);
  uint32_t marker = 0;
  uint32_t length = 0;
  if (!v.read_u8(&marker) || marker != kAmfString || !v.read_u16_be(&length) || !v.skip(length)) {
    return 0;
  }
  return v.pos;
}

TimedDecode decode_timed_value(TimedKind kind, const uint8_t* value, uint32_t size, bool cut_short,
                               uint8_t* out, uint32_t max_length) {
  const ByteView v = make_view(value, size);
  const Output output{out, max_length, 0, false};
  switch (kind) {
    case TimedKind::kText:
      return decode_text(v, cut_short, output);
    case TimedKind::kCaption:
      return decode_caption(v, cut_short, output);
    case TimedKind::kCue:
      return decode_cue(v, cut_short, output);
    case TimedKind::kNone:
      break;
  }
  return kUnreadable;
}

}  // namespace flv
