/*
 * Makes FLV streams in memory, by writing or remuxing tags or by running ffmpeg, and lists where
 * their media payload bytes lie. Most makers finish an FlvWriter and pass its bytes to
 * map_payloads; make_remuxed_file instead notes each range as it writes the tag, and needs the
 * bytes of an earlier file as its source. SyntheticFlv keeps just a head and one 128-byte group,
 * and works out the bytes at any position from the group number. Filler comes from Noise with
 * fixed seeds, so the writer-made streams come out the same on every run.
 */
#include "inputs.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/enhanced_streams.h"
#include "support/flv_writer.h"

namespace flvbench {

using flvtest::AmfProperty;
using flvtest::Bytes;
using flvtest::FlvWriter;

namespace {

// Stream positions below point at the PreviousTagSize, not at the tag: the type is at +4, the data
// size at +5, the time at +8 with its top byte at +11, and the body at +15.
constexpr uint32_t kTagUnitSize = 15;  // PreviousTagSize (4) + tag header (11)
constexpr uint32_t kTagHeaderSize = 11;

// The caller must have checked that three bytes are there to read.
uint32_t be24(const uint8_t* b) {
  return (static_cast<uint32_t>(b[0]) << 16) | (static_cast<uint32_t>(b[1]) << 8) | b[2];
}

// Deterministic filler that looks like compressed data.
class Noise {
 public:
  // Xorshift never leaves a state of zero, so the + 1 gives seed 0 a usable start.
  explicit Noise(uint64_t seed) : x_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  // The state runs on from call to call, so successive frames differ, while the same seed and the
  // same sizes in the same order repeat the stream exactly.
  void fill(uint8_t* out, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      x_ ^= x_ << 13;
      x_ ^= x_ >> 7;
      x_ ^= x_ << 17;
      out[i] = static_cast<uint8_t>(x_ >> 32);
    }
  }
  Bytes bytes(size_t n) {
    Bytes b(n);
    fill(b.data(), n);
    return b;
  }

 private:
  uint64_t x_;
};

// Replaces a file already at path. The result of the close counts too, since buffered bytes may
// reach the disk only then.
bool write_file(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
  FILE* fp = std::fopen(path.c_str(), "wb");
  if (fp == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), fp) != bytes.size()) {
    if (fp != nullptr) std::fclose(fp);
    *error = "cannot write " + path;
    return false;
  }
  return std::fclose(fp) == 0;
}

bool read_whole(const std::string& path, std::vector<uint8_t>* out) {
  FILE* fp = std::fopen(path.c_str(), "rb");
  if (fp == nullptr) return false;
  std::fseek(fp, 0, SEEK_END);
  const long size = std::ftell(fp);
  std::fseek(fp, 0, SEEK_SET);
  // An empty file, or one whose size cannot be told, becomes an empty vector and still returns
  // true; load_input therefore tests for empty itself.
  out->resize(size > 0 ? static_cast<size_t>(size) : 0);
  const size_t got = std::fread(out->data(), 1, out->size(), fp);
  std::fclose(fp);
  return got == out->size();
}

// The duration is in seconds. Codec ids are the classic FLV numbers, 7 for AVC and 10 for AAC; an
// audio-only stream leaves out the video properties.
Bytes metadata(double duration_s, bool audio_only) {
  std::vector<AmfProperty> props = {{"duration", flvtest::amf_number(duration_s)}};
  if (!audio_only) {
    props.push_back({"width", flvtest::amf_number(1920)});
    props.push_back({"height", flvtest::amf_number(1080)});
    props.push_back({"videocodecid", flvtest::amf_number(7)});
  }
  props.push_back({"audiocodecid", flvtest::amf_number(10)});
  props.push_back({"audiosamplerate", flvtest::amf_number(48000)});
  props.push_back({"stereo", flvtest::amf_bool(true)});
  return flvtest::on_metadata(props);
}

// The writer's stand-in for the ffmpeg file: 30 frames a second, a 600 KB
// keyframe every 60 frames and 120 KB frames between, AAC at 48 kHz in
// 512-byte frames, interleaved by time.
Bytes synthesise_hd(uint64_t target_bytes) {
  constexpr uint32_t kGop = 60;
  constexpr uint32_t kKeySize = 600 * 1024;
  constexpr uint32_t kFrameSize = 120 * 1024;
  constexpr uint32_t kAacSize = 512;
  // A group of 60 frames lasts 2 s, hence the halving: (614400 + 59 * 122880) / 2 = 3932160 bytes
  // of video, plus 47 AAC frames (48000 / 1024 rounded up) of 512 bytes, gives 3956224 bytes a
  // second.
  const uint64_t per_second = (kKeySize + (kGop - 1) * uint64_t{kFrameSize}) / 2 + 47 * kAacSize;
  // The + 1 rounds up and keeps a tiny target from giving no frames: 100000000 bytes give 25 + 1 =
  // 26 s, or 780 video frames.
  const uint32_t seconds = static_cast<uint32_t>(target_bytes / per_second) + 1;
  FlvWriter w(0x05);
  w.script(metadata(seconds, false));
  w.avc_header(0, flvtest::avc_config({flvtest::sps_1280x720()}, {flvtest::pps_small()}));
  w.aac_header(0, flvtest::aac_config(2, 3, 2));
  Noise noise(1);
  uint32_t frame = 0;
  uint32_t aac = 0;
  const uint32_t frames = seconds * 30;
  while (frame < frames) {
    const double video_ms = frame * 1000.0 / 30;
    const double audio_ms = aac * 1024 * 1000.0 / 48000;
    // Audio goes first on a tie. AAC frames 0 and 1 fall at 0 and 21.3 ms, video frames 0 and 1 at
    // 0 and 33.3 ms, so the order is audio, video, audio, video. The loop ends with the last video
    // frame, so no audio tag is later than that frame.
    if (audio_ms <= video_ms) {
      w.aac_frame(static_cast<uint32_t>(audio_ms), noise.bytes(kAacSize));
      ++aac;
      continue;
    }
    const bool key = frame % kGop == 0;
    Bytes unit = noise.bytes(key ? kKeySize : kFrameSize);
    // The first byte is the NAL unit header, which noise would turn into a random type: 0x65 is an
    // IDR slice, 0x41 a non-IDR reference slice.
    unit[0] = key ? 0x65 : 0x41;
    w.avc_frame(static_cast<uint32_t>(video_ms), key, flvtest::nal_payload({unit}));
    ++frame;
  }
  return w.finish();
}

}  // namespace

// Walks from tag to tag by the size fields and stops at the first tag that does not fit, keeping
// the ranges found so far. It does not search for a tag after damage. A stream shorter than the
// 9-byte file header gives an empty map.
PayloadMap map_payloads(const std::vector<uint8_t>& s) {
  PayloadMap map;
  if (s.size() < 9) return map;
  // Bytes 5 to 8 of the file header hold the offset of the first PreviousTagSize, 9 in a plain
  // file.
  uint64_t pos = (static_cast<uint64_t>(s[5]) << 24) | be24(&s[6]);
  while (pos + kTagUnitSize <= s.size()) {
    const uint8_t type = s[pos + 4];
    const uint32_t data_size = be24(&s[pos + 5]);
    const uint64_t body = pos + kTagUnitSize;
    if (body + data_size > s.size()) break;
    uint32_t lead = 0;  // header bytes in front of the payload; 0: no payload
    if (type == 8 && data_size >= 1) {
      // The upper four bits are the sound format, 10 for AAC. An AAC sequence header (second byte
      // 0) keeps lead at 0, so decoder configuration is not counted as payload.
      const bool aac = (s[body] >> 4) == 10;
      if (!aac)
        lead = 1;
      else if (data_size >= 2 && s[body + 1] == 1)
        lead = 2;
    } else if (type == 9 && data_size >= 1) {
      // Enhanced FLV puts a packet type in these four bits, not a codec id, so this walk cannot
      // map such tags; make_remuxed_file keeps its own ranges for that reason.
      const uint32_t codec = s[body] & 0x0F;
      if (codec == 7) {
        if (data_size >= 5 && s[body + 1] == 1) lead = 5;
      } else {
        // Codec id 4 is VP6, which has one more byte in front of its data.
        lead = codec == 4 ? 2 : 1;
      }
    }
    // The size test keeps the subtraction from wrapping, as for a one-byte tag of codec 4. An AVC
    // tag at position 13 with data_size 105 has its body at 28 and gives the range {33, 100}.
    if (lead != 0 && data_size >= lead) {
      const uint32_t size = data_size - lead;
      map.ranges.push_back({body + lead, size});
      map.bytes += size;
      if (size > map.largest) map.largest = size;
    }
    pos = body + data_size;
  }
  return map;
}

// Takes the same steps as map_payloads but does not look at the type byte. A last tag with a
// cut-off body is not counted, and each step moves at least 15 bytes, so the loop ends.
uint64_t count_tags(const std::vector<uint8_t>& s) {
  if (s.size() < 9) return 0;
  uint64_t tags = 0;
  uint64_t pos = (static_cast<uint64_t>(s[5]) << 24) | be24(&s[6]);
  while (pos + kTagUnitSize <= s.size()) {
    const uint64_t end = pos + kTagUnitSize + be24(&s[pos + 5]);
    if (end > s.size()) break;
    ++tags;
    pos = end;
  }
  return tags;
}

// Sets just path, bytes and payload: name and description are left for the caller. An empty file
// counts as a failure.
bool load_input(const std::string& path, InputFile* out) {
  out->path = path;
  if (!read_whole(path, &out->bytes) || out->bytes.empty()) return false;
  out->payload = map_payloads(out->bytes);
  return true;
}

bool ffmpeg_available() { return std::system("command -v ffmpeg >/dev/null 2>&1") == 0; }

// The file name tells which tool made the file, so one kind never overwrites the other in the same
// directory. The smoke flag changes the picture size in the ffmpeg branch and does nothing in the
// writer branch.
bool make_hd_file(const std::string& dir, uint64_t target_bytes, bool use_ffmpeg, bool smoke,
                  InputFile* out, std::string* error) {
  out->name = "hd-1080p";
  out->path = dir + (use_ffmpeg ? "/hd-ffmpeg.flv" : "/hd-writer.flv");
  if (use_ffmpeg) {
    // testsrc2 at about 4.6 MB a second with these settings.
    const uint64_t seconds = target_bytes / 4600000 + 1;
    const char* size = smoke ? "320x240" : "1920x1080";
    char command[1024];
    std::snprintf(command, sizeof command,
                  "ffmpeg -hide_banner -loglevel error -nostdin -y"
                  " -f lavfi -i testsrc2=s=%s:r=30:d=%" PRIu64
                  " -f lavfi -i sine=f=440:sample_rate=48000:d=%" PRIu64
                  " -c:v libx264 -preset ultrafast -b:v 40M -maxrate 40M -bufsize 80M -g 60"
                  " -pix_fmt yuv420p -c:a aac -b:a 192k -f flv '%s'",
                  size, seconds, seconds, out->path.c_str());
    // The file is read back only when the command exits with 0, so a file left by a failed run is
    // not picked up.
    if (std::system(command) != 0 || !read_whole(out->path, &out->bytes)) {
      *error = "ffmpeg could not make " + out->path;
      return false;
    }
    out->description = std::string("ffmpeg testsrc2 ") + size + " libx264 40M + AAC 192k";
  } else {
    out->bytes = synthesise_hd(target_bytes);
    if (!write_file(out->path, out->bytes, error)) return false;
    out->description = "FLV writer: H.264-shaped 120/600 KB frames + AAC 512 B";
  }
  out->payload = map_payloads(out->bytes);
  return true;
}

namespace {

// count bytes behind a 4-byte length field.
Bytes length_prefixed(const uint8_t* data, uint32_t count) {
  // The length is big-endian: a count of 300 gives 00 00 01 2C and then the data. A count of 0
  // gives just four zero bytes.
  Bytes b(4 + size_t{count});
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(count >> (24 - 8 * i));
  if (count != 0) std::memcpy(b.data() + 4, data, count);
  return b;
}

// Two tracks' shares of one payload, each behind a 4-byte length field as
// a NAL unit would be (AAC frames are opaque to the parser either way).
std::pair<Bytes, Bytes> halves(const uint8_t* data, uint32_t size) {
  // The second half takes the odd byte: 101 bytes split into 50 and 51, which become 54 and 55
  // with their length fields. A payload of one byte leaves the first half with a length field of 0
  // and no data.
  const uint32_t a = size / 2;
  Bytes first = length_prefixed(data, a);
  Bytes second = length_prefixed(data + a, size - a);
  return {first, second};
}

}  // namespace

// Goes over the source twice, first for the duration and then to rewrite each tag under its old
// timestamp. Payload bytes are copied as they are, and range and tail_range note where they land
// in the new stream. Tags other than the first script tag, AVC and AAC are dropped, as are empty
// frames.
bool make_remuxed_file(const InputFile& hd, Remux kind, const std::string& dir, InputFile* out,
                       std::string* error) {
  using flvtest::AudioPacket;
  using flvtest::Multitrack;
  using flvtest::TrackPart;
  using flvtest::VideoPacket;
  const std::vector<uint8_t>& s = hd.bytes;
  // 13 bytes are the file header and the first PreviousTagSize; less than that holds no tag, and
  // the header reads below rely on it.
  if (s.size() < 13) {
    *error = "no high-bitrate file to remux";
    return false;
  }
  const bool hevc = kind == Remux::kHevcOpus;
  const bool multitrack = kind == Remux::kMultitrack;
  const uint32_t video_fourcc = multitrack ? flvtest::kFourCcAvc
                                : hevc     ? flvtest::kFourCcHevc
                                           : flvtest::kFourCcAv1;
  const uint32_t audio_fourcc = multitrack ? flvtest::kFourCcAac : flvtest::kFourCcOpus;
  FlvWriter w(0x05);
  PayloadMap map;
  auto range = [&](uint64_t offset, uint32_t size) {
    map.ranges.push_back({offset, size});
    map.bytes += size;
    map.largest = std::max(map.largest, size);
  };
  // The body's last `size` bytes are the payload.
  auto tail_range = [&](uint64_t unit_pos, const Bytes& body, uint32_t size) {
    // unit_pos is what the writer returns for a tag, the position of its PreviousTagSize. For a
    // unit at 1000 with a body of 108 bytes, 100 of them payload, the range starts at 1000 + 15 +
    // 108 - 100 = 1023.
    range(unit_pos + kTagUnitSize + body.size() - size, size);
  };

  const uint64_t first_unit = (static_cast<uint64_t>(s[5]) << 24) | be24(&s[6]);
  // The duration the metadata gives: the last tag's time.
  uint32_t last_ms = 0;
  // The duration goes into the script tag, which is written before the frames, so the times have
  // to be gathered in a pass of their own.
  for (uint64_t at = first_unit; at + kTagUnitSize <= s.size();
       at += kTagUnitSize + be24(&s[at + 5])) {
    // The low 24 bits of the time come first and the top 8 bits follow in the fourth byte.
    last_ms = std::max(last_ms, (static_cast<uint32_t>(s[at + 11]) << 24) | be24(&s[at + 8]));
  }
  uint64_t pos = first_unit;
  bool metadata_written = false;
  while (pos + kTagUnitSize <= s.size()) {
    const uint8_t type = s[pos + 4];
    const uint32_t data_size = be24(&s[pos + 5]);
    const uint32_t ts = (static_cast<uint32_t>(s[pos + 11]) << 24) | be24(&s[pos + 8]);
    const uint64_t body_pos = pos + kTagUnitSize;
    if (body_pos + data_size > s.size()) break;
    const uint8_t* body = &s[body_pos];
    pos = body_pos + data_size;
    // Only the first script tag is replaced. Its old properties are not carried over, since they
    // describe the source's codecs.
    if (type == 18 && !metadata_written) {
      metadata_written = true;
      std::vector<AmfProperty> props = {{"duration", flvtest::amf_number(last_ms / 1000.0)}};
      if (!multitrack) {
        props.push_back({"width", flvtest::amf_number(1920)});
        props.push_back({"height", flvtest::amf_number(1080)});
        props.push_back({"videocodecid", flvtest::amf_fourcc(video_fourcc)});
        props.push_back({"audiocodecid", flvtest::amf_fourcc(audio_fourcc)});
      }
      w.script(flvtest::on_metadata(props));
    } else if (type == 9 && data_size >= 5 && (body[0] & 0x0F) == 7) {
      const bool key = (body[0] >> 4) == 1;
      const uint8_t frame_type = key ? flvtest::kFrameKey : flvtest::kFrameInter;
      const Bytes payload(body + 5, body + data_size);
      // Sign-extends the 24-bit composition time: 0xFFFFFF becomes 0x7FFFFF after the xor, and
      // taking away 0x800000 leaves -1.
      const int32_t cts = static_cast<int32_t>(be24(body + 2) ^ 0x800000u) - 0x800000;
      // Packet type 0 is the decoder configuration. It is written but not added to the map, as in
      // map_payloads. Both tracks of a multitrack stream share the source's record, while HEVC and
      // AV1 get a fixed one, because the source's describes AVC.
      if (body[1] == 0) {
        if (multitrack) {
          w.video_body(ts,
                       flvtest::ex_video_multitrack(
                           flvtest::kFrameKey, Multitrack::ManyTracks, VideoPacket::SequenceStart,
                           video_fourcc, {TrackPart{0, 0, payload}, TrackPart{1, 0, payload}}));
        } else {
          w.ex_video_start(ts, video_fourcc,
                           hevc ? flvtest::hvcc_160x120() : flvtest::av1c_160x120());
        }
      } else if (body[1] == 1 && !payload.empty()) {
        if (multitrack) {
          auto [a, b] = halves(payload.data(), static_cast<uint32_t>(payload.size()));
          // In a multitrack tag each track carries its own composition time, so these three bytes
          // go in front of each half and must stay out of the payload ranges.
          Bytes pa = flvtest::si24(cts), pb = flvtest::si24(cts);
          pa.insert(pa.end(), a.begin(), a.end());
          pb.insert(pb.end(), b.begin(), b.end());
          const Bytes tag_body = flvtest::ex_video_multitrack(
              frame_type, Multitrack::ManyTracks, VideoPacket::CodedFrames, video_fourcc,
              {TrackPart{0, 0, pa}, TrackPart{1, 0, pb}});
          const uint64_t unit = w.video_body(ts, tag_body);
          // ...[id][size] pa [id][size] pb: pb ends the body, pa before its header.
          const uint64_t end = unit + kTagUnitSize + tag_body.size();
          // For a payload of 101 bytes b is 55 and pb 58, so b starts at end - 55. The half a is
          // 54 bytes and ends before pb and its 4-byte track header, so it starts at end - 58 - 4
          // - 54 = end - 116. The later half is listed first.
          range(end - b.size(), static_cast<uint32_t>(b.size()));
          range(end - pb.size() - 4 - a.size(), static_cast<uint32_t>(a.size()));
        } else {
          // Only HEVC is given the composition time; AV1 gets 0. tail_range counts back from the
          // end of the body, so it holds whatever header ex_coded_frames puts in front.
          const Bytes tag_body = flvtest::ex_video_body(
              frame_type, VideoPacket::CodedFrames, video_fourcc,
              flvtest::ex_coded_frames(video_fourcc, hevc ? cts : 0, payload));
          tail_range(w.video_body(ts, tag_body), tag_body, static_cast<uint32_t>(payload.size()));
        }
      }
    } else if (type == 8 && data_size >= 2 && (body[0] >> 4) == 10) {
      const Bytes payload(body + 2, body + data_size);
      if (body[1] == 0) {
        if (multitrack) {
          w.audio_body(ts, flvtest::ex_audio_multitrack(
                               Multitrack::ManyTracks, AudioPacket::SequenceStart, audio_fourcc,
                               {TrackPart{0, 0, payload}, TrackPart{1, 0, payload}}));
        } else {
          w.ex_audio_start(ts, audio_fourcc, flvtest::opus_head(2));
        }
      } else if (body[1] == 1 && !payload.empty()) {
        if (multitrack) {
          auto [a, b] = halves(payload.data(), static_cast<uint32_t>(payload.size()));
          const Bytes tag_body =
              flvtest::ex_audio_multitrack(Multitrack::ManyTracks, AudioPacket::CodedFrames,
                                           audio_fourcc, {TrackPart{0, 0, a}, TrackPart{1, 0, b}});
          // Audio has no composition time, so only the 4-byte track header lies between the
          // halves. A 512-byte frame gives two of 260 bytes, at end - 260 and end - 524.
          const uint64_t end = w.audio_body(ts, tag_body) + kTagUnitSize + tag_body.size();
          range(end - b.size(), static_cast<uint32_t>(b.size()));
          range(end - b.size() - 4 - a.size(), static_cast<uint32_t>(a.size()));
        } else {
          const Bytes tag_body =
              flvtest::ex_audio_body(AudioPacket::CodedFrames, audio_fourcc, payload);
          tail_range(w.audio_body(ts, tag_body), tag_body, static_cast<uint32_t>(payload.size()));
        }
      }
    }
  }
  // Both tables are indexed by the value of Remux, so their order must follow the enum.
  static const char* const kNames[] = {"hevc-opus", "av1-opus", "multitrack-4"};
  static const char* const kHow[] = {"the hd-1080p frames as HEVC (hvc1) + Opus, Enhanced FLV",
                                     "the hd-1080p frames as AV1 (av01) + Opus, Enhanced FLV",
                                     "the hd-1080p frames as 2 AVC + 2 AAC multitrack tracks"};
  const int k = static_cast<int>(kind);
  out->name = kNames[k];
  out->description = kHow[k];
  out->path = dir + "/" + out->name + ".flv";
  out->bytes = w.finish();
  // Ranges are in stream order within each tag, but the memcpy peer and the
  // byte count need no order.
  out->payload = std::move(map);
  // Tells users of the file that the libavformat peer cannot read it.
  out->lavf = false;
  return write_file(out->path, out->bytes, error);
}

bool make_small_tags_file(const std::string& dir, uint32_t tag_count, InputFile* out,
                          std::string* error) {
  constexpr uint32_t kFrameMs = 23;
  // The header flags say which kinds of tag follow: 0x04 audio, 0x01 video, 0x05 both.
  FlvWriter w(0x04);
  w.script(metadata(tag_count * kFrameMs / 1000.0, true));
  w.aac_header(0, flvtest::aac_config(2, 3, 2));
  Noise noise(2);
  // The sizes run 4, 5, up to 12 and start again, 8 bytes on average. With 15 bytes of unit and 2
  // of AAC header a tag takes about 25 bytes, so parsing headers outweighs moving payload.
  for (uint32_t i = 0; i < tag_count; ++i) w.aac_frame(i * kFrameMs, noise.bytes(4 + i % 9));
  out->name = "small-tags";
  out->description = "FLV writer: audio only, AAC frames of 4 to 12 bytes";
  out->path = dir + "/small-tags.flv";
  out->bytes = w.finish();
  out->payload = map_payloads(out->bytes);
  return write_file(out->path, out->bytes, error);
}

InputFile make_garbage_stream(uint64_t garbage_bytes, uint32_t tags_each) {
  constexpr uint32_t kStepMs = 40;
  FlvWriter w(0x05);
  // Covers both runs: 100 tags each give 2 * 100 * 40 ms = 8 s.
  w.script(metadata(2.0 * tags_each * kStepMs / 1000.0, false));
  w.avc_header(0, flvtest::avc_config({flvtest::sps_1280x720()}, {flvtest::pps_small()}));
  w.aac_header(0, flvtest::aac_config(2, 3, 2));
  Noise noise(3);
  uint32_t ts = 0;
  // ts lives outside the lambda, so the second run carries on where the first stopped: with 100
  // tags each, 0 to 3960 ms and then 4000 to 7960 ms. Each run opens with a tag marked as a
  // keyframe, which gives a reader a place to resume after the garbage.
  auto run = [&] {
    for (uint32_t i = 0; i < tags_each; ++i, ts += kStepMs) {
      Bytes unit = noise.bytes(1000);
      unit[0] = 0x41;
      w.avc_frame(ts, i == 0, flvtest::nal_payload({unit}));
      w.aac_frame(ts, noise.bytes(200));
    }
  };
  run();
  w.garbage(static_cast<size_t>(garbage_bytes), 7);
  run();
  InputFile out;
  out.name = "garbage";
  out.bytes = w.finish();
  out.payload = map_payloads(out.bytes);
  return out;
}

InputFile make_large_frame_stream(uint32_t frame_bytes) {
  constexpr uint32_t kSeconds = 10;
  constexpr uint32_t kFrameMs = 40;
  constexpr uint32_t kAudioMs = 20;
  constexpr uint32_t kLargeAtMs = 5000;
  FlvWriter w(0x05);
  w.script(metadata(kSeconds, false));  // a duration, no index
  w.avc_header(0, flvtest::avc_config({flvtest::sps_1280x720()}, {flvtest::pps_small()}));
  w.aac_header(0, flvtest::aac_config(2, 3, 2));
  Noise noise(5);
  // Each 20 ms step writes an audio frame and every second one a video frame before it, 500 and
  // 250 in all. The large frame's 5000 ms is a multiple of both 40 and 1000, so it is written, and
  // as a keyframe.
  for (uint32_t ms = 0; ms < kSeconds * 1000; ms += kAudioMs) {
    if (ms % kFrameMs == 0) {
      const bool key = ms % 1000 == 0;
      Bytes unit = ms == kLargeAtMs ? Bytes(frame_bytes, 0x09) : noise.bytes(key ? 4000 : 1000);
      // Overwrites the first byte of the large frame too, so it is 0x65 followed by frame_bytes -
      // 1 bytes of 0x09. frame_bytes must be at least 1.
      unit[0] = key ? 0x65 : 0x41;
      w.avc_frame(ms, key, flvtest::nal_payload({unit}));
    }
    w.aac_frame(ms, noise.bytes(200));
  }
  InputFile out;
  out.name = "large-frame";
  out.bytes = w.finish();
  out.payload = map_payloads(out.bytes);
  return out;
}

InputFile make_small_nal_stream(uint32_t frames, uint32_t units_per_frame) {
  constexpr uint32_t kFrameMs = 40;
  constexpr uint8_t kLengthSize = 2;
  FlvWriter w(0x01);
  w.script(metadata(frames * kFrameMs / 1000.0, false));
  // The configuration record must give the same length-field size as the payload below, or a
  // parser would split the frames wrongly.
  w.avc_header(0,
               flvtest::avc_config({flvtest::sps_1280x720()}, {flvtest::pps_small()}, kLengthSize));
  const std::vector<Bytes> units(units_per_frame, Bytes{0x09});  // access unit delimiters
  // Each unit takes three bytes, 00 01 09, so 100 units make a payload of 300 bytes. All frames
  // share this one payload.
  const Bytes payload = flvtest::nal_payload(units, kLengthSize);
  for (uint32_t f = 0; f < frames; ++f) w.avc_frame(f * kFrameMs, true, payload);
  InputFile out;
  out.name = "small-nal";
  out.bytes = w.finish();
  out.payload = map_payloads(out.bytes);
  return out;
}

// ---- SyntheticFlv ----

namespace {
constexpr uint32_t kGroupSize = 128;
constexpr uint32_t kGroupMs = 40;
constexpr uint32_t kVideoNal = 64;  // NAL unit bytes of a group's video tag
constexpr uint32_t kAudioFrame = 23;
constexpr uint32_t kVideoBody = 5 + 4 + kVideoNal;  // frame, packet header, length field
constexpr uint32_t kAudioBody = 2 + kAudioFrame;
constexpr uint32_t kAudioUnit = kTagUnitSize + kVideoBody;  // offset of the audio unit
// Video body 5 + 4 + 64 = 73, audio body 2 + 23 = 25, audio unit at 15 + 73 = 88, and 88 + 15 + 25
// = 128. The position arithmetic in generate relies on this sum.
static_assert(kAudioUnit + kTagUnitSize + kAudioBody == kGroupSize);

// Fills from the last byte backwards and drops bits that do not fit: 300 in 3 bytes gives 00 01
// 2C.
void put_be(uint8_t* at, uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, value >>= 8) at[i] = static_cast<uint8_t>(value);
}

// The top byte matters here: a 1 GB stream has some 7.8 million groups and runs to about 312500000
// ms, far beyond the 24-bit limit of 16777215.
void put_timestamp(uint8_t* unit, uint32_t ms) {
  put_be(unit + 8, ms & 0xFFFFFF, 3);
  unit[11] = static_cast<uint8_t>(ms >> 24);
}
}  // namespace

// The index holds file positions that depend on the size of the head, which holds the index. So
// the head is first built with zeros to learn its size, then the groups are counted, and the last
// build puts in the real values.
SyntheticFlv::SyntheticFlv(uint64_t target_bytes, bool with_duration, bool with_index)
    : with_index_(with_index) {
  auto build_head = [&](const std::vector<double>& positions, const std::vector<double>& times,
                        double duration_s) {
    std::vector<AmfProperty> props;
    if (with_duration) props.push_back({"duration", flvtest::amf_number(duration_s)});
    props.push_back({"width", flvtest::amf_number(1280)});
    props.push_back({"height", flvtest::amf_number(720)});
    props.push_back({"videocodecid", flvtest::amf_number(7)});
    props.push_back({"audiocodecid", flvtest::amf_number(10)});
    if (with_index) {
      props.push_back({"keyframes", flvtest::keyframes_object(positions, times)});
    }
    FlvWriter w(0x05);
    w.script(flvtest::on_metadata(props));
    w.avc_header(0, flvtest::avc_config({flvtest::sps_1280x720()}, {flvtest::pps_small()}));
    w.aac_header(0, flvtest::aac_config(2, 4, 2));
    head_ = w.bytes();
    // Kept for render_group: group 0 starts with the size of the head's last tag, not of an audio
    // tag.
    first_prev_size_ = w.prev_tag_size();
  };
  // The index entries' number sizes the head; their values do not.
  const uint32_t entries_guess = with_index ? kIndexEntries : 0;
  build_head(std::vector<double>(entries_guess), std::vector<double>(entries_guess), 0);
  auto fit_groups = [&] {
    // The 4 is the PreviousTagSize that closes the stream. With a head of 500 bytes and a target
    // of 13304, (13304 - 504) / 128 = 100 groups. A target smaller than the head still gets one
    // group.
    const uint64_t fixed = head_.size() + 4;
    groups_ = target_bytes > fixed ? (target_bytes - fixed) / kGroupSize : 1;
    if (groups_ == 0) groups_ = 1;
  };
  fit_groups();
  entries_ = with_index ? static_cast<uint32_t>(std::min<uint64_t>(kIndexEntries, groups_)) : 0;
  if (entries_ != entries_guess) {
    // A smaller head leaves room for more groups, never for fewer than entries_.
    build_head(std::vector<double>(entries_), std::vector<double>(entries_), 0);
    fit_groups();
  }

  std::vector<double> positions;
  std::vector<double> times;
  for (uint32_t k = 0; k < index_entries(); ++k) {
    // Spreads the entries evenly, rounding down: 200000 groups over 65536 entries give groups 0,
    // 3, 6. is_keyframe undoes this same formula, so the two must change together.
    const uint64_t g = k * groups_ / index_entries();
    // Index writers name the tag header, 4 bytes after the unit position.
    positions.push_back(static_cast<double>(head_.size() + g * kGroupSize + 4));
    times.push_back(static_cast<double>(g * kGroupMs) / 1000.0);
  }
  // AMF numbers have a fixed width, so this head is as long as the one the positions were worked
  // out from. Adding a property whose length depends on its value would shift every index entry.
  build_head(positions, times, static_cast<double>(groups_ * kGroupMs) / 1000.0);

  group_template_.assign(kGroupSize, 0);
  uint8_t* v = group_template_.data();
  // Each PreviousTagSize gives the tag before it: 11 + 25 = 36 for the audio tag of the preceding
  // group, and 11 + 73 = 84 for the video tag in front of the audio unit.
  put_be(v, kTagHeaderSize + kAudioBody, 4);
  v[4] = 9;
  put_be(v + 5, kVideoBody, 3);
  uint8_t* vb = v + kTagUnitSize;
  // The template is a keyframe: 0x17 is frame type 1 with codec 7. render_group patches the copy
  // for other frames.
  vb[0] = 0x17;
  vb[1] = 1;  // NAL units; composition time 0
  put_be(vb + 5, kVideoNal, 4);
  Noise noise(4);
  noise.fill(vb + 9, kVideoNal);
  vb[9] = 0x65;
  uint8_t* a = v + kAudioUnit;
  put_be(a, kTagHeaderSize + kVideoBody, 4);
  a[4] = 8;
  put_be(a + 5, kAudioBody, 3);
  // 0xAF is AAC with the usual rate, sample size and stereo bits; the 1 after it marks a raw
  // frame, not a sequence header.
  a[kTagUnitSize] = 0xAF;
  a[kTagUnitSize + 1] = 1;
  noise.fill(a + kTagUnitSize + 2, kAudioFrame);
  group_.resize(kGroupSize);
}

uint64_t SyntheticFlv::size() const { return head_.size() + groups_ * kGroupSize + 4; }

// Counts the last group's 40 ms as well, so it is one step past the last timestamp.
uint32_t SyntheticFlv::duration_ms() const { return static_cast<uint32_t>(groups_ * kGroupMs); }

// The index lists group floor(k * groups / entries) for every entry k.
bool SyntheticFlv::is_keyframe(uint64_t g) const {
  // Without an index a keyframe comes every 100 groups, or 4 s.
  if (!with_index_) return g % 100 == 0;
  const uint64_t n = index_entries();
  // Rounds g * n / groups_ up. With 10 groups and 4 entries the index lists 0, 2, 5 and 7: g = 2
  // gives k = 1, which maps back to 2, a keyframe; g = 3 gives k = 2, which maps to 5, so it is
  // not; g = 8 gives k = 4, past the last entry.
  const uint64_t k = (g * n + groups_ - 1) / groups_;  // the first k whose group is >= g
  return k < n && k * groups_ / n == g;
}

void SyntheticFlv::render_group(uint64_t g) {
  // Small reads within one group render it once. rendered_ starts at UINT64_MAX, which no group
  // number reaches, so the first call does render.
  if (g == rendered_) return;
  std::memcpy(group_.data(), group_template_.data(), kGroupSize);
  const uint32_t ms = static_cast<uint32_t>(g * kGroupMs);
  if (g == 0) put_be(group_.data(), first_prev_size_, 4);
  put_timestamp(group_.data(), ms);
  put_timestamp(group_.data() + kAudioUnit, ms);
  // Both marks must change together: the tag's frame type (0x27, inter frame) and the NAL unit
  // header behind 5 bytes of packet header and 4 of length.
  if (!is_keyframe(g)) {
    group_[kTagUnitSize] = 0x27;
    group_[kTagUnitSize + 9] = 0x41;
  }
  rendered_ = g;
}

// The bytes depend on pos alone, so reads may come in any order and size. pos + count must not go
// beyond size().
void SyntheticFlv::generate(uint64_t pos, uint8_t* dst, uint32_t count) {
  const uint64_t groups_end = head_.size() + groups_ * kGroupSize;
  while (count > 0) {
    uint32_t n = 0;
    if (pos < head_.size()) {
      n = static_cast<uint32_t>(std::min<uint64_t>(count, head_.size() - pos));
      std::memcpy(dst, head_.data() + pos, n);
    } else if (pos < groups_end) {
      const uint64_t g = (pos - head_.size()) / kGroupSize;
      const uint32_t at = static_cast<uint32_t>((pos - head_.size()) % kGroupSize);
      render_group(g);
      // Each pass stops at the end of a group: 200 bytes from offset 100 of a group are copied as
      // 28, 128 and 44.
      n = std::min(count, kGroupSize - at);
      std::memcpy(dst, group_.data() + at, n);
    } else {
      uint8_t tail[4];
      // The stream closes with the size of its last tag, an audio tag: 11 + 25 = 36.
      put_be(tail, kTagHeaderSize + kAudioBody, 4);
      const uint32_t at = static_cast<uint32_t>(pos - groups_end);
      n = std::min(count, 4 - at);
      std::memcpy(dst, tail + at, n);
    }
    pos += n;
    dst += n;
    count -= n;
  }
}

}  // namespace flvbench
