// H.264, HEVC and VVC from NAL length fields to an Annex B byte stream, for
// extraction from a live stream: there the parser's probe consumes the
// sequence header, so the host writes the parameter sets from the
// configuration record it receives as decoder-specific information.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace flvdemux {

// What the Annex B rewrite needs from a configuration record.
struct NalRecord {
  uint32_t nal_length_size = 4;
  // The record's NAL units in its order (H.264: every SPS then every PPS;
  // HEVC and VVC: array by array), each behind 00 00 00 01.
  std::vector<uint8_t> parameter_sets;
};
using AvcRecord = NalRecord;

// Each reader returns false when the record is cut short or its lengths
// run past it.
// AVCDecoderConfigurationRecord.
bool parse_avc_record(const uint8_t* data, size_t size, NalRecord* record);
// HEVCDecoderConfigurationRecord: every NAL unit of every array.
bool parse_hevc_record(const uint8_t* data, size_t size, NalRecord* record);
// VvcDecoderConfigurationRecord: passes over the profile, tier and level
// record when present, then every NAL unit of every array.
bool parse_vvc_record(const uint8_t* data, size_t size, NalRecord* record);

// Appends each NAL unit of a length-prefixed payload behind a start code. A
// length running past the payload is cut to what is left; false then.
bool append_annexb(const uint8_t* payload, size_t size, uint32_t nal_length_size,
                   std::vector<uint8_t>* out);

}  // namespace flvdemux
