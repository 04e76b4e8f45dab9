// The extended half of `flvdemux info`: beside each track's classic answers
// the extended ones, labelled with where they come from and, where the two
// differ, why; then every onMetaData entry and the stream's health.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "details.h"
#include "tracks.h"

namespace flvdemux {

// Text lines under a track's classic ones.
void print_track_extended_text(const TrackInfo& classic, const ExtendedInfo& x);
// The sections after the tracks: metadata and health.
void print_stream_extended_text(const ExtendedInfo& x, const Input& input);

// The same as JSON values ("extended" of a track; the top-level sections).
nlohmann::ordered_json track_extended_json(const TrackInfo& classic, const ExtendedInfo& x);
nlohmann::ordered_json metadata_json(const ExtendedInfo& x);
// in_seconds: times in seconds (info's JSON, whose times all are), not the
// record's milliseconds.
nlohmann::ordered_json health_json(const FLVStreamDetails& s, bool available,
                                   bool in_seconds = false);

// Compact JSON with any invalid UTF-8 replaced, as the tool prints it.
std::string json_text(const nlohmann::ordered_json& value);

}  // namespace flvdemux
