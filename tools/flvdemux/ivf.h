// IVF, the simple container libvpx and libaom read and write, for AV1, VP8
// and VP9 extraction: a 32-byte file header, then each frame behind a
// 12-byte header of its size and time. All fields are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace flvdemux {

constexpr size_t kIvfFileHeaderSize = 32;
constexpr size_t kIvfFrameHeaderSize = 12;
// Frame times are in milliseconds: the time base is 1/1000.
constexpr uint32_t kIvfTimebaseDenominator = 1000;
// The header's length field, patched in at the end. libvpx's tools call it
// the frame count and do not rely on it; ffmpeg reads it as the duration in
// time-base units and writes the frame count times the mean frame interval,
// which is what is written here.
constexpr long kIvfLengthOffset = 24;
uint32_t ivf_length(uint64_t frames, uint64_t first_pts_ms, uint64_t last_pts_ms);

// fourcc: four characters, "AV01", "VP80" or "VP90". A width or height
// beyond 16 bits is written as 0 (unknown).
void write_ivf_file_header(const char* fourcc, uint32_t width, uint32_t height, uint32_t length,
                           uint8_t header[kIvfFileHeaderSize]);
void write_ivf_frame_header(uint32_t frame_size, uint64_t pts_ms,
                            uint8_t header[kIvfFrameHeaderSize]);
void put_le32(uint32_t value, uint8_t out[4]);

// AV1 in IVF carries its sequence header in band. A temporal unit without
// one gets the configuration OBUs of the av1C record (what follows its four
// fixed bytes) behind its temporal delimiter; returns false and leaves *out
// empty when the unit needs nothing (it has a sequence header, or the
// record has no OBUs).
bool av1_unit_with_config(const uint8_t* unit, size_t size, const uint8_t* av1c, size_t av1c_size,
                          std::vector<uint8_t>* out);

}  // namespace flvdemux
