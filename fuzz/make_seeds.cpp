// Writes the seed corpora of the fuzz targets into <out>/<target>/ from the
// handmade streams of the unit tests (classic and enhanced), a few small
// corpus fixtures and the Enhanced FLV corpus:
//   fuzz_make_seeds <out dir> [<corpus fixtures dir> [<enhanced corpus dir>]]
// e.g. fuzz_make_seeds fuzz/seeds corpus/fixtures corpus/enhanced. The seeds
// are committed; run this again when the catalogue changes.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "container/tag_body.h"
#include "container/timed_values.h"
#include "data/codec/codec_samples.h"
#include "flv_parser.h"
#include "support/api_driver.h"
#include "support/enhanced_streams.h"
#include "support/flv_writer.h"
#include "support/handmade_streams.h"

using flvtest::ApiOp;
using flvtest::ApiScript;
using flvtest::ApiStep;
using flvtest::Bytes;

namespace {

namespace fs = std::filesystem;

// Fixtures of the real-file corpus taken as seeds: one per codec family,
// small enough to keep each target's corpus to a few hundred kB.
const char* const kCorpusSeeds[] = {
    "h264_index_yamdi.flv", "h264_1080.flv",       "flv1_custom8_mp3.flv", "aac_stereo_44100.flv",
    "mp3_mono_48000.flv",   "nellymoser_8000.flv", "flashsv2.flv",         "pcm_u8_11025.flv",
    "speex_16000.flv",      "h264_ts_offset.flv",  "h264_high444_cqm.flv", "h264_interlaced.flv",
};

// Handmade streams beyond this are left out.
constexpr size_t kMaxSeedSize = 60000;
// The whole-API target takes inputs up to 4 KiB (scripts/fuzz.sh): longer
// streams are cut after the last whole tag that fits with the script.
constexpr size_t kApiStreamLimit = 3900;
// The tag-body target takes bodies up to 4 KiB.
constexpr size_t kBodyLimit = 4000;

bool write(const fs::path& dir, const std::string& name, const Bytes& bytes) {
  fs::create_directories(dir);
  FILE* f = std::fopen((dir / name).c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// The AVCDecoderConfigurationRecord's first SPS without its NAL header byte.
Bytes sps_payload(const Bytes& sps) { return Bytes(sps.begin() + 1, sps.end()); }

Bytes read_file(const fs::path& path) {
  Bytes bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  uint8_t chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
    bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(f);
  return bytes;
}

// The first SPS of a well-formed stream's AVC sequence header, without its
// NAL header byte; empty when there is none.
Bytes first_sps(const Bytes& flv) {
  auto u24 = [&](size_t i) { return size_t{flv[i]} << 16 | size_t{flv[i + 1]} << 8 | flv[i + 2]; };
  if (flv.size() < 9) return {};
  size_t pos = size_t{flv[5]} << 24 | u24(6);
  while (pos + 15 <= flv.size()) {
    const size_t body = pos + 15, size = u24(pos + 5);
    if (body + size > flv.size()) break;
    // Video, AVC, sequence header: the record starts 5 bytes into the body,
    // its first SPS length 6 bytes into the record.
    if (flv[pos + 4] == 9 && size > 13 && (flv[body] & 15) == 7 && flv[body + 1] == 0) {
      const size_t len = size_t{flv[body + 11]} << 8 | flv[body + 12];
      if (len > 1 && body + 13 + len <= body + size)
        return Bytes(flv.begin() + static_cast<long>(body + 14),
                     flv.begin() + static_cast<long>(body + 13 + len));
    }
    pos = body + size;
  }
  return {};
}

uint32_t be_at(const Bytes& b, size_t i, int n) {
  uint32_t v = 0;
  for (int k = 0; k < n; ++k) v = v << 8 | b[i + static_cast<size_t>(k)];
  return v;
}

// The header and the whole tag units of a stream that fit in limit bytes,
// with the PreviousTagSize field after the last of them.
Bytes cut_at_tags(const Bytes& flv, size_t limit) {
  if (flv.size() <= limit || flv.size() < 9) return flv;
  size_t pos = std::min<size_t>(be_at(flv, 5, 4), flv.size());
  size_t end = pos;
  while (pos + 15 <= flv.size()) {
    const size_t next = pos + 15 + be_at(flv, pos + 5, 3);
    if (next + 4 > limit || next > flv.size()) break;
    pos = next;
    end = next + 4;
  }
  return Bytes(flv.begin(), flv.begin() + static_cast<long>(std::min(end, flv.size())));
}

// Audio and video bodies of a well-formed stream, in stream order.
std::vector<std::pair<uint8_t, Bytes>> tag_bodies(const Bytes& flv) {
  std::vector<std::pair<uint8_t, Bytes>> out;
  if (flv.size() < 9) return out;
  size_t pos = be_at(flv, 5, 4);
  while (pos + 15 <= flv.size()) {
    const uint8_t type = flv[pos + 4];
    const size_t body = pos + 15, size = be_at(flv, pos + 5, 3);
    if (body + size > flv.size()) break;
    if (type == 8 || type == 9)
      out.push_back({type, Bytes(flv.begin() + static_cast<long>(body),
                                 flv.begin() + static_cast<long>(body + size))});
    pos = body + size;
  }
  return out;
}

// Seeds of fuzz_tag_body from a stream: each body whose header the reader
// reads as no body before (media, layout, codec, packet and frame type,
// where the payload starts), cut to kBodyLimit, behind the control byte
// (bit 0 video, bit 1 payloads read).
void add_body_seeds(const std::string& name, const Bytes& flv,
                    std::vector<std::pair<std::string, Bytes>>* seeds,
                    std::vector<std::vector<uint32_t>>* seen) {
  size_t index = 0;
  for (const auto& [type, body] : tag_bodies(flv)) {
    const flv::MediaKind media = type == 9 ? flv::MediaKind::kVideo : flv::MediaKind::kAudio;
    flv::TagBodyHeader h{};
    const flv::BodyStep step =
        flv::read_body_header_in_memory(media, body.data(), static_cast<uint32_t>(body.size()), &h);
    const std::vector<uint32_t> key = {type,         uint32_t(step),     h.enhanced,
                                       h.codec_id,   uint32_t(h.packet), h.packet_type,
                                       h.frame_type, h.multitrack,       h.payload_offset};
    if (std::find(seen->begin(), seen->end(), key) != seen->end()) continue;
    seen->push_back(key);
    Bytes seed{static_cast<uint8_t>((type == 9 ? 1 : 0) | (index % 2 == 0 ? 2 : 0))};
    seed.insert(seed.end(), body.begin(),
                body.begin() + static_cast<long>(std::min(kBodyLimit, body.size())));
    seeds->push_back({name + "-" + std::to_string(index++), seed});
  }
}

// A script for streams with more tracks than the default pair: tracks 2 and
// 3 enabled, the queries of tracks 0 to 5, reading, a seek and reading on.
ApiScript multitrack_script() {
  ApiScript s;
  s.create_flags = 4;  // NAL-length mode: the configurations are handed out
  s.steps = {{ApiOp::kEnable, 2 | 4, 0}, {ApiOp::kEnable, 3 | 4, 0}, {ApiOp::kQueries, 0, 0},
             {ApiOp::kQueries, 1, 0},    {ApiOp::kQueries, 2, 0},    {ApiOp::kQueries, 3, 0},
             {ApiOp::kQueries, 4, 0},    {ApiOp::kQueries, 5, 0},    {ApiOp::kDrain, 0, 0},
             {ApiOp::kSeek, 0, 50},      {ApiOp::kNext, 3, 0},       {ApiOp::kEnable, 1, 0},
             {ApiOp::kSync, 1, 0},       {ApiOp::kDrain, 0, 0}};
  return s;
}

// A stream with each kind of timed data in script tags (subtitles,
// captions, cue points) among AAC and AVC frames, and one cut short.
Bytes timed_data_stream() {
  using flvtest::amf_string;
  flvtest::FlvWriter w;
  w.script(flvtest::on_metadata({{"duration", flvtest::amf_number(1.0)}}));
  w.aac_header(0, flvtest::aac_config(2, 4, 2));
  w.avc_header(0, flvtest::avc_config({flvtest::sps_1280x720()}, {flvtest::pps_small()}));
  for (uint32_t i = 0; i < 10; ++i) {
    const uint32_t ts = i * 100;
    if (i == 2) {
      w.script(flvtest::concat({amf_string("onTextData"),
                                flvtest::amf_ecma_array({{"type", amf_string("Text")},
                                                         {"text", amf_string("Hello")}})}),
               ts);
    }
    if (i == 4) {
      w.script(flvtest::concat({amf_string("onCaptionInfo"),
                                flvtest::amf_object({{"type", amf_string("708")},
                                                     {"data", amf_string("FCAUIA==")}})}),
               ts);
    }
    if (i == 6) {
      w.script(
          flvtest::concat({amf_string("onCuePoint"),
                           flvtest::amf_object(
                               {{"name", amf_string("cue")},
                                {"time", flvtest::amf_number(0.6)},
                                {"type", amf_string("event")},
                                {"parameters", flvtest::amf_object({{"k", amf_string("v")}})}})}),
          ts);
    }
    if (i == 8)
      w.script(flvtest::concat({amf_string("onTextData"), Bytes{0x08, 0, 0, 0, 1, 0, 4}}), ts);
    w.avc_frame(ts, i % 5 == 0, flvtest::nal_payload({{0x65, 0x88, static_cast<uint8_t>(i)}}));
    w.aac_frame(ts, {0x21, static_cast<uint8_t>(i)});
  }
  return w.finish();
}

// Reading with the timed-data tracks: all of them, then seeks, small
// buffers.
ApiScript timed_data_script(uint16_t grant) {
  ApiScript s;
  s.create_flags = FLV_OPEN_TIMED_DATA;
  s.buffer_grant = grant;
  s.steps = {{ApiOp::kQueries, 2, 0}, {ApiOp::kQueries, 3, 0}, {ApiOp::kQueries, 4, 0},
             {ApiOp::kDrain, 0, 0},   {ApiOp::kSeek, 0, 50},   {ApiOp::kNext, 3, 0},
             {ApiOp::kEnable, 2, 0},  {ApiOp::kDrain, 0, 0}};
  return s;
}

// The reader numbers of fuzz_codec_configs.cpp.
enum CodecReader : uint8_t {
  kHevcRecord,
  kHevcSps,
  kVvcRecord,
  kAv1Record,
  kAv1Obus,
  kAv1SequenceHeader,
  kVp8Frame,
  kVp9Frame,
  kVpcRecord,
  kOpusHeader,
  kFlacHeader,
  kAc3Frame,
  kMpegAudioFrame,
};

// The SPS among the start-code units in front of an HEVC stream's first frame.
Bytes hevc_sps_unit(const Bytes& units) {
  const Bytes start = {0, 0, 0, 1};
  auto at = std::search(units.begin(), units.end(), start.begin(), start.end());
  while (at != units.end()) {
    const auto next = std::search(at + 4, units.end(), start.begin(), start.end());
    if (next - at > 5 && ((at[4] >> 1) & 0x3F) == 33) return Bytes(at + 4, next);
    at = next;
  }
  return {};
}

bool write_codec_seeds(const fs::path& dir) {
  bool ok = true;
  auto seed = [&](const std::string& name, std::initializer_list<uint8_t> lead, const uint8_t* data,
                  uint32_t size) {
    Bytes bytes(lead);
    bytes.insert(bytes.end(), data, data + size);
    ok &= write(dir, name, bytes);
  };
  constexpr uint8_t kRoomy = 0xFF;  // capacity byte: 4080 bytes
  for (const auto& s : codec_samples::kHevcSamples) {
    seed(std::string(s.name) + "-record", {kHevcRecord, kRoomy}, s.record, s.record_size);
    const Bytes sps = hevc_sps_unit(Bytes(s.annex_b, s.annex_b + s.annex_b_size));
    seed(std::string(s.name) + "-sps", {kHevcSps}, sps.data(), static_cast<uint32_t>(sps.size()));
  }
  const Bytes vvc = {0xFE, 1, 0x8F, 0, 1, 0, 3, 0x00, 0x79, 0xAA};  // one SPS, no profile record
  seed("vvc-sps-only", {kVvcRecord, kRoomy}, vvc.data(), static_cast<uint32_t>(vvc.size()));
  for (const auto& s : codec_samples::kAv1Samples) {
    seed(std::string(s.name) + "-record", {kAv1Record}, s.record, s.record_size);
    seed(std::string(s.name) + "-temporal-unit", {kAv1Obus}, s.temporal_unit, s.temporal_unit_size);
    // configOBUs: header byte, one-byte size, the sequence header.
    seed(std::string(s.name) + "-sequence-header", {kAv1SequenceHeader}, s.record + 6,
         s.record_size - 6);
  }
  for (const auto& s : codec_samples::kVp8Samples) seed(s.name, {kVp8Frame}, s.frame, s.frame_size);
  for (const auto& s : codec_samples::kVp9Samples) {
    seed(std::string(s.name) + "-frame", {kVp9Frame}, s.frame, s.frame_size);
    seed(std::string(s.name) + "-vpcc", {kVpcRecord}, s.vpcc, s.vpcc_size);
  }
  for (const auto& s : codec_samples::kOpusSamples)
    seed(s.name, {kOpusHeader}, s.header, s.header_size);
  for (const auto& s : codec_samples::kFlacSamples) {
    seed(std::string(s.name) + "-file-head", {kFlacHeader}, s.file_head, s.file_head_size);
    seed(std::string(s.name) + "-streaminfo", {kFlacHeader}, s.streaminfo, s.streaminfo_size);
  }
  for (const auto& s : codec_samples::kAc3Samples) seed(s.name, {kAc3Frame}, s.frame, s.frame_size);
  for (const auto& s : codec_samples::kMpegAudioSamples) {
    seed(s.name, {kMpegAudioFrame}, s.frame, s.frame_size);
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR [CORPUS_FIXTURES_DIR]\n", argv[0]);
    return 2;
  }
  const fs::path out = argv[1];
  bool ok = true;

  // AudioSpecificConfig: the usual configurations and the escape forms.
  const std::vector<std::pair<std::string, Bytes>> aac = {
      {"lc-44100-stereo", {0x12, 0x10}},
      {"sbr-22050", {0x2B, 0x92, 0x08}},
      {"explicit-48000", {0x17, 0x80, 0x5D, 0xC0, 0x10}},
      {"escaped-42", {0xF9, 0x46, 0x20}},
      {"index-12", {0x16, 0x08}},
      {"sbr-explicit", {0x2F, 0x80, 0x5D, 0xC0, 0x17, 0x80, 0x5D, 0xC0, 0x10}},
      {"main-8000-mono", flvtest::aac_config(1, 11, 1)},
      // HE-AAC signalled the backward-compatible way (0x2b7 SBR, 0x548 PS)
      // and by object type 29.
      {"sbr-sync", {0x13, 0x90, 0x56, 0xE5, 0xA0}},
      {"ps-sync", {0x13, 0x88, 0x56, 0xE5, 0xA5, 0x48, 0x80}},
      {"ps-hierarchical", {0xEB, 0x8A, 0x08, 0x00}},
  };
  for (const auto& [name, bytes] : aac) ok &= write(out / "fuzz_aac_config", name, bytes);

  // SPS payloads: Baseline, Main interlaced, High with a scaling matrix.
  const std::vector<std::pair<std::string, Bytes>> sps = {
      {"baseline-1280x720", sps_payload(flvtest::sps_1280x720())},
      {"main-1920x1088", {0x4D, 0x40, 0x28, 0xEC, 0xA0, 0x3C, 0x02, 0x26, 0x40}},
      {"high-scaling",
       {0x64, 0x00, 0x28, 0xAD, 0x84, 0x3F, 0xFF, 0x80, 0xCA, 0x50, 0x1E, 0x00, 0x89, 0xF9, 0x50}},
  };
  for (const auto& [name, bytes] : sps) ok &= write(out / "fuzz_avc_sps", name, bytes);

  // H.263 picture headers: both custom sizes and a table size.
  const std::vector<std::pair<std::string, Bytes>> h263 = {
      {"custom8-176x144", {0x00, 0x00, 0x80, 0x00, 0x58, 0x48, 0x00}},
      {"custom16-640x360", {0x00, 0x00, 0x80, 0x00, 0x81, 0x40, 0x00, 0xB4, 0x00}},
      {"cif", {0x00, 0x00, 0x80, 0x01, 0x00}},
      {"no-size", {0x00, 0x00, 0x80, 0x03, 0x80}},
  };
  for (const auto& [name, bytes] : h263) ok &= write(out / "fuzz_h263", name, bytes);

  // Codec readers: the reader byte (and for the HEVC and VVC records the
  // capacity byte) of fuzz_codec_configs.cpp, then the encoders' bytes.
  ok &= write_codec_seeds(out / "fuzz_codec_configs");

  // AMF0 bodies: control byte (header flags) and trailing byte count, then
  // the body. See fuzz_amf0.cpp.
  using flvtest::amf_number;
  const std::vector<std::pair<std::string, Bytes>> amf = {
      {"metadata-index", flvtest::on_metadata({{"duration", amf_number(12.5)},
                                               {"width", amf_number(640)},
                                               {"height", amf_number(360)},
                                               {"videocodecid", amf_number(7)},
                                               {"audiocodecid", amf_number(10)},
                                               {"audiosamplerate", amf_number(44000)},
                                               {"stereo", flvtest::amf_bool(true)},
                                               {"filesize", amf_number(1000000)},
                                               {"keyframes", flvtest::keyframes_object(
                                                                 {100, 2000, 4000}, {0, 2, 4})}})},
      {"every-marker",
       flvtest::concat({flvtest::amf_string("onMetaData"),
                        flvtest::amf_object({{"n", flvtest::amf_null()},
                                             {"u", Bytes{6}},
                                             {"d", flvtest::amf_date(1e12)},
                                             {"s", flvtest::amf_string("x")},
                                             {"times", flvtest::amf_strict_numbers({1, 2})},
                                             {"e", flvtest::amf_ecma_array({{"a", Bytes{13}}})},
                                             {"z", Bytes{12}}})})},
      {"nested",
       flvtest::concat({flvtest::amf_string("onCuePoint"),
                        flvtest::amf_object(
                            {{"a", flvtest::amf_object(
                                       {{"b", flvtest::amf_object({{"c", amf_number(1)}})}})}})})},
  };
  for (const auto& [name, body] : amf) {
    Bytes seed{0x03, 0x00};
    seed.insert(seed.end(), body.begin(), body.end());
    ok &= write(out / "fuzz_amf0", name, seed);
  }

  // Streams: the handmade catalogues (classic, then enhanced) and the corpus
  // fixtures (classic, then enhanced). The scan target takes a control byte
  // first (see fuzz_resync_scan.cpp).
  struct Stream {
    std::string name;
    Bytes bytes;
    bool handmade;
    bool enhanced;
  };
  std::vector<Stream> streams;
  for (const flvtest::HandmadeStream& s : flvtest::handmade_streams())
    if (s.bytes.size() <= kMaxSeedSize) streams.push_back({s.name, s.bytes, true, false});
  for (const flvtest::HandmadeStream& s : flvtest::enhanced_streams())
    if (s.bytes.size() <= kMaxSeedSize) streams.push_back({"enh_" + s.name, s.bytes, true, true});
  if (argc > 2) {
    for (const char* name : kCorpusSeeds) {
      Bytes bytes = read_file(fs::path(argv[2]) / name);
      if (bytes.empty()) {
        std::fprintf(stderr, "cannot read %s/%s\n", argv[2], name);
        ok = false;
        continue;
      }
      streams.push_back({fs::path(name).stem().string(), bytes, false, false});
    }
  }
  if (argc > 3) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(argv[3]))
      if (entry.path().extension() == ".flv") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    if (files.empty()) {
      std::fprintf(stderr, "no .flv files in %s\n", argv[3]);
      ok = false;
    }
    for (const fs::path& f : files)
      streams.push_back({"enh_" + f.stem().string(), read_file(f), false, true});
  }
  std::vector<std::pair<std::string, Bytes>> bodies;
  std::vector<std::vector<uint32_t>> seen;
  for (const Stream& s : streams) {
    const Bytes sps_bytes = first_sps(s.bytes);
    if (!sps_bytes.empty() && !s.enhanced) ok &= write(out / "fuzz_avc_sps", s.name, sps_bytes);
    Bytes scan{0x00};
    scan.insert(scan.end(), s.bytes.begin(), s.bytes.end());
    if (s.handmade || !s.enhanced) ok &= write(out / "fuzz_resync_scan", s.name, scan);
    add_body_seeds(s.name, s.bytes, &bodies, &seen);
  }
  for (const auto& [name, bytes] : bodies) ok &= write(out / "fuzz_tag_body", name, bytes);

  // Every stream with the plain script, the handmade ones with all scripts,
  // the enhanced ones with the multitrack script too.
  auto scripts = flvtest::seed_scripts();
  for (const Stream& s : streams) {
    const Bytes stream = cut_at_tags(s.bytes, kApiStreamLimit);
    for (size_t k = 0; k < (s.handmade ? scripts.size() : 1); ++k)
      ok &= write(out / "fuzz_api", s.name + "-" + scripts[k].first,
                  flvtest::encode_api_input(stream, scripts[k].second));
    if (s.enhanced)
      ok &= write(out / "fuzz_api", s.name + "-multitrack",
                  flvtest::encode_api_input(stream, multitrack_script()));
  }
  {
    const Bytes timed = timed_data_stream();
    ok &= write(out / "fuzz_api", "timed_data-play",
                flvtest::encode_api_input(timed, timed_data_script(0)));
    ok &= write(out / "fuzz_api", "timed_data-small-buffers",
                flvtest::encode_api_input(timed, timed_data_script(3)));
    // The values alone: control byte (kind, cut short) and bound byte, then
    // each tag's value (see fuzz_timed_values.cpp).
    for (size_t unit = 9; unit + 15 <= timed.size();) {
      const uint32_t type = timed[unit + 4];
      const uint32_t data_size = be_at(timed, unit + 5, 3);
      const size_t body_pos = unit + 15;
      unit = body_pos + data_size;
      if (type != 18 || unit > timed.size()) continue;
      const Bytes body(timed.begin() + static_cast<long>(body_pos),
                       timed.begin() + static_cast<long>(unit));
      const uint32_t at = flv::timed_value_offset(body.data(), static_cast<uint32_t>(body.size()));
      const flv::TimedKind kind =
          flv::timed_kind_of_name(body.data(), static_cast<uint32_t>(body.size()));
      if (kind == flv::TimedKind::kNone) continue;
      Bytes seed{static_cast<uint8_t>(kind), 0x04};
      seed.insert(seed.end(), body.begin() + at, body.end());
      ok &= write(out / "fuzz_timed_values", "tag-" + std::to_string(body_pos), seed);
    }
  }
  {
    // The extended queries over every stream (flags byte: NAL-length mode and
    // presentation times, whole samples), and the readers behind them: each
    // stream's SPS (selector 0), an x265 SPS (1), colorInfo with HDR (2).
    for (const Stream& s : streams) {
      Bytes details{0x0C};
      const Bytes stream = cut_at_tags(s.bytes, kMaxSeedSize);
      details.insert(details.end(), stream.begin(), stream.end());
      ok &= write(out / "fuzz_stream_details", s.name, details);
      const Bytes sps_bytes = first_sps(s.bytes);
      if (!sps_bytes.empty() && !s.enhanced) {
        Bytes avc{0x00, 0x67};  // the SPS NAL header, then the set
        avc.insert(avc.end(), sps_bytes.begin(), sps_bytes.end());
        ok &= write(out / "fuzz_codec_details", "avc-" + s.name, avc);
      }
    }
    {
      const char* kHevcSps =
          "42010101600000030090000003000003003ca00a080f1d56595952930bc05a020000030002000003003210";
      Bytes hevc{0x01};
      for (const char* h = kHevcSps; h[0] != 0 && h[1] != 0; h += 2) {
        hevc.push_back(static_cast<uint8_t>(std::stoul(std::string(h, 2), nullptr, 16)));
      }
      ok &= write(out / "fuzz_codec_details", "hevc-sps", hevc);
      Bytes color{0x02};
      const Bytes info =
          flvtest::color_info({{"bitDepth", amf_number(10)}, {"colorPrimaries", amf_number(9)}},
                              {{"maxFall", amf_number(400)}, {"maxCLL", amf_number(1000)}},
                              {{"redX", amf_number(0.708)},
                               {"whitePointY", amf_number(0.329)},
                               {"maxLuminance", amf_number(1000)}});
      color.insert(color.end(), info.begin(), info.end());
      ok &= write(out / "fuzz_codec_details", "color-info", color);
    }
  }
  return ok ? 0 : 1;
}
