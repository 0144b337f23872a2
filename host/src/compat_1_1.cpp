// SPDX-License-Identifier: MIT
// The shared library's interface for programs built against 1.1, whose settings record
// had no size field and whose target search knew only the gain step and the trim: the
// seven calls that take those records, under the version node
// QUELVANE_HOST_1.1, which the dynamic linker binds to such programs (they carry no
// version references, and the first node a library defines answers those). Each one
// widens or narrows the 1.1 record and calls this version's function. Linked into the
// shared library only: static users are built from the current header.
#define QVH_NO_INLINE_SETTINGS
#include <cmath>
#include <cstddef>
#include <cstring>

#include "quelvane_host.h"
#include "quelvane_target.h"

namespace {

// The record as 1.1 laid it out: the current fields without the size.
struct Settings11 {
    int32_t sample_rate, channels, gain, low_cut_hz, clarity, bypass, frame, whole_frames, limiter;
    float limiter_ceiling_dbtp;
};
static_assert(sizeof(Settings11) == 40, "the 1.1 record is 40 bytes");
// The current record is 1.1's behind the size field, so the two convert by a copy.
constexpr size_t kAt = offsetof(qvh_settings, sample_rate);
static_assert(offsetof(qvh_settings, limiter_ceiling_dbtp) - kAt ==
                      offsetof(Settings11, limiter_ceiling_dbtp) &&
                  sizeof(qvh_settings) - kAt >= sizeof(Settings11),
              "the 1.1 fields follow the size field, in their order");

qvh_settings widen(const Settings11& o) {
    qvh_settings s;
    qvh_settings_default_sized(&s, sizeof s);
    std::memcpy(reinterpret_cast<unsigned char*>(&s) + kAt, &o, sizeof o);
    return s;
}

void narrow(const qvh_settings& s, Settings11* o) {
    std::memcpy(o, reinterpret_cast<const unsigned char*>(&s) + kAt, sizeof *o);
}

// The target search's records and pass as 1.1 laid them out: no input gain, and a pass
// that measured the loudness alone. The current result is 1.1's with fields behind it.
struct Request11 {
    double target_lufs;
    int32_t limiter, first_step;
};
struct Result11 {
    int32_t step;
    double trim_db, step_lufs, expected_lufs;
    int32_t passes, status;
};
using Pass11 = int (*)(void* user, int32_t step, double trim_db, double* lufs);
static_assert(sizeof(Request11) == 16 && sizeof(Result11) == 40, "the 1.1 target records");
static_assert(offsetof(qvh_target_result, status) == offsetof(Result11, status),
              "the 1.1 result is the head of the current one");

qvh_target_request widen(const Request11& o) {
    qvh_target_request r{};
    r.target_lufs = o.target_lufs;
    r.limiter = o.limiter;
    r.first_step = o.first_step;
    r.input_gain = 0;  // 1.1's passes applied no gain before the engine
    return r;
}

// A 1.1 pass measured only the loudness: the limiter's reduction stays unknown (NaN),
// which keeps 1.1's bound on amplifying trims.
struct Pass11Adapter {
    Pass11 pass;
    void* user;
    static int run(void* self, qvh_target_pass* p) {
        auto* a = static_cast<Pass11Adapter*>(self);
        return a->pass(a->user, p->step, p->trim_db, &p->lufs);
    }
};

}  // namespace

extern "C" {

int qvh11_target_search(const Request11* req, Pass11 pass, void* user, Result11* res) {
    if (req == nullptr || pass == nullptr || res == nullptr) return QVH_ERR_NULL;
    const qvh_target_request r = widen(*req);
    Pass11Adapter a{pass, user};
    qvh_target_result full;
    const int e = qvh_target_search(&r, &Pass11Adapter::run, &a, &full);
    std::memcpy(res, &full, sizeof *res);
    return e;
}

size_t qvh11_target_explain(const Request11* req, const Result11* res, char* buf, size_t size) {
    if (req == nullptr || res == nullptr) return qvh_target_explain(nullptr, nullptr, buf, size);
    const qvh_target_request r = widen(*req);
    qvh_target_result full;
    std::memcpy(&full, res, sizeof *res);
    full.input_gain_db = 0.0;
    full.limiter_db = NAN;
    full.input_peak_dbfs = NAN;
    full.seconds = NAN;
    return qvh_target_explain(&r, &full, buf, size);
}

void qvh11_settings_default(Settings11* o) {
    if (o == nullptr) return;
    qvh_settings s;
    qvh_settings_default_sized(&s, sizeof s);
    narrow(s, o);
}

void qvh11_get(const qvh_instance* h, Settings11* o) {
    if (o == nullptr) return;
    qvh_settings s;
    qvh_get_sized(h, &s, sizeof s);
    narrow(s, o);
}

int qvh11_settings_check(const Settings11* o) {
    if (o == nullptr) return QVH_ERR_NULL;
    const qvh_settings s = widen(*o);
    return qvh_settings_check(&s);
}

int qvh11_init(void* mem, size_t size, const Settings11* o, qvh_instance** out) {
    if (o == nullptr) return QVH_ERR_NULL;
    const qvh_settings s = widen(*o);
    return qvh_init(mem, size, &s, out);
}

int qvh11_set(qvh_instance* h, const Settings11* o) {
    if (o == nullptr) return QVH_ERR_NULL;
    const qvh_settings s = widen(*o);
    const int r = qvh_set(h, &s);
    return r == QVH_RESTARTED ? QVH_OK : r;  // 1.1 promised 0 for every accepted change
}
}

// qvh_settings_default and qvh_get exist only in this form (programs built since call
// the _sized forms), so they are the default versions; the other five are old versions
// beside the current functions.
#ifdef __ELF__
__asm__(".symver qvh11_settings_default, qvh_settings_default@@QUELVANE_HOST_1.1");
__asm__(".symver qvh11_get, qvh_get@@QUELVANE_HOST_1.1");
__asm__(".symver qvh11_settings_check, qvh_settings_check@QUELVANE_HOST_1.1");
__asm__(".symver qvh11_init, qvh_init@QUELVANE_HOST_1.1");
__asm__(".symver qvh11_set, qvh_set@QUELVANE_HOST_1.1");
__asm__(".symver qvh11_target_search, qvh_target_search@QUELVANE_HOST_1.1");
__asm__(".symver qvh11_target_explain, qvh_target_explain@QUELVANE_HOST_1.1");
#endif
