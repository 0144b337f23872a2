// SPDX-License-Identifier: MIT
// Prints the low-cut coefficient table [rate][level][b0 b1 b2 a1 a2] as C++ source.
#include <cstdio>

#include "table_rules.h"

int main() {
    using namespace zq_rules;
    std::printf("inline constexpr int16_t LowCutTable[%d][%d][5] = {\n", kRates, kLowCutLevels);
    for (int r = 0; r < kRates; ++r) {
        std::printf("    {  // %.0f Hz\n", kRateHz[r]);
        for (int l = 0; l < kLowCutLevels; ++l) {
            const Biquad b = lowcut_row(r, l);
            std::printf("        {%d, %d, %d, %d, %d},  // %.0f Hz\n", b.b0, b.b1, b.b2, b.a1, b.a2,
                        kLowCutHz[l]);
        }
        std::printf("    },\n");
    }
    std::printf("};\n");
    return 0;
}
