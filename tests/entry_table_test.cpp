// The query table, the message table and the version text.
#include "api/entry_table.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <map>
#include <regex>
#include <string>

#include "flv_parser.h"

namespace {

// Casts functions of differing signatures to one pointer type, so they can share a map and be
// compared. A pointer cast this way must be cast back to its own type before it is called.
FLVEntryPoint ep(auto fn) { return reinterpret_cast<FLVEntryPoint>(fn); }

// Expected numbers are written as literals, not as FLV_IF_ constants, so renumbering a constant
// together with the library's table still fails here. A number left out, such as 3 or 22, is
// expected to yield null.
const std::map<int32_t, FLVEntryPoint>& query_table() {
  static const std::map<int32_t, FLVEntryPoint> table = {
      {0, ep(FLVParserVersionInfo)},
      {1, ep(FLVCreateParser)},
      {2, ep(FLVDeleteParser)},
      {5, ep(FLVCreateParser2)},
      {20, ep(FLVIsSeekable)},
      {21, ep(FLVGetDuration)},
      {25, ep(FLVGetNumTracks)},
      {30, ep(FLVGetTrackType)},
      {31, ep(FLVGetTrackDuration)},
      {36, ep(FLVGetBitRate)},
      {37, ep(FLVGetDecoderSpecificInfo)},
      {50, ep(FLVGetVideoFrameWidth)},
      {51, ep(FLVGetVideoFrameHeight)},
      {52, ep(FLVGetVideoFrameRate)},
      {60, ep(FLVGetAudioNumChannels)},
      {61, ep(FLVGetAudioSampleRate)},
      {100, ep(FLVGetReadMode)},
      {101, ep(FLVSetReadMode)},
      {105, ep(FLVEnableTrack)},
      {115, ep(FLVGetFileNextSample)},
      {116, ep(FLVGetFileNextSyncSample)},
      {120, ep(FLVSeek)},
  };
  return table;
}

// An unassigned number is no error: the query returns FLV_OK and writes null, so callers must test
// the pointer and not just the result.
TEST(EntryTable, EveryInterfaceNumberFromMinus5To200) {
  for (int32_t id = -5; id <= 200; ++id) {
    SCOPED_TRACE(id);
    FLVEntryPoint out = ep(FLVSeek);  // must be overwritten, also with null
    ASSERT_EQ(VekParserQueryInterface(id, &out), FLV_OK);
    auto it = query_table().find(id);
    EXPECT_EQ(out, it == query_table().end() ? nullptr : it->second);
  }
  for (int32_t id : {INT32_MIN, -1000, 1000, INT32_MAX}) {
    FLVEntryPoint out = ep(FLVSeek);
    EXPECT_EQ(VekParserQueryInterface(id, &out), FLV_OK);
    EXPECT_EQ(out, nullptr) << id;
  }
}

// The list mixes assigned numbers (0, 1, 120) with unassigned ones (3, 121, -1): a null out
// pointer is refused whether or not the number is known.
TEST(EntryTable, NullEntryOutIsRefusedForAnyNumber) {
  for (int32_t id : {0, 1, 3, 120, 121, -1}) {
    EXPECT_EQ(VekParserQueryInterface(id, nullptr), FLV_ERR_BAD_PARAMETER) << id;
  }
}

TEST(EntryTable, HandedOutEntryPointsAreCallable) {
  FLVEntryPoint out = nullptr;
  ASSERT_EQ(VekParserQueryInterface(FLV_IF_DELETE_PARSER, &out), FLV_OK);
  // A null handle lets the call go through the queried pointer without opening a parser first.
  EXPECT_EQ(reinterpret_cast<FLVDeleteParserFn>(out)(nullptr), FLV_ERR_BAD_PARAMETER);
  ASSERT_EQ(VekParserQueryInterface(FLV_IF_VERSION_INFO, &out), FLV_OK);
  EXPECT_STREQ(reinterpret_cast<FLVParserVersionInfoFn>(out)(), FLVParserVersionInfo());
}

// Rows are compared by index, so their order is part of what is checked, not only the code and
// text pairs.
TEST(EntryTable, InfoTableRows) {
  struct Row {
    int32_t code;
    const char* message;
  } rows[FLV_INFO_TABLE_ROWS] = {
      {3, "Need More data(streaming mode)\n"},
      {1, "End of stream\n"},
      {-6, "Bad parameter\n"},
      {-7, "Can not allocate memory\n"},
      {-5, "This function not be Implemented yet\n"},
      {-20, "Corrupt stream\n"},
      {-10, "Open file failed\n"},
      {-11, "Read file failed\n"},
      {-13, "Seek file failed\n"},
      {-1, "Undefined error\n"},
  };
  for (size_t i = 0; i < FLV_INFO_TABLE_ROWS; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(info_table[i].code, rows[i].code);
    ASSERT_NE(info_table[i].message, nullptr);
    EXPECT_STREQ(info_table[i].message, rows[i].message);
  }
  // The sizes hold only for 8-byte pointers: 4 + 4 + 8 = 16 bytes a row, and 10 rows make 160.
  if (sizeof(void*) == 8) {
    EXPECT_EQ(sizeof(FLVInfoEntry), 16u);  // code, 4 bytes of padding, pointer
    EXPECT_EQ(sizeof(info_table), 160u);
  }
}

TEST(EntryTable, VersionTextFormat) {
  const std::string text = FLVParserVersionInfo();
  static const std::regex format(
      "FLV_PARSER_ARM11_01\\.10\\.03  build on "
      "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [1-9][0-9]? [0-9]{4} "
      "([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]");
  EXPECT_TRUE(std::regex_match(text, format)) << text;
  // Compares addresses, not characters: both calls must return the same pointer.
  EXPECT_EQ(FLVParserVersionInfo(), FLVParserVersionInfo());  // one constant text
}

// __DATE__ pads a one-digit day with a space, as in "Sep  6 2022". The day starts at index 40 of
// the text (25 for the name and version, 2 spaces, 9 for "build on ", 4 for "Sep "), where kept
// padding would leave a space instead of '6'.
TEST(EntryTable, VersionTextDropsTheDayPadding) {
  struct Case {
    const char* date;
    const char* time;
    const char* text;
  } cases[] = {
      {"Sep 26 2022", "16:19:03", "FLV_PARSER_ARM11_01.10.03  build on Sep 26 2022 16:19:03"},
      {"Sep  6 2022", "06:09:00", "FLV_PARSER_ARM11_01.10.03  build on Sep 6 2022 06:09:00"},
      {"Jan 10 2030", "00:00:00", "FLV_PARSER_ARM11_01.10.03  build on Jan 10 2030 00:00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(flv::make_version_text(c.date, c.time).text, c.text) << c.date;
  }
  // Built at compile time.
  static_assert(flv::make_version_text("Sep  6 2022", "06:09:00").text[40] == '6');
}

}  // namespace
