// SPDX-License-Identifier: MIT
// The shared library's interface for programs built against 1.1, whose settings record
// had no size field: the five calls that take a record, under the version node
// QUELVANE_HOST_1.1, which the dynamic linker binds to such programs (they carry no
// version references, and the first node a library defines answers those). Each one
// widens or narrows the 1.1 record and calls this version's function. Linked into the
// shared library only: static users are built from the current header.
#define QVH_NO_INLINE_SETTINGS
#include <cstddef>
#include <cstring>

#include "quelvane_host.h"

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

}  // namespace

extern "C" {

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
    return qvh_set(h, &s);
}
}

// qvh_settings_default and qvh_get exist only in this form (programs built since call
// the _sized forms), so they are the default versions; the other three are old versions
// beside the current functions.
#ifdef __ELF__
__asm__(".symver qvh11_settings_default, qvh_settings_default@@QUELVANE_HOST_1.1");
__asm__(".symver qvh11_get, qvh_get@@QUELVANE_HOST_1.1");
__asm__(".symver qvh11_settings_check, qvh_settings_check@QUELVANE_HOST_1.1");
__asm__(".symver qvh11_init, qvh_init@QUELVANE_HOST_1.1");
__asm__(".symver qvh11_set, qvh_set@QUELVANE_HOST_1.1");
#endif
