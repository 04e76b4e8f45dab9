/*
 * Turns a directory of media fixtures and CSV reference listings into the values tests compare a
 * reader against. The manifest gives the fixtures. For each one, load_references gathers streams,
 * packets, tags and metadata, and expected_samples then pairs tags with packets to predict the
 * samples and their times. Listing rows pass through one small CSV reader, which looks columns up
 * by header name, so column order is free but a missing column makes row.at throw. An unreadable
 * manifest is reported on stderr, an unreadable reference listing as a non-fatal gtest failure.
 * The last functions convert AVC configuration records and length-prefixed payloads for
 * comparison.
 */
#include "support/corpus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#ifndef FLV_CORPUS_DIR
// A relative path, so this fallback depends on the directory the tests run from.
#define FLV_CORPUS_DIR "corpus"
#endif

namespace corpus {
namespace {

// Splits on every separator with no notion of quoting, so a cell cannot contain a comma. Empty
// cells are kept ("a,,b" gives three) and the result has at least one element even for an empty
// line. Carriage returns are dropped, so the last column of a CRLF file still matches by name.
std::vector<std::string> split(const std::string& line, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : line) {
    if (c == sep) {
      out.push_back(cur);
      cur.clear();
    } else if (c != '\r') {
      cur += c;
    }
  }
  out.push_back(cur);
  return out;
}

// Rows of a CSV listing as column name -> value maps; empty when unreadable.
std::vector<std::map<std::string, std::string>> read_csv(const std::string& path, bool* ok) {
  std::vector<std::map<std::string, std::string>> rows;
  std::ifstream in(path);
  *ok = bool(in);
  std::string line;
  // A file without even a header line counts as unreadable, while a header with no rows leaves ok
  // true and returns an empty list.
  if (!std::getline(in, line)) {
    *ok = false;
    return rows;
  }
  std::vector<std::string> header = split(line, ',');
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::vector<std::string> cells = split(line, ',');
    std::map<std::string, std::string> row;
    // A short row is padded with empty strings, so row.at fails only for a column the header
    // lacks; cells beyond the header are ignored.
    for (size_t i = 0; i < header.size(); ++i) row[header[i]] = i < cells.size() ? cells[i] : "";
    rows.push_back(std::move(row));
  }
  return rows;
}

// The meta listing's values may hold commas-free text only up to the first
// comma, which separates the key; keep the rest whole.
RefMeta read_meta(const std::string& path, bool* ok) {
  RefMeta meta;
  std::ifstream in(path);
  *ok = bool(in);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    meta.values[line.substr(0, comma)] = line.substr(comma + 1);
  }
  return meta;
}

// Empty text and text without leading digits both give 0, so a blank cell cannot be told from a
// real zero.
uint64_t to_u64(const std::string& s) {
  return s.empty() ? 0 : std::strtoull(s.c_str(), nullptr, 10);
}
int64_t to_i64(const std::string& s) {
  return s.empty() ? 0 : std::strtoll(s.c_str(), nullptr, 10);
}
uint32_t to_u32(const std::string& s) { return uint32_t(to_u64(s)); }

// Takes two digits per byte, so "0167" gives 01 67; an odd last digit is ignored.
Bytes from_hex(const std::string& s) {
  Bytes out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    out.push_back(uint8_t(std::strtoul(s.substr(i, 2).c_str(), nullptr, 16)));
  }
  return out;
}

// The listing abbreviates the rates, so they are mapped to whole hertz here; other text, including
// an empty cell, gives 0.
uint32_t sound_rate_hz(const std::string& flvmeta_rate) {
  if (flvmeta_rate == "5.5") return 5512;
  if (flvmeta_rate == "11") return 11025;
  if (flvmeta_rate == "22") return 22050;
  if (flvmeta_rate == "44") return 44100;
  return 0;
}

// Returns the tag type numbers of the FLV format. An unknown name gives 0, which keeps the tag in
// the listing but matches neither audio nor video later.
int tag_type(const std::string& flvmeta_type) {
  if (flvmeta_type == "audio") return 8;
  if (flvmeta_type == "video") return 9;
  if (flvmeta_type == "scriptData") return 18;
  return 0;
}

}  // namespace

// An unreadable file yields an empty result rather than an error, so callers have to check for
// emptiness themselves.
Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The environment variable wins over the compiled-in directory; set but empty, it counts as unset.
std::string corpus_dir() {
  const char* env = std::getenv("FLV_CORPUS_DIR");
  return env && *env ? env : FLV_CORPUS_DIR;
}

// GoogleTest finds this by argument-dependent lookup and prints the fixture's name in place of a
// dump of its bytes.
void PrintTo(const Fixture& fixture, std::ostream* os) { *os << fixture.name; }

std::vector<Fixture> load_manifest() {
  std::vector<Fixture> fixtures;
  bool ok = false;
  std::string dir = corpus_dir();
  for (const auto& row : read_csv(dir + "/manifest.csv", &ok)) {
    Fixture f;
    f.name = row.at("name");
    f.path = dir + "/" + row.at("file");
    f.audio_format = int(to_i64(row.at("audio_format")));
    f.video_codec = int(to_i64(row.at("video_codec")));
    f.width = to_u32(row.at("width"));
    f.height = to_u32(row.at("height"));
    f.interlaced = row.at("interlaced") == "1";
    f.indexer = row.at("indexer");
    f.piped = row.at("piped") == "1";
    f.ts_offset_ms = to_u32(row.at("ts_offset_ms"));
    fixtures.push_back(f);
  }
  if (!ok) std::fprintf(stderr, "corpus: cannot read %s/manifest.csv\n", dir.c_str());
  return fixtures;
}

std::optional<double> RefMeta::number(const std::string& key) const {
  auto it = values.find(key);
  if (it == values.end() || it->second.empty()) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(it->second.c_str(), &end);
  // strtod leaves end at the start when it converts nothing, which separates unparsable text from
  // a genuine 0. Trailing text after a number is accepted.
  if (end == it->second.c_str()) return std::nullopt;
  return v;
}

std::vector<double> RefMeta::numbers(const std::string& key) const {
  std::vector<double> out;
  auto it = values.find(key);
  if (it == values.end()) return out;
  for (const std::string& item : split(it->second, ' ')) {
    // Repeated spaces produce empty items, which are skipped; an item that is not a number still
    // adds a 0.
    if (!item.empty()) out.push_back(std::strtod(item.c_str(), nullptr));
  }
  return out;
}

// The pointer refers into the streams vector, so it lasts only as long as that vector is left
// unchanged.
const RefStream* References::stream(const std::string& codec_type) const {
  for (const RefStream& s : streams) {
    if (s.codec_type == codec_type) return &s;
  }
  return nullptr;
}

const RefTag* References::first_tag(int type) const {
  for (const RefTag& t : tags) {
    if (t.type == type) return &t;
  }
  return nullptr;
}

// Names must match exactly. Unknown ones give -1 because 0 is itself a valid format number.
int flv_audio_format(const std::string& name) {
  static const std::map<std::string, int> kFormats = {
      {"Linear PCM; platform endian", 0},
      {"ADPCM", 1},
      {"MP3", 2},
      {"Linear PCM; little-endian", 3},
      {"Nellymoser 16-kHz mono", 4},
      {"Nellymoser 8-kHz mono", 5},
      {"Nellymoser", 6},
      {"G.711 A-law logarithmic PCM", 7},
      {"G.711 mu-law logarithmic PCM", 8},
      {"AAC", 10},
      {"Speex", 11},
  };
  auto it = kFormats.find(name);
  return it == kFormats.end() ? -1 : it->second;
}

int flv_video_codec(const std::string& name) {
  static const std::map<std::string, int> kCodecs = {
      {"Sorenson H.263", 2},
      {"Screen video", 3},
      {"On2 VP6", 4},
      {"On2 VP6 with alpha channel", 5},
      {"Screen video version 2", 6},
      {"AVC", 7},
  };
  auto it = kCodecs.find(name);
  return it == kCodecs.end() ? -1 : it->second;
}

References load_references(const Fixture& fixture) {
  References refs;
  std::string base = corpus_dir() + "/refs/" + fixture.name;
  bool ok = false;

  for (const auto& row : read_csv(base + ".streams.csv", &ok)) {
    RefStream s;
    s.index = int(to_i64(row.at("index")));
    s.codec_type = row.at("codec_type");
    s.codec_name = row.at("codec_name");
    s.profile = row.at("profile");
    s.field_order = row.at("field_order");
    s.width = to_u32(row.at("width"));
    s.height = to_u32(row.at("height"));
    s.coded_width = to_u32(row.at("coded_width"));
    s.coded_height = to_u32(row.at("coded_height"));
    s.sample_rate = to_u32(row.at("sample_rate"));
    s.channels = to_u32(row.at("channels"));
    s.bits_per_sample = to_u32(row.at("bits_per_sample"));
    s.extradata = from_hex(row.at("extradata"));
    refs.streams.push_back(s);
  }
  // Each reader sets ok afresh, so every check concerns only the listing just read. EXPECT rather
  // than ASSERT lets the remaining listings load too.
  EXPECT_TRUE(ok) << base << ".streams.csv";

  for (const auto& row : read_csv(base + ".packets.csv", &ok)) {
    RefPacket p;
    p.codec_type = row.at("codec_type");
    if (p.codec_type != "audio" && p.codec_type != "video") continue;  // script data streams
    p.stream_index = int(to_i64(row.at("stream_index")));
    p.dts = to_i64(row.at("dts"));
    p.pts = to_i64(row.at("pts"));
    p.size = to_u32(row.at("size"));
    p.pos = to_u64(row.at("pos"));
    p.keyframe = !row.at("flags").empty() && row.at("flags")[0] == 'K';
    p.md5 = row.at("md5");
    refs.packets.push_back(p);
  }
  EXPECT_TRUE(ok) << base << ".packets.csv";

  refs.tags = read_tag_listing(base + ".tags.csv");

  refs.meta = read_meta(base + ".meta.csv", &ok);
  EXPECT_TRUE(ok) << base << ".meta.csv";

  if (fixture.is_h264()) {
    std::ifstream in(base + ".framemd5");
    EXPECT_TRUE(bool(in)) << base << ".framemd5";
    std::string line;
    while (std::getline(in, line)) {
      // Lines starting with # are the header of the framemd5 listing; the hash is the last column
      // of the others, padded with spaces.
      if (line.empty() || line[0] == '#') continue;
      std::vector<std::string> cells = split(line, ',');
      std::string md5 = cells.back();
      while (!md5.empty() && md5.front() == ' ') md5.erase(md5.begin());
      refs.frame_md5.push_back(md5);
    }
  }
  return refs;
}

std::vector<RefTag> read_tag_listing(const std::string& path) {
  std::vector<RefTag> tags;
  bool ok = false;
  for (const auto& row : read_csv(path, &ok)) {
    RefTag t;
    t.offset = to_u64(row.at("offset"));
    t.type = tag_type(row.at("type"));
    t.timestamp = to_u32(row.at("timestamp"));
    t.data_size = to_u32(row.at("data_size"));
    // The codec column is looked up by tag type, since audio and video number their formats
    // separately: 2 is MP3 for one and Sorenson H.263 for the other.
    t.codec = t.type == 8   ? flv_audio_format(row.at("codec"))
              : t.type == 9 ? flv_video_codec(row.at("codec"))
                            : -1;
    t.keyframe = row.at("frame_type") == "keyframe" || row.at("frame_type") == "seekable frame";
    t.packet_type = row.at("packet_type");
    t.rate_hz = sound_rate_hz(row.at("rate"));
    t.sample_bits = to_u32(row.at("sample_size"));
    t.channels = row.at("channels") == "stereo" ? 2 : row.at("channels") == "mono" ? 1 : 0;
    tags.push_back(t);
  }
  EXPECT_TRUE(ok) << path;
  return tags;
}

std::vector<RefBuffer> read_buffer_listing(const std::string& path) {
  std::vector<RefBuffer> buffers;
  bool ok = false;
  for (const auto& row : read_csv(path, &ok)) {
    RefBuffer b;
    b.codec_type = row.at("codec_type");
    b.size = to_u32(row.at("size"));
    b.dts = to_i64(row.at("dts"));
    buffers.push_back(b);
  }
  EXPECT_TRUE(ok) << path;
  return buffers;
}

// ---- Expectations ----

uint32_t audio_track(const Fixture&) { return 0; }
// Audio takes track 0 when the fixture has it, which moves video to 1. The numbering depends on
// the fixture, not on which tracks a test enables.
uint32_t video_track(const Fixture& fixture) { return fixture.has_audio() ? 1 : 0; }

// Finds the zero point of the sample times: the smaller timestamp of the first audio and the first
// video tag, codec headers aside. With first audio at 23 and first video at 40 the result is 23.
uint32_t start_time_ms(const References& refs) {
  const RefTag* audio = nullptr;
  const RefTag* video = nullptr;
  for (const RefTag& t : refs.tags) {
    if (t.is_codec_header()) continue;
    if (t.type == 8 && audio == nullptr) audio = &t;
    if (t.type == 9 && video == nullptr) video = &t;
  }
  // A stream of configuration tags alone starts at its first tag.
  if (audio == nullptr && video == nullptr) {
    audio = refs.first_tag(8);
    video = refs.first_tag(9);
  }
  if (audio && video) return std::min(audio->timestamp, video->timestamp);
  if (audio) return audio->timestamp;
  if (video) return video->timestamp;
  return 0;
}

// Walks the tags in file order with next_packet as a second cursor. Each audio or video tag that
// is neither a codec header nor an end of sequence must consume exactly one packet.
std::vector<ExpectedSample> expected_samples(const Fixture& fixture, const References& refs,
                                             const ReadOptions& options) {
  std::vector<ExpectedSample> out;
  const uint32_t start = start_time_ms(refs);
  size_t next_packet = 0;
  for (size_t i = 0; i < refs.tags.size(); ++i) {
    const RefTag& tag = refs.tags[i];
    if ((tag.type != 8 && tag.type != 9) || tag.is_codec_header()) continue;
    const bool video = tag.type == 9;
    ExpectedSample e;
    e.track = video ? video_track(fixture) : audio_track(fixture);
    e.flags = video && tag.keyframe ? FLV_SAMPLE_SYNC : 0;
    e.tag_offset = tag.offset;
    if (tag.is_avc_end_of_sequence()) {
      // ffmpeg lists no packet for it. The reader delivers it as an empty
      // sample, except as the stream's last tag: then the end of the stream
      // is reached with nothing delivered and the call reports the end.
      if (i + 1 == refs.tags.size()) continue;
      // The subtraction is done in 32 bits so that a wrapped timestamp still gives the right
      // distance: start 4294967290 and timestamp 5 give 11 ms, or 11000 us. Widening before the
      // multiplication keeps the microseconds from overflowing.
      e.time_us = uint64_t(uint32_t(tag.timestamp - start)) * 1000;
      e.size = 0;
      e.md5 = "d41d8cd98f00b204e9800998ecf8427e";  // MD5 of nothing
    } else {
      // Tag and packet are matched by file offset. After one mismatch the cursors no longer line
      // up, so the walk stops and returns what it has.
      if (next_packet >= refs.packets.size() || refs.packets[next_packet].pos != tag.offset) {
        ADD_FAILURE() << fixture.name << ": ffprobe lists no packet for the tag at " << tag.offset;
        return out;
      }
      const RefPacket& p = refs.packets[next_packet++];
      e.time_us = uint64_t(uint32_t(uint32_t(p.dts) - start)) * 1000;
      e.size = p.size;
      e.md5 = p.md5;
      // For audio both sides are true, so only video keyframes are compared.
      EXPECT_EQ(p.keyframe || !video, tag.keyframe || !video)
          << fixture.name << ": ffprobe and flvmeta disagree on the keyframe at " << tag.offset;
    }
    // Disabled tracks are dropped only here, after their packet has been consumed; skipping them
    // earlier would break the pairing.
    if (video ? options.enable_video : options.enable_audio) out.push_back(e);
  }
  EXPECT_EQ(next_packet, refs.packets.size()) << fixture.name << ": packets without a tag";
  return out;
}

// On failure out may already hold the sets read so far, so it is meaningful only when the result
// is true.
bool parse_avc_config(const Bytes& record, AvcConfig* out) {
  *out = AvcConfig{};
  if (record.size() < 7) return false;
  // The low two bits store the length size minus one, so a byte of 0xFF gives 4.
  out->nal_length_size = (record[4] & 3u) + 1;
  size_t pos = 6;
  auto take_sets = [&](size_t count, std::vector<Bytes>* sets) {
    for (size_t i = 0; i < count; ++i) {
      // pos never exceeds the record size, so these unsigned subtractions cannot wrap.
      if (record.size() - pos < 2) return false;
      size_t len = size_t(record[pos]) << 8 | record[pos + 1];
      pos += 2;
      if (record.size() - pos < len) return false;
      sets->emplace_back(record.begin() + long(pos), record.begin() + long(pos + len));
      pos += len;
    }
    return true;
  };
  if (!take_sets(record[5] & 31u, &out->sps)) return false;
  if (pos >= record.size()) return false;
  size_t pps_count = record[pos++];
  if (!take_sets(pps_count, &out->pps)) return false;
  // Counts only the bytes up to the last picture parameter set, not any that follow. One 25-byte
  // SPS and one 4-byte PPS give 6 + 2 + 25 + 1 + 2 + 4 = 40.
  out->record_size = uint32_t(pos);
  return true;
}

// Replaces each big-endian length with a four-byte start code: with 2-byte lengths, 00 02 09 10
// becomes 00 00 00 01 09 10. nal_length_size must be at least 1, as parse_avc_config delivers it.
// Output is appended to out, and units converted before a truncated one stay there when the result
// is false.
bool length_prefixed_to_annexb(const Bytes& payload, uint32_t nal_length_size, Bytes* out) {
  size_t pos = 0;
  while (pos < payload.size()) {
    if (payload.size() - pos < nal_length_size) return false;
    size_t len = 0;
    for (uint32_t i = 0; i < nal_length_size; ++i) len = len << 8 | payload[pos + i];
    pos += nal_length_size;
    if (payload.size() - pos < len) return false;
    out->insert(out->end(), {0, 0, 0, 1});
    out->insert(out->end(), payload.begin() + long(pos), payload.begin() + long(pos + len));
    pos += len;
  }
  return true;
}

// Writes lowercase digits, high nibble first, so 0x0A becomes "0a".
std::string hex(const Bytes& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace corpus
