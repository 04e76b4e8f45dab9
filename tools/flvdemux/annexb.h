// H.264 from NAL length fields to an Annex B byte stream, for extraction
// from a live stream: there the parser's probe consumes the sequence header,
// so the host writes the parameter sets from the configuration record it
// receives as decoder-specific information.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace flvdemux {

struct AvcRecord {
  uint32_t nal_length_size = 4;
  std::vector<uint8_t> parameter_sets;  // every SPS then every PPS, each behind 00 00 00 01
};

// Reads an AVCDecoderConfigurationRecord; false when it is cut short.
bool parse_avc_record(const uint8_t* data, size_t size, AvcRecord* record);

// Appends each NAL unit of a length-prefixed payload behind a start code. A
// length running past the payload is cut to what is left; false then.
bool append_annexb(const uint8_t* payload, size_t size, uint32_t nal_length_size,
                   std::vector<uint8_t>* out);

}  // namespace flvdemux
