// SPDX-License-Identifier: MIT
// Prints the peak compressor's 18 gain curves (64 Q11 entries each) as C++ source.
#include <cstdio>

#include "table_rules.h"

int main() {
    using namespace zq_rules;
    std::printf("const int16_t gEnvBasedDRCCurve_PeakComp_QV[%d * %d] = {\n", kCurves, kCurveLen);
    for (int k = 0; k < kCurves; ++k) {
        if (k <= 8)
            std::printf("    // curve %d: ceiling %d dBFS\n", k, k - 9);
        else
            std::printf("    // curve %d: boost +%d dB\n", k, k - 8);
        for (int i = 0; i < kCurveLen; ++i) {
            std::printf("%s%d,%s", i % 8 == 0 ? "    " : " ", curve_entry(k, i),
                        i % 8 == 7 ? "\n" : "");
        }
    }
    std::printf("};\n");
    return 0;
}
