// SPDX-License-Identifier: MIT
// Runs the C translation unit that includes the public header.
#include <gtest/gtest.h>

extern "C" int zq_c_header_round_trip(void);

TEST(CHeader, UsableFromPlainC) { EXPECT_EQ(zq_c_header_round_trip(), 0); }
