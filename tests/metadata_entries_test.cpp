// The onMetaData entries (FLVGetMetadataEntry): on every fixture of the
// corpus the same names, values and order as flvmeta's dump; on handmade
// metadata the types flvmeta's listing does not tell apart, nesting, and the
// documented bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "container/meta_entries.h"
#include "support/corpus.h"
#include "support/flv_writer.h"
#include "support/stream_info_refs.h"

namespace {

using corpus::OpenParser;
using flvtest::AmfProperty;
using flvtest::Bytes;

// The size delimits the name, so the comparison covers every byte and needs no terminator.
std::string name_of(const FLVMetadataEntry& e) { return std::string(e.name, e.name_size); }

// Splits on whitespace and counts runs of it as one separator. Empty text gives no words, so an
// empty array in the dump stands for a count of 0.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// flvmeta prints dates as 2000-01-01T00:00:00 (UTC).
double date_ms(const std::string& text) {
  // strptime fills only the fields its format names, so the rest must start at zero. timegm reads
  // the result as UTC where mktime would apply the machine's time zone: 2000-01-01T00:00:00 gives
  // 946684800 seconds, hence 946684800000.0.
  std::tm tm{};
  strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  return static_cast<double>(timegm(&tm)) * 1000.0;
}

class CorpusMetadata : public testing::TestWithParam<corpus::Fixture> {};

TEST_P(CorpusMetadata, EveryEntryAsFlvmetaDumpsIt) {
  const corpus::Fixture& f = GetParam();
  bool ok = false;
  const auto rows =
      corpus::read_csv_rows(corpus::corpus_dir() + "/refs/" + f.name + ".meta.csv", &ok);
  // Stops here on a failed read, so that rows is not compared as if it were a real reference.
  ASSERT_TRUE(ok);
  OpenParser parser(f.path, 0);
  ASSERT_EQ(parser.result(), FLV_OK);
  const std::vector<FLVMetadataEntry> entries = parser.metadata();
  const FLVStreamDetails s = parser.stream();
  // The count in the stream details must agree with what the listing yields. Nothing may have been
  // dropped either, since one missing leaf would shift every later pair in the comparison below.
  EXPECT_EQ(s.metadata_entries, entries.size());
  EXPECT_EQ(s.metadata_dropped, 0u);

  // flvmeta lists the leaves in stream order, objects flattened into dotted
  // names; the objects themselves are the entries it leaves out.
  std::vector<const FLVMetadataEntry*> leaves;
  // The pointers refer into entries, which is const and outlives them. Strict arrays stay among
  // the leaves because the dump gives each of them a row of its own.
  for (const FLVMetadataEntry& e : entries) {
    if (e.type != FLV_AMF_OBJECT && e.type != FLV_AMF_ECMA_ARRAY) leaves.push_back(&e);
  }
  // Has to be an assertion that ends the test: the loop below indexes leaves with the row number.
  ASSERT_EQ(leaves.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string key = rows[i].at("key"), value = rows[i].at("value");
    const FLVMetadataEntry& e = *leaves[i];
    SCOPED_TRACE(key + " = " + value);
    EXPECT_EQ(name_of(e), key);
    EXPECT_EQ(e.truncated, 0u);
    switch (e.type) {
      case FLV_AMF_NUMBER:
        // The dump's decimal text may be rounded, so the tolerance is relative, with an absolute
        // part that keeps it above zero for a value of 0. For 25 it comes to 2.6e-8.
        EXPECT_NEAR(e.number, std::stod(value), std::fabs(std::stod(value)) * 1e-9 + 1e-9);
        break;
      case FLV_AMF_BOOLEAN:
        // Booleans travel in the number field; anything but 0 counts as true.
        EXPECT_EQ(e.number != 0 ? "true" : "false", value);
        break;
      case FLV_AMF_STRING:
        ASSERT_NE(e.text, nullptr);
        EXPECT_EQ(std::string(e.text, e.text_size), value);
        // text_size leaves out the terminator, yet one must follow the text so that it can also be
        // used as a C string.
        EXPECT_EQ(e.text[e.text_size], '\0');
        break;
      case FLV_AMF_STRICT_ARRAY:
        EXPECT_EQ(e.count, words(value).size());  // summarised by its length
        break;
      case FLV_AMF_DATE:
        // Exact equality is possible here: date_ms yields whole milliseconds, far below 2^53,
        // which a double holds without rounding.
        EXPECT_EQ(e.number, date_ms(value));
        break;
      default:
        // Objects and ECMA arrays were filtered out above, so this catches the types without a
        // comparison here, a null entry included.
        ADD_FAILURE() << "type " << e.type;
    }
  }
}

// The fixture's name is both the test's suffix and the stem of its reference file. GoogleTest
// wants suffixes that are unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Corpus, CorpusMetadata, testing::ValuesIn(corpus::load_manifest()),
                         [](const auto& info) { return info.param.name; });

// ---- Handmade metadata ----

Bytes stream_with_metadata(const Bytes& script_body) {
  // 0x04 is the FLV header's audio flag alone. The AAC configuration and two frames follow the
  // script tag, so the parser has a real track to open whatever the metadata holds.
  flvtest::FlvWriter w(0x04);
  w.script(script_body);
  w.aac_header(0, flvtest::aac_config(2, 4, 2));
  w.aac_frame(0, {0x21, 0x10, 0x04});
  w.aac_frame(23, {0x21, 0x10, 0x05});
  return w.finish();
}

// One expected entry. Fields that do not apply to a type must read 0, and a null text means the
// entry's own text pointer must be null too.
struct Expected {
  const char* name;
  uint32_t type;
  uint32_t depth;
  uint32_t count;
  double number;
  const char* text;
};

TEST(HandmadeMetadata, TypesNestingAndOrder) {
  const Bytes body = flvtest::on_metadata({
      {"duration", flvtest::amf_number(2.5)},
      {"stereo", flvtest::amf_bool(true)},
      {"encoder", flvtest::amf_string("Lavf59.27.100")},
      {"nothing", flvtest::amf_null()},
      {"when", flvtest::amf_date(946684800000.0)},
      {"map", flvtest::amf_ecma_array(
                  {{"a", flvtest::amf_number(1)},
                   {"inner", flvtest::amf_object({{"b", flvtest::amf_bool(false)}})}})},
      {"keyframes", flvtest::keyframes_object({13, 200, 400}, {0, 1, 2})},
      {"list", flvtest::amf_strict_array({flvtest::amf_string("x"), flvtest::amf_number(2)})},
      {"after", flvtest::amf_number(-7)},
  });
  OpenParser parser(stream_with_metadata(body), 0);
  ASSERT_EQ(parser.result(), FLV_OK);
  // A container comes before its members, and each level adds one to the depth. The count covers
  // direct members only: map has 2, a and inner, while b counts towards map.inner. A strict array
  // is one entry whose elements are not listed, so the nine properties give 14 entries.
  const Expected expected[] = {
      {"duration", FLV_AMF_NUMBER, 0, 0, 2.5, nullptr},
      {"stereo", FLV_AMF_BOOLEAN, 0, 0, 1, nullptr},
      {"encoder", FLV_AMF_STRING, 0, 0, 0, "Lavf59.27.100"},
      {"nothing", FLV_AMF_NULL, 0, 0, 0, nullptr},
      {"when", FLV_AMF_DATE, 0, 0, 946684800000.0, nullptr},
      {"map", FLV_AMF_ECMA_ARRAY, 0, 2, 0, nullptr},
      {"map.a", FLV_AMF_NUMBER, 1, 0, 1, nullptr},
      {"map.inner", FLV_AMF_OBJECT, 1, 1, 0, nullptr},
      {"map.inner.b", FLV_AMF_BOOLEAN, 2, 0, 0, nullptr},
      {"keyframes", FLV_AMF_OBJECT, 0, 2, 0, nullptr},
      {"keyframes.filepositions", FLV_AMF_STRICT_ARRAY, 1, 3, 0, nullptr},
      {"keyframes.times", FLV_AMF_STRICT_ARRAY, 1, 3, 0, nullptr},
      {"list", FLV_AMF_STRICT_ARRAY, 0, 2, 0, nullptr},
      {"after", FLV_AMF_NUMBER, 0, 0, -7, nullptr},
  };
  const std::vector<FLVMetadataEntry> entries = parser.metadata();
  ASSERT_EQ(entries.size(), std::size(expected));
  for (size_t i = 0; i < entries.size(); ++i) {
    const FLVMetadataEntry& e = entries[i];
    const Expected& x = expected[i];
    SCOPED_TRACE(x.name);
    EXPECT_EQ(name_of(e), x.name);
    EXPECT_EQ(e.type, x.type);
    EXPECT_EQ(e.depth, x.depth);
    EXPECT_EQ(e.count, x.count);
    EXPECT_EQ(e.number, x.number);
    if (x.text != nullptr) {
      ASSERT_NE(e.text, nullptr);
      EXPECT_STREQ(e.text, x.text);
    } else {
      EXPECT_EQ(e.text, nullptr);
    }
  }
  FLVMetadataEntry past{};
  past.struct_size = sizeof past;
  // Valid indexes run from 0 to 13. The first one past them answers end of stream rather than a
  // bad parameter, so a caller can list entries until it sees that result.
  EXPECT_EQ(corpus::extended_api().metadata_entry(parser.handle(), 14, &past), FLV_END_OF_STREAM);
}

// Only the first onMetaData is listed; other script tags are not.
TEST(HandmadeMetadata, TheFirstOnMetaDataAlone) {
  flvtest::FlvWriter w(0x04);
  w.script(flvtest::concat({flvtest::amf_string("onTextData"),
                            flvtest::amf_ecma_array({{"text", flvtest::amf_string("hi")}})}));
  w.script(flvtest::on_metadata({{"first", flvtest::amf_number(1)}}));
  w.script(flvtest::on_metadata({{"second", flvtest::amf_number(2)}}));
  w.aac_header(0, flvtest::aac_config(2, 4, 2));
  w.aac_frame(0, {0x21, 0x10, 0x04});
  OpenParser parser(w.finish(), 0);
  ASSERT_EQ(parser.result(), FLV_OK);
  // Reads past the second onMetaData before listing, so the result shows that a later one neither
  // replaces nor extends the first.
  parser.read_to_end();
  const std::vector<FLVMetadataEntry> entries = parser.metadata();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(name_of(entries[0]), "first");
}

// The bounds: 64 entries (the rest counted as dropped), names and strings
// cut where they do not fit, depths below 3 dropped; a NUL inside a string
// is kept with its size.
TEST(HandmadeMetadata, BoundsCutAndCount) {
  std::vector<AmfProperty> many;
  for (int i = 0; i < 70; ++i) many.push_back({"n" + std::to_string(i), flvtest::amf_number(i)});
  {
    OpenParser parser(stream_with_metadata(flvtest::on_metadata(many)), 0);
    ASSERT_EQ(parser.result(), FLV_OK);
    EXPECT_EQ(parser.metadata().size(), 64u);
    EXPECT_EQ(parser.stream().metadata_dropped, 6u);
  }
  {
    const std::string long_name(200, 'k');
    // The explicit length is needed: without it the string would end at the NUL and hold only "a".
    const std::string nul_text("a\0b", 3);
    // Built from the inside out, each step wrapping the object made before. With the property d0
    // around it all, the number ends up as d0.d1.d2.d3.d4, at depth 4.
    Bytes deep = flvtest::amf_object({{"d4", flvtest::amf_number(4)}});
    deep = flvtest::amf_object({{"d3", deep}});
    deep = flvtest::amf_object({{"d2", deep}});
    deep = flvtest::amf_object({{"d1", deep}});
    OpenParser parser(
        stream_with_metadata(flvtest::on_metadata({{long_name, flvtest::amf_number(1)},
                                                   {"nul", flvtest::amf_string(nul_text)},
                                                   {"d0", deep}})),
        0);
    ASSERT_EQ(parser.result(), FLV_OK);
    const std::vector<FLVMetadataEntry> entries = parser.metadata();
    ASSERT_EQ(entries.size(), 6u);  // the long name, nul, d0 to d0.d1.d2.d3
    EXPECT_EQ(entries[0].name_size, flv::kMetaPathMax);
    EXPECT_EQ(entries[0].truncated, 1u);
    EXPECT_EQ(std::string(entries[1].text, entries[1].text_size), nul_text);
    EXPECT_EQ(name_of(entries[5]), "d0.d1.d2.d3");
    // d3 is the deepest level kept. It is listed as an object although its only member is dropped.
    EXPECT_EQ(entries[5].depth, 3u);
    EXPECT_EQ(parser.stream().metadata_dropped, 1u);  // d0.d1.d2.d3.d4
  }
}

// A structure smaller than the first version's is refused untouched; a
// larger one gets the fields the parser knows, and says how many bytes.
TEST(HandmadeMetadata, StructSizeIsHonoured) {
  OpenParser parser(stream_with_metadata(flvtest::on_metadata({{"a", flvtest::amf_number(1)}})), 0);
  ASSERT_EQ(parser.result(), FLV_OK);
  FLVMetadataEntry small{};
  small.struct_size = FLV_METADATA_ENTRY_V1_SIZE - 4;
  EXPECT_EQ(corpus::extended_api().metadata_entry(parser.handle(), 0, &small),
            FLV_ERR_BAD_PARAMETER);
  EXPECT_EQ(small.name, nullptr);
  struct Bigger {
    FLVMetadataEntry entry;
    uint8_t more[16];
  } big;
  // The pattern makes stray writes visible in the bytes after the entry. struct_size must be set
  // after the fill, which would otherwise overwrite it.
  memset(&big, 0xAB, sizeof big);
  big.entry.struct_size = sizeof big;
  ASSERT_EQ(corpus::extended_api().metadata_entry(parser.handle(), 0, &big.entry), FLV_OK);
  EXPECT_EQ(big.entry.struct_size, sizeof(FLVMetadataEntry));
  EXPECT_EQ(big.more[0], 0xAB);
  EXPECT_EQ(big.entry.number, 1.0);

  FLVTrackDetails details{};
  details.struct_size = FLV_TRACK_DETAILS_V1_SIZE - 1;
  EXPECT_EQ(corpus::extended_api().track_details(parser.handle(), 0, &details),
            FLV_ERR_BAD_PARAMETER);
  FLVStreamDetails stream{};
  stream.struct_size = 8;
  EXPECT_EQ(corpus::extended_api().stream_details(parser.handle(), &stream), FLV_ERR_BAD_PARAMETER);
  EXPECT_EQ(corpus::extended_api().stream_details(nullptr, &stream), FLV_ERR_BAD_PARAMETER);
  // With the size now valid, only the track index is left to refuse: the stream has a single audio
  // track, and 5 is beyond it.
  details.struct_size = sizeof details;
  EXPECT_EQ(corpus::extended_api().track_details(parser.handle(), 5, &details),
            FLV_ERR_BAD_PARAMETER);
}

}  // namespace
