// Emulation-prevention bytes taken out of a NAL unit into a bounded buffer.
#include "codec/rbsp.h"

#include <gtest/gtest.h>

#include "support/codec_bytes.h"

using flvtest::Bytes;

namespace {

// Each case runs against its own buffer. In "two in a row", 00 00 03 00 00 03 00 loses both 03
// bytes and keeps five zeros, because the zero count starts afresh after each removal.
TEST(Rbsp, EmulationPreventionBytesAreTakenOut) {
  struct Case {
    const char* name;
    Bytes escaped;
    Bytes rbsp;
  } cases[] = {
      {"nothing to take out", {0x42, 0x01, 0x00, 0x01, 0x03}, {0x42, 0x01, 0x00, 0x01, 0x03}},
      {"00 00 03 01", {0x00, 0x00, 0x03, 0x01}, {0x00, 0x00, 0x01}},
      {"the byte after it is data, even 03",
       {0x00, 0x00, 0x03, 0x03, 0x07},
       {0x00, 0x00, 0x03, 0x07}},
      {"two in a row", {0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00}, {0x00, 0x00, 0x00, 0x00, 0x00}},
      {"zeros count again after it", {0x00, 0x00, 0x03, 0x00, 0x03}, {0x00, 0x00, 0x00, 0x03}},
      {"at the very end", {0x11, 0x00, 0x00, 0x03}, {0x11, 0x00, 0x00}},
      {"one zero is not enough", {0x00, 0x03, 0x00, 0x03}, {0x00, 0x03, 0x00, 0x03}},
      {"a run of zeros longer than two", {0x00, 0x00, 0x00, 0x03, 0x01}, {0x00, 0x00, 0x00, 0x01}},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    flvtest::ExactBytes in(c.escaped);
    // Four spare bytes keep the capacity from limiting the copy and keep out[n] valid even for the
    // empty case or when nothing is removed.
    Bytes out(c.escaped.size() + 4, 0xEE);
    const uint32_t n =
        flv::copy_rbsp(in.data(), in.size(), out.data(), static_cast<uint32_t>(out.size()));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + n), c.rbsp);
    EXPECT_EQ(out[n], 0xEE);
  }
}

TEST(Rbsp, StopsWhenTheBufferIsFull) {
  const Bytes escaped = {0x00, 0x00, 0x03, 0x01, 0x02, 0x03, 0x04};
  // The seven escaped bytes give six, so these capacities run from no room at all to an exact fit.
  for (uint32_t capacity = 0; capacity <= 6; ++capacity) {
    SCOPED_TRACE(capacity);
    Bytes out(8, 0xEE);
    const uint32_t n =
        flv::copy_rbsp(escaped.data(), static_cast<uint32_t>(escaped.size()), out.data(), capacity);
    // The capacity counts bytes written, not bytes read: at 3 the result is 00 00 01, the dropped
    // 03 taking no room.
    EXPECT_EQ(n, std::min<uint32_t>(capacity, 6));
    const Bytes whole = {0x00, 0x00, 0x01, 0x02, 0x03, 0x04};
    EXPECT_EQ(Bytes(out.begin(), out.begin() + n), Bytes(whole.begin(), whole.begin() + n));
    EXPECT_EQ(out[capacity], 0xEE) << "nothing written past the capacity";
  }
}

TEST(Rbsp, EscapingAndTakingOutAreInverse) {
  Bytes rbsp;
  // Four zeros, then three values of i % 4: i = 4..6 gives 0, 1, 2 and i = 11..13 gives 3, 0, 1,
  // so zero runs meet different followers.
  for (uint32_t i = 0; i < 600; ++i) rbsp.push_back(static_cast<uint8_t>(i % 7 < 4 ? 0 : i % 4));
  const Bytes escaped = flvtest::escape_rbsp(rbsp);
  // Without inserted bytes the round trip would be a plain copy and prove nothing.
  ASSERT_GT(escaped.size(), rbsp.size());
  Bytes out(rbsp.size());
  EXPECT_EQ(flv::copy_rbsp(escaped.data(), static_cast<uint32_t>(escaped.size()), out.data(),
                           static_cast<uint32_t>(out.size())),
            rbsp.size());
  EXPECT_EQ(out, rbsp);
}

}  // namespace
