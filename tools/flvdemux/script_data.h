// A script tag's body decoded in full for the tag listing: its name and
// every AMF0 value after it, as JSON. Bounded by the body's own bytes and a
// nesting limit; what cannot be decoded is said, with its byte offset, and
// what came before it is kept.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace flvdemux {

// Objects and arrays nested deeper than this are not decoded.
constexpr int kScriptDepthLimit = 64;

struct ScriptData {
  bool has_name = false;
  std::string name;              // the leading String value, normally "onMetaData"
  nlohmann::ordered_json value;  // the value after it (null when there is none)
  // Values after the first one, in order (rare: some writers put several).
  std::vector<nlohmann::ordered_json> more_values;
  // Where and why the decoding stopped early; empty when the whole body
  // was decoded.
  std::string problem;
};

ScriptData decode_script_data(const std::vector<uint8_t>& body);

}  // namespace flvdemux
