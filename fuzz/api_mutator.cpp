// The input is split into the stream's header bytes, its tag units (each a
// PreviousTagSize field, the 11-byte tag header and the body, kept as the
// input has them, damage included), the bytes after the last whole unit, and
// the script trailer. A mutation changes one of them and puts the input back
// together; only the size fields next to a changed unit are made to agree
// with it, so damaged streams stay damaged elsewhere.
#include "api_mutator.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace flvfuzz {

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kTagHeader = 11;
constexpr size_t kUnitHead = 4 + kTagHeader;  // PreviousTagSize and the tag header
constexpr size_t kMaxTrailer = 255;
constexpr size_t kMaxBody = 1u << 16;  // a mutated body stays below this

uint32_t be(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}
void put_be(uint8_t* p, int n, uint32_t v) {
  for (int i = n - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

struct Input {
  Bytes head;                // the file header (up to DataOffset)
  std::vector<Bytes> units;  // PreviousTagSize + tag header + body
  Bytes tail;                // what follows the last whole unit
  Bytes trailer;             // the script

  static Input split(const uint8_t* data, size_t size) {
    Input in;
    if (size == 0) return in;
    const size_t n = std::min<size_t>(data[size - 1], size - 1);
    const size_t stream = size - 1 - n;
    in.trailer.assign(data + stream, data + size - 1);
    size_t pos = 0;
    if (stream >= 9 && std::memcmp(data, "FLV", 3) == 0) {
      pos = std::min<size_t>(std::max<uint32_t>(be(data + 5, 4), 9), stream);
      in.head.assign(data, data + pos);
      while (pos + kUnitHead <= stream) {
        const size_t unit = kUnitHead + be(data + pos + 5, 3);
        if (unit > stream - pos) break;
        in.units.emplace_back(data + pos, data + pos + unit);
        pos += unit;
      }
    }
    in.tail.assign(data + pos, data + stream);
    return in;
  }

  size_t size() const {
    size_t s = head.size() + tail.size() + trailer.size() + 1;
    for (const Bytes& u : units) s += u.size();
    return s;
  }

  // Drops tags from the end, then cuts the tail and the header, to fit.
  void fit(size_t max_size) {
    while (size() > max_size && !units.empty()) units.pop_back();
    if (size() > max_size) tail.resize(tail.size() - std::min(tail.size(), size() - max_size));
    if (size() > max_size) head.resize(head.size() - std::min(head.size(), size() - max_size));
    if (size() > max_size)
      trailer.resize(trailer.size() - std::min(trailer.size(), size() - max_size));
  }

  size_t join(uint8_t* out, size_t max_size) {
    fit(max_size);
    if (size() > max_size) return 0;
    uint8_t* p = out;
    auto put = [&p](const Bytes& b) {
      if (!b.empty()) std::memcpy(p, b.data(), b.size());
      p += b.size();
    };
    put(head);
    for (const Bytes& u : units) put(u);
    put(tail);
    put(trailer);
    *p++ = static_cast<uint8_t>(trailer.size());
    return static_cast<size_t>(p - out);
  }

  // The PreviousTagSize field of unit i (or of the tail, i == units.size())
  // after the unit before it changed.
  void fix_previous_size(size_t i) {
    const uint32_t previous = i == 0 ? 0 : static_cast<uint32_t>(units[i - 1].size() - 4);
    if (i < units.size())
      put_be(units[i].data(), 4, previous);
    else if (tail.size() >= 4)
      put_be(tail.data(), 4, previous);
  }
  void fix_around(size_t i) {
    fix_previous_size(i);
    if (i + 1 <= units.size()) fix_previous_size(i + 1);
  }
};

// Enhanced body headers: the first bytes a mutation may put in front of a
// body (video: IsExHeader, frame type, packet type, then a FourCC; audio:
// SoundFormat 9 and packet type, then a FourCC), multitrack and ModEx forms.
const char* const kVideoFourccs[] = {"hvc1", "av01", "vp09", "vp08", "vvc1", "avc1"};
const char* const kAudioFourccs[] = {"mp4a", "Opus", "fLaC", "ac-3", "ec-3", ".mp3"};

Bytes enhanced_prefix(bool video, std::minstd_rand& rng) {
  Bytes b;
  const uint32_t kind = rng() % 4;
  const uint32_t packet = rng() % 8;  // 0-7: start, frames, end, framesX, metadata, ..., ModEx
  const char* cc = video ? kVideoFourccs[rng() % std::size(kVideoFourccs)]
                         : kAudioFourccs[rng() % std::size(kAudioFourccs)];
  const uint8_t first =
      video ? static_cast<uint8_t>(0x80 | (1 + rng() % 5) << 4) : static_cast<uint8_t>(0x90);
  switch (kind) {
    case 0:  // one track
      b.push_back(static_cast<uint8_t>(first | packet));
      b.insert(b.end(), cc, cc + 4);
      break;
    case 1: {  // multitrack: type (one track, many tracks, many codecs) and inner packet
      const uint8_t multitrack = video ? 6 : 5;
      const uint8_t type = static_cast<uint8_t>(rng() % 3);
      b.push_back(static_cast<uint8_t>(first | multitrack));
      b.push_back(static_cast<uint8_t>(type << 4 | (rng() % 3)));
      b.insert(b.end(), cc, cc + 4);                 // shared, or (many codecs) the track's own
      b.push_back(static_cast<uint8_t>(rng() % 4));  // trackId
      if (type != 0) {
        const uint32_t track_size = rng() % 64;
        b.push_back(0);
        b.push_back(static_cast<uint8_t>(track_size >> 8));
        b.push_back(static_cast<uint8_t>(track_size));
      }
      break;
    }
    case 2:  // ModEx with a nanosecond offset, then a packet type
      b.push_back(static_cast<uint8_t>(first | 7));
      b.push_back(2);  // size - 1
      b.push_back(static_cast<uint8_t>(rng()));
      b.push_back(static_cast<uint8_t>(rng()));
      b.push_back(static_cast<uint8_t>(rng()));
      b.push_back(static_cast<uint8_t>(0x00 | (rng() % 3)));
      b.insert(b.end(), cc, cc + 4);
      break;
    default:  // classic headers of the legacy codec ids 12 and 13, AVC, AAC
      if (video)
        b = {static_cast<uint8_t>((1 + rng() % 2) << 4 | (rng() % 2 ? 12 : 13 - 6 * (rng() % 2))),
             static_cast<uint8_t>(rng() % 3), 0, 0, 0};
      else
        b = {0xAF, static_cast<uint8_t>(rng() % 2)};
      break;
  }
  return b;
}

size_t random_index(std::minstd_rand& rng, size_t n) { return n == 0 ? 0 : rng() % n; }

}  // namespace

size_t mutate_api_input(uint8_t* data, size_t size, size_t max_size, unsigned seed,
                        ByteMutator mutate_bytes) {
  std::minstd_rand rng(seed);
  Input in = Input::split(data, size);
  const size_t units = in.units.size();
  uint32_t action = rng() % 16;
  if (units == 0) action = action < 12 ? 0 : 2;  // no tags: the bytes or the script

  if (action < 2) {
    // Bytes of the stream as libFuzzer mutates them, the trailer kept.
    Bytes stream(in.head);
    for (const Bytes& u : in.units) stream.insert(stream.end(), u.begin(), u.end());
    stream.insert(stream.end(), in.tail.begin(), in.tail.end());
    const size_t room = max_size > in.trailer.size() + 1 ? max_size - in.trailer.size() - 1 : 0;
    const size_t old = stream.size();
    stream.resize(std::max(room, old));
    const size_t n = mutate_bytes(stream.data(), old, room);
    stream.resize(n);
    stream.insert(stream.end(), in.trailer.begin(), in.trailer.end());
    stream.push_back(static_cast<uint8_t>(in.trailer.size()));
    Input out = Input::split(stream.data(), stream.size());
    return out.join(data, max_size);
  }
  if (action < 4) {
    // The script.
    Bytes t = in.trailer;
    const size_t old = t.size();
    t.resize(kMaxTrailer);
    t.resize(mutate_bytes(t.data(), old, kMaxTrailer));
    in.trailer = t;
    return in.join(data, max_size);
  }

  const size_t i = random_index(rng, units);
  Bytes& u = in.units[i];
  switch (action) {
    case 4:
    case 5:
    case 6: {  // the body's bytes
      Bytes body(u.begin() + kUnitHead, u.end());
      const size_t old = body.size();
      const size_t room =
          std::min(kMaxBody, old + (max_size > in.size() ? max_size - in.size() : 0));
      const size_t limit = std::max<size_t>(std::max(room, old), 1);
      body.resize(limit);
      body.resize(mutate_bytes(body.data(), old, limit));
      u.resize(kUnitHead);
      u.insert(u.end(), body.begin(), body.end());
      put_be(u.data() + 5, 3, static_cast<uint32_t>(body.size()));
      in.fix_around(i);
      break;
    }
    case 7: {  // an enhanced or legacy header in front of the body
      const bool video = u[4] == 9 || (u[4] != 8 && rng() % 2);
      const Bytes prefix = enhanced_prefix(video, rng);
      const size_t keep = std::min<size_t>(u.size() - kUnitHead, rng() % 2 ? 0 : prefix.size());
      u.erase(u.begin() + kUnitHead, u.begin() + static_cast<long>(kUnitHead + keep));
      u.insert(u.begin() + kUnitHead, prefix.begin(), prefix.end());
      u[4] = video ? 9 : 8;
      put_be(u.data() + 5, 3, static_cast<uint32_t>(u.size() - kUnitHead));
      in.fix_around(i);
      break;
    }
    case 8: {  // the timestamp: a step, a jump back, or the extension byte
      uint32_t ts = be(u.data() + 8, 3) | static_cast<uint32_t>(u[11]) << 24;
      switch (rng() % 4) {
        case 0:
          ts += rng() % 100;
          break;
        case 1:
          ts -= std::min<uint32_t>(ts, rng() % 1000);
          break;
        case 2:
          ts ^= 1u << (rng() % 32);
          break;
        default:
          ts = static_cast<uint32_t>(rng());
          break;
      }
      put_be(u.data() + 8, 3, ts & 0xFFFFFF);
      u[11] = static_cast<uint8_t>(ts >> 24);
      break;
    }
    case 9: {  // the tag type
      const uint8_t types[] = {8, 9, 18, static_cast<uint8_t>(rng())};
      u[4] = types[rng() % 4];
      break;
    }
    case 10: {  // another copy of a tag, elsewhere (a configuration change, a repeat)
      const Bytes copy = u;
      const size_t at = random_index(rng, units + 1);
      in.units.insert(in.units.begin() + static_cast<long>(at), copy);
      in.fix_around(at);
      break;
    }
    case 11:  // a tag less
      in.units.erase(in.units.begin() + static_cast<long>(i));
      in.fix_previous_size(i);
      break;
    case 12: {  // two tags change places
      const size_t j = random_index(rng, units);
      std::swap(in.units[i], in.units[j]);
      in.fix_around(i);
      in.fix_around(j);
      break;
    }
    case 13: {  // the stream ends inside a tag
      in.units.resize(i + 1);
      in.tail.clear();
      Bytes& last = in.units.back();
      last.resize(rng() % last.size());
      in.tail = last;
      in.units.pop_back();
      break;
    }
    case 14: {  // a size field that lies
      if (rng() % 2)
        put_be(u.data() + 5, 3, static_cast<uint32_t>(rng()) & 0xFFFFFF);
      else
        put_be(u.data(), 4, static_cast<uint32_t>(rng()));
      break;
    }
    default: {  // a run of tags repeated (the stream grows in time)
      const size_t n = 1 + rng() % std::min<size_t>(8, units - i);
      std::vector<Bytes> run(in.units.begin() + static_cast<long>(i),
                             in.units.begin() + static_cast<long>(i + n));
      in.units.insert(in.units.begin() + static_cast<long>(i + n), run.begin(), run.end());
      in.fix_around(i + n);
      break;
    }
  }
  return in.join(data, max_size);
}

size_t cross_api_inputs(const uint8_t* a, size_t a_size, const uint8_t* b, size_t b_size,
                        uint8_t* out, size_t max_out, unsigned seed) {
  std::minstd_rand rng(seed);
  Input x = Input::split(a, a_size);
  const Input y = Input::split(b, b_size);
  if (rng() % 4 == 0) x.trailer = y.trailer;
  if (!y.units.empty()) {
    const size_t from = random_index(rng, y.units.size());
    const size_t n = 1 + rng() % std::min<size_t>(8, y.units.size() - from);
    const size_t at = random_index(rng, x.units.size() + 1);
    x.units.insert(x.units.begin() + static_cast<long>(at),
                   y.units.begin() + static_cast<long>(from),
                   y.units.begin() + static_cast<long>(from + n));
    x.fix_previous_size(at);
    x.fix_previous_size(at + n);
  }
  return x.join(out, max_out);
}

}  // namespace flvfuzz
