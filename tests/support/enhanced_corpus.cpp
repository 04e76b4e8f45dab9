/*
 * Loads the CSV manifests and reference listings of the enhanced corpus and turns them into what
 * tests compare the library's output with. Manifest rows become fixtures, and a fixture's folder
 * and name lead to its reference listings, joined in one EnhancedRefs. The lookups then pick
 * tracks, samples and configurations out of that object by kind and track id. Pointers they return
 * point into its vectors, so it must outlive them and stay unmodified. Missing reference listings
 * are recorded as non-fatal gtest failures, so loading carries on with what could be read.
 */
#include "support/enhanced_corpus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace corpus {
namespace {

// N separators give N + 1 cells, with empty ones kept: "a,,b" yields "a", "" and "b". Quotes have
// no special meaning, so a cell cannot contain the separator. Carriage returns are dropped, which
// lets files with CRLF line ends parse alike.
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

// The first line names the columns, and each later row becomes a map from column name to cell. *ok
// turns false when the file does not open or has no first line; a header without rows is a success
// with an empty result.
std::vector<std::map<std::string, std::string>> read_csv(const std::string& path, bool* ok) {
  std::vector<std::map<std::string, std::string>> rows;
  std::ifstream in(path);
  std::string line;
  *ok = bool(in) && bool(std::getline(in, line));
  if (!*ok) return rows;
  const std::vector<std::string> header = split(line, ',');
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const std::vector<std::string> cells = split(line, ',');
    std::map<std::string, std::string> row;
    // A short row still gets every column, the absent ones as empty text, so at() on a row throws
    // only when the header itself lacks the column. Cells beyond the header are ignored.
    for (size_t i = 0; i < header.size(); ++i) row[header[i]] = i < cells.size() ? cells[i] : "";
    rows.push_back(std::move(row));
  }
  return rows;
}

// An empty cell counts as 0, so columns that do not apply to a row may stay blank.
uint64_t to_u64(const std::string& s) {
  return s.empty() ? 0 : std::strtoull(s.c_str(), nullptr, 10);
}
uint32_t to_u32(const std::string& s) { return uint32_t(to_u64(s)); }

// Two digits make one byte, so "01ff" gives 01 FF; a lone digit at the end is ignored.
Bytes from_hex(const std::string& s) {
  Bytes out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    out.push_back(uint8_t(std::strtoul(s.substr(i, 2).c_str(), nullptr, 16)));
  }
  return out;
}

std::vector<std::string> read_framemd5(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // The hash is the last comma-separated field, padded with spaces on its left. Without a comma,
    // rfind returns npos, and adding 1 wraps to 0, which takes the whole line.
    std::string md5 = line.substr(line.rfind(',') + 1);
    md5.erase(0, md5.find_first_not_of(' '));
    out.push_back(md5);
  }
  return out;
}

}  // namespace

Fixture EnhancedFixture::as_fixture() const {
  Fixture f;
  f.name = name;
  f.path = path;
  // Any number >= 0 marks the track present; these are the FLV codes where
  // there is one (9: the ExHeader SoundFormat, 15: no classic CodecID).
  f.audio_format = has_audio() ? (audio == "10" ? 10 : 9) : -1;
  f.video_codec = has_video() ? (video == "7"    ? 7
                                 : video == "12" ? 12
                                 : video == "13" ? 13
                                                 : 15)
                              : -1;
  f.width = width;
  f.height = height;
  f.indexer = index ? "muxer" : "none";
  return f;
}

void PrintTo(const EnhancedFixture& fixture, std::ostream* os) { *os << fixture.name; }

std::vector<EnhancedFixture> load_enhanced_manifest(const std::string& folder) {
  std::vector<EnhancedFixture> out;
  bool ok = false;
  const std::string dir = corpus_dir() + "/" + folder;
  for (const auto& row : read_csv(dir + "/manifest.csv", &ok)) {
    EnhancedFixture f;
    f.name = row.at("name");
    f.dir = dir;
    f.path = dir + "/" + row.at("file");
    f.video = row.at("video");
    f.audio = row.at("audio");
    f.video_layout = row.at("video_layout");
    f.audio_layout = row.at("audio_layout");
    f.video_tracks = to_u32(row.at("video_tracks"));
    f.audio_tracks = to_u32(row.at("audio_tracks"));
    f.spread = row.at("spread") == "1";
    f.nano = row.at("nano") == "1";
    f.index = row.at("index") == "1";
    f.width = to_u32(row.at("width"));
    f.height = to_u32(row.at("height"));
    f.start_ms = to_u32(row.at("start_ms"));
    out.push_back(f);
  }
  if (!ok) std::fprintf(stderr, "corpus: cannot read %s/manifest.csv\n", dir.c_str());
  return out;
}

// A FourCC is packed with its first character in the highest byte: "hvc1" gives 0x68766331. The
// casts through uint8_t keep a character above 0x7F from sign-extending over the other bytes. Text
// that is neither a number nor four characters long gives 0.
uint32_t EnhancedTrackRef::codec_id() const {
  if (legacy()) return to_u32(codec);
  if (codec.size() != 4) return 0;
  return uint32_t(uint8_t(codec[0])) << 24 | uint32_t(uint8_t(codec[1])) << 16 |
         uint32_t(uint8_t(codec[2])) << 8 | uint32_t(uint8_t(codec[3]));
}

// Looks up ffprobe's codec name, not the FourCC, so legacy and enhanced tracks of one codec get
// the same number. An unknown name gives 0. *subtype is written for AAC alone, so the caller must
// initialise it; it may be null.
uint32_t EnhancedTrackRef::host_codec(uint32_t* subtype) const {
  static const std::map<std::string, uint32_t> kVideo = {
      {"h264", FLV_VIDEO_CODEC_H264}, {"hevc", FLV_VIDEO_CODEC_HEVC}, {"av1", FLV_VIDEO_CODEC_AV1},
      {"vp9", FLV_VIDEO_CODEC_VP9},   {"vp8", FLV_VIDEO_CODEC_VP8},   {"vvc", FLV_VIDEO_CODEC_VVC}};
  static const std::map<std::string, uint32_t> kAudio = {
      {"aac", FLV_AUDIO_CODEC_AAC},   {"mp3", FLV_AUDIO_CODEC_MP3}, {"opus", FLV_AUDIO_CODEC_OPUS},
      {"flac", FLV_AUDIO_CODEC_FLAC}, {"ac3", FLV_AUDIO_CODEC_AC3}, {"eac3", FLV_AUDIO_CODEC_EAC3}};
  const auto& table = video() ? kVideo : kAudio;
  auto it = table.find(codec_name);
  if (codec_name == "aac" && subtype) *subtype = FLV_AUDIO_SUBTYPE_AAC;
  return it == table.end() ? 0 : it->second;
}

const EnhancedTrackRef* EnhancedRefs::default_track(const std::string& kind) const {
  for (const EnhancedTrackRef& t : tracks) {
    if (t.kind == kind && t.is_default) return &t;
  }
  return nullptr;
}

std::vector<EnhancedSampleRef> EnhancedRefs::samples_of(const EnhancedTrackRef& track) const {
  std::vector<EnhancedSampleRef> out;
  for (const EnhancedSampleRef& s : samples) {
    if (s.kind == track.kind && s.track_id == track.track_id) out.push_back(s);
  }
  return out;
}

EnhancedRefs load_enhanced_references(const EnhancedFixture& fixture) {
  EnhancedRefs refs;
  // A fixture built by hand without a folder falls back to the main enhanced corpus.
  const std::string dir = fixture.dir.empty() ? corpus_dir() + "/enhanced" : fixture.dir;
  const std::string base = dir + "/refs/" + fixture.name;
  bool ok = false;
  for (const auto& row : read_csv(base + ".tracks.csv", &ok)) {
    EnhancedTrackRef t;
    t.kind = row.at("kind");
    t.track_id = to_u32(row.at("track_id"));
    t.is_default = row.at("default") == "1";
    t.codec = row.at("codec");
    t.codec_name = row.at("codec_name");
    t.width = to_u32(row.at("width"));
    t.height = to_u32(row.at("height"));
    t.sample_rate = to_u32(row.at("sample_rate"));
    t.channels = to_u32(row.at("channels"));
    t.extradata = from_hex(row.at("extradata"));
    t.config = from_hex(row.at("config"));
    t.dsi = from_hex(row.at("dsi"));
    t.samples = to_u32(row.at("samples"));
    refs.tracks.push_back(t);
    // Decoded-frame hashes are loaded for H.264 and HEVC video tracks only, under the pair of kind
    // and track id. An empty list counts as a failure, since a comparison with it would prove
    // nothing.
    if (t.video() && t.nal_units()) {
      std::vector<std::string>& hashes = refs.frame_md5[std::make_pair(t.kind, t.track_id)];
      hashes = read_framemd5(base + ".video." + std::to_string(t.track_id) + ".framemd5");
      EXPECT_FALSE(hashes.empty()) << base << " framemd5";
    }
  }
  EXPECT_TRUE(ok) << base << ".tracks.csv";
  for (const auto& row : read_csv(base + ".samples.csv", &ok)) {
    EnhancedSampleRef s;
    s.kind = row.at("kind");
    s.track_id = to_u32(row.at("track_id"));
    s.index = to_u32(row.at("index"));
    s.ts_ms = to_u32(row.at("ts_ms"));
    s.nano_ns = to_u32(row.at("nano_ns"));
    s.cts_ms = int32_t(std::strtol(row.at("cts_ms").c_str(), nullptr, 10));
    s.keyframe = row.at("keyframe") == "1";
    s.size = to_u32(row.at("size"));
    s.md5 = row.at("md5");
    s.tag_pos = to_u64(row.at("tag_pos"));
    s.payload_pos = to_u64(row.at("payload_pos"));
    refs.samples.push_back(s);
  }
  EXPECT_TRUE(ok) << base << ".samples.csv";
  bool changes = false;  // the file exists only where a track changes
  // No expectation follows this read: for a fixture without changes the listing is absent and
  // configs stays empty.
  for (const auto& row : read_csv(base + ".configs.csv", &changes)) {
    EnhancedConfigRef c;
    c.kind = row.at("kind");
    c.track_id = to_u32(row.at("track_id"));
    c.first_index = to_u32(row.at("first_index"));
    c.config = from_hex(row.at("config"));
    c.dsi = from_hex(row.at("dsi"));
    c.width = to_u32(row.at("width"));
    c.height = to_u32(row.at("height"));
    c.sample_rate = to_u32(row.at("sample_rate"));
    c.channels = to_u32(row.at("channels"));
    refs.configs.push_back(c);
  }
  return refs;
}

// Picks the row with the largest first_index not above index, whatever the row order; on a tie the
// later row wins. With rows at 30 and 60, index 45 gives the row at 30, and index 10 gives null.
const EnhancedConfigRef* EnhancedRefs::config_at(const EnhancedTrackRef& track,
                                                 uint32_t index) const {
  const EnhancedConfigRef* in_force = nullptr;
  for (const EnhancedConfigRef& c : configs) {
    if (c.kind == track.kind && c.track_id == track.track_id && c.first_index <= index &&
        (in_force == nullptr || c.first_index >= in_force->first_index)) {
      in_force = &c;
    }
  }
  return in_force;
}

std::vector<ExpectedSample> expected_default_samples(const EnhancedFixture& fixture,
                                                     const EnhancedRefs& refs, bool enable_audio,
                                                     bool enable_video) {
  std::vector<EnhancedSampleRef> chosen;
  for (const char* kind : {"audio", "video"}) {
    const EnhancedTrackRef* t = refs.default_track(kind);
    if (!t || !(t->video() ? enable_video : enable_audio)) continue;
    for (const EnhancedSampleRef& s : refs.samples_of(*t)) chosen.push_back(s);
  }
  // Samples were gathered track by track, so they are interleaved here. The payload position is
  // the key because packets sharing one tag have the same tag_pos.
  std::stable_sort(chosen.begin(), chosen.end(),
                   [](const auto& a, const auto& b) { return a.payload_pos < b.payload_pos; });
  std::vector<ExpectedSample> out;
  for (const EnhancedSampleRef& s : chosen) {
    const bool video = s.kind == "video";
    ExpectedSample e;
    // The number depends on whether the file has audio, not on enable_audio: video stays track 1
    // even when audio is disabled.
    e.track = video ? (fixture.has_audio() ? 1u : 0u) : 0u;
    // With a start of 100 ms, a tag at 140 ms and an offset of 500000 ns give 40000 + 500 = 40500
    // µs.
    e.time_us = s.time_us(fixture.start_ms);
    // ffprobe's key flag is ignored for audio, whose samples are expected without the sync flag.
    e.flags = video && s.keyframe ? FLV_SAMPLE_SYNC : 0u;
    e.size = s.size;
    e.md5 = s.md5;
    e.tag_offset = s.tag_pos;
    out.push_back(e);
  }
  return out;
}

// Any codec name but "h264" is read as an hvcC. That path appends to *sets, while the H.264 path
// replaces its content, so pass an empty vector. After a false return, *sets may hold the units
// found before the cut.
bool record_parameter_sets(const std::string& codec_name, const Bytes& r, std::vector<Bytes>* sets,
                           uint32_t* length_size) {
  if (codec_name == "h264") {
    AvcConfig config;
    if (!parse_avc_config(r, &config)) return false;
    *sets = config.sps;
    sets->insert(sets->end(), config.pps.begin(), config.pps.end());
    *length_size = config.nal_length_size;
    return true;
  }
  // The fixed part of an hvcC is 23 bytes: the low two bits of byte 21 hold the NAL length size
  // minus one (3 means 4 bytes), and byte 22 holds the number of arrays.
  if (r.size() < 23) return false;
  *length_size = (r[21] & 3u) + 1;
  size_t pos = 23;
  for (uint32_t array = 0; array < r[22]; ++array) {
    // Each bound is tested before pos advances, so pos never exceeds r.size() and the unsigned
    // subtraction cannot wrap.
    if (r.size() - pos < 3) return false;
    // An array starts with a type byte, skipped here, and a big-endian 16-bit unit count: 00 02
    // means two units.
    const size_t count = size_t(r[pos + 1]) << 8 | r[pos + 2];
    pos += 3;
    for (size_t i = 0; i < count; ++i) {
      if (r.size() - pos < 2) return false;
      const size_t len = size_t(r[pos]) << 8 | r[pos + 1];
      pos += 2;
      if (r.size() - pos < len) return false;
      sets->emplace_back(r.begin() + long(pos), r.begin() + long(pos + len));
      pos += len;
    }
  }
  return true;
}

// Video ids 0, 2, 1 and audio ids 0, 1, with 0 the default of each kind, come out as audio 0,
// video 0, video 1, video 2, audio 1.
std::vector<const EnhancedTrackRef*> host_numbered_tracks(const EnhancedRefs& refs) {
  std::vector<const EnhancedTrackRef*> out;
  const EnhancedTrackRef* audio = refs.default_track("audio");
  const EnhancedTrackRef* video = refs.default_track("video");
  if (audio != nullptr) out.push_back(audio);
  if (video != nullptr) out.push_back(video);
  for (const char* kind : {"video", "audio"}) {
    std::vector<const EnhancedTrackRef*> extra;
    for (const EnhancedTrackRef& t : refs.tracks) {
      // Defaults are recognised by address, which works because default_track returns pointers
      // into this same vector.
      if (t.kind == kind && &t != audio && &t != video) extra.push_back(&t);
    }
    std::sort(extra.begin(), extra.end(), [](const EnhancedTrackRef* a, const EnhancedTrackRef* b) {
      return a->track_id < b->track_id;
    });
    out.insert(out.end(), extra.begin(), extra.end());
  }
  return out;
}

}  // namespace corpus
