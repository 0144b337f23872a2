// SPDX-License-Identifier: MIT
// The peak compressor's interface: configuration of its record, the curve selection
// and the frame call, plus the 18 static gain curves. Every function takes its record
// by pointer and refuses a null one.
#include "zandrelcomp_qv.h"

#include "arch/fast/gain.h"
#include "arch/fxp.h"
#include "rms_meter.h"

// Q11 gains (2048 = 0 dB) for a peak envelope of i/63 of full scale, entry 0 for
// silence. Curves 0..8 hold the output under a ceiling of -9..-1 dBFS; curves 9..17
// boost quiet signals by 1..9 dB and bring a full-scale envelope to -0.5 dBFS. Printed
// by tools/tablegen/gen_peak_curves.
// clang-format off
const int16_t gEnvBasedDRCCurve_PeakComp_QV[18 * 64] = {
    // curve 0: ceiling -9 dBFS
    2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048,
    2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048,
    2048, 2048, 2048, 2048, 2048, 2048, 2048, 1990,
    1907, 1831, 1761, 1696, 1635, 1579, 1526, 1477,
    1431, 1387, 1346, 1308, 1272, 1237, 1205, 1174,
    1144, 1117, 1090, 1065, 1040, 1017, 995, 974,
    954, 934, 916, 898, 880, 864, 848, 832,
    817, 803, 789, 776, 763, 750, 738, 727,
    // curve 1: ceiling -8 dBFS
    2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048,
    2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048,
    2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048,
    2048, 2048, 1976, 1902, 1834, 1771, 1712, 1657,
    1605, 1557, 1511, 1468, 1427, 1388, 1352, 1317,
    1284, 1253, 1223, 1195, 1167, 1141, 1117, 1093,
    1070, 1048, 1027, 1007, 988, 969, 951, 934,
    917, 901, 886, 871, 856, 842, 828, 815,
    // curve 2: ceiling -7 dBFS
    2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048,
    2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048,
    2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048,
    2048, 2048, 2048, 2048, 2048, 1987, 1921, 1859,
    1801, 1746, 1695, 1647, 1601, 1558, 1517, 1478,
    1441, 1406, 1372, 1340, 1310, 1281, 1253, 1226,
    1201, 1176, 1153, 1130, 1108, 1087, 1067, 1048,
    1029, 1011, 994, 977, 961, 945, 930, 915,
    // curve 3: ceiling -6 dBFS
    2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048,
    2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048,
    2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048,
    2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048,
    2021, 1960, 1902, 1848, 1796, 1748, 1702, 1658,
    1617, 1577, 1540, 1504, 1470, 1437, 1406, 1376,
    1347, 1320, 1293, 1268, 1244, 1220, 1198, 1176,
    1155, 1134, 1115, 1096, 1078, 1060, 1043, 1026,
    // curve 4: ceiling -5 dBFS
    2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048,
    2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048,
    2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048,
    2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048,
    2048, 2048, 2048, 2048, 2015, 1961, 1909, 1860,
    1814, 1770, 1728, 1687, 1649, 1612, 1577, 1544,
    1512, 1481, 1451, 1423, 1395, 1369, 1344, 1319,
    1296, 1273, 1251, 1230, 1209, 1189, 1170, 1152,
    // curve 5: ceiling -4 dBFS
    2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048,
    2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048,
    2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048,
    2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048,
    2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048,
    2035, 1986, 1938, 1893, 1850, 1809, 1770, 1732,
    1696, 1661, 1628, 1596, 1566, 1536, 1508, 1480,
    1454, 1428, 1404, 1380, 1357, 1335, 1313, 1292,
    // curve 6: ceiling -3 dBFS
    2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048,
    2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048,
    2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048,
    2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048,
    2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048,
    2048, 2048, 2048, 2048, 2048, 2030, 1986, 1943,
    1903, 1864, 1827, 1791, 1757, 1723, 1692, 1661,
    1631, 1602, 1575, 1548, 1522, 1497, 1473, 1450,
    // curve 7: ceiling -2 dBFS
    2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048,
    2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048,
    2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048,
    2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048,
    2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048,
    2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048,
    2048, 2048, 2048, 2010, 1971, 1934, 1898, 1863,
    1830, 1798, 1767, 1737, 1708, 1680, 1653, 1627,
    // curve 8: ceiling -1 dBFS
    2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048,
    2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048,
    2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048,
    2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048,
    2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048,
    2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048,
    2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048,
    2048, 2017, 1983, 1949, 1917, 1885, 1855, 1825,
    // curve 9: boost +1 dB
    2298, 2298, 2298, 2298, 2298, 2298, 2298, 2298,
    2298, 2298, 2298, 2298, 2298, 2298, 2298, 2298,
    2298, 2298, 2298, 2298, 2298, 2298, 2298, 2298,
    2298, 2298, 2298, 2298, 2298, 2298, 2298, 2298,
    2298, 2298, 2298, 2298, 2298, 2298, 2298, 2298,
    2298, 2298, 2298, 2298, 2298, 2298, 2298, 2298,
    2298, 2298, 2298, 2265, 2233, 2201, 2170, 2141,
    2112, 2084, 2057, 2031, 2005, 1981, 1957, 1933,
    // curve 10: boost +2 dB
    2578, 2578, 2578, 2578, 2578, 2578, 2578, 2578,
    2578, 2578, 2578, 2578, 2578, 2578, 2578, 2578,
    2578, 2578, 2578, 2578, 2578, 2578, 2578, 2578,
    2578, 2578, 2578, 2578, 2578, 2578, 2578, 2578,
    2578, 2578, 2578, 2578, 2578, 2578, 2578, 2578,
    2568, 2529, 2491, 2455, 2420, 2386, 2353, 2322,
    2292, 2262, 2234, 2206, 2180, 2154, 2129, 2105,
    2081, 2058, 2036, 2014, 1993, 1973, 1953, 1933,
    // curve 11: boost +3 dB
    2893, 2893, 2893, 2893, 2893, 2893, 2893, 2893,
    2893, 2893, 2893, 2893, 2893, 2893, 2893, 2893,
    2893, 2893, 2893, 2893, 2893, 2893, 2893, 2893,
    2893, 2893, 2893, 2893, 2893, 2893, 2893, 2893,
    2870, 2819, 2771, 2724, 2680, 2637, 2597, 2558,
    2520, 2484, 2449, 2416, 2384, 2353, 2323, 2294,
    2266, 2239, 2212, 2187, 2162, 2139, 2115, 2093,
    2071, 2050, 2029, 2009, 1989, 1970, 1952, 1933,
    // curve 12: boost +4 dB
    3246, 3246, 3246, 3246, 3246, 3246, 3246, 3246,
    3246, 3246, 3246, 3246, 3246, 3246, 3246, 3246,
    3246, 3246, 3246, 3246, 3246, 3246, 3246, 3246,
    3246, 3246, 3246, 3246, 3246, 3184, 3115, 3050,
    2988, 2930, 2874, 2821, 2771, 2722, 2676, 2632,
    2589, 2548, 2509, 2472, 2435, 2400, 2367, 2334,
    2303, 2272, 2243, 2215, 2187, 2161, 2135, 2110,
    2086, 2062, 2039, 2017, 1995, 1974, 1953, 1933,
    // curve 13: boost +5 dB
    3642, 3642, 3642, 3642, 3642, 3642, 3642, 3642,
    3642, 3642, 3642, 3642, 3642, 3642, 3642, 3642,
    3642, 3642, 3642, 3642, 3642, 3642, 3642, 3642,
    3642, 3642, 3553, 3462, 3376, 3296, 3220, 3148,
    3080, 3016, 2955, 2896, 2841, 2788, 2737, 2689,
    2642, 2598, 2555, 2514, 2475, 2437, 2400, 2365,
    2331, 2298, 2266, 2236, 2206, 2177, 2150, 2123,
    2097, 2071, 2047, 2023, 1999, 1977, 1955, 1933,
    // curve 14: boost +6 dB
    4086, 4086, 4086, 4086, 4086, 4086, 4086, 4086,
    4086, 4086, 4086, 4086, 4086, 4086, 4086, 4086,
    4086, 4086, 4086, 4086, 4086, 4086, 4086, 4003,
    3882, 3769, 3664, 3565, 3473, 3386, 3304, 3227,
    3154, 3084, 3018, 2956, 2896, 2840, 2785, 2734,
    2684, 2637, 2591, 2548, 2506, 2465, 2426, 2389,
    2353, 2318, 2285, 2252, 2221, 2191, 2161, 2133,
    2105, 2078, 2052, 2027, 2003, 1979, 1956, 1933,
    // curve 15: boost +7 dB
    4585, 4585, 4585, 4585, 4585, 4585, 4585, 4585,
    4585, 4585, 4585, 4585, 4585, 4585, 4585, 4585,
    4585, 4585, 4585, 4585, 4585, 4585, 4585, 4585,
    4585, 4585, 4503, 4419, 4339, 4200, 4060, 3929,
    3806, 3691, 3583, 3480, 3384, 3292, 3205, 3123,
    3045, 2971, 2900, 2833, 2768, 2707, 2648, 2592,
    2538, 2486, 2436, 2388, 2342, 2298, 2256, 2215,
    2175, 2137, 2100, 2065, 2030, 1997, 1965, 1933,
    // curve 16: boost +8 dB
    5144, 5144, 5144, 5144, 5144, 5144, 5144, 5144,
    5144, 5144, 5144, 5144, 5144, 5144, 5144, 5144,
    5144, 5144, 5144, 5144, 5144, 5144, 5144, 5071,
    4965, 4864, 4685, 4511, 4350, 4200, 4060, 3929,
    3806, 3691, 3583, 3480, 3384, 3292, 3205, 3123,
    3045, 2971, 2900, 2833, 2768, 2707, 2648, 2592,
    2538, 2486, 2436, 2388, 2342, 2298, 2256, 2215,
    2175, 2137, 2100, 2065, 2030, 1997, 1965, 1933,
    // curve 17: boost +9 dB
    5772, 5772, 5772, 5772, 5772, 5772, 5772, 5772,
    5772, 5772, 5772, 5772, 5772, 5772, 5772, 5772,
    5772, 5772, 5772, 5772, 5761, 5622, 5493, 5296,
    5075, 4872, 4685, 4511, 4350, 4200, 4060, 3929,
    3806, 3691, 3583, 3480, 3384, 3292, 3205, 3123,
    3045, 2971, 2900, 2833, 2768, 2707, 2648, 2592,
    2538, 2486, 2436, 2388, 2342, 2298, 2256, 2215,
    2175, 2137, 2100, 2065, 2030, 1997, 1965, 1933,
};
// clang-format on

namespace zq {

// -9..-1 select ceilings (curves 0..8), 1..9 boosts (9..17); 0 and anything beyond
// +-9 act like +1.
int curve_for_gain(int16_t gain) {
    // The result stays within 0..17 for any input, which keeps the table offset built from it
    // inside the 18 curves. Here -9 gives curve 0 and -1 gives curve 8.
    if (gain >= -9 && gain <= -1) return gain + 9;
    // The step is 8 and not 9 because 0 has no curve of its own: 1 follows -1 directly in the
    // table, as curve 9, and 9 gives the last one, 17.
    if (gain >= 1 && gain <= 9) return gain + 8;
    return 9;
}

// Puts the record in a state that comp_exe refuses until a buffer and a frame length are set. It
// must come before the setters, since it wipes the buffer and length they store. The curve pointer
// and the four rate factors are not written here: they keep what the record's memory held until
// comp_out_gain_config and comp_sampling_rate_config fill them.
int32_t comp_init(CompMemStruct* c) {
    if (c == nullptr) return -1;
    // From a gain word of 0 the first frames fade in: a target above it makes the smoother climb
    // with the attack factor.
    c->stCompParameter.l_gain = 0;
    c->stCompParameter.env = 0;
    c->CompInOutBuf = nullptr;
    c->CompFrameLength = -1;
    c->CompSamplingrate = -1;
    // -1 is also a gain a host can ask for, but that does no harm: comp_out_gain_config makes no
    // changed-test, so a first request for -1 still selects its curve.
    c->CompOutGain = -1;
    return 0;
}

// The buffer is borrowed, not copied: comp_exe overwrites its samples in place, so it must stay
// valid, and hold the configured frame length, for every frame call until another is set. Null is
// accepted and makes comp_exe return -1.
int32_t comp_inout_config(CompMemStruct* c, int16_t* buf) {
    if (c == nullptr) return -1;
    c->CompInOutBuf = buf;
    return 0;
}

// The length counts samples of both channels together, two to a pair. Zero and negative values are
// stored with a return of 0, and it is comp_exe that turns them down; rms_frame_length_config, in
// contrast, rejects them at once.
int32_t comp_frame_length_config(CompMemStruct* c, int frame_length) {
    if (c == nullptr) return -1;
    c->CompFrameLength = arg16(frame_length);
    return 0;
}

// Call this before the first frame: comp_exe tests the buffer, length and curve, but not whether a
// rate was set. The envelope and the gain word are left alone, so a change between frames carries
// on from the current gain.
int32_t comp_sampling_rate_config(CompMemStruct* c, int rate_index) {
    if (c == nullptr) return -1;
    const int16_t index = arg16(rate_index);
    // The record keeps the index as given, while the factors come from the row that rate_row picks
    // for it.
    c->CompSamplingrate = index;
    const RateFactors& f = kRateFactors[rate_row(index)];
    // The first two factors go to the envelope search and the last two to the gain smoother, so
    // each stage has its own pair of speeds.
    c->stCompParameter.attEnvDetFactor = f.att_env;
    c->stCompParameter.decEnvDetFactor = f.dec_env;
    c->stCompParameter.attCompGainFactor = f.att_gain;
    c->stCompParameter.decCompGainFactor = f.dec_gain;
    return 0;
}

// Selects the curve that comp_exe reads its target from. The gain word is not reset, so a new
// setting is approached by the smoother over the following pairs instead of as a jump.
int32_t comp_out_gain_config(CompMemStruct* c, int gain) {
    if (c == nullptr) return -1;
    const int16_t g = arg16(gain);
    // The request is stored as it came, even where the curve differs: 12 is kept as 12 but plays
    // curve 9, the one for +1.
    c->CompOutGain = g;
    c->stCompParameter.compBoostCut = g;
    // The pointer leads into the constant table, so there is nothing to free. For a gain of -6 the
    // curve is 3, and with 64 entries to a curve it starts at entry 192.
    c->stCompParameter.spEnvBasedDRCCurve =
        &gEnvBasedDRCCurve_PeakComp_QV[kCurveLen * curve_for_gain(g)];
    return 0;
}

// Can be called between frames to change settings, since the envelope and gain word survive it;
// only comp_init clears them.
int32_t comp_config_all(CompMemStruct* c, int16_t* buf, int frame_length, int rate_index,
                        int gain) {
    if (c == nullptr) return -1;
    // The setters write separate fields, so their order is free. Their results are dropped because
    // a null record is their only failure and is ruled out above; a setter that gains another
    // failure would need its result passed on here.
    comp_inout_config(c, buf);
    comp_frame_length_config(c, frame_length);
    comp_out_gain_config(c, gain);
    comp_sampling_rate_config(c, rate_index);
    return 0;
}

// Runs one frame in two passes: the first finds a single target for the whole frame, the second
// moves the gain toward it pair by pair and rewrites the samples.
int32_t comp_exe(CompMemStruct* c) {
    // An unconfigured record (no buffer, no curve, no frame) is refused untouched.
    if (c == nullptr || c->CompInOutBuf == nullptr || c->CompFrameLength < 1) return -1;
    sCompParameter& p = c->stCompParameter;
    // comp_init does not set the curve, so it is tested apart from the buffer and length. The test
    // stands before the search because the search reads through the pointer.
    if (p.spEnvBasedDRCCurve == nullptr) return -1;
    // The search has to see the samples before comp_apply scales them, or the target would follow
    // the compressor's own output. The envelope in the record is passed by address, as it carries
    // over from frame to frame.
    const int32_t target =
        searchPeakCompGain_QV(c->CompInOutBuf, c->CompFrameLength, &p.env, p.spEnvBasedDRCCurve,
                              p.attEnvDetFactor, p.decEnvDetFactor);
    comp_apply(c, target);
    return 0;
}

// Makes no checks of its own. The caller must have established a buffer and a length of 1 or more,
// as comp_exe does with its tests or another pass can with comp_ready_for.
void comp_apply(CompMemStruct* c, int32_t target) {
    sCompParameter& p = c->stCompParameter;
    // The gain word goes in by address and comes back updated, so the next frame starts at the
    // gain where this one ended. The out-gain of 32767 leaves unity intact: 2048 * 32767 / 32768
    // is 2047.94, which rounds to 2048.
    SimplifiedDRC_LinEnvBasedFrameByFrame2_QV(c->CompInOutBuf, c->CompFrameLength, target,
                                              p.attCompGainFactor, p.decCompGainFactor, &p.l_gain,
                                              kCompOutGainFactor);
}

// Adds to `power` instead of starting it afresh, so the caller passes a new RmsPower for each
// frame. As in comp_apply, the record must already be known to be ready.
void comp_apply_measured(CompMemStruct* c, int32_t target, RmsPower& power) {
    sCompParameter& p = c->stCompParameter;
    int16_t* buf = c->CompInOutBuf;
    const int fl = c->CompFrameLength;
    // This is not a template, so the compiler checks the branch even where kFastForms is false:
    // the names from arch/fast/gain.h must exist, and the assertion must hold, in every build.
    if constexpr (kFastForms) {
        // The smoother's groups are whole groups of the meter's eight, which keeps the
        // meter's vector form; any split gives the same sum.
        static_assert(fast::kGroup % 8 == 0, "the meter's groups must not straddle groups");
        // A false return has to mean that no sample was scaled and nothing was summed, because the
        // code after this branch then does the whole frame from its first pair.
        if (fast::smooth_and_apply(buf, fl, target, p.attCompGainFactor, p.decCompGainFactor,
                                   &p.l_gain, kCompOutGainFactor,
                                   [&power](int16_t* s, auto g, int pairs) {
                                       // `g` is either a run of gains, one per pair, or one gain
                                       // for the whole run, hence the auto parameter. The gain
                                       // must be applied before the sum is taken, as the meter
                                       // measures the compressed samples.
                                       fast::apply_gain_q11(s, g, pairs);
                                       // `power` is captured by reference so that its sum and
                                       // exponent run on from one block to the next.
                                       rms_power_add(power, s, pairs);
                                   })) {
            return;
        }
    }
    // The two-pass route: the whole frame is compressed first and then read again for the sum.
    // pair_count also bounds the smoother's loop, so both cover the same pairs.
    comp_apply(c, target);
    rms_power_add(power, buf, pair_count(fl));
}

}  // namespace zq

extern "C" {

// These entry points work on the record the host passes, unlike the RMS ones with their single
// global, so several records can be used side by side. Null checks and narrowing to 16 bits are
// left to the functions they call.
ZQ_EXPORT int32_t ZandrelCompInit_QV(CompMemStruct* CompMem) { return zq::comp_init(CompMem); }
ZQ_EXPORT int32_t ZandrelCompInoutConfig_QV(CompMemStruct* CompMem, int16_t* pinoutbuf) {
    return zq::comp_inout_config(CompMem, pinoutbuf);
}
// A return of 0 does not vouch for the length; one below 1 shows up as -1 from ZandrelCompExe_QV.
ZQ_EXPORT int32_t ZandrelCompFrameLengConfig_QV(CompMemStruct* CompMem, int Frame_Length) {
    return zq::comp_frame_length_config(CompMem, Frame_Length);
}
ZQ_EXPORT int32_t ZandrelCompSamplingRateConfig_QV(CompMemStruct* CompMem, int Sampling_rate) {
    return zq::comp_sampling_rate_config(CompMem, Sampling_rate);
}
// A gain outside -9..9 is not an error either: it returns 0 and acts like +1.
ZQ_EXPORT int32_t ZandrelCompOutGainConfig_QV(CompMemStruct* CompMem, int OutGain) {
    return zq::comp_out_gain_config(CompMem, OutGain);
}
ZQ_EXPORT int32_t ZandrelCompConfigALL_QV(CompMemStruct* CompMem, int16_t* pinoutbuf,
                                          int Frame_Length, int Sampling_rate, int OutGain) {
    return zq::comp_config_all(CompMem, pinoutbuf, Frame_Length, Sampling_rate, OutGain);
}
// There is no mode switch as in the RMS compressor: a configured record is compressed on every
// call. A return of -1 means the frame was left as it was.
ZQ_EXPORT int32_t ZandrelCompExe_QV(CompMemStruct* CompMem) { return zq::comp_exe(CompMem); }

}  // extern "C"
