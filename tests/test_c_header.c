/* SPDX-License-Identifier: MIT */
/* Compiles the public header as plain C99 and drives the engine through it, so the
 * header stays usable from C: no C++ types, no overloading, no default arguments. */
#include "zandrel_quelvane.h"

int zq_c_header_round_trip(void) {
    int16_t in[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    int16_t out[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    int i;
    if (ZandrelQVInit() != 0) return 1;
    if (ZandrelQVConfigAll(in, out, 0, 8, 2, 1, 6, 0) != 0) return 2;
    if (ZandrelQVExe() != 0) return 3;
    for (i = 0; i < 8; ++i) {
        if (out[i] != 0) return 4; /* digital silence stays digital silence */
    }
    if (ZandrelCompExe_QV((CompMemStruct *)0) != -1) return 5;
    if (gEnvBasedDRCCurve_PeakComp_QV[0] != 2048) return 6;
    if (stRMSMem.RMSMode != 1) return 7;
    return 0;
}
