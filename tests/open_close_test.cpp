// Create and delete: the header checks, the arguments, the flags, and that a
// record handed back after any failure is released whole by delete.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flv_parser.h"
#include "parser_record.h"
#include "support/flv_writer.h"
#include "test_host.h"

namespace {

using flvtest::Bytes;
using testhost::TestHost;

constexpr int64_t kIndexAlloc = 1;  // the record is allocation 0, the index 1

// A nine-byte header (signature, version 1, flags, DataOffset) and the
// PreviousTagSize of 0 in front of the first tag.
Bytes file_header(uint8_t flags, uint32_t data_offset = 9) {
  Bytes b = {'F', 'L', 'V', 0x01, flags};
  flvtest::put_u32(b, data_offset);
  flvtest::put_u32(b, 0);
  return b;
}

int32_t create(TestHost& host, FLVParserHandle* handle, uint32_t flags = 0) {
  return FLVCreateParser2(flags, host.stream_ops(), host.mem_ops(), host.buffer_ops(),
                          host.context(), handle);
}

// Deletes the record and checks that nothing the open took is left.
void delete_and_expect_released(TestHost& host, FLVParserHandle handle) {
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(FLVDeleteParser(handle), FLV_OK);
  EXPECT_EQ(host.live_blocks(), 0u) << ::testing::PrintToString(host.leaked_blocks());
  EXPECT_EQ(host.bad_frees(), 0u);
  EXPECT_FALSE(host.is_open());
}

TEST(OpenClose, StreamShorterThanTheHeaderFailsToRead) {
  for (size_t length : {0, 5, 8}) {
    SCOPED_TRACE(length);
    Bytes stream = file_header(0x05);
    stream.resize(length);
    auto host = TestHost::from_memory(stream);
    FLVParserHandle handle = nullptr;
    EXPECT_EQ(create(host, &handle), FLV_ERR_READ_FAILED);
    EXPECT_EQ(host.counters().reads, 1u);  // the header is one block read
    delete_and_expect_released(host, handle);
    EXPECT_EQ(host.counters().closes, 1u);
  }
}

TEST(OpenClose, WrongSignatureInAnyByteIsCorrupt) {
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    Bytes stream = file_header(0x05);
    stream[i] ^= 0x20;  // "fLV", "FlV", "FLv"
    auto host = TestHost::from_memory(stream);
    FLVParserHandle handle = nullptr;
    EXPECT_EQ(create(host, &handle), FLV_ERR_CORRUPT_STREAM);
    EXPECT_EQ(host.counters().bytes_read, 9u);  // the whole header was read first
    EXPECT_EQ(host.counters().mallocs, 1u);     // no index yet
    delete_and_expect_released(host, handle);
  }
}

// The open is stopped right after the header (the index cannot be allocated)
// so the header's fields can be seen on the record handed back.
TEST(OpenClose, HeaderFlagsAndDataOffset) {
  struct Case {
    uint8_t flags;
    uint32_t has_audio, has_video;
  } cases[] = {
      {0x00, 1, 1},  // announces nothing: read as both
      {0x05, 1, 1}, {0x01, 0, 1},
      {0x04, 1, 0}, {0xFA, 0, 0},  // every other bit, neither of the two
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.flags));
    auto host = TestHost::from_memory(file_header(c.flags, 0x01020304));
    host.fail_alloc_at(kIndexAlloc);
    FLVParserHandle handle = nullptr;
    EXPECT_EQ(create(host, &handle), FLV_ERR_NO_MEMORY);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->header_has_audio, c.has_audio);
    EXPECT_EQ(handle->header_has_video, c.has_video);
    EXPECT_EQ(handle->probe_pos, 0x01020304u);
    EXPECT_EQ(handle->first_tag_pos, 0x01020304u);
    EXPECT_EQ(handle->keyframe_pos, 0x01020304u);
    EXPECT_EQ(handle->has_audio + handle->has_video, 0u);  // tracks come from the probe only
    delete_and_expect_released(host, handle);
  }
}

TEST(OpenClose, NullArgumentsAreRefusedWithNothingWritten) {
  auto host = TestHost::from_memory(file_header(0x05));
  const FLVStreamOps* s = host.stream_ops();
  const FLVMemoryOps* m = host.mem_ops();
  const FLVBufferOps* b = host.buffer_ops();
  void* ctx = host.context();
  auto* const sentinel = reinterpret_cast<FLVParserHandle>(0x1234);
  struct Case {
    const char* what;
    const FLVStreamOps* s;
    const FLVMemoryOps* m;
    const FLVBufferOps* b;
    void* ctx;
    bool handle;
  } cases[] = {
      {"stream table", nullptr, m, b, ctx, true}, {"memory table", s, nullptr, b, ctx, true},
      {"buffer table", s, m, nullptr, ctx, true}, {"context", s, m, b, nullptr, true},
      {"handle out", s, m, b, ctx, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (int entry = 0; entry < 2; ++entry) {  // FLVCreateParser2, FLVCreateParser
      FLVParserHandle handle = sentinel;
      FLVParserHandle* out = c.handle ? &handle : nullptr;
      const int32_t r = entry == 0 ? FLVCreateParser2(0, c.s, c.m, c.b, c.ctx, out)
                                   : FLVCreateParser(1, c.s, c.m, c.b, c.ctx, out);
      EXPECT_EQ(r, FLV_ERR_BAD_PARAMETER);
      EXPECT_EQ(handle, sentinel);
    }
  }
  const auto& n = host.counters();
  EXPECT_EQ(n.mallocs + n.opens + n.reads, 0u);  // the host was never called
  EXPECT_EQ(FLVDeleteParser(nullptr), FLV_ERR_BAD_PARAMETER);
}

// Regression: a record handed back after the host open failed had no memory
// table, so delete could not release it.
TEST(OpenClose, FailedHostOpenStillLetsDeleteReleaseTheRecord) {
  auto host = TestHost::from_memory(file_header(0x05));
  host.fail_open(true);
  FLVParserHandle handle = nullptr;
  EXPECT_EQ(create(host, &handle), FLV_ERR_OPEN_FAILED);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->file, nullptr);
  EXPECT_EQ(host.live_blocks(), 1u);  // the record
  delete_and_expect_released(host, handle);
  EXPECT_EQ(host.counters().closes, 0u);  // no stream was opened, none is closed
}

TEST(OpenClose, RecordAllocationFailureHandsBackNull) {
  auto host = TestHost::from_memory(file_header(0x05));
  host.fail_alloc_at(0);
  auto* const sentinel = reinterpret_cast<FLVParserHandle>(0x1234);
  FLVParserHandle handle = sentinel;
  EXPECT_EQ(create(host, &handle), FLV_ERR_NO_MEMORY);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(host.counters().opens, 0u);
  EXPECT_EQ(host.live_blocks(), 0u);
}

// Every allocation the open makes, failing in turn, gives -7 and leaves a
// record (after the first) that delete releases whole.
TEST(OpenClose, EachAllocationFailingInTurn) {
  flvtest::FlvWriter w(0x05);
  w.aac_header(0, flvtest::aac_config(2, 4, 2));
  w.avc_header(0, flvtest::avc_config({flvtest::sps_1280x720()}, {flvtest::pps_small()}));
  w.avc_frame(0, true, flvtest::nal_payload({{0x65, 0x88, 0x84}}));
  const Bytes stream = w.finish();

  // NAL-length mode: the probe copies both configurations as well.
  uint64_t allocations = 0;
  {
    auto host = TestHost::from_memory(stream);
    FLVParserHandle handle = nullptr;
    create(host, &handle, FLV_OPEN_NAL_LENGTH);
    allocations = host.counters().mallocs + host.counters().reallocs;
    delete_and_expect_released(host, handle);
  }
  ASSERT_GE(allocations, 4u);  // record, index, AudioSpecificConfig, AVC record
  for (uint64_t n = 0; n < allocations; ++n) {
    SCOPED_TRACE(n);
    auto host = TestHost::from_memory(stream);
    host.fail_alloc_at(static_cast<int64_t>(n));
    FLVParserHandle handle = nullptr;
    EXPECT_EQ(create(host, &handle, FLV_OPEN_NAL_LENGTH), FLV_ERR_NO_MEMORY);
    if (n == 0) {
      EXPECT_EQ(handle, nullptr);
      continue;
    }
    delete_and_expect_released(host, handle);
  }
}

TEST(OpenClose, CreateFlags) {
  struct Case {
    bool create2;
    uint32_t argument;
    uint32_t open_flags, is_live;
  } cases[] = {
      {false, 0, 0, 0}, {false, 1, 3, 1}, {false, 0x80000000u, 3, 1},  // any nonzero: live
      {true, 1, 1, 0},  {true, 2, 2, 0},  // one low bit alone does nothing
      {true, 3, 3, 1},  {true, 7, 7, 1},  // live, in NAL-length mode
      {true, 4, 4, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << (c.create2 ? "FLVCreateParser2 " : "FLVCreateParser ") << c.argument);
    auto host = TestHost::from_memory(file_header(0x05));
    host.fail_alloc_at(kIndexAlloc);  // stop after the header: the flags are set by then
    FLVParserHandle handle = nullptr;
    const int32_t r = c.create2 ? create(host, &handle, c.argument)
                                : FLVCreateParser(c.argument, host.stream_ops(), host.mem_ops(),
                                                  host.buffer_ops(), host.context(), &handle);
    EXPECT_EQ(r, FLV_ERR_NO_MEMORY);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->open_flags, c.open_flags);
    EXPECT_EQ(handle->is_live, c.is_live);
    delete_and_expect_released(host, handle);
  }
}

// The open leaves the copies and initial values the rest of the parser
// starts from, whatever happens after the probe.
TEST(OpenClose, RecordAfterTheHeaderAndTheIndex) {
  for (bool live : {false, true}) {
    SCOPED_TRACE(live);
    flvtest::FlvWriter w(0x05);
    w.aac_header(0, flvtest::aac_config(2, 4, 2));
    auto host = TestHost::from_memory(w.finish());
    host.set_live(live);
    host.set_available(1u << 20);
    FLVParserHandle handle = nullptr;
    create(host, &handle);
    ASSERT_NE(handle, nullptr);
    FLVParser* p = handle;
    EXPECT_EQ(p->app_context, host.context());
    EXPECT_EQ(p->stream_ops.read, host.stream_ops()->read);
    EXPECT_EQ(p->mem_ops.free, host.mem_ops()->free);
    EXPECT_EQ(p->buffer_ops.request_buffer, host.buffer_ops()->request_buffer);
    EXPECT_NE(p->file, nullptr);
    ASSERT_NE(p->index, nullptr);
    EXPECT_EQ(p->index_capacity, 65536u);
    EXPECT_EQ(p->sync_seek_armed, 1u);
    EXPECT_EQ(p->is_live, live ? 1u : 0u);  // size 0 makes it live
    EXPECT_EQ(p->file_size, live ? 4294967296ull : host.length());
    delete_and_expect_released(host, handle);
    EXPECT_EQ(host.counters().closes, 1u);
  }
}

}  // namespace
