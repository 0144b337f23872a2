/* SPDX-License-Identifier: MIT */
/* The engine's C interface, frame by frame: one second of a stereo 440 Hz tone at
 * -20 dBFS with a quiet second half, 10 ms frames at 48000 Hz, gain +6, low cut 250 Hz,
 * clarity 2. Prints the input and output peak of each 100 ms and exits non-zero if a
 * call is refused.  Build: cc engine_frames.c -I include -L build/host/src
 * -l_Zandrel_Quelvane -lm */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "zandrel_quelvane.h"

enum { RATE = 48000, PAIRS = RATE / 100, FRAME_LENGTH = 2 * PAIRS };

int main(void) {
    static int16_t in[FRAME_LENGTH], out[FRAME_LENGTH];
    const double two_pi = 6.283185307179586;
    long n = 0;

    /* Init first: the setters' changed-tests rely on what it stores. */
    ZandrelQVInit();
    /* Rate index 0 (48000 Hz) is set before the low-cut level inside ConfigAll, so the
     * filter gets the coefficients of this rate. Low cut 1 = 250 Hz, mode 2 = L,R pairs. */
    ZandrelQVConfigAll(in, out, 0, FRAME_LENGTH, 2, 1, 6, 2);

    for (int frame = 0; frame < 100; ++frame) {
        int peak_in = 0, peak_out = 0;
        const double amp = frame < 50 ? 3277.0 : 328.0; /* -20 dBFS, then -40 dBFS */
        for (int i = 0; i < PAIRS; ++i, ++n) {
            const int16_t x = (int16_t)lround(amp * sin(two_pi * 440.0 * (double)n / RATE));
            in[2 * i] = in[2 * i + 1] = x;
            if (abs(x) > peak_in) peak_in = abs(x);
        }
        if (ZandrelQVExe() != 0) {
            fprintf(stderr, "frame %d refused\n", frame);
            return 1;
        }
        for (int i = 0; i < FRAME_LENGTH; ++i)
            if (abs(out[i]) > peak_out) peak_out = abs(out[i]);
        if (frame % 10 == 9)
            printf("%4d ms  in %6.1f dBFS  out %6.1f dBFS\n", (frame + 1) * 10,
                   20.0 * log10(peak_in / 32768.0), 20.0 * log10(peak_out / 32768.0));
    }
    return 0;
}
