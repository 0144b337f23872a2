// SPDX-License-Identifier: MIT
// Frame comparison shared by the kernel and chain tests: reports the first differing
// index with both values, so a failure says where a frame went wrong.
#ifndef ZQ_TESTS_FRAME_CHECK_H
#define ZQ_TESTS_FRAME_CHECK_H

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

inline void expect_frame(const int16_t* got, const std::vector<int>& want) {
    for (size_t i = 0; i < want.size(); ++i) {
        if (got[i] != want[i]) {
            ADD_FAILURE() << "first differing index " << i << ": got " << got[i] << ", want "
                          << want[i];
            return;
        }
    }
}

#endif
