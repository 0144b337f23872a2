// SPDX-License-Identifier: MIT
// What the plugin's code, its test host and its benchmark agree on: the plugin URIs and
// the order of the control ports, which follow the audio ports (two for the mono plugin,
// four for the stereo one). The bundle's Turtle is generated with the same numbers.
#ifndef QUELVANE_LV2_H
#define QUELVANE_LV2_H

#include <cstdint>

namespace qvlv2 {

constexpr const char* kStereoUri = "urn:zandrel:quelvane:stereo";
constexpr const char* kMonoUri = "urn:zandrel:quelvane:mono";

// Control inputs, counted from the first port after the audio ports.
enum ControlInput : uint32_t {
    kGain,
    kLowCut,
    kClarity,
    kLimiter,
    kCeiling,
    kEnabled,
    kControlInputs
};
// Control outputs, counted from the first port after the control inputs.
enum ControlOutput : uint32_t { kLatency, kPeakGain, kRmsGain, kLimiterGr, kControlOutputs };

}  // namespace qvlv2

#endif
