// flvdemux on the Enhanced FLV corpus: every track `info` reports is
// extracted, the bytes the tool frames itself are checked against the
// sources' packets, and each file is read back by ffprobe and decoded by
// ffmpeg (those two steps are skipped where ffmpeg is not installed).
#include <ogg/ogg.h>

#include <cmath>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>

#include "ogg_opus.h"
#include "support/enhanced_corpus.h"
#include "tool_test.h"

namespace tooltest {
namespace {

using corpus::EnhancedFixture;
using corpus::EnhancedRefs;
using corpus::EnhancedSampleRef;
using corpus::EnhancedTrackRef;

// ---- What the tool reports ----

// A track as `info --json` lists it.
struct ReportedTrack {
  uint32_t number = 0;
  bool is_audio = false;
  uint32_t host_codec = 0;
  uint32_t width = 0, height = 0, sample_rate = 0, channels = 0;
  std::string decoder_info_hex;
};

std::vector<ReportedTrack> reported_tracks(const std::string& json) {
  std::vector<ReportedTrack> tracks;
  const nlohmann::json info = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (info.is_discarded() || !info.contains("tracks")) {
    ADD_FAILURE() << "no track list in " << json;
    return tracks;
  }
  for (const nlohmann::json& object : info["tracks"]) {
    ReportedTrack t;
    t.number = object["track"];
    t.is_audio = object["codec_type"] == "audio";
    t.host_codec = object["codec"]["host"];
    if (t.is_audio) {
      t.sample_rate = object["sample_rate"];
      t.channels = object["channels"];
    } else {
      t.width = object["width"];
      t.height = object["height"];
    }
    t.decoder_info_hex = object["decoder_specific_info"]["hex"];
    tracks.push_back(t);
  }
  return tracks;
}

// The source a reported track came from: the one of its kind and codec
// with its picture size (not for H.264, whose classic answer is the coded
// size) or audio parameters, and, where that leaves several, its
// decoder-specific information.
const EnhancedTrackRef* source_of(const ReportedTrack& t, const EnhancedRefs& refs) {
  std::vector<const EnhancedTrackRef*> found;
  for (const EnhancedTrackRef& s : refs.tracks) {
    uint32_t subtype = 0;
    if (s.video() == t.is_audio || s.host_codec(&subtype) != t.host_codec) continue;
    bool same = t.is_audio ? s.sample_rate == t.sample_rate && s.channels == t.channels
                           : s.codec_name == "h264" || (s.width == t.width && s.height == t.height);
    if (same) found.push_back(&s);
  }
  if (found.size() > 1) {
    std::vector<const EnhancedTrackRef*> by_info;
    for (const EnhancedTrackRef* s : found) {
      if (hex(s->dsi) == t.decoder_info_hex) by_info.push_back(s);
    }
    found = by_info;
  }
  return found.size() == 1 ? found[0] : nullptr;
}

// ---- What the files must hold ----

struct Format {
  const char* codec_name;  // ffprobe's
  const char* suffix;
  const char* form;  // as the summary names it
};

const Format* format_of(const std::string& codec_name) {
  static const Format kFormats[] = {
      {"h264", ".h264", "Annex B"},   {"hevc", ".h265", "Annex B"},
      {"av1", ".ivf", "IVF"},         {"vp8", ".ivf", "IVF"},
      {"vp9", ".ivf", "IVF"},         {"aac", ".aac", "ADTS"},
      {"opus", ".opus", "Ogg Opus"},  {"flac", ".flac", "FLAC"},
      {"ac3", ".ac3", "AC-3 frames"}, {"eac3", ".eac3", "E-AC-3 frames"},
      {"mp3", ".mp3", "MP3 frames"},
  };
  for (const Format& f : kFormats) {
    if (codec_name == f.codec_name) return &f;
  }
  ADD_FAILURE() << "no output format for " << codec_name;
  return nullptr;
}

void put_le(Bytes& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The packets of a source as the fixture stores them, each checked against
// the source's MD5.
std::vector<Bytes> source_packets(const EnhancedFixture& f, const EnhancedRefs& refs,
                                  const EnhancedTrackRef& track) {
  const Bytes file = corpus::read_file(f.path);
  std::vector<Bytes> packets;
  for (const EnhancedSampleRef& s : refs.samples_of(track)) {
    if (s.payload_pos + s.size > file.size()) {
      ADD_FAILURE() << "packet " << s.index << " lies past the fixture";
      break;
    }
    packets.emplace_back(file.begin() + static_cast<long>(s.payload_pos),
                         file.begin() + static_cast<long>(s.payload_pos + s.size));
    EXPECT_EQ(md5(packets.back()), s.md5) << "packet " << s.index;
  }
  return packets;
}

// The whole file for the formats whose every byte the tool decides; false
// for the Annex B streams (whose parameter sets come from the parser) and
// Ogg (read back page by page instead).
bool expected_file(const EnhancedFixture& f, const EnhancedRefs& refs,
                   const EnhancedTrackRef& track, Bytes* out) {
  const std::vector<Bytes> packets = source_packets(f, refs, track);
  const std::vector<EnhancedSampleRef> samples = refs.samples_of(track);
  const std::string& codec = track.codec_name;
  out->clear();
  if (codec == "av1" || codec == "vp8" || codec == "vp9") {
    const char* fourcc = codec == "av1" ? "AV01" : codec == "vp8" ? "VP80" : "VP90";
    const uint64_t frames = samples.size();
    const uint64_t first_ms = samples.front().time_us(f.start_ms) / 1000;
    const uint64_t last_ms = samples.back().time_us(f.start_ms) / 1000;
    *out = {'D', 'K', 'I', 'F', 0, 0, 32, 0};
    out->insert(out->end(), fourcc, fourcc + 4);
    put_le(*out, track.width, 2);
    put_le(*out, track.height, 2);
    put_le(*out, 1000, 4);  // time base 1/1000
    put_le(*out, 1, 4);
    put_le(*out, frames > 1 ? (last_ms - first_ms) * frames / (frames - 1) : 0, 4);
    put_le(*out, 0, 4);
    for (size_t i = 0; i < packets.size(); ++i) {
      put_le(*out, packets[i].size(), 4);
      put_le(*out, samples[i].time_us(f.start_ms) / 1000, 8);
      *out = cat({*out, packets[i]});
    }
    return true;
  }
  if (codec == "aac") {
    flvdemux::AdtsParams adts;
    std::string why;
    EXPECT_TRUE(flvdemux::adts_params_from_config(track.dsi.data(), track.dsi.size(), &adts, &why));
    for (const Bytes& p : packets) {
      uint8_t header[flvdemux::kAdtsHeaderSize];
      flvdemux::write_adts_header(adts, p.size(), header);
      *out = cat({*out, Bytes(header, header + sizeof header), p});
    }
    return true;
  }
  if (codec == "flac" || codec == "ac3" || codec == "eac3" || codec == "mp3") {
    if (codec == "flac") *out = track.dsi;  // "fLaC", STREAMINFO flagged as the last block
    for (const Bytes& p : packets) *out = cat({*out, p});
    return true;
  }
  return false;
}

// The Ogg file page by page: the ID header alone on the first page, the
// comment header alone on the second, then the source's packets, each page
// with the 48 kHz samples through its last packet, the last page marked.
void expect_ogg_opus(const Bytes& file, const Bytes& id_header, const std::vector<Bytes>& packets) {
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char* buffer = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
  memcpy(buffer, file.data(), file.size());
  ogg_sync_wrote(&sync, static_cast<long>(file.size()));
  ogg_stream_state stream;
  ogg_page page;
  std::vector<Bytes> audio;
  uint64_t samples = 0;
  int pages = 0;
  bool ended = false;
  while (ogg_sync_pageout(&sync, &page) == 1) {
    SCOPED_TRACE("page " + std::to_string(pages));
    if (pages == 0) ogg_stream_init(&stream, ogg_page_serialno(&page));
    EXPECT_FALSE(ended) << "a page after the end of the stream";
    EXPECT_EQ(ogg_page_bos(&page) != 0, pages == 0);
    ended = ogg_page_eos(&page) != 0;
    ASSERT_EQ(ogg_stream_pagein(&stream, &page), 0);
    std::vector<Bytes> on_page;
    ogg_packet packet;
    while (ogg_stream_packetout(&stream, &packet) == 1) {
      on_page.emplace_back(packet.packet, packet.packet + packet.bytes);
    }
    if (pages == 0) {
      EXPECT_EQ(on_page, std::vector<Bytes>{id_header});
    } else if (pages == 1) {
      ASSERT_EQ(on_page.size(), 1u);
      EXPECT_EQ(
          on_page[0].size() >= 8 ? std::string(on_page[0].begin(), on_page[0].begin() + 8) : "",
          "OpusTags");
    } else {
      for (const Bytes& p : on_page) {
        samples += flvdemux::opus_packet_samples(p.data(), p.size());
        audio.push_back(p);
      }
    }
    if (!on_page.empty()) {
      EXPECT_EQ(ogg_page_granulepos(&page), static_cast<int64_t>(samples));
    }
    ++pages;
  }
  EXPECT_TRUE(ended) << "no end-of-stream page";
  EXPECT_EQ(audio.size(), packets.size());
  EXPECT_TRUE(audio == packets) << "the packets are not the source's";
  if (pages > 0) ogg_stream_clear(&stream);
  ogg_sync_clear(&sync);
}

// ---- ffprobe and ffmpeg ----

bool have_ffmpeg() {
  return system("command -v ffprobe >/dev/null 2>&1 && command -v ffmpeg >/dev/null 2>&1") == 0;
}

struct Probe {
  std::map<std::string, std::string> stream;  // codec_name, width, ..., nb_read_packets
  std::vector<uint64_t> packet_sizes;
};

Probe probe(Flvdemux& test, const std::string& file) {
  Outcome r = test.run_program(
      {"ffprobe", "-v", "error", "-count_packets", "-show_entries",
       "stream=codec_name,width,height,sample_rate,channels,nb_read_packets,duration:packet=size",
       "-of", "default=nw=1", file},
      "/dev/null", false);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  Probe p;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "size") {
      p.packet_sizes.push_back(std::stoull(value));
    } else if (!p.stream.count(key)) {
      p.stream[key] = value;
    }
  }
  return p;
}

struct Decoded {
  std::vector<std::string> hashes;  // one per frame
  double seconds = 0;               // the frames' durations added up
};

// framemd5 of ffmpeg's decode; any message on stderr is a decode error.
Decoded decode(Flvdemux& test, const std::string& file) {
  Outcome r = test.run_program(
      {"ffmpeg", "-v", "error", "-nostdin", "-i", file, "-f", "framemd5", "-"}, "/dev/null", false);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "") << "decoding " << file;
  Decoded d;
  double tb_num = 0, tb_den = 1;
  uint64_t ticks = 0;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("#tb 0: ", 0) == 0) {
      sscanf(line.c_str(), "#tb 0: %lf/%lf", &tb_num, &tb_den);
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::stringstream fs(line);
    for (std::string field; std::getline(fs, field, ',');) {
      field.erase(0, field.find_first_not_of(' '));
      fields.push_back(field);
    }
    if (fields.size() != 6) {
      ADD_FAILURE() << "framemd5 line " << line;
      continue;
    }
    ticks += std::stoull(fields[3]);
    d.hashes.push_back(fields[5]);
  }
  d.seconds = static_cast<double>(ticks) * tb_num / tb_den;
  return d;
}

// The duration a source's packets span: from the first packet's time to the
// last one's, plus one frame (the first interval); a reader's duration must
// be within that one frame of it.
void expect_duration_of(const std::vector<EnhancedSampleRef>& samples, double seconds,
                        const char* what) {
  ASSERT_GE(samples.size(), 2u);
  const double frame = (samples[1].ts_ms - samples[0].ts_ms) / 1000.0;
  const double span = (samples.back().ts_ms - samples.front().ts_ms) / 1000.0 + frame;
  EXPECT_LE(std::fabs(seconds - span), frame + 0.001)
      << what << ": " << seconds << " s, the source spans " << span << " s";
}

// ---- The test ----

class EnhancedExtract : public Flvdemux, public testing::WithParamInterface<EnhancedFixture> {};

TEST_P(EnhancedExtract, EveryTrackReadsBackAsItsSource) {
  const EnhancedFixture& f = GetParam();
  const EnhancedRefs refs = corpus::load_enhanced_references(f);
  Outcome info = run({"info", "--json", f.path});
  ASSERT_EQ(info.status, 0) << info.err;
  const std::vector<ReportedTrack> tracks = reported_tracks(info.out);
  ASSERT_FALSE(tracks.empty());

  const std::string prefix = path(f.name);
  Outcome r = run({"extract", "-o", prefix, f.path});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // From standard input the parser is live and delivers H.264 and HEVC with
  // their length fields: the tool writes the Annex B stream itself.
  Outcome piped = run({"extract", "-o", prefix + "_stdin", "-"}, f.path);
  ASSERT_EQ(piped.status, 0) << piped.err;

  const bool ffmpeg = have_ffmpeg();
  for (const ReportedTrack& t : tracks) {
    SCOPED_TRACE("track " + std::to_string(t.number));
    const EnhancedTrackRef* source = source_of(t, refs);
    ASSERT_NE(source, nullptr) << "no source with the track's codec " << t.host_codec;
    const Format* format = format_of(source->codec_name);
    ASSERT_NE(format, nullptr);
    const std::vector<EnhancedSampleRef> samples = refs.samples_of(*source);

    // PREFIX.EXT, or PREFIX.trackN.EXT beside other tracks of its kind.
    size_t of_kind = 0;
    for (const ReportedTrack& other : tracks) of_kind += other.is_audio == t.is_audio;
    const std::string name =
        (of_kind > 1 ? ".track" + std::to_string(t.number) : std::string()) + format->suffix;
    const std::string file = prefix + name;
    EXPECT_NE(r.out.find(" -> " + file + " (" + format->form + ", " +
                         std::to_string(source->samples) + " samples, "),
              std::string::npos)
        << r.out;
    const Bytes written = read_bytes(file);
    EXPECT_TRUE(same_bytes(read_bytes(prefix + "_stdin" + name), written))
        << "standard input wrote other bytes";

    Bytes expected;
    if (expected_file(f, refs, *source, &expected)) {
      EXPECT_TRUE(same_bytes(written, expected));
    }
    if (source->codec_name == "opus") {
      expect_ogg_opus(written, source->dsi, source_packets(f, refs, *source));
    }

    if (!ffmpeg) continue;
    const Probe p = probe(*this, file);
    EXPECT_EQ(p.stream.count("codec_name") ? p.stream.at("codec_name") : "", source->codec_name);
    EXPECT_EQ(p.stream.count("nb_read_packets") ? p.stream.at("nb_read_packets") : "",
              std::to_string(source->samples));
    if (t.is_audio) {
      EXPECT_EQ(p.stream.count("sample_rate") ? p.stream.at("sample_rate") : "",
                std::to_string(source->sample_rate));
      EXPECT_EQ(p.stream.count("channels") ? p.stream.at("channels") : "",
                std::to_string(source->channels));
    } else {
      EXPECT_EQ(p.stream.count("width") ? p.stream.at("width") : "", std::to_string(source->width));
      EXPECT_EQ(p.stream.count("height") ? p.stream.at("height") : "",
                std::to_string(source->height));
    }
    // Every packet as big as the source's (ADTS: with its header), where
    // the reader's packets are the source's; an Annex B reader cuts its own.
    if (source->codec_name != "h264" && source->codec_name != "hevc") {
      std::vector<uint64_t> sizes;
      for (const EnhancedSampleRef& s : samples) {
        sizes.push_back(s.size + (source->codec_name == "aac" ? flvdemux::kAdtsHeaderSize : 0));
      }
      EXPECT_EQ(p.packet_sizes, sizes);
    }
    if (std::string(format->suffix) == ".ivf") {
      expect_duration_of(samples,
                         std::stod(p.stream.count("duration") ? p.stream.at("duration") : "0"),
                         "IVF header");
    }

    const Decoded d = decode(*this, file);
    if (t.is_audio) {
      expect_duration_of(samples, d.seconds, "decoded audio");
    } else {
      EXPECT_EQ(d.hashes.size(), source->samples);
      auto ref = refs.frame_md5.find({source->kind, source->track_id});
      if (ref != refs.frame_md5.end()) {
        EXPECT_TRUE(d.hashes == ref->second) << "the frames are not the source's";
      }
    }
  }
}

// The codec line `info` prints for each track: the codec's readable name,
// the FLV number with the FourCC's characters (known for the first track of
// each kind, which the stream-information record describes) and the host
// numbers.
TEST_P(EnhancedExtract, InfoNamesEveryTracksCodec) {
  static const std::map<std::string, std::string> kNames = {
      {"h264", "H.264"}, {"hevc", "HEVC"},   {"av1", "AV1"},   {"vp8", "VP8"},
      {"vp9", "VP9"},    {"aac", "AAC"},     {"opus", "Opus"}, {"flac", "FLAC"},
      {"ac3", "AC-3"},   {"eac3", "E-AC-3"}, {"mp3", "MP3"}};
  const EnhancedFixture& f = GetParam();
  const EnhancedRefs refs = corpus::load_enhanced_references(f);
  Outcome json = run({"info", "--json", f.path});
  ASSERT_EQ(json.status, 0) << json.err;
  Outcome text = run({"info", f.path});
  ASSERT_EQ(text.status, 0) << text.err;
  bool seen_audio = false, seen_video = false;
  for (const ReportedTrack& t : reported_tracks(json.out)) {
    SCOPED_TRACE("track " + std::to_string(t.number));
    const EnhancedTrackRef* source = source_of(t, refs);
    ASSERT_NE(source, nullptr);
    bool& seen = t.is_audio ? seen_audio : seen_video;
    std::string flv = "FLV number unknown";
    if (!seen) {
      flv = std::string(t.is_audio ? "FLV sound format " : "FLV codec id ") +
            std::to_string(source->codec_id()) +
            (source->legacy() ? "" : " '" + source->codec + "'");
      if (!source->legacy()) {
        EXPECT_NE(json.out.find("\"flv\":" + std::to_string(source->codec_id()) + ",\"fourcc\":\"" +
                                source->codec + "\""),
                  std::string::npos)
            << json.out;
      }
    }
    seen = true;
    uint32_t subtype = 0;
    const uint32_t host = source->host_codec(&subtype);
    const std::string line =
        "track " + std::to_string(t.number) + "       " + (t.is_audio ? "audio" : "video") +
        "\n  codec          " + kNames.at(source->codec_name) + " (" + flv + ", host codec " +
        std::to_string(host) + (source->codec_name == "aac" ? ", subtype 2" : "") + ")\n";
    EXPECT_NE(text.out.find(line), std::string::npos) << line << text.out;
  }
}

// `packets --track N` lists exactly the source's packets of that track (with
// their NAL length fields, as the sources store H.264 and HEVC).
TEST_P(EnhancedExtract, PacketsOfEachTrackAreItsSources) {
  const EnhancedFixture& f = GetParam();
  const EnhancedRefs refs = corpus::load_enhanced_references(f);
  Outcome json = run({"info", "--json", f.path});
  ASSERT_EQ(json.status, 0) << json.err;
  for (const ReportedTrack& t : reported_tracks(json.out)) {
    SCOPED_TRACE("track " + std::to_string(t.number));
    const EnhancedTrackRef* source = source_of(t, refs);
    ASSERT_NE(source, nullptr);
    Outcome r =
        run({"packets", "--csv", "--nal-length", "--track", std::to_string(t.number), f.path});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<Packet> expected;
    for (const EnhancedSampleRef& s : refs.samples_of(*source)) {
      expected.push_back({t.number, s.time_us(f.start_ms), s.size,
                          source->video() && s.keyframe ? "K-" : "--", s.md5});
    }
    EXPECT_EQ(parse_csv(r.out), expected);
  }
}

// No encoder here writes VVC: a handmade stream shows the bytes. The parser
// delivers the Annex B stream from a file; from standard input the tool
// writes it from the vvcC record, and both must be the same bytes.
TEST_F(Flvdemux, ExtractWritesVvcAsAnnexBInBothModes) {
  const Bytes sps = {0x00, 0x79, 0x01, 0x02}, pps = {0x00, 0x81, 0x03};  // SPS_NUT 15, PPS_NUT 16
  const Bytes record = cat({{0xfe},  // LengthSizeMinusOne 3, no PTL
                            {0x02},  // num_of_arrays
                            {0x80 | 15, 0, 1, 0, 4},
                            sps,  // one SPS
                            {0x80 | 16, 0, 1, 0, 3},
                            pps});
  const Bytes idr = {0x00, 0x39, 0xaa, 0xbb}, trail = {0x00, 0x01, 0xcc};  // IDR_W_RADL, TRAIL
  flvtest::FlvWriter w(0x01);
  w.ex_video_start(0, flvtest::kFourCcVvc, record);
  w.ex_video_frame(0, flvtest::kFourCcVvc, true, 0, flvtest::nal_payload({idr}));
  w.ex_video_frame(40, flvtest::kFourCcVvc, false, 0, flvtest::nal_payload({trail}));
  write_bytes(path("vvc.flv"), w.finish());
  const Bytes expected =
      cat({kStartCode, sps, kStartCode, pps, kStartCode, idr, kStartCode, trail});
  for (bool from_stdin : {false, true}) {
    SCOPED_TRACE(from_stdin ? "stdin" : "file");
    const std::string prefix = path(from_stdin ? "stdin" : "file");
    Outcome r = from_stdin ? run({"extract", "-o", prefix, "-"}, path("vvc.flv"))
                           : run({"extract", "-o", prefix, path("vvc.flv")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("track 0 VVC -> " + prefix + ".h266 (Annex B, 2 samples, "),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(same_bytes(read_bytes(prefix + ".h266"), expected));
  }
  Outcome info = run({"info", path("vvc.flv")});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("  codec          VVC (FLV codec id 1987470129 'vvc1', host codec 24)\n"),
            std::string::npos)
      << info.out;
}

INSTANTIATE_TEST_SUITE_P(Enhanced, EnhancedExtract,
                         testing::ValuesIn(corpus::load_enhanced_manifest()),
                         [](const testing::TestParamInfo<EnhancedFixture>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace tooltest
