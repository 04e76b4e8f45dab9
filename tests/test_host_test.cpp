// The test host must play the host exactly as the parser relies on it: slot
// order and arguments, read/seek/size/check_available results, live limits,
// faults and memory accounting. Every other test trusts it.
#include "test_host.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "support/parser_fixture.h"

namespace {

using testhost::TestHost;

// Each byte equals its own offset, so a byte read back names the position it came from. Values
// would wrap after 255; the longest stream here is 200 bytes, so no two offsets share a value.
std::vector<uint8_t> counting_bytes(size_t n) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), uint8_t{0});
  return v;
}

// Calls the host's function tables the way the parser does, passing the file handle and the
// context along. It keeps a reference, so the host must outlive it. It has no destructor: a test
// that needs the stream closed calls ops->close itself.
struct Stream {
  TestHost& host;
  void* file;
  const FLVStreamOps* ops;
  explicit Stream(TestHost& h) : host(h), ops(h.stream_ops()) {
    file = ops->open(nullptr, "rb", h.context());
  }
  int32_t read(void* dst, uint32_t n) { return ops->read(file, dst, n, host.context()); }
  int32_t seek(int64_t off, int32_t whence) { return ops->seek(file, off, whence, host.context()); }
  int64_t tell() { return ops->tell(file, host.context()); }
  int64_t size() { return ops->size(file, host.context()); }
  int64_t avail(int64_t count = 1) { return ops->check_available(file, count, host.context()); }
};

TEST(TestHost, MemoryStreamReadsSeeksAndTells) {
  auto host = TestHost::from_memory(counting_bytes(100));
  Stream s(host);
  ASSERT_NE(s.file, nullptr);
  EXPECT_TRUE(host.is_open());
  EXPECT_EQ(s.size(), 100);
  uint8_t buf[16];
  EXPECT_EQ(s.read(buf, 4), 4);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(buf[3], 3);
  EXPECT_EQ(s.tell(), 4);
  EXPECT_EQ(s.avail(), 96);

  // Each seek runs from where the previous one left the position.
  struct SeekCase {
    int64_t offset;
    int32_t whence;
    bool ok;
    int64_t pos_after;  // unchanged on failure
  } cases[] = {
      {10, 0, true, 10},     // from the start
      {5, 1, true, 15},      // from the current position
      {-20, 1, false, 15},   // before the start
      {-8, 2, true, 92},     // from the end
      {-101, 2, false, 92},  // before the start
      {200, 0, true, 200},   // past the end is allowed; reads give nothing
      {0, 7, false, 200},    // unknown whence
  };
  // The position is read back after refusals too: from 15, a step of -20 would lead to -5, so the
  // call fails and 15 stays.
  for (const auto& c : cases) {
    const int32_t r = s.seek(c.offset, c.whence);
    EXPECT_EQ(r == 0, c.ok) << c.offset << " whence " << c.whence;
    EXPECT_EQ(s.tell(), c.pos_after) << c.offset << " whence " << c.whence;
  }
  // The refused seek left the position at 200, where size minus position would be -100.
  EXPECT_EQ(s.read(buf, 4), 0);
  EXPECT_EQ(s.avail(), 0);  // never negative past the end

  // This lands on 97, so 97, 98 and 99 are the bytes left and buf[2] holds the last one.
  ASSERT_EQ(s.seek(-3, 2), 0);
  EXPECT_EQ(s.read(buf, 16), 3);  // short at the end
  EXPECT_EQ(buf[2], 99);

  s.ops->close(s.file, host.context());
  EXPECT_FALSE(host.is_open());
  // The counters outlive the close. The three reads gave 4, 0 and 3 bytes: an empty read still
  // counts as a call, and the bytes add up to 7.
  const auto& c = host.counters();
  EXPECT_EQ(c.opens, 1u);
  EXPECT_EQ(c.closes, 1u);
  EXPECT_EQ(c.reads, 3u);
  EXPECT_EQ(c.bytes_read, 7u);
  EXPECT_EQ(c.sizes, 1u);
  EXPECT_EQ(c.check_available, 2u);
}

TEST(TestHost, LiveStreamGrantsOnlyWhatHasArrived) {
  auto host = TestHost::from_memory(counting_bytes(50));
  host.set_live(true);
  Stream s(host);
  EXPECT_EQ(s.size(), 0);  // live: size unknown
  // Until set_available is called the live limit is 0, although all 50 bytes are in memory.
  EXPECT_EQ(s.avail(1000), 0);
  host.set_available(10);
  EXPECT_EQ(s.avail(1000), 10);  // bytes readable now, whatever count asks
  uint8_t buf[64];
  EXPECT_EQ(s.read(buf, 16), 10);
  EXPECT_EQ(s.avail(), 0);
  // The limit is an offset in the stream, not a count of unread bytes: 10 grown by 5 is 15, and
  // with 10 bytes read, 5 are left.
  host.grow_available(5);
  EXPECT_EQ(host.available(), 15u);
  EXPECT_EQ(s.avail(), 5);
  // The live limit does not bind seeks: 20 is accepted while 15 bytes have arrived.
  ASSERT_EQ(s.seek(20, 0), 0);
  EXPECT_EQ(s.avail(), 0);  // beyond the limit: 0, never negative
  EXPECT_EQ(s.read(buf, 4), 0);
  host.set_available(1000);  // more than the stream holds
  // The length still caps the answer: 50 - 20 = 30, not 1000 - 20.
  EXPECT_EQ(s.avail(), 30);
  EXPECT_EQ(s.read(buf, 64), 30);
}

TEST(TestHost, StreamFaults) {
  auto host = TestHost::from_memory(counting_bytes(64));
  Stream s(host);
  uint8_t buf[32];
  // Call numbers start at 0. A short read advances by what it delivered, so the read after it
  // starts at 8 + 3 = 11.
  host.short_read_at_call(1, 3);
  EXPECT_EQ(s.read(buf, 8), 8);  // call 0
  EXPECT_EQ(s.read(buf, 8), 3);  // call 1 delivers 3
  EXPECT_EQ(buf[0], 8);
  EXPECT_EQ(s.read(buf, 8), 8);  // call 2 normal again
  EXPECT_EQ(buf[0], 11);

  // The position is 8 + 3 + 8 = 19 here. A read that would cross offset 30 stops there, which
  // gives 30 - 19 = 11 bytes.
  host.short_read_at_offset(30);
  EXPECT_EQ(s.read(buf, 32), 11);  // 19..29
  EXPECT_EQ(s.avail(), 34);        // the truncation still claims the bytes
  EXPECT_EQ(s.size(), 64);

  // No seek has been made yet, so index 1 is the second one below. The fault hits that single
  // call: the same seek works when repeated.
  host.fail_seek_at_call(1, -77);
  EXPECT_EQ(s.seek(0, 0), 0);
  EXPECT_EQ(s.seek(5, 0), -77);
  EXPECT_EQ(s.tell(), 0);  // the failed seek did not move
  EXPECT_EQ(s.seek(5, 0), 0);

  host.reset_counters();  // fault indexes count from here
  // Three seeks were counted before the reset; without it, index 0 would already have passed.
  host.fail_seek_at_call(0, -3);
  EXPECT_EQ(s.seek(0, 0), -3);

  auto failing = TestHost::from_memory(counting_bytes(4));
  failing.fail_open(true);
  EXPECT_EQ(failing.stream_ops()->open(nullptr, "rb", failing.context()), nullptr);
  // A refused open is counted as a call but does not leave the host open.
  EXPECT_EQ(failing.counters().opens, 1u);
  EXPECT_FALSE(failing.is_open());
}

TEST(TestHost, FileSourceMatchesMemory) {
  // The process id in the name keeps test processes that run at the same time from overwriting
  // each other's file.
  const std::string path =
      ::testing::TempDir() + "test_host_file_" + std::to_string(getpid()) + ".bin";
  const auto data = counting_bytes(200);
  FILE* fp = std::fopen(path.c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), fp), data.size());
  // Closing flushes the stdio buffer; before that, a reader could find the file short.
  std::fclose(fp);
  EXPECT_EQ(testhost::read_file(path), data);
  EXPECT_TRUE(testhost::read_file(path + ".missing").empty());

  auto host = TestHost::from_file(path);
  Stream s(host);
  ASSERT_NE(s.file, nullptr);
  EXPECT_EQ(s.size(), 200);
  EXPECT_EQ(host.length(), 200u);
  ASSERT_EQ(s.seek(-10, 2), 0);
  uint8_t buf[32];
  EXPECT_EQ(s.read(buf, 32), 10);
  EXPECT_EQ(buf[0], 190);
  // Live mode can be switched on while the file is open. From 40 with the limit at 50, bytes 40 to
  // 49 come back.
  host.set_live(true);
  host.set_available(50);
  ASSERT_EQ(s.seek(40, 0), 0);
  EXPECT_EQ(s.avail(), 10);
  EXPECT_EQ(s.read(buf, 32), 10);
  EXPECT_EQ(buf[9], 49);
  s.ops->close(s.file, host.context());
  std::remove(path.c_str());

  // A missing path is not reported when the host is built; it shows up as a null handle from open.
  auto missing = TestHost::from_file(path + ".missing");
  EXPECT_EQ(missing.stream_ops()->open(nullptr, "rb", missing.context()), nullptr);
}

TEST(TestHost, MemoryAccounting) {
  auto host = TestHost::from_memory({});
  const FLVMemoryOps* m = host.mem_ops();
  EXPECT_EQ(m->reserved0 != nullptr, true);  // positions kept; never called
  auto* a = static_cast<uint8_t*>(m->malloc(100));
  void* b = m->malloc(50);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a[0], 0);  // not zeroed: the parser must clear what it needs
  EXPECT_EQ(host.live_blocks(), 2u);
  EXPECT_EQ(host.live_bytes(), 150u);
  a[99] = 7;
  auto* grown = static_cast<uint8_t*>(m->realloc(a, 300));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(grown[99], 7);
  EXPECT_EQ(host.live_bytes(), 350u);
  // The block grew from 100 to 300 beside the 50-byte one. The peak of 350 also shows that old and
  // new sizes are not added together during the move, which would give 450.
  EXPECT_EQ(host.peak_bytes(), 350u);
  m->free(grown);
  EXPECT_EQ(host.live_bytes(), 50u);
  EXPECT_EQ(host.peak_bytes(), 350u);
  // A leak here means a block still live when asked, so b is listed although it is freed further
  // down.
  ASSERT_EQ(host.leaked_blocks().size(), 1u);
  EXPECT_NE(host.leaked_blocks()[0].find("50 bytes at"), std::string::npos);

  int not_ours = 0;
  m->free(&not_ours);  // counted, not passed to libc
  m->free(grown);      // double free
  // Reallocating a foreign pointer counts as a bad free as well, the third after the two frees
  // above.
  EXPECT_EQ(m->realloc(&not_ours, 8), nullptr);
  EXPECT_EQ(host.bad_frees(), 3u);
  m->free(nullptr);  // harmless
  EXPECT_EQ(host.bad_frees(), 3u);

  // This clears the call counts but not the record of live blocks, so b can still be freed below.
  host.reset_counters();
  // Index 0 is the malloc of c, 1 the realloc and 2 the malloc of d.
  host.fail_alloc_at(1);  // mallocs and reallocs counted together
  void* c = m->malloc(8);
  EXPECT_NE(c, nullptr);
  EXPECT_EQ(m->realloc(c, 16), nullptr);  // the failing call; c stays valid
  void* d = m->malloc(8);
  EXPECT_NE(d, nullptr);
  EXPECT_EQ(host.counters().mallocs, 2u);
  // The failed realloc is counted like a successful one.
  EXPECT_EQ(host.counters().reallocs, 1u);
  m->free(b);
  m->free(c);
  m->free(d);
  EXPECT_EQ(host.live_blocks(), 0u);
  EXPECT_TRUE(host.leaked_blocks().empty());
  EXPECT_EQ(host.counters().frees, 3u);
}

TEST(TestHost, HostsAliveTogetherKeepTheirOwnBlocks) {
  auto first = TestHost::from_memory({});
  auto second = TestHost::from_memory({});
  // The memory calls take no context argument, so the function pointer itself has to lead to the
  // right host. Two hosts alive together therefore need different functions.
  ASSERT_NE(first.mem_ops()->malloc, second.mem_ops()->malloc);
  void* a = first.mem_ops()->malloc(10);
  void* b = second.mem_ops()->malloc(20);
  EXPECT_EQ(first.live_bytes(), 10u);
  EXPECT_EQ(second.live_bytes(), 20u);
  TestHost moved = std::move(first);  // the tables follow the state
  // The block was allocated through the table of first; freeing it through moved must find it and
  // not count a bad free.
  moved.mem_ops()->free(a);
  second.mem_ops()->free(b);
  EXPECT_EQ(moved.live_blocks(), 0u);
  EXPECT_EQ(second.live_blocks(), 0u);
  EXPECT_EQ(moved.bad_frees() + second.bad_frees(), 0u);
}

TEST(TestHost, OutputBuffers) {
  auto host = TestHost::from_memory({});
  const FLVBufferOps* b = host.buffer_ops();
  int token = 0;
  void* ctx = &token;
  uint32_t size = 1000;
  // The size goes in as the request and comes back as the amount granted.
  uint8_t* buf = b->request_buffer(1, &size, &ctx, host.context());
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(size, 1000u);
  buf[999] = 1;  // the whole size is writable
  host.set_buffer_grant(64);
  size = 1000;
  EXPECT_NE(b->request_buffer(0, &size, &ctx, host.context()), nullptr);
  EXPECT_EQ(size, 64u);
  // This keeps the size asked for, not the 64 granted.
  EXPECT_EQ(host.last_request_size(), 1000u);
  EXPECT_EQ(host.last_request_track(), 0u);
  // The host receives the address of the caller's context variable, not the value in it.
  EXPECT_EQ(host.last_buffer_context(), &ctx);
  size = 10;
  EXPECT_NE(b->request_buffer(0, &size, &ctx, host.context()), nullptr);
  EXPECT_EQ(size, 10u);  // a smaller request is granted whole
  host.set_null_buffer(true);
  EXPECT_EQ(b->request_buffer(0, &size, &ctx, host.context()), nullptr);
  // The refused request is counted too.
  EXPECT_EQ(host.counters().buffer_requests, 4u);
  EXPECT_EQ(host.live_blocks(), 0u);  // output buffers are not parser memory
}

TEST(ParserFixture, BuildsTheRecordAsTheOpenWouldAndReleasesIt) {
  auto host = TestHost::from_memory(counting_bytes(40));
  {
    // The inner block makes the destructor run before the checks that follow it. The stream starts
    // with bytes 0, 1, 2 rather than an FLV signature, so ok() does not depend on parsing it.
    flvtest::ParserFixture fx(host, {.with_index = true});
    ASSERT_TRUE(fx.ok());
    FLVParser* p = fx.get();
    // The test host's open returns its context as the file handle.
    EXPECT_EQ(p->file, host.context());
    EXPECT_EQ(p->app_context, host.context());
    EXPECT_EQ(p->mem_ops.malloc, host.mem_ops()->malloc);
    EXPECT_EQ(p->stream_ops.read, host.stream_ops()->read);
    EXPECT_EQ(p->buffer_ops.request_buffer, host.buffer_ops()->request_buffer);
    EXPECT_EQ(p->file_size, 40u);
    EXPECT_EQ(p->is_live, 0u);
    EXPECT_EQ(flv::video_track(p).nal_length_size, 4u);
    EXPECT_EQ(p->sync_seek_armed, 1u);
    EXPECT_EQ(p->index_capacity, 65536u);
    EXPECT_EQ(p->probe_pos, 9u);
    ASSERT_NE(p->index, nullptr);
    // The index is the single block taken from the host's allocator so far; the record itself does
    // not come from there.
    EXPECT_EQ(host.live_bytes(), 65536u * sizeof(FLVIndexEntry));
    // Blocks hung on the record must come from its own allocator, because the fixture's destructor
    // gives them back there: the index and these two make 3, and 0 remain afterwards.
    p->ring = static_cast<uint8_t*>(p->mem_ops.malloc(32));
    flv::audio_track(p).dsi = static_cast<uint8_t*>(p->mem_ops.malloc(2));
    EXPECT_EQ(host.live_blocks(), 3u);
  }
  EXPECT_EQ(host.live_blocks(), 0u);
  EXPECT_EQ(host.bad_frees(), 0u);
  EXPECT_FALSE(host.is_open());
  EXPECT_EQ(host.counters().closes, 1u);
}

TEST(ParserFixture, LiveHostAndFailures) {
  auto live = TestHost::from_memory(counting_bytes(40));
  live.set_live(true);
  {
    flvtest::ParserFixture fx(live);
    ASSERT_TRUE(fx.ok());
    EXPECT_EQ(fx->file_size, flv::kUnknownFileSize);  // size 0: unknown
    EXPECT_EQ(fx->is_live, 1u);
    EXPECT_EQ(fx->index, nullptr);  // not asked for
  }
  auto flagged = TestHost::from_memory(counting_bytes(40));
  {
    // This host is not live; the open flags alone make the record live.
    flvtest::ParserFixture fx(flagged, {.open_flags = 7});
    EXPECT_EQ(fx->is_live, 1u);
    EXPECT_EQ(fx->open_flags, 7u);
  }
  auto no_open = TestHost::from_memory(counting_bytes(40));
  no_open.fail_open(true);
  {
    flvtest::ParserFixture fx(no_open, {.with_index = true});
    EXPECT_FALSE(fx.ok());
    EXPECT_EQ(fx->file, nullptr);
  }
  EXPECT_EQ(no_open.counters().closes, 0u);  // nothing to close
  auto no_memory = TestHost::from_memory(counting_bytes(40));
  // The index is the first allocation, so index 0 fails it. The fixture must then leave neither a
  // block nor an open stream behind.
  no_memory.fail_alloc_at(0);
  {
    flvtest::ParserFixture fx(no_memory, {.with_index = true});
    EXPECT_FALSE(fx.ok());
  }
  EXPECT_EQ(no_memory.live_blocks(), 0u);
  EXPECT_FALSE(no_memory.is_open());
}

}  // namespace
