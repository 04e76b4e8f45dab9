// Writes the seed corpora of the fuzz targets into <out>/<target>/ from the
// handmade streams of the unit tests and a few small corpus fixtures:
//   fuzz_make_seeds <out dir> [<corpus fixtures dir>]
// The seeds are committed; run this again when the catalogue changes.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/api_driver.h"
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

// The whole-API target takes inputs up to 64 KiB (scripts/fuzz.sh).
constexpr size_t kMaxSeedSize = 60000;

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

  // Streams: the handmade catalogue and the corpus fixtures. The scan target
  // takes a control byte first (see fuzz_resync_scan.cpp).
  std::vector<std::pair<std::string, Bytes>> streams;
  for (const flvtest::HandmadeStream& s : flvtest::handmade_streams())
    if (s.bytes.size() <= kMaxSeedSize) streams.push_back({s.name, s.bytes});
  if (argc > 2) {
    for (const char* name : kCorpusSeeds) {
      Bytes bytes = read_file(fs::path(argv[2]) / name);
      if (bytes.empty()) {
        std::fprintf(stderr, "cannot read %s/%s\n", argv[2], name);
        ok = false;
        continue;
      }
      streams.push_back({fs::path(name).stem().string(), bytes});
    }
  }
  for (const auto& [name, bytes] : streams) {
    const Bytes sps_bytes = first_sps(bytes);
    if (!sps_bytes.empty()) ok &= write(out / "fuzz_avc_sps", name, sps_bytes);
    Bytes scan{0x00};
    scan.insert(scan.end(), bytes.begin(), bytes.end());
    ok &= write(out / "fuzz_resync_scan", name, scan);
  }
  // The extended queries over every stream (flags byte: NAL-length mode and
  // presentation times, whole samples), and the readers behind them: each
  // stream's SPS (selector 0), an x265 SPS (1), colorInfo with HDR (2).
  for (const auto& [name, bytes] : streams) {
    Bytes details{0x0C};
    details.insert(details.end(), bytes.begin(), bytes.end());
    ok &= write(out / "fuzz_stream_details", name, details);
    const Bytes sps_bytes = first_sps(bytes);
    if (!sps_bytes.empty()) {
      Bytes avc{0x00, 0x67};  // the SPS NAL header, then the set
      avc.insert(avc.end(), sps_bytes.begin(), sps_bytes.end());
      ok &= write(out / "fuzz_codec_details", "avc-" + name, avc);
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
    const Bytes info = flvtest::color_info(
        {{"bitDepth", amf_number(10)}, {"colorPrimaries", amf_number(9)}},
        {{"maxFall", amf_number(400)}, {"maxCLL", amf_number(1000)}},
        {{"redX", amf_number(0.708)}, {"whitePointY", amf_number(0.329)},
         {"maxLuminance", amf_number(1000)}});
    color.insert(color.end(), info.begin(), info.end());
    ok &= write(out / "fuzz_codec_details", "color-info", color);
  }
  const auto scripts = flvtest::seed_scripts();
  size_t handmade_count = 0;
  for (const flvtest::HandmadeStream& s : flvtest::handmade_streams())
    handmade_count += s.bytes.size() <= kMaxSeedSize ? 1 : 0;
  for (size_t i = 0; i < streams.size(); ++i) {
    // Every stream with the plain script; the handmade ones with all scripts.
    const bool handmade = i < handmade_count;
    for (size_t k = 0; k < (handmade ? scripts.size() : 1); ++k)
      ok &= write(out / "fuzz_api", streams[i].first + "-" + scripts[k].first,
                  flvtest::encode_api_input(streams[i].second, scripts[k].second));
  }
  return ok ? 0 : 1;
}
