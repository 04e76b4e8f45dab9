/*
 * Loads the reference listings kept beside the stream_info fixtures and wraps the parser's query
 * interface for the tests that compare the two. A listing goes through read_csv_rows into maps
 * keyed by the header line, and ProbeStream or the fixture builders turn the cells into text and
 * numbers. OpenParser creates a parser over a test host and asks it through the entry points that
 * extended_api looks up once. A listing that cannot be read or an entry point that is refused is
 * recorded as a non-fatal test failure, and the caller goes on with what it got.
 */
#include "support/stream_info_refs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace corpus {
namespace {

std::vector<std::string> split_cells(const std::string& line) {
  std::vector<std::string> cells;
  std::string cell;
  std::istringstream in(line);
  while (std::getline(in, cell, ',')) cells.push_back(cell);
  // getline yields nothing after a final comma, so the empty last cell is added by hand: "a,b,"
  // gives a, b and "". Empty cells elsewhere come out of the loop.
  if (!line.empty() && line.back() == ',') cells.push_back("");
  return cells;
}

template <typename Fn>
Fn entry(int32_t id) {
  // Starts null and the check does not stop the test, so a refused id shows up as a recorded
  // failure. Nothing ties Fn to the id; each caller must pair them correctly.
  FLVEntryPoint fn = nullptr;
  EXPECT_EQ(VekParserQueryInterface(id, &fn), FLV_OK) << id;
  return reinterpret_cast<Fn>(fn);
}

}  // namespace

std::string stream_info_dir() { return corpus_dir() + "/stream_info"; }

// The first line names the columns. A file with a header and no rows is ok; one without even a
// header line is not, and then no rows are returned.
std::vector<std::map<std::string, std::string>> read_csv_rows(const std::string& path, bool* ok) {
  std::vector<std::map<std::string, std::string>> rows;
  std::ifstream in(path);
  *ok = static_cast<bool>(in);
  std::string line;
  if (!std::getline(in, line)) {
    *ok = false;
    return rows;
  }
  const std::vector<std::string> header = split_cells(line);
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::vector<std::string> cells = split_cells(line);
    std::map<std::string, std::string> row;
    // Every row gets every header column: missing cells become "" and cells beyond the header are
    // dropped.
    for (size_t i = 0; i < header.size(); ++i) row[header[i]] = i < cells.size() ? cells[i] : "";
    rows.push_back(std::move(row));
  }
  return rows;
}

// A column that does not exist reads the same as an empty cell.
std::string ProbeStream::get(const std::string& column) const {
  auto it = cells.find(column);
  return it == cells.end() ? "" : it->second;
}

uint32_t ProbeStream::track_id() const { return number("track_id"); }

uint32_t ProbeStream::number(const std::string& column) const {
  const std::string v = get(column);
  // stoul throws on a cell that does not start with a number, so the empty cell is taken out
  // first.
  return v.empty() ? 0 : static_cast<uint32_t>(std::stoul(v));
}

std::vector<ProbeStream> load_probe_streams(const std::string& path) {
  bool ok = false;
  std::vector<ProbeStream> out;
  for (auto& row : read_csv_rows(path, &ok)) out.push_back(ProbeStream{std::move(row)});
  // Checked after the loop because read_csv_rows sets ok; on failure the result is empty.
  EXPECT_TRUE(ok) << path;
  return out;
}

std::vector<Fixture> stream_info_fixtures() {
  std::vector<Fixture> out;
  for (const char* name : {"h264_bt709_sar", "h264_2997_no_metadata"}) {
    Fixture f;
    f.name = name;
    f.path = stream_info_dir() + "/fixtures/" + name + ".flv";
    f.audio_format = 10;
    f.video_codec = 7;
    out.push_back(f);
  }
  return out;
}

std::vector<EnhancedFixture> stream_info_enhanced_fixtures() {
  bool ok = false;
  std::vector<EnhancedFixture> out;
  const std::string dir = stream_info_dir() + "/hdr";
  for (const auto& row : read_csv_rows(dir + "/manifest.csv", &ok)) {
    EnhancedFixture f;
    // at() throws when the manifest lacks the column, unlike ProbeStream::get, which would hide
    // it.
    f.name = row.at("name");
    f.path = dir + "/" + row.at("file");
    f.video = row.at("video");
    f.audio = row.at("audio");
    f.video_layout = row.at("video_layout");
    f.audio_layout = row.at("audio_layout");
    // An empty count or size throws here instead of turning into 0.
    f.video_tracks = static_cast<uint32_t>(std::stoul(row.at("video_tracks")));
    f.audio_tracks = static_cast<uint32_t>(std::stoul(row.at("audio_tracks")));
    f.width = static_cast<uint32_t>(std::stoul(row.at("width")));
    f.height = static_cast<uint32_t>(std::stoul(row.at("height")));
    out.push_back(f);
  }
  EXPECT_TRUE(ok) << dir;
  return out;
}

std::string probe_streams_path(const Fixture& f) {
  return stream_info_dir() + "/refs/" + f.name + ".streams.csv";
}

std::string probe_streams_path(const EnhancedFixture& f) {
  // The path tells the two corpora apart: stream_info_enhanced_fixtures builds paths with this
  // part, and other fixtures have their listings under enhanced.
  if (f.path.find("/stream_info/hdr/") != std::string::npos) {
    return stream_info_dir() + "/hdr/refs/" + f.name + ".streams.csv";
  }
  return stream_info_dir() + "/enhanced/" + f.name + ".streams.csv";
}

std::string packets_path(const Fixture& f) {
  if (f.path.find("/stream_info/") != std::string::npos) {
    return stream_info_dir() + "/refs/" + f.name + ".packets.csv";
  }
  return corpus_dir() + "/refs/" + f.name + ".packets.csv";
}

// Each of the three tables has its own names: "bt2020" is known here, but the transfer table wants
// "bt2020-10" or "bt2020-12" and gives 2 for "bt2020".
uint32_t h273_primaries(const std::string& name) {
  static const std::map<std::string, uint32_t> kCodes = {
      {"bt709", 1},     {"bt470m", 4}, {"bt470bg", 5}, {"smpte170m", 6},
      {"smpte240m", 7}, {"film", 8},   {"bt2020", 9}};
  auto it = kCodes.find(name);
  return it == kCodes.end() ? 2 : it->second;
}

uint32_t h273_transfer(const std::string& name) {
  static const std::map<std::string, uint32_t> kCodes = {
      {"bt709", 1},  {"bt470m", 4},     {"bt470bg", 5},    {"smpte170m", 6},  {"smpte240m", 7},
      {"linear", 8}, {"bt2020-10", 14}, {"bt2020-12", 15}, {"smpte2084", 16}, {"arib-std-b67", 18}};
  auto it = kCodes.find(name);
  return it == kCodes.end() ? 2 : it->second;
}

// 0 is a real answer here, for "gbr"; an unknown name gives 2.
uint32_t h273_matrix(const std::string& name) {
  static const std::map<std::string, uint32_t> kCodes = {
      {"gbr", 0},       {"bt709", 1},     {"fcc", 4},      {"bt470bg", 5},
      {"smpte170m", 6}, {"smpte240m", 7}, {"bt2020nc", 9}, {"bt2020c", 10}};
  auto it = kCodes.find(name);
  return it == kCodes.end() ? 2 : it->second;
}

const ExtendedApi& extended_api() {
  // Filled by position, so the order must follow the members of ExtendedApi. The lookup runs on
  // the first call only, and a failure is charged to the test that made it.
  static const ExtendedApi kApi = {
      entry<FLVGetTrackDetailsFn>(FLV_IF_GET_TRACK_DETAILS),
      entry<FLVGetStreamDetailsFn>(FLV_IF_GET_STREAM_DETAILS),
      entry<FLVGetMetadataEntryFn>(FLV_IF_GET_METADATA_ENTRY),
      entry<FLVGetIndexEntryFn>(FLV_IF_GET_INDEX_ENTRY),
  };
  return kApi;
}

OpenParser::OpenParser(const std::string& path, uint32_t flags, uint32_t grant)
    : host_(testhost::TestHost::from_file(path)) {
  // Set before create, so the grant is in force from the first call the parser makes to the host.
  host_.set_buffer_grant(grant);
  create(flags);
}

OpenParser::OpenParser(std::vector<uint8_t> bytes, uint32_t flags, uint32_t grant)
    : host_(testhost::TestHost::from_memory(std::move(bytes))) {
  host_.set_buffer_grant(grant);
  create(flags);
}

void OpenParser::create(uint32_t flags) {
  result_ = api().create2(flags, host_.stream_ops(), host_.mem_ops(), host_.buffer_ops(),
                          host_.context(), &handle_);
}

OpenParser::~OpenParser() {
  // Runs before host_ is destroyed, while the callbacks and context given to create2 still exist.
  if (handle_ != nullptr) api().destroy(handle_);
}

uint32_t OpenParser::track_count() const {
  uint32_t n = 0;
  if (handle_ != nullptr) api().num_tracks(handle_, &n);
  return n;
}

FLVTrackDetails OpenParser::track(uint32_t number, int32_t* result) const {
  FLVTrackDetails d{};
  // The size is filled in before the call; the other fields start at zero, so one the library
  // leaves alone reads as 0.
  d.struct_size = sizeof d;
  const int32_t r = extended_api().track_details(handle_, number, &d);
  if (result != nullptr) *result = r;
  return d;
}

FLVStreamDetails OpenParser::stream(int32_t* result) const {
  FLVStreamDetails d{};
  d.struct_size = sizeof d;
  const int32_t r = extended_api().stream_details(handle_, &d);
  if (result != nullptr) *result = r;
  return d;
}

std::vector<FLVMetadataEntry> OpenParser::metadata() const {
  std::vector<FLVMetadataEntry> out;
  // The first index that is not FLV_OK ends the list; the bound keeps the loop finite if none is
  // refused.
  for (uint32_t i = 0; i < 1000; ++i) {
    FLVMetadataEntry e{};
    e.struct_size = sizeof e;
    if (extended_api().metadata_entry(handle_, i, &e) != FLV_OK) break;
    out.push_back(e);
  }
  return out;
}

int32_t OpenParser::read_to_end(uint32_t max_calls) {
  const uint32_t tracks = track_count();
  for (uint32_t t = 0; t < tracks; ++t) api().enable(handle_, t, 1);
  int32_t r = FLV_OK;
  for (uint32_t calls = 0; calls < max_calls; ++calls) {
    uint32_t track = 0, size = 0, flags = 0;
    uint8_t* buffer = nullptr;
    void* buffer_context = nullptr;
    uint64_t time_us = 0, reserved = 0;
    r = api().next_sample(handle_, &track, &buffer, &buffer_context, &size, &time_us, &reserved,
                          &flags);
    // Only the end of the stream stops the loop early. When max_calls runs out, the code of the
    // last call is returned, or FLV_OK if max_calls is 0, so a caller that needs the whole stream
    // must check for FLV_END_OF_STREAM.
    if (r == FLV_END_OF_STREAM) break;
  }
  return r;
}

}  // namespace corpus
