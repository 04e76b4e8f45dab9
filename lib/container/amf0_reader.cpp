#include "container/amf0_reader.h"

#include <string.h>

#include "codec/codec_table.h"
#include "container/amf0_walk.h"
#include "container/meta_entries.h"
#include "container/open_close.h"
#include "container/track_table.h"
#include "flv_parser.h"
#include "io/byte_source.h"
#include "io/host_memory.h"
#include "io/stream_window.h"

namespace flv {

namespace {

constexpr uint32_t kNumberSize = 8;     // IEEE 754 double, big-endian
constexpr uint32_t kEcmaCountSize = 4;  // passed over, not used
constexpr uint32_t kDateSize = 10;      // time (8) and time zone (2)
constexpr double kTwoTo32 = 4294967296.0;
constexpr double kTwoTo31 = 2147483648.0;
constexpr double kTwoTo64 = 18446744073709551616.0;
constexpr uint64_t kSmallStreamSize = 4294967296ull;  // streams below 4 GiB
constexpr uint64_t kSmallStreamMaxPos = 4294967295ull;

// The names the key table knows. A name is matched once, when it is read,
// and every value read under it (all the numbers of an index array) goes by
// the match.
enum class Key : uint8_t {
  kNone,
  kDuration,
  kWidth,
  kHeight,
  kAudioCodecId,
  kVideoCodecId,
  kAudioSampleSize,
  kAudioSampleRate,
  kFileSize,
  kFilePositions,
  kTimes,
  kStereo,
  kVideoTrackIdInfoMap,
  kAudioTrackIdInfoMap,
  kSampleRate,  // the per-track names of the track info maps
  kChannels,
};

struct KeyName {
  const char* name;
  uint32_t length;
  Key key;
};

constexpr KeyName kKeys[] = {
    {"duration", 8, Key::kDuration},
    {"width", 5, Key::kWidth},
    {"height", 6, Key::kHeight},
    {"audiocodecid", 12, Key::kAudioCodecId},
    {"videocodecid", 12, Key::kVideoCodecId},
    {"audiosamplesize", 15, Key::kAudioSampleSize},
    {"audiosamplerate", 15, Key::kAudioSampleRate},
    {"filesize", 8, Key::kFileSize},
    {"filepositions", 13, Key::kFilePositions},
    {"times", 5, Key::kTimes},
    {"stereo", 6, Key::kStereo},
    {"videoTrackIdInfoMap", 19, Key::kVideoTrackIdInfoMap},
    {"audioTrackIdInfoMap", 19, Key::kAudioTrackIdInfoMap},
    {"samplerate", 10, Key::kSampleRate},
    {"channels", 8, Key::kChannels},
};

// Exact and case-sensitive on the whole name: the length travels with the
// bytes, so that a name with an embedded NUL does not match by its prefix.
Key match_key(const uint8_t* name, uint32_t length) {
  for (const KeyName& k : kKeys) {
    if (k.length == length && memcmp(name, k.name, length) == 0) return k.key;
  }
  return Key::kNone;
}

// The index arrays one script tag has supplied, and how many entries each
// filled (the last array of each name counts).
struct IndexArrays {
  uint32_t positions = 0;
  uint32_t times = 0;
  bool has_positions = false;
  bool has_times = false;
};

// The value being read: the bytes come from the window, the name it is
// matched under is in the record's amf_name (NUL-terminated) with its key.
// Inside a track info map (videoTrackIdInfoMap, audioTrackIdInfoMap) the
// names under the map are trackIds, and the properties under each describe
// that track, not the stream's default tracks.
enum class MapKind : uint8_t { kNone, kAudio, kVideo };

struct AmfCursor {
  FLVParser* p;
  StreamWindow* in;
  uint64_t body_end;
  Key key;
  IndexArrays arrays;
  MapKind map = MapKind::kNone;
  int32_t map_row = kNoRow;  // the row of the trackId being described
  // FLV_ERR_NO_MEMORY once the index could not be given the room an array
  // announced; the value is then abandoned like a malformed one.
  int32_t failure = FLV_OK;
};

uint64_t position(const AmfCursor* c) { return window_position(c->in); }

// pos >= E - 1, written so that it cannot wrap.
bool at_body_end(const AmfCursor* c) { return position(c) + 1 >= c->body_end; }

uint32_t next_byte(AmfCursor* c) { return window_byte(c->in); }

uint32_t read_u16(AmfCursor* c) {
  const uint32_t high = next_byte(c);
  return high * 256 + next_byte(c);
}

// Byte by byte, as the count of a strict array always was read: a count cut
// short by the stream end takes zeros for the bytes that did not come.
uint32_t read_u32(AmfCursor* c) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = (value << 8) | next_byte(c);
  return value;
}

// Reads length name bytes into amf_name and terminates them. False when the
// bytes cannot be read whole.
bool read_name_bytes(AmfCursor* c, uint32_t length) {
  FLVParser* p = c->p;
  if (!window_take(c->in, p->amf_name, length)) return false;
  p->amf_name[length] = 0;
  c->key = match_key(p->amf_name, length);
  return true;
}

int32_t read_name(AmfCursor* c) {
  const uint32_t length = read_u16(c);
  if (length > kAmfNameMax) return -1;  // the name bytes stay unread
  if (!read_name_bytes(c, length)) return -1;
  return static_cast<int32_t>(length);
}

// x truncated toward zero; NaN and negatives give 0, 2^32 and more the maximum.
uint32_t to_u32(double x) {
  if (!(x > 0.0)) return 0;  // also NaN
  if (x >= kTwoTo32) return 4294967295u;
  return static_cast<uint32_t>(x);
}

// x truncated toward zero; NaN gives 0, values beyond the range the nearer end.
int32_t to_i32(double x) {
  if (x != x) return 0;
  if (x >= kTwoTo31) return 2147483647;
  if (x <= -kTwoTo31) return -2147483647 - 1;
  return static_cast<int32_t>(x);
}

// x truncated toward zero; NaN and negatives give 0, 2^64 and more the maximum.
uint64_t to_u64(double x) {
  if (!(x > 0.0)) return 0;  // also NaN
  if (x >= kTwoTo64) return UINT64_MAX;
  return static_cast<uint64_t>(x);
}

// The unit position of an index entry: the metadata points at the tag
// header, the index holds the PreviousTagSize field 4 bytes earlier.
uint64_t index_position(const FLVParser* p, double x) {
  const uint64_t pos = to_u64(x - 4.0);
  // A stream known to be shorter than 4 GiB holds no such position; it keeps
  // the value it always had there.
  if (p->file_size < kSmallStreamSize && pos > kSmallStreamMaxPos) return kSmallStreamMaxPos;
  return pos;
}

uint32_t map_sample_rate(double x) {
  // Metadata writers round the FLV rates; the header's rates are exact.
  switch (to_i32(x)) {
    case 5000:
      return 5512;
    case 11000:
      return 11025;
    case 22000:
      return 22050;
    case 44000:
      return 44100;
    default:
      return to_u32(x);
  }
}

// Gives the index room for at least entries entries (at most
// kIndexCapacity), through the host's malloc for the first block and its
// realloc after that. false when the host has no memory for it; the index
// then keeps what it held.
bool reserve_index(FLVParser* p, uint32_t entries) {
  const uint32_t wanted = entries < kIndexCapacity ? entries : kIndexCapacity;
  if (wanted <= p->index_capacity) return true;
  const uint32_t bytes = wanted * static_cast<uint32_t>(sizeof(FLVIndexEntry));
  void* grown = nullptr;
  if (p->index == nullptr) {
    grown = host_malloc(p, bytes);
  } else if (p->mem_ops.realloc != nullptr) {
    grown = p->mem_ops.realloc(p->index, bytes);
  }
  if (grown == nullptr) return false;
  p->index = static_cast<FLVIndexEntry*>(grown);
  p->index_capacity = wanted;
  return true;
}

bool index_open(const FLVParser* p) {
  return p->index_locked == 0 && p->index != nullptr && p->index_count < p->index_capacity;
}

// A property of a track described by a track info map. What the track's
// own configuration says, once the stream brings it, replaces these.
void apply_map_number(const AmfCursor* c, double x) {
  if (c->map_row == kNoRow) return;
  FLVTrack& t = c->p->tracks[c->map_row];
  const bool video = c->map == MapKind::kVideo;
  switch (c->key) {
    case Key::kWidth:
      if (video && x > 0.0) t.width = to_u32(x);
      break;
    case Key::kHeight:
      if (video && x > 0.0) t.height = to_u32(x);
      break;
    case Key::kVideoCodecId:
      if (video) t.codec_id = static_cast<uint32_t>(to_i32(x));
      break;
    case Key::kAudioCodecId:
      if (!video) t.codec_id = static_cast<uint32_t>(to_i32(x));
      break;
    case Key::kSampleRate:
    case Key::kAudioSampleRate:
      if (!video) t.sample_rate = map_sample_rate(x);
      break;
    case Key::kChannels:
      if (!video) t.channels = to_u32(x);
      break;
    default:
      break;
  }
}

void apply_number_keys(const AmfCursor* c, double x) {
  FLVParser* p = c->p;
  if (c->map != MapKind::kNone) return apply_map_number(c, x);
  switch (c->key) {
    case Key::kDuration:
      // The first duration stays: a later metadata tag does not replace it.
      if (p->duration_ms == 0) p->duration_ms = to_u32(x * 1000.0);
      break;
    case Key::kWidth:
      if (x > 0.0 && p->header_has_video) flv::video_track(p).width = to_u32(x);
      break;
    case Key::kHeight:
      if (x > 0.0 && p->header_has_video) flv::video_track(p).height = to_u32(x);
      break;
    case Key::kAudioCodecId:
      // A FourCC given as a number fits: every FourCC's first byte is
      // below 0x80.
      p->meta_announced |= kHeaderFlagAudio;
      if (p->header_has_audio) {
        FLVTrack& t = flv::audio_track(p);
        t.codec_id = static_cast<uint32_t>(to_i32(x));
        // A format that fixes its rate (Nellymoser 8 kHz, Speex, ...) says it.
        if (flv::is_classic_codec_id(t.codec_id)) {
          const uint32_t rate = flv::classic_audio_codec(t.codec_id)->fixed_rate;
          if (rate != 0) t.sample_rate = rate;
        }
      }
      break;
    case Key::kVideoCodecId:
      p->meta_announced |= kHeaderFlagVideo;
      if (p->header_has_video) flv::video_track(p).codec_id = static_cast<uint32_t>(to_i32(x));
      break;
    case Key::kAudioSampleSize:
      if (p->header_has_audio) flv::audio_track(p).bits_per_sample = to_u32(x);
      break;
    case Key::kAudioSampleRate:
      if (p->header_has_audio) flv::audio_track(p).sample_rate = map_sample_rate(x);
      break;
    case Key::kFileSize:
      p->meta_file_size = to_u32(x);
      break;
    case Key::kFilePositions:
      if (index_open(p)) {
        p->index[p->index_count].file_pos = index_position(p, x);
        ++p->index_count;
      }
      break;
    case Key::kTimes:
      if (index_open(p)) {
        const uint32_t time_ms = to_u32(x * 1000.0);
        p->index[p->index_count].time_ms = time_ms;
        p->index_last_time_ms = time_ms;
        ++p->index_count;
      }
      break;
    case Key::kStereo:
    case Key::kNone:
    case Key::kVideoTrackIdInfoMap:
    case Key::kAudioTrackIdInfoMap:
    case Key::kSampleRate:
    case Key::kChannels:
      break;
  }
}

void apply_boolean_keys(const AmfCursor* c, uint32_t value) {
  FLVParser* p = c->p;
  if (c->map != MapKind::kNone) return;
  if (c->key == Key::kStereo && p->header_has_audio)
    flv::audio_track(p).channels = value != 0 ? 2 : 1;
}

// After an index array (whole or cut short by a fault): the index holds the
// entries that have both a position and a time from this script tag.
void settle_index(AmfCursor* c, Key array) {
  FLVParser* p = c->p;
  IndexArrays* a = &c->arrays;
  if (array == Key::kFilePositions) {
    a->positions = p->index_count;
    a->has_positions = true;
  } else {
    a->times = p->index_count;
    a->has_times = true;
  }
  if (!a->has_positions || !a->has_times) {
    p->has_index = 0;  // one array alone is no index
    return;
  }
  const uint32_t count = a->positions < a->times ? a->positions : a->times;
  p->index_count = count;
  p->has_index = count != 0 ? 1 : 0;
  if (count != 0) p->index_last_time_ms = p->index[count - 1].time_ms;
}

// A trackId as a map's name: decimal, 0 to 255; kNoRow for anything else.
int32_t map_track_row(AmfCursor* c, uint32_t length) {
  const uint8_t* name = c->p->amf_name;
  if (length == 0 || length > 3) return kNoRow;
  uint32_t id = 0;
  for (uint32_t i = 0; i < length; ++i) {
    if (name[i] < '0' || name[i] > '9') return kNoRow;
    id = id * 10 + (name[i] - '0');
  }
  if (id > 255) return kNoRow;
  const MediaKind media = c->map == MapKind::kVideo ? MediaKind::kVideo : MediaKind::kAudio;
  int32_t row = find_row(c->p, media, id);
  // The default tracks are described by the top-level properties; a map
  // never claims their rows.
  if (row == kNoRow) row = add_row(c->p, media, id, false);
  return row;
}

bool starts_track_map(const AmfCursor* c) {
  return c->map == MapKind::kNone &&
         (c->key == Key::kVideoTrackIdInfoMap || c->key == Key::kAudioTrackIdInfoMap);
}

// A big-endian IEEE 754 double.
double decode_number(const uint8_t* b) {
  const uint64_t bits = (uint64_t{b[0]} << 56) | (uint64_t{b[1]} << 48) | (uint64_t{b[2]} << 40) |
                        (uint64_t{b[3]} << 32) | (uint64_t{b[4]} << 24) | (uint64_t{b[5]} << 16) |
                        (uint64_t{b[6]} << 8) | uint64_t{b[7]};
  double x;
  memcpy(&x, &bits, sizeof x);
  return x;
}

// The next element of an index array when it is a number held whole in the
// window (marker and value): taken in place, with exactly what the walk
// does for it. False, nothing consumed, for anything else.
bool take_held_number(AmfCursor* c, uint32_t depth) {
  StreamWindow* in = c->in;
  if (window_held(in) < 1 + kNumberSize || in->data[in->next] != kAmfNumber) return false;
  const double x = decode_number(in->data + in->next + 1);
  in->next += 1 + kNumberSize;
  apply_number_keys(c, x);
  note_meta_value(c->p, depth, kAmfNumber, x);
  return true;
}

// A date's milliseconds when its bytes are already in the window (they
// always are for the usual onMetaData), else 0: the metadata list must not
// change what the reader reads.
double held_date(const AmfCursor* c) {
  if (!meta_recording(c->p) || window_held(c->in) < kNumberSize) return 0.0;
  uint64_t bits = 0;
  for (uint32_t i = 0; i < kNumberSize; ++i) bits = (bits << 8) | c->in->data[c->in->next + i];
  double x;
  memcpy(&x, &bits, sizeof x);
  return x;
}

// The metadata reader's side of the AMF0 walk (container/amf0_walk.h). A
// value whose bytes do not come (the stream ends inside it) fails and
// stores nothing; every failure abandons the tag's value.
struct MetadataWalk {
  AmfCursor* c;

  struct Level {
    bool noted;  // the container is in the metadata list (and must be closed there)
    bool map;    // a track info map: its names are trackIds
    MapKind outer;
    bool index_array;    // "filepositions" or "times": it fills the index
    bool index_numbers;  // its numbers are taken in place while held
    Key array;
  };

  AmfWalk read_marker(uint32_t* marker) {
    StreamWindow* in = c->in;
    if (!window_ensure(in, 1)) return AmfWalk::kCutShort;  // no marker came
    *marker = in->data[in->next++];
    return AmfWalk::kDone;
  }

  AmfWalk scalar(uint32_t marker, uint32_t depth) {
    StreamWindow* in = c->in;
    switch (marker) {
      case kAmfNumber: {
        if (!window_ensure(in, kNumberSize)) {
          in->next = in->fill;  // the bytes that came are consumed, as by a block read
          return AmfWalk::kCutShort;
        }
        const double x = decode_number(in->data + in->next);
        in->next += kNumberSize;
        apply_number_keys(c, x);
        note_meta_value(c->p, depth, marker, x);
        return AmfWalk::kDone;
      }
      case kAmfBoolean: {
        if (!window_ensure(in, 1)) return AmfWalk::kCutShort;
        const uint32_t value = next_byte(c);
        apply_boolean_keys(c, value);
        note_meta_value(c->p, depth, marker, value != 0 ? 1.0 : 0.0);
        return AmfWalk::kDone;
      }
      case kAmfString: {
        // A string value replaces the name for what follows it.
        const int32_t length = read_name(c);
        if (length < 0) return AmfWalk::kMalformed;
        note_meta_text(c->p, depth, static_cast<uint32_t>(length));
        return AmfWalk::kDone;
      }
      case kAmfDate:
        note_meta_value(c->p, depth, marker, held_date(c));
        window_skip(in, kDateSize);
        return AmfWalk::kDone;
      case kAmfNull:
      case kAmfUndefined:
      case kAmfUnsupported:
        note_meta_value(c->p, depth, marker, 0.0);
        return AmfWalk::kDone;
      default:
        // Movie clips, references, long strings, XML and a stray end marker
        // are not metadata.
        return AmfWalk::kMalformed;
    }
  }

  AmfWalk open(uint32_t marker, uint32_t depth, Level* level, uint32_t* count) {
    if (marker == kAmfTypedObject) return AmfWalk::kMalformed;
    note_meta_value(c->p, depth, marker, 0.0);
    level->noted = true;
    if (marker != kAmfStrictArray) {
      if (starts_track_map(c)) {
        level->map = true;
        level->outer = c->map;
        c->map = c->key == Key::kVideoTrackIdInfoMap ? MapKind::kVideo : MapKind::kAudio;
      }
      if (marker == kAmfEcmaArray) window_skip(c->in, kEcmaCountSize);
      return AmfWalk::kDone;
    }
    FLVParser* p = c->p;
    *count = read_u32(c);
    level->array = c->key;
    level->index_array =
        (c->key == Key::kFilePositions || c->key == Key::kTimes) && p->index_locked == 0;
    // The elements are read under the name held now (normally the array's
    // own), so that the numbers of "filepositions" and "times" reach the
    // index. Those numbers, tens of thousands of them, are taken in place
    // while the window holds them; the window refills through the walk.
    level->index_numbers = (c->key == Key::kFilePositions || c->key == Key::kTimes) &&
                           c->map == MapKind::kNone && depth + 1 <= kAmfMaxDepth;
    if (level->index_array) {
      p->index_count = 0;  // each such array fills the index again from entry 0
      p->index_screened = 0;
      // Room for the numbers the count announces, as many as can start
      // inside the rest of the body (a number takes 9 bytes; the last may run
      // on past the body's end): a count that lies costs no more than the
      // body's bytes. A later array that announces more grows the block.
      const uint64_t at = position(c);
      const uint64_t fit = c->body_end > at ? (c->body_end - at) / (1 + kNumberSize) + 1 : 0;
      const uint32_t announced = fit < *count ? static_cast<uint32_t>(fit) : *count;
      if (!reserve_index(p, announced)) c->failure = FLV_ERR_NO_MEMORY;
    }
    return c->failure != FLV_OK ? AmfWalk::kMalformed : AmfWalk::kDone;
  }

  // An object's members end at its end marker; a member name longer than
  // kAmfNameMax is malformed. An ECMA array, and a track info map, end at
  // the first empty or unreadable name; an ECMA array that ends exactly at
  // the body end needs no end marker. At the body's last byte every one of
  // them ends with the end marker.
  AmfWalk member(uint32_t marker, uint32_t depth, Level* level, AmfEntry* entry,
                 uint32_t* value_marker) {
    *value_marker = kAmfMarkerUnread;
    if (marker == kAmfObject && !level->map) {
      if (at_body_end(c)) return end_marker(entry);
      const uint32_t length = read_u16(c);
      if (length == 0) return end_marker(entry);
      if (length > kAmfNameMax) return AmfWalk::kMalformed;
      if (!read_name_bytes(c, length)) return AmfWalk::kMalformed;
      note_meta_member(c->p, depth + 1, length);
      *entry = AmfEntry::kValue;
      return AmfWalk::kDone;
    }
    if (!at_body_end(c)) {
      const int32_t length = read_name(c);
      if (length >= 1) {
        note_meta_member(c->p, depth + 1, static_cast<uint32_t>(length));
        if (level->map) c->map_row = map_track_row(c, static_cast<uint32_t>(length));
        *entry = AmfEntry::kValue;
        return AmfWalk::kDone;
      }
    }
    if (marker == kAmfEcmaArray && position(c) >= c->body_end) {
      *entry = AmfEntry::kEnd;
      return AmfWalk::kDone;
    }
    return end_marker(entry);
  }

  // Every element consumes at least its marker, and a marker that does not
  // come fails, so the elements end at the body end or the stream end
  // whatever the count claims.
  AmfWalk element(uint32_t, uint32_t depth, Level* level, AmfEntry* entry, uint32_t* value_marker) {
    *value_marker = kAmfMarkerUnread;
    if (at_body_end(c)) {
      *entry = AmfEntry::kEnd;
    } else if (level->index_numbers && take_held_number(c, depth + 1)) {
      *entry = AmfEntry::kTaken;
    } else {
      *entry = AmfEntry::kValue;
    }
    return AmfWalk::kDone;
  }

  void entry_done(uint32_t, Level* level) {
    if (level->map) c->map_row = kNoRow;
  }

  AmfWalk close(uint32_t, uint32_t depth, Level* level, AmfWalk result) {
    if (!level->noted) return result;
    // After an index array, whole or cut short by a fault.
    if (level->index_array) settle_index(c, level->array);
    if (level->map) {
      c->map = level->outer;
      c->map_row = kNoRow;
    }
    note_meta_close(c->p, depth);
    return result;
  }

  AmfWalk end_marker(AmfEntry* entry) {
    if (next_byte(c) != kAmfObjectEnd) return AmfWalk::kMalformed;
    *entry = AmfEntry::kEnd;
    return AmfWalk::kDone;
  }
};

// Reads one value with its marker at depth: 0, or -1 when it failed.
int32_t read_value(AmfCursor* c, uint32_t depth) {
  MetadataWalk walk{c};
  return walk_amf_value(walk, depth) == AmfWalk::kDone ? 0 : -1;
}

// A value that runs past the body end is read on (a file has the bytes); on
// a stream of unknown size the bytes past the body may not have arrived yet.
bool waits_past_body(const FLVParser* p, const StreamWindow& in, uint64_t body_end) {
  return !stream_size_known(p) && in.short_at != UINT64_MAX && in.short_at >= body_end;
}

// A body the stream holds whole that the host did not deliver: the host's
// read failed, the bytes are there to be read again. So are the bytes past
// the body that a value runs on into, where a file of known size holds them.
bool body_withheld(const FLVParser* p, BodyHeld held, const StreamWindow& in, uint64_t body_end) {
  if (held != BodyHeld::kWhole) return false;
  return in.short_at < body_end || (stream_size_known(p) && in.short_at < p->file_size);
}

int32_t parse_in_window(FLVParser* p, uint64_t body_end, uint64_t start, uint8_t* storage,
                        uint32_t capacity, BodyHeld held) {
  StreamWindow in;
  window_open(&in, p, storage, capacity, start, body_end);
  AmfCursor c{p, &in, body_end, Key::kNone, {}};
  const int32_t name_size = next_byte(&c) == kAmfString ? read_name(&c) : -1;
  if (name_size < 0) {
    window_release(&in);
    if (body_withheld(p, held, in, body_end)) return FLV_ERR_READ_FAILED;
    return waits_past_body(p, in, body_end) ? FLV_NEED_MORE_DATA : FLV_ERR_CORRUPT_STREAM;
  }
  meta_tag_begins(p, static_cast<uint32_t>(name_size));
  // Every script tag's value is read the same way, whatever its name.
  const int32_t r = read_value(&c, 0);
  // A tag read again once more bytes have come, or after the host failed to
  // deliver it, is listed from its start.
  const bool withheld = body_withheld(p, held, in, body_end);
  meta_tag_ends(p, withheld || waits_past_body(p, in, body_end));
  if (withheld) {
    window_release(&in);
    return FLV_ERR_READ_FAILED;
  }
  if (waits_past_body(p, in, body_end)) {
    // A value read on past the body (the body itself is there) needs bytes a
    // stream of unknown size has not delivered yet: read it again once they
    // have come, as a file read would read them.
    window_release(&in);
    return FLV_NEED_MORE_DATA;
  }
  if (r != 0) {
    // What was stored before the fault stays; the rest of the body is dropped.
    // A value abandoned for want of memory is the host's failure to report.
    seek_stream(&p->stream_ops, p, static_cast<int64_t>(body_end), 0);
    return c.failure;
  }
  // The result is not tested: every caller moves the stream itself next.
  window_release(&in);
  return FLV_OK;
}

}  // namespace

int32_t read_amf_name(FLVParser* p) {
  uint8_t storage[kAmfNameMax];
  StreamWindow in;
  // Nothing is read ahead: the stream moves only by what is consumed.
  window_open(&in, p, storage, sizeof storage, stream_position(p), 0);
  AmfCursor c{p, &in, 0, Key::kNone, {}};
  const int32_t length = read_name(&c);
  window_release(&in);
  return length;
}

int32_t read_amf_value(FLVParser* p, uint64_t body_end, uint32_t depth) {
  uint8_t storage[kScriptStackWindow];
  StreamWindow in;
  window_open(&in, p, storage, sizeof storage, stream_position(p), body_end);
  p->amf_name[kAmfNameMax] = 0;
  const uint32_t name_length = static_cast<uint32_t>(strlen(reinterpret_cast<char*>(p->amf_name)));
  AmfCursor c{p, &in, body_end, match_key(p->amf_name, name_length), {}};
  const int32_t r = read_value(&c, depth);
  window_release(&in);
  return r;
}

int32_t parse_script_tag(FLVParser* p, uint64_t body_end, BodyHeld held) {
  const uint64_t start = stream_position(p);
  const uint64_t body_size = body_end > start ? body_end - start : 0;
  if (body_size > kScriptStackWindow) {
    const uint32_t size =
        body_size < kScriptWindowMax ? static_cast<uint32_t>(body_size) : kScriptWindowMax;
    HostBlock block(p, size);
    // Without the block the stack window below reads the same bytes in more
    // pieces.
    if (block) return parse_in_window(p, body_end, start, block.get(), size, held);
  }
  uint8_t storage[kScriptStackWindow];
  return parse_in_window(p, body_end, start, storage, sizeof storage, held);
}

}  // namespace flv
