// SPDX-License-Identifier: MIT
// The tool's side of the engine: configuration for one file (Init, the settings, and the
// extra gain step that makes a setting of 0 reach the peak compressor after Init), one
// call per frame, and the two compressors' gains read back from their exported records.
#pragma once

#include <cstdint>

namespace qv {

struct EngineSettings {
    int rate_index = 0;    // 0..7
    int frame_length = 0;  // samples the engine counts per frame
    int mode = 2;          // 0 bypass, 1 mono, 2 interleaved, 3 planar
    int low_cut = 1;
    int gain = 6;
    int clarity = 0;
};

// Starts the engine for a new stream. in and out are the host buffers of every frame.
void engine_start(const EngineSettings& s, int16_t* in, int16_t* out);
// Points the engine at other host buffers from the next frame on (in place: in == out).
void engine_buffers(int16_t* in, int16_t* out);
// One frame; false if the engine refused it.
bool engine_frame();

// Gain of the peak compressor after the last frame: Q11, 2048 = 0 dB.
int peak_gain_q11();
// Gain of the RMS compressor after the last frame: Q15, 32767 = 0 dB.
int rms_gain_q15();

}  // namespace qv
