// References for the extended stream information (corpus/make_stream_info.sh):
// ffprobe's view of each classic fixture and of the sources of each Enhanced
// FLV fixture, the fixtures of corpus/stream_info, and the library's
// extended queries taken through VekParserQueryInterface.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "flv_parser.h"
#include "support/corpus.h"
#include "support/enhanced_corpus.h"
#include "test_host.h"

namespace corpus {

// corpus/stream_info.
std::string stream_info_dir();

// A CSV file as rows of named cells (no quoted cells); ok false when the
// file cannot be read.
std::vector<std::map<std::string, std::string>> read_csv_rows(const std::string& path, bool* ok);

// One ffprobe stream (make_stream_info.sh's columns).
struct ProbeStream {
  std::map<std::string, std::string> cells;
  std::string get(const std::string& column) const;
  std::string kind() const { return get("kind"); }
  uint32_t track_id() const;
  uint32_t number(const std::string& column) const;  // 0 when empty
};
std::vector<ProbeStream> load_probe_streams(const std::string& path);

// The classic fixtures of corpus/stream_info/fixtures, shaped as manifest
// rows (audio and video as ffprobe lists them).
std::vector<Fixture> stream_info_fixtures();
// The HDR fixture's manifest, in the shape of the Enhanced FLV corpus.
std::vector<EnhancedFixture> stream_info_enhanced_fixtures();
// Where a fixture's ffprobe listing lies.
std::string probe_streams_path(const Fixture& fixture);
std::string probe_streams_path(const EnhancedFixture& fixture);
// Its packets listing (refs/NAME.packets.csv of either corpus).
std::string packets_path(const Fixture& fixture);

// ITU-T H.273 code of ffprobe's colour names; 2 (unspecified) for "".
uint32_t h273_primaries(const std::string& name);
uint32_t h273_transfer(const std::string& name);
uint32_t h273_matrix(const std::string& name);

// The extended entry points, from the query table.
struct ExtendedApi {
  FLVGetTrackDetailsFn track_details;
  FLVGetStreamDetailsFn stream_details;
  FLVGetMetadataEntryFn metadata_entry;
  FLVGetIndexEntryFn index_entry;
};
const ExtendedApi& extended_api();

// A parser over a file through the query table, created with flags.
class OpenParser {
 public:
  OpenParser(const std::string& path, uint32_t flags, uint32_t grant = 0);
  OpenParser(std::vector<uint8_t> bytes, uint32_t flags, uint32_t grant = 0);
  ~OpenParser();
  OpenParser(const OpenParser&) = delete;
  OpenParser& operator=(const OpenParser&) = delete;

  int32_t result() const { return result_; }
  FLVParserHandle handle() const { return handle_; }
  testhost::TestHost& host() { return host_; }
  uint32_t track_count() const;

  FLVTrackDetails track(uint32_t number, int32_t* result = nullptr) const;
  FLVStreamDetails stream(int32_t* result = nullptr) const;
  std::vector<FLVMetadataEntry> metadata() const;

  // Enables every track and reads to the end (or until max_calls calls),
  // going on after failures; the end result.
  int32_t read_to_end(uint32_t max_calls = 2'000'000);

 private:
  void create(uint32_t flags);
  testhost::TestHost host_;
  FLVParserHandle handle_ = nullptr;
  int32_t result_ = FLV_ERR_UNDEFINED;
};

}  // namespace corpus
