// Opus in Ogg (the .opus file players read), written with libogg: the ID
// header and a comment header each on a page of its own, then the packets
// with granule positions that count 48 kHz samples, the last page marked as
// the end of the stream.
#pragma once

#include <ogg/ogg.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace flvdemux {

// Samples at 48 kHz that an Opus packet decodes to, from its TOC byte (the
// frame size its configuration gives) and its frame count code; 0 for an
// empty packet and for a code 3 packet cut before its frame count byte.
uint32_t opus_packet_samples(const uint8_t* packet, size_t size);

constexpr size_t kOpusHeadMinSize = 19;

// The ID header an Opus decoder needs. An empty one from the stream means
// mono or stereo, which can be written from the channel count; anything
// else must start with "OpusHead" and have its fixed fields. False, with
// the reason in *why, when there is none to write.
bool opus_id_header(const std::vector<uint8_t>& decoder_info, uint32_t channels,
                    std::vector<uint8_t>* id_header, std::string* why);

class OggOpusWriter {
 public:
  explicit OggOpusWriter(int serial);
  ~OggOpusWriter();
  OggOpusWriter(const OggOpusWriter&) = delete;
  OggOpusWriter& operator=(const OggOpusWriter&) = delete;

  // The ID header's and the comment header's pages.
  std::vector<uint8_t> begin(const std::vector<uint8_t>& id_header);
  // The pages that this packet completes. A packet is held back until the
  // next one comes, so that the last can carry the end-of-stream flag.
  std::vector<uint8_t> packet(const uint8_t* data, size_t size);
  // The remaining pages, the last one marked as the end of the stream.
  std::vector<uint8_t> finish();

  uint64_t granule_position() const { return granule_; }

 private:
  void submit(std::vector<uint8_t>& bytes, bool last);
  void take_pages(std::vector<uint8_t>* out, bool flush);

  ogg_stream_state stream_;
  int64_t packet_number_ = 0;
  uint64_t granule_ = 0;  // samples through the last packet submitted
  std::vector<uint8_t> held_;
  bool holding_ = false;
};

}  // namespace flvdemux
