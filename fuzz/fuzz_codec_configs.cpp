// The configuration and frame header readers of the enhanced codecs over
// arbitrary bytes. The first byte picks the reader; the record readers take
// one more byte, the capacity of the parameter-set buffer in 16-byte steps;
// the rest is the reader's input, at the very end of libFuzzer's buffer so
// that AddressSanitizer sees a read past it. Each reader must stay inside its
// input and end, leave its output alone when it fails, and give values in
// their ranges when it succeeds.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "codec/ac3_header.h"
#include "codec/av1_config.h"
#include "codec/flac_header.h"
#include "codec/hevc_config.h"
#include "codec/mpeg_audio_header.h"
#include "codec/opus_header.h"
#include "codec/vpx_config.h"
#include "codec/vvc_config.h"

namespace {

// Each input exercises one reader. The entry point at the bottom reduces the selector byte to a
// Reader, and the function for that value calls the library through run, which poisons the output
// first and, on failure, verifies that nothing was written. On success the function checks the
// decoded fields against the ranges the format's bit widths allow. The two record readers with a
// capacity also hand the same bytes and their verdict to check_param_sets. Enumerator order
// decides which selector byte reaches which reader, so inserting one in the middle changes what
// saved inputs test.
enum Reader : uint8_t {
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
  kReaderCount,
};

// Compared with the whole input, so the selector and capacity bytes count towards it.
constexpr size_t kMaxInput = 4096;  // records and headers are short; longer adds nothing
constexpr uint32_t kCapacityStep = 16;
// Non-zero, so a reader that clears its output before failing is caught as well.
constexpr uint8_t kUntouched = 0xA5;

void check(bool condition) {
  if (!condition) abort();
}

// Runs read over a fresh output filled with kUntouched; a failure must leave
// every byte of it so.
template <typename Out, typename Read>
bool run(const uint8_t* in, uint32_t size, Out* out, Read read) {
  // Filling raw bytes covers padding too, which lets the loop below compare the whole object. The
  // cast to void* keeps GCC from warning about memset on a type with a non-trivial constructor.
  memset(static_cast<void*>(out), kUntouched, sizeof(Out));
  const bool ok = read(in, size, out);
  if (!ok) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(out);
    for (size_t i = 0; i < sizeof(Out); ++i) check(bytes[i] == kUntouched);
  }
  return ok;
}

bool inside(const uint8_t* p, uint32_t n, const uint8_t* in, uint32_t size) {
  // A null pointer is accepted only with a zero count. Testing n <= size first keeps size - n from
  // wrapping: with size 10 and n 4, the range may start at offset 6 at the latest.
  return p == nullptr ? n == 0 : p >= in && n <= size && p - in <= static_cast<ptrdiff_t>(size - n);
}

// The start-code form: all or nothing within the capacity, and truncated
// exactly when the record reader refuses the record.
template <typename GetSets>
void check_param_sets(const uint8_t* in, uint32_t size, uint32_t capacity, bool record_ok,
                      GetSets get_sets) {
  // The largest capacity is 255 * 16 = 4080, so 16 guard bytes remain behind it even then.
  uint8_t sets[255 * kCapacityStep + 16];
  for (int sei = 0; sei < 2; ++sei) {
    const bool with_sei = sei == 1;
    memset(sets, kUntouched, sizeof(sets));
    uint32_t sets_size = 0xDEADBEEF;
    const flv::AnnexBResult result = get_sets(in, size, with_sei, sets, capacity, &sets_size);
    check((result == flv::AnnexBResult::kTruncated) == !record_ok);
    // Stays 0 unless the sets were taken, so the loop below demands a wholly untouched buffer
    // after a truncated or too small result.
    const uint32_t written = result == flv::AnnexBResult::kTaken ? sets_size : 0;
    if (result == flv::AnnexBResult::kTruncated) check(sets_size == 0xDEADBEEF);
    if (result == flv::AnnexBResult::kTaken) check(sets_size <= capacity);
    if (result == flv::AnnexBResult::kTooSmall) check(sets_size > capacity);
    // Starts at the reported size rather than at the capacity, so stray writes inside the unused
    // capacity are caught too.
    for (size_t i = written; i < sizeof(sets); ++i) check(sets[i] == kUntouched);
    // Each unit of the output stands behind a start code.
    if (written > 0) check(written >= 6 && memcmp(sets, "\0\0\0\1", 4) == 0);
  }
}

void hevc_record(const uint8_t* in, uint32_t size, uint32_t capacity) {
  flv::HevcConfig config;
  const bool ok = run(in, size, &config, flv::read_hevc_config);
  if (ok) {
    // The record may end before the input does; bytes after it are allowed.
    check(config.record_size >= flv::kHevcRecordFixedSize && config.record_size <= size);
    check(config.nal_length_size >= 1 && config.nal_length_size <= 4);
  }
  check_param_sets(in, size, capacity, ok, flv::get_hevc_param_sets);
  flv::HevcSps sps;
  // The implication runs one way: a sequence parameter set can only come from a readable record,
  // but a readable record need not yield one.
  if (run(in, size, &sps, flv::read_hevc_config_sps)) check(ok);
}

void hevc_sps(const uint8_t* in, uint32_t size) {
  flv::HevcSps sps;
  if (!run(in, size, &sps, flv::read_hevc_sps)) return;
  // The picture size is what remains of the coded size after cropping, so it can equal but not
  // exceed it.
  check(sps.width > 0 && sps.width <= sps.coded_width);
  check(sps.height > 0 && sps.height <= sps.coded_height);
  check(sps.chroma_format_idc <= 3 && sps.max_sub_layers <= 8);
  check(sps.bit_depth_luma >= 8 && sps.bit_depth_luma <= 16);
  check(sps.bit_depth_chroma >= 8 && sps.bit_depth_chroma <= 16);
}

void vvc_record(const uint8_t* in, uint32_t size, uint32_t capacity) {
  flv::VvcConfig config;
  const bool ok = run(in, size, &config, flv::read_vvc_config);
  if (ok) {
    check(config.record_size >= 2 && config.record_size <= size);
    check(config.nal_length_size >= 1 && config.nal_length_size <= 4);
    // The output was filled with 0xA5, so this holds only if the reader writes the zero itself
    // when the profile data is absent.
    check(config.ptl_present || config.max_picture_width == 0);
  }
  check_param_sets(in, size, capacity, ok, flv::get_vvc_param_sets);
}

void av1_record(const uint8_t* in, uint32_t size) {
  flv::Av1Config config;
  if (!run(in, size, &config, flv::read_av1_config)) return;
  check(config.bit_depth == 8 || config.bit_depth == 10 || config.bit_depth == 12);
  // The result points into the input instead of owning a copy, so it is valid only as long as
  // those bytes are.
  check(inside(config.config_obus, config.config_obus_size, in, size));
}

void check_sequence_header(const flv::Av1SequenceHeader& h) {
  check(h.seq_profile <= 2);
  check(h.max_frame_width >= 1 && h.max_frame_width <= 65536);
  check(h.max_frame_height >= 1 && h.max_frame_height <= 65536);
  check(h.bit_depth == 8 || h.bit_depth == 10 || h.bit_depth == 12);
  // Allows 4:4:4 (0, 0), 4:2:2 (1, 0) and 4:2:0 (1, 1), and rejects vertical subsampling alone.
  check(h.subsampling_x <= 1 && h.subsampling_y <= h.subsampling_x);
}

void av1_obus(const uint8_t* in, uint32_t size) {
  const uint8_t* payload = nullptr;
  uint32_t payload_size = 0;
  const bool found = flv::find_av1_sequence_header(in, size, &payload, &payload_size);
  // The non-null test is needed because inside accepts a null pointer with size 0, which would not
  // count as a found header.
  if (found) check(inside(payload, payload_size, in, size) && payload != nullptr);
  flv::Av1SequenceHeader h;
  if (!run(in, size, &h, flv::read_av1_sequence_header_in_obus)) return;
  // A header that was read must also have been found; a found one may still fail to parse.
  check(found);
  check_sequence_header(h);
}

void av1_sequence_header(const uint8_t* in, uint32_t size) {
  flv::Av1SequenceHeader h;
  if (run(in, size, &h, flv::read_av1_sequence_header)) check_sequence_header(h);
}

void vp8_frame(const uint8_t* in, uint32_t size) {
  flv::Vp8KeyFrame f;
  if (!run(in, size, &f, flv::read_vp8_key_frame)) return;
  // VP8 stores each dimension in 14 bits, hence 16383; zero must be refused by the reader.
  check(f.width >= 1 && f.width <= 16383 && f.height >= 1 && f.height <= 16383);
  check(f.horizontal_scale <= 3 && f.vertical_scale <= 3 && f.version <= 7);
}

void vp9_frame(const uint8_t* in, uint32_t size) {
  flv::Vp9KeyFrame f;
  if (!run(in, size, &f, flv::read_vp9_key_frame)) return;
  check(f.profile <= 3 && (f.bit_depth == 8 || f.bit_depth == 10 || f.bit_depth == 12));
  // VP9 stores each dimension minus one in 16 bits, so 65536 is reachable and zero is not.
  check(f.width >= 1 && f.width <= 65536 && f.height >= 1 && f.height <= 65536);
  check(f.render_width >= 1 && f.render_width <= 65536);
  check(f.render_height >= 1 && f.render_height <= 65536);
}

void vpc_record(const uint8_t* in, uint32_t size) {
  flv::VpcConfig c;
  if (!run(in, size, &c, flv::read_vpc_config)) return;
  check(c.version <= 1 && c.bit_depth <= 15);
  check(inside(c.codec_initialization_data, c.codec_initialization_data_size, in, size));
}

void opus_header(const uint8_t* in, uint32_t size) {
  flv::OpusHeader h;
  if (!run(in, size, &h, flv::read_opus_header)) return;
  check(h.channel_count >= 1 && h.stream_count >= 1 && h.coupled_count <= h.stream_count);
  // Family 0 carries no mapping table and covers mono and stereo only.
  check(h.mapping_family != 0 || (h.channel_count <= 2 && h.channel_mapping == nullptr));
  // The table has one byte per channel. As channel_count is at least 1 here, a null table fails
  // inside.
  if (h.mapping_family != 0) check(inside(h.channel_mapping, h.channel_count, in, size));
}

void flac_header(const uint8_t* in, uint32_t size) {
  flv::FlacStreamInfo info;
  if (!run(in, size, &info, flv::read_flac_stream_info)) return;
  check(info.sample_rate > 0 && info.sample_rate < (1u << 20));
  check(info.channels >= 1 && info.channels <= 8);
  check(info.bits_per_sample >= 1 && info.bits_per_sample <= 32);
  // The sample count is a 36-bit field, and zero passes because FLAC uses it for an unknown
  // length.
  check(info.total_samples < (uint64_t{1} << 36));
}

void ac3_frame(const uint8_t* in, uint32_t size) {
  flv::Ac3FrameHeader h;
  if (!run(in, size, &h, flv::read_ac3_frame_header)) return;
  check(h.sample_rate >= 8000 && h.sample_rate <= 48000);
  check(h.channels >= 1 && h.channels <= 6 && h.frame_size >= 2 && h.frame_size <= 4096);
  // An audio block has 256 samples and a frame at most six of them, which gives 1536.
  check(h.samples_per_frame % 256 == 0 && h.samples_per_frame <= 1536 && h.bit_rate > 0);
}

void mpeg_audio_frame(const uint8_t* in, uint32_t size) {
  flv::MpegAudioHeader h;
  if (!run(in, size, &h, flv::read_mpeg_audio_header)) return;
  check(h.sample_rate >= 8000 && h.sample_rate <= 48000);
  check(h.channels >= 1 && h.channels <= 2 && h.layer >= 1 && h.layer <= 3);
  // A free-format header states no bit rate, so no frame size follows from it. The largest frame
  // is Layer II at 160 kbit/s and 8000 Hz: 144 * 160000 / 8000 = 2880, plus one padding byte.
  check((h.bit_rate == 0) == (h.frame_size == 0) && h.frame_size <= 2881);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kMaxInput) return 0;
  // With 13 readers, byte 15 gives 15 % 13 = 2, kVvcRecord.
  const Reader reader = static_cast<Reader>(data[0] % kReaderCount);
  const bool takes_capacity = reader == kHevcRecord || reader == kVvcRecord;
  // Must precede the read of data[1], which a one-byte input does not have.
  if (takes_capacity && size < 2) return 0;
  const uint32_t capacity = takes_capacity ? data[1] * kCapacityStep : 0;
  const size_t skip = takes_capacity ? 2 : 1;
  const uint8_t* in = data + skip;
  // May be 0, in which case the reader gets an empty input whose pointer is one past the end.
  const uint32_t n = static_cast<uint32_t>(size - skip);
  switch (reader) {
    case kHevcRecord:
      hevc_record(in, n, capacity);
      break;
    case kHevcSps:
      hevc_sps(in, n);
      break;
    case kVvcRecord:
      vvc_record(in, n, capacity);
      break;
    case kAv1Record:
      av1_record(in, n);
      break;
    case kAv1Obus:
      av1_obus(in, n);
      break;
    case kAv1SequenceHeader:
      av1_sequence_header(in, n);
      break;
    case kVp8Frame:
      vp8_frame(in, n);
      break;
    case kVp9Frame:
      vp9_frame(in, n);
      break;
    case kVpcRecord:
      vpc_record(in, n);
      break;
    case kOpusHeader:
      opus_header(in, n);
      break;
    case kFlacHeader:
      flac_header(in, n);
      break;
    case kAc3Frame:
      ac3_frame(in, n);
      break;
    case kMpegAudioFrame:
      mpeg_audio_frame(in, n);
      break;
    // The modulo above cannot give this value; the case keeps the switch complete over the enum.
    case kReaderCount:
      break;
  }
  return 0;
}
