// The tool's own tag and script-data readers on cut and damaged bytes, in
// process (the sanitizer builds watch every read): every cut of real files,
// Enhanced and multitrack ones included, ends the walk where the bytes end
// and reads nothing beyond them; changed bytes in script bodies decode
// what can be decoded and say where they stopped.
#include "tag_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script_data.h"
#include "support/corpus.h"

namespace {

using flvdemux::TagInfo;
using flvdemux::TagReader;

struct Walk {
  size_t tags = 0;
  TagReader::Next end = TagReader::Next::kTag;
  uint64_t last_pos = 0;
};

// Reads bytes[0, size) as a file; the reader gets a copy of exactly that
// many bytes, so a read beyond them is the sanitizer's to report.
Walk walk(const std::vector<uint8_t>& bytes, size_t size) {
  std::vector<uint8_t> copy(bytes.begin(), bytes.begin() + static_cast<long>(size));
  size_t at = 0;
  TagReader reader([&](uint8_t* out, size_t n) {
    const size_t k = std::min(n, copy.size() - at);
    std::copy(copy.begin() + static_cast<long>(at), copy.begin() + static_cast<long>(at + k), out);
    at += k;
    return k;
  });
  Walk w;
  flvdemux::FlvFileHeader header;
  std::string why;
  if (!reader.read_header(&header, &why)) {
    w.end = TagReader::Next::kStop;
    return w;
  }
  TagInfo tag;
  while ((w.end = reader.next(&tag, &why)) == TagReader::Next::kTag) {
    ++w.tags;
    EXPECT_LE(tag.pos + 11 + tag.data_size, size);
    for (const flvdemux::TrackPart& p : tag.parts) {
      EXPECT_LE(p.data_pos + p.data_size, tag.pos + 11 + tag.data_size);
    }
    if (tag.type == flvdemux::kTagScript) flvdemux::decode_script_data(tag.script_body);
    w.last_pos = tag.pos;
  }
  EXPECT_LE(reader.position(), size);
  return w;
}

TEST(TagReader, EveryCutEndsWhereTheBytesEnd) {
  const std::string dir = corpus::corpus_dir();
  for (const char* name : {"/enhanced/mt_many_codecs.flv", "/enhanced/hevc_nano.flv",
                           "/fixtures/h264_index_yamdi.flv", "/realworld/gst_flvmux.flv"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> bytes = corpus::read_file(dir + name);
    ASSERT_GT(bytes.size(), 1000u);
    const Walk whole = walk(bytes, bytes.size());
    EXPECT_EQ(whole.end, TagReader::Next::kEnd);
    size_t previous_tags = 0;
    // Every cut in the first tags (headers, script data, configurations),
    // then every 61st byte.
    for (size_t size = 0; size < bytes.size(); size += size < 2000 ? 1 : 61) {
      const Walk w = walk(bytes, size);
      ASSERT_LE(w.tags, whole.tags);
      ASSERT_GE(w.tags, previous_tags) << size;  // more bytes never lose a tag
      previous_tags = w.tags;
    }
  }
}

// Script bodies with one byte changed at each position, several values:
// the decoder stops or goes on, never past the body.
TEST(ScriptData, ChangedBytesAreDecodedWithinTheBody) {
  const std::vector<uint8_t> file =
      corpus::read_file(corpus::corpus_dir() + "/fixtures/h264_index_yamdi.flv");
  // The onMetaData body: its tag at byte 13, 678 bytes (flvmeta's dump).
  ASSERT_GT(file.size(), 13u + 11 + 678);
  const std::vector<uint8_t> body(file.begin() + 24, file.begin() + 24 + 678);
  const flvdemux::ScriptData whole = flvdemux::decode_script_data(body);
  EXPECT_EQ(whole.name, "onMetaData");
  EXPECT_EQ(whole.problem, "");
  EXPECT_EQ(whole.value["keyframes"]["filepositions"].size(), 6u);
  int stopped = 0;
  for (size_t at = 0; at < body.size(); ++at) {
    for (uint8_t value : {uint8_t{0x00}, uint8_t{0x03}, uint8_t{0x0a}, uint8_t{0xff}}) {
      std::vector<uint8_t> changed = body;
      changed[at] = value;
      stopped += !flvdemux::decode_script_data(changed).problem.empty();
      std::vector<uint8_t> cut(body.begin(), body.begin() + static_cast<long>(at));
      flvdemux::decode_script_data(cut);
    }
  }
  EXPECT_GT(stopped, 0);
}

}  // namespace
