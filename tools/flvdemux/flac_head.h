// The start of a .flac file: "fLaC" and the metadata blocks, which the
// decoder-specific information of a FLAC track holds; the frames follow as
// the stream stores them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace flvdemux {

// Checks that the information is "fLaC" then whole metadata blocks,
// STREAMINFO first, and copies it with the last block flagged as the last
// (a reader stops at that flag). False, with the reason in *why, otherwise.
bool flac_file_head(const std::vector<uint8_t>& decoder_info, std::vector<uint8_t>* head,
                    std::string* why);

}  // namespace flvdemux
