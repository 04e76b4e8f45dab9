// The binary interface a host compiles against: structure layouts, callback
// slot positions, result-code types and the exported table as the shipped
// library lays it out. Hosts built by another compiler rely on every number
// here, so these tests run on x86-64 and on AArch64 alike.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <type_traits>

#include "flv_parser.h"

namespace {

constexpr size_t kPointerSize = sizeof(void*);

struct Field {
  const char* name;
  size_t offset;
  size_t size;
  size_t expected_offset;
  size_t expected_size;
};

#define FLV_FIELD(type, member, offset, size) \
  { #type "::" #member, offsetof(type, member), sizeof(type::member), offset, size }

void expect_fields(const Field* fields, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    EXPECT_EQ(fields[i].offset, fields[i].expected_offset) << fields[i].name;
    EXPECT_EQ(fields[i].size, fields[i].expected_size) << fields[i].name;
  }
}

TEST(Abi, StreamInfoFieldsStandAtTheirFixedOffsets) {
  const Field fields[] = {
      FLV_FIELD(FLVStreamInfo, duration_ms, 0, 4),
      FLV_FIELD(FLVStreamInfo, has_index, 4, 4),
      FLV_FIELD(FLVStreamInfo, has_file_size, 8, 4),
      FLV_FIELD(FLVStreamInfo, header_has_audio, 12, 4),
      FLV_FIELD(FLVStreamInfo, header_has_video, 16, 4),
      FLV_FIELD(FLVStreamInfo, reserved20, 20, 4),  // never written
      FLV_FIELD(FLVStreamInfo, video_codec_id, 24, 4),
      FLV_FIELD(FLVStreamInfo, width, 28, 4),
      FLV_FIELD(FLVStreamInfo, height, 32, 4),
      FLV_FIELD(FLVStreamInfo, reserved36, 36, 20),  // never written
      FLV_FIELD(FLVStreamInfo, audio_codec_id, 56, 4),
      FLV_FIELD(FLVStreamInfo, audio_sample_rate, 60, 4),
      FLV_FIELD(FLVStreamInfo, audio_bits_per_sample, 64, 4),
      FLV_FIELD(FLVStreamInfo, audio_channels, 68, 4),
  };
  expect_fields(fields, sizeof(fields) / sizeof(fields[0]));
  EXPECT_EQ(sizeof(FLVStreamInfo), 72u);
  // A host may place the record in any 4-byte aligned buffer of 72 bytes.
  EXPECT_EQ(alignof(FLVStreamInfo), 4u);
}

TEST(Abi, IndexEntryIsSixteenBytes) {
  const Field fields[] = {
      FLV_FIELD(FLVIndexEntry, file_pos, 0, 8),
      FLV_FIELD(FLVIndexEntry, time_ms, 8, 4),
  };
  expect_fields(fields, sizeof(fields) / sizeof(fields[0]));
  EXPECT_EQ(sizeof(FLVIndexEntry), 16u);
  EXPECT_EQ(alignof(FLVIndexEntry), 8u);
}

// Each row is the code, padding up to the pointer's alignment, and the
// pointer: on a 64-bit host the code at 0, 4 bytes of padding, the pointer at
// 8 and 16 bytes a row.
TEST(Abi, InfoTableRowIsCodePaddingPointer) {
  const Field fields[] = {
      FLV_FIELD(FLVInfoEntry, code, 0, 4),
      FLV_FIELD(FLVInfoEntry, message, kPointerSize, kPointerSize),
  };
  expect_fields(fields, sizeof(fields) / sizeof(fields[0]));
  EXPECT_EQ(sizeof(FLVInfoEntry), 2 * kPointerSize);
  if (kPointerSize == 8) {
    EXPECT_EQ(offsetof(FLVInfoEntry, message), 8u);
    EXPECT_EQ(sizeof(FLVInfoEntry), 16u);
  }
  EXPECT_EQ(sizeof(info_table), FLV_INFO_TABLE_ROWS * 2 * kPointerSize);
}

// Hosts fill the tables by position; slot i must sit i pointers in.
TEST(Abi, CallbackSlotsStandOnePointerApart) {
  const Field fields[] = {
      FLV_FIELD(FLVStreamOps, open, 0 * kPointerSize, kPointerSize),
      FLV_FIELD(FLVStreamOps, close, 1 * kPointerSize, kPointerSize),
      FLV_FIELD(FLVStreamOps, read, 2 * kPointerSize, kPointerSize),
      FLV_FIELD(FLVStreamOps, seek, 3 * kPointerSize, kPointerSize),
      FLV_FIELD(FLVStreamOps, tell, 4 * kPointerSize, kPointerSize),
      FLV_FIELD(FLVStreamOps, size, 5 * kPointerSize, kPointerSize),
      FLV_FIELD(FLVStreamOps, check_available, 6 * kPointerSize, kPointerSize),
      FLV_FIELD(FLVStreamOps, reserved7, 7 * kPointerSize, kPointerSize),
      FLV_FIELD(FLVStreamOps, reserved8, 8 * kPointerSize, kPointerSize),
      FLV_FIELD(FLVMemoryOps, reserved0, 0 * kPointerSize, kPointerSize),
      FLV_FIELD(FLVMemoryOps, malloc, 1 * kPointerSize, kPointerSize),
      FLV_FIELD(FLVMemoryOps, free, 2 * kPointerSize, kPointerSize),
      FLV_FIELD(FLVMemoryOps, realloc, 3 * kPointerSize, kPointerSize),
      FLV_FIELD(FLVBufferOps, request_buffer, 0 * kPointerSize, kPointerSize),
      FLV_FIELD(FLVBufferOps, reserved1, 1 * kPointerSize, kPointerSize),
  };
  expect_fields(fields, sizeof(fields) / sizeof(fields[0]));
  EXPECT_EQ(sizeof(FLVStreamOps), 9 * kPointerSize);
  EXPECT_EQ(sizeof(FLVMemoryOps), 4 * kPointerSize);
  EXPECT_EQ(sizeof(FLVBufferOps), 2 * kPointerSize);
}

#undef FLV_FIELD

// A host that keeps a result in a wider or unsigned integer must see the same
// negative value: every code is a signed 32-bit number.
TEST(Abi, ResultCodesAreSigned32Bit) {
  struct Code {
    const char* name;
    int64_t value;
    int64_t expected;
  };
#define FLV_CODE(name, expected) \
  { #name, static_cast < int64_t>(static_cast <int32_t>(name)), expected }
  const Code codes[] = {
      FLV_CODE(FLV_OK, 0),
      FLV_CODE(FLV_END_OF_STREAM, 1),
      FLV_CODE(FLV_START_OF_STREAM, 2),
      FLV_CODE(FLV_NEED_MORE_DATA, 3),
      FLV_CODE(FLV_ERR_UNDEFINED, -1),
      FLV_CODE(FLV_ERR_NOT_IMPLEMENTED, -5),
      FLV_CODE(FLV_ERR_BAD_PARAMETER, -6),
      FLV_CODE(FLV_ERR_NO_MEMORY, -7),
      FLV_CODE(FLV_ERR_NO_BUFFER, -9),
      FLV_CODE(FLV_ERR_OPEN_FAILED, -10),
      FLV_CODE(FLV_ERR_READ_FAILED, -11),
      FLV_CODE(FLV_ERR_SEEK_FAILED, -13),
      FLV_CODE(FLV_ERR_CORRUPT_STREAM, -20),
      FLV_CODE(FLV_ERR_CANNOT_SEEK, -21),
      FLV_CODE(FLV_ERR_SYNC_LOST, -22),
  };
#undef FLV_CODE
  for (const Code& code : codes) EXPECT_EQ(code.value, code.expected) << code.name;

  // The macros themselves are signed, so `result < 0` works on any of them.
  static_assert(std::is_signed_v<decltype(FLV_ERR_SYNC_LOST)>);
  static_assert(std::is_signed_v<decltype(FLV_OK)>);
  static_assert(std::is_same_v<decltype(FLVInfoEntry::code), int32_t>);
}

template <typename Fn>
constexpr bool returns_int32 = false;
template <typename... Args>
constexpr bool returns_int32<int32_t (*)(Args...)> = true;

// The entry points are called through the typedefs after a cast from
// FLVEntryPoint: a typedef that differs from its prototype in any argument or
// in the result would be a call with the wrong convention.
TEST(Abi, EntryPointTypedefsMatchTheirPrototypes) {
  static_assert(std::is_same_v<decltype(&FLVParserVersionInfo), FLVParserVersionInfoFn>);
  static_assert(std::is_same_v<decltype(&FLVCreateParser), FLVCreateParserFn>);
  static_assert(std::is_same_v<decltype(&FLVCreateParser2), FLVCreateParser2Fn>);
  static_assert(std::is_same_v<decltype(&FLVDeleteParser), FLVDeleteParserFn>);
  static_assert(std::is_same_v<decltype(&FLVIsSeekable), FLVIsSeekableFn>);
  static_assert(std::is_same_v<decltype(&FLVGetDuration), FLVGetDurationFn>);
  static_assert(std::is_same_v<decltype(&FLVGetNumTracks), FLVGetNumTracksFn>);
  static_assert(std::is_same_v<decltype(&FLVGetTrackType), FLVGetTrackTypeFn>);
  static_assert(std::is_same_v<decltype(&FLVGetTrackDuration), FLVGetTrackDurationFn>);
  static_assert(std::is_same_v<decltype(&FLVGetBitRate), FLVGetBitRateFn>);
  static_assert(std::is_same_v<decltype(&FLVGetDecoderSpecificInfo), FLVGetDecoderSpecificInfoFn>);
  static_assert(std::is_same_v<decltype(&FLVGetVideoFrameWidth), FLVGetVideoFrameWidthFn>);
  static_assert(std::is_same_v<decltype(&FLVGetVideoFrameHeight), FLVGetVideoFrameHeightFn>);
  static_assert(std::is_same_v<decltype(&FLVGetVideoFrameRate), FLVGetVideoFrameRateFn>);
  static_assert(std::is_same_v<decltype(&FLVGetAudioNumChannels), FLVGetAudioNumChannelsFn>);
  static_assert(std::is_same_v<decltype(&FLVGetAudioSampleRate), FLVGetAudioSampleRateFn>);
  static_assert(std::is_same_v<decltype(&FLVGetReadMode), FLVGetReadModeFn>);
  static_assert(std::is_same_v<decltype(&FLVSetReadMode), FLVSetReadModeFn>);
  static_assert(std::is_same_v<decltype(&FLVEnableTrack), FLVEnableTrackFn>);
  static_assert(std::is_same_v<decltype(&FLVGetFileNextSample), FLVGetFileNextSampleFn>);
  static_assert(std::is_same_v<decltype(&FLVGetFileNextSyncSample), FLVGetFileNextSyncSampleFn>);
  static_assert(std::is_same_v<decltype(&FLVSeek), FLVSeekFn>);

  // Every operation that can fail hands back a signed 32-bit code.
  static_assert(returns_int32<decltype(&VekParserQueryInterface)>);
  static_assert(returns_int32<decltype(&FLVSeek)>);
  static_assert(returns_int32<decltype(&flv_parser_open)>);
  static_assert(returns_int32<decltype(&flv_parser_close)>);
  static_assert(returns_int32<decltype(&flv_parser_get_stream_info)>);
  static_assert(returns_int32<decltype(&flv_parser_streamnum_from_type)>);
  static_assert(returns_int32<decltype(&flv_parser_get_file_next_sample)>);
  static_assert(returns_int32<decltype(&flv_parser_output_history_buffer)>);
  static_assert(returns_int32<decltype(&flv_parser_output_NAL_unit)>);
  static_assert(returns_int32<decltype(&flv_parser_seek)>);
  static_assert(returns_int32<decltype(&flv_parser_get_current_position)>);
  static_assert(returns_int32<decltype(&flv_parser_seekduration)>);
  static_assert(returns_int32<decltype(&exp_golomb_se)>);
  SUCCEED();
}

// The shipped library, loaded as a host loads it.
class ShippedLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = dlopen(FLV_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
  }
  void TearDown() override {
    if (handle_ != nullptr) dlclose(handle_);
  }
  void* handle_ = nullptr;
};

// A host reads the table by raw offsets, whatever its compiler makes of the
// struct: the code at 0, zero padding, the message pointer one pointer in.
TEST_F(ShippedLibrary, InfoTableRowsAreLaidOutAsHostsReadThem) {
  void* table = dlsym(handle_, "info_table");
  ASSERT_NE(table, nullptr) << dlerror();

  Dl_info info{};
  void* entry = nullptr;
  ASSERT_NE(dladdr1(table, &info, &entry, RTLD_DL_SYMENT), 0);
  const auto* symbol = static_cast<const ElfW(Sym)*>(entry);
  ASSERT_NE(symbol, nullptr);
  EXPECT_EQ(ELF64_ST_TYPE(symbol->st_info), STT_OBJECT);
  EXPECT_EQ(symbol->st_size, FLV_INFO_TABLE_ROWS * 2 * kPointerSize);

  const auto* bytes = static_cast<const uint8_t*>(table);
  for (size_t row = 0; row < FLV_INFO_TABLE_ROWS; ++row) {
    const uint8_t* raw = bytes + row * 2 * kPointerSize;
    int32_t code = 0;
    const char* message = nullptr;
    memcpy(&code, raw, sizeof(code));
    memcpy(&message, raw + kPointerSize, sizeof(message));
    for (size_t pad = sizeof(code); pad < kPointerSize; ++pad) {
      EXPECT_EQ(raw[pad], 0u) << "row " << row << " padding byte " << pad;
    }
    // The library built for this host and the one the tests link agree.
    EXPECT_EQ(code, info_table[row].code) << "row " << row;
    if (info_table[row].message == nullptr) {
      EXPECT_EQ(message, nullptr) << "row " << row;
    } else {
      ASSERT_NE(message, nullptr) << "row " << row;
      EXPECT_STREQ(message, info_table[row].message) << "row " << row;
    }
  }
}

// A host resolves one name and reaches everything else by number: each
// number must hand out the library's own exported function of that name,
// and a negative code must come back negative across the call.
TEST_F(ShippedLibrary, QueryTableHandsOutTheLibrarysOwnExports) {
  auto query = reinterpret_cast<int32_t (*)(int32_t, FLVEntryPoint*)>(
      dlsym(handle_, "VekParserQueryInterface"));
  ASSERT_NE(query, nullptr) << dlerror();
  Dl_info library{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(query), &library), 0);

  const struct {
    int32_t number;
    const char* name;
  } entries[] = {
      {0, "FLVParserVersionInfo"},
      {1, "FLVCreateParser"},
      {2, "FLVDeleteParser"},
      {5, "FLVCreateParser2"},
      {20, "FLVIsSeekable"},
      {21, "FLVGetDuration"},
      {25, "FLVGetNumTracks"},
      {30, "FLVGetTrackType"},
      {31, "FLVGetTrackDuration"},
      {36, "FLVGetBitRate"},
      {37, "FLVGetDecoderSpecificInfo"},
      {50, "FLVGetVideoFrameWidth"},
      {51, "FLVGetVideoFrameHeight"},
      {52, "FLVGetVideoFrameRate"},
      {60, "FLVGetAudioNumChannels"},
      {61, "FLVGetAudioSampleRate"},
      {100, "FLVGetReadMode"},
      {101, "FLVSetReadMode"},
      {105, "FLVEnableTrack"},
      {115, "FLVGetFileNextSample"},
      {116, "FLVGetFileNextSyncSample"},
      {120, "FLVSeek"},
  };
  for (const auto& entry : entries) {
    FLVEntryPoint out = nullptr;
    ASSERT_EQ(query(entry.number, &out), FLV_OK) << entry.number;
    ASSERT_NE(out, nullptr) << entry.number;
    EXPECT_EQ(reinterpret_cast<void*>(out), dlsym(handle_, entry.name)) << entry.name;
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(out), &info), 0) << entry.name;
    EXPECT_EQ(info.dli_fbase, library.dli_fbase) << entry.name;
  }

  EXPECT_EQ(query(0, nullptr), FLV_ERR_BAD_PARAMETER);
  FLVEntryPoint out = nullptr;
  ASSERT_EQ(query(FLV_IF_SEEK, &out), FLV_OK);
  uint64_t time_us = 0;
  const int64_t result = reinterpret_cast<FLVSeekFn>(out)(nullptr, 0, &time_us, 0);
  EXPECT_EQ(result, FLV_ERR_BAD_PARAMETER);
}

}  // namespace
