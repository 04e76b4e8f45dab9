/*
 * Builds Opus ID headers, counts the samples in packets, and wraps packets into Ogg pages that are
 * handed back as byte vectors. OggOpusWriter must be driven in the order begin, packet for each
 * audio packet, finish. It stays one packet behind: submit hands libogg the packet held from the
 * previous call, and take_pages copies out the pages libogg has ready. packet_number_ doubles as
 * the state, since the value 1 means that the comment header is the next packet to go in.
 */
#include "ogg_opus.h"

#include <cstring>

namespace flvdemux {
namespace {

constexpr char kOpusHeadMagic[] = "OpusHead";
constexpr char kOpusTagsMagic[] = "OpusTags";
constexpr char kVendor[] = "flvdemux";
constexpr size_t kMagicSize = 8;
constexpr uint32_t kOpusRate = 48000;

// Lowest byte first: 48000 (0xBB80) in 4 bytes becomes 80 BB 00 00.
void put_le(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Frame duration in 48 kHz samples for each TOC configuration (RFC 6716
// section 3.1): SILK-only 10/20/40/60 ms, hybrid 10/20 ms, CELT-only
// 2.5/5/10/20 ms.
uint32_t frame_samples(uint32_t config) {
  constexpr uint32_t kSilk[4] = {480, 960, 1920, 2880};
  constexpr uint32_t kHybrid[2] = {480, 960};
  constexpr uint32_t kCelt[4] = {120, 240, 480, 960};
  // The tables of four sizes repeat every four configurations: 9 gives kSilk[1], 960 samples, and
  // 18 gives kCelt[2], 480.
  if (config < 12) return kSilk[config % 4];
  if (config < 16) return kHybrid[config % 2];
  return kCelt[config % 4];
}

}  // namespace

// TOC 0xFC has code 0 and configuration 31, so one frame of 960 samples; 0xFF followed by 0x03 has
// code 3 and gives 3 * 960 = 2880.
uint32_t opus_packet_samples(const uint8_t* packet, size_t size) {
  if (packet == nullptr || size == 0) return 0;
  const uint8_t toc = packet[0];
  uint32_t frames;
  switch (toc & 3u) {
    case 0:
      frames = 1;
      break;
    case 1:
    case 2:
      frames = 2;
      break;
    default:  // code 3: the count is in the next byte
      if (size < 2) return 0;
      // The upper two bits are flags, not part of the count.
      frames = packet[1] & 63u;
  }
  return frames * frame_samples(toc >> 3);
}

bool opus_id_header(const std::vector<uint8_t>& decoder_info, uint32_t channels,
                    std::vector<uint8_t>* id_header, std::string* why) {
  if (!decoder_info.empty()) {
    if (decoder_info.size() < kOpusHeadMinSize ||
        memcmp(decoder_info.data(), kOpusHeadMagic, kMagicSize) != 0) {
      *why = "the decoder-specific information is no Opus ID header";
      return false;
    }
    *id_header = decoder_info;
    return true;
  }
  if (channels < 1 || channels > 2) {
    *why = "no Opus ID header for " + std::to_string(channels) + " channels";
    return false;
  }
  // Mapping family 0: mono or stereo, no mapping table.
  id_header->assign(kOpusHeadMagic, kOpusHeadMagic + kMagicSize);
  id_header->push_back(1);  // version
  id_header->push_back(static_cast<uint8_t>(channels));
  put_le(*id_header, 0, 2);  // pre-skip
  put_le(*id_header, kOpusRate, 4);
  put_le(*id_header, 0, 2);  // output gain
  id_header->push_back(0);   // mapping family
  return true;
}

OggOpusWriter::OggOpusWriter(int serial) { ogg_stream_init(&stream_, serial); }

OggOpusWriter::~OggOpusWriter() { ogg_stream_clear(&stream_); }

void OggOpusWriter::take_pages(std::vector<uint8_t>* out, bool flush) {
  ogg_page page;
  while (flush ? ogg_stream_flush(&stream_, &page) : ogg_stream_pageout(&stream_, &page)) {
    // The page points into libogg's own buffers, which the next call may change, so header and
    // body are copied at once.
    out->insert(out->end(), page.header, page.header + page.header_len);
    out->insert(out->end(), page.body, page.body + page.body_len);
  }
}

std::vector<uint8_t> OggOpusWriter::begin(const std::vector<uint8_t>& id_header) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> id = id_header;
  ogg_packet p{};
  p.packet = id.data();
  p.bytes = static_cast<long>(id.size());
  p.b_o_s = 1;
  p.packetno = packet_number_++;
  ogg_stream_packetin(&stream_, &p);
  take_pages(&out, true);  // the ID header alone on the first page

  std::vector<uint8_t> tags(kOpusTagsMagic, kOpusTagsMagic + kMagicSize);
  put_le(tags, sizeof kVendor - 1, 4);
  tags.insert(tags.end(), kVendor, kVendor + sizeof kVendor - 1);
  put_le(tags, 0, 4);  // no user comments
  held_ = std::move(tags);
  holding_ = true;  // held: with no audio at all it is the last packet
  return out;
}

void OggOpusWriter::submit(std::vector<uint8_t>& bytes, bool last) {
  // The comment header decodes to no audio, so it must leave the granule position at 0.
  const bool header = packet_number_ == 1;
  if (!header) granule_ += opus_packet_samples(bytes.data(), bytes.size());
  ogg_packet p{};
  p.packet = bytes.data();
  p.bytes = static_cast<long>(bytes.size());
  p.e_o_s = last ? 1 : 0;
  p.granulepos = static_cast<ogg_int64_t>(granule_);
  p.packetno = packet_number_++;
  // libogg copies the bytes, so packet may refill held_ right after this.
  ogg_stream_packetin(&stream_, &p);
}

std::vector<uint8_t> OggOpusWriter::packet(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out;
  if (holding_) {
    // Read before submit, which raises packet_number_.
    const bool header = packet_number_ == 1;
    submit(held_, false);
    // The comment header ends its page: audio starts on a page of its own.
    if (header) take_pages(&out, true);
  }
  held_.assign(data, data + size);
  holding_ = true;
  take_pages(&out, false);
  return out;
}

std::vector<uint8_t> OggOpusWriter::finish() {
  std::vector<uint8_t> out;
  if (holding_) submit(held_, true);
  // A second finish then adds no packet.
  holding_ = false;
  take_pages(&out, true);
  return out;
}

}  // namespace flvdemux
