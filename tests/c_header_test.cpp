/*
 * Checks struct sizes measured in C against what C++ expects.
 */
#include <gtest/gtest.h>

#include "flv_parser.h"

extern "C" uint32_t flv_c_stream_info_size(void);
extern "C" uint32_t flv_c_stream_ops_slots(void);

TEST(PublicHeader, CompilesAsCWithTheSameLayout) {
  EXPECT_EQ(flv_c_stream_info_size(), sizeof(FLVStreamInfo));
  // Slots are struct size divided by pointer size.
  EXPECT_EQ(flv_c_stream_ops_slots(), 9u);
}
