// SPDX-License-Identifier: MIT
// Out-of-line copies of the portable primitives for the differential test. This unit
// is compiled with ZQ_FXP_IMPL=1 and with the engine's namespace renamed by the
// build (zq=zq_generic), so its inline definitions never share a symbol with the
// live implementation the test binary inlines elsewhere.
#include "fxp_probe.h"

#include "arch/fxp.h"

namespace zq_probe {

int32_t sat32(int64_t v) { return zq::sat32(v); }
int32_t smul16(int16_t a, int16_t b) { return zq::smul16(a, b); }
int32_t smla16(int16_t a, int16_t b, int32_t acc) { return zq::smla16(a, b, acc); }
int32_t smulw16(int32_t x, int16_t b) { return zq::smulw16(x, b); }
int32_t qadd(int32_t a, int32_t b) { return zq::qadd(a, b); }
int32_t qdadd(int32_t a, int32_t b) { return zq::qdadd(a, b); }
int clz32(int32_t x) { return zq::clz32(x); }

int32_t dbl_sat(int32_t x) { return zq::dbl_sat(x); }
int16_t round_q15(int32_t w) { return zq::round_q15(w); }
int16_t round_hi(int32_t w) { return zq::round_hi(w); }
int32_t interp2(const int16_t* t, int i, int16_t f) { return zq::interp2(t, i, f); }
int norm_count(int32_t w) { return zq::norm_count(w); }

}  // namespace zq_probe
