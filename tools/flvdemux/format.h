// Text helpers shared by the commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace flvdemux {

// Microseconds as seconds: "2.500" (six decimals when not whole ms).
std::string format_seconds(uint64_t time_us);
// A JSON string literal, quotes included.
std::string json_string(const std::string& text);
// Lower-case hex; with spaces between bytes when spaced.
std::string hex_bytes(const uint8_t* data, size_t size, bool spaced);
// A count with its noun: "1 sample", "2 samples"; "1 entry", "3 entries"
// with the plural given.
std::string counted(uint64_t count, const std::string& noun, const std::string& plural = "");
// A byte count for people: "1.2 MB", "980 kB", "312 bytes".
std::string format_bytes(uint64_t bytes);

// A FourCC codec id as its four characters ("hvc1"); empty for a classic
// number (all of its bytes must be printable and it must not fit a byte).
std::string fourcc_text(uint32_t codec_id);

// Readable names of the FLV numbers (classic numbers and FourCC values) ...
std::string flv_audio_format_name(uint32_t sound_format);
std::string flv_video_codec_name(uint32_t codec_id);
// ... and of the host codec numbers FLVGetTrackType reports.
std::string host_audio_codec_name(uint32_t codec, uint32_t subtype);
std::string host_video_codec_name(uint32_t codec, uint32_t subtype);

}  // namespace flvdemux
