// SPDX-License-Identifier: MIT
// The settings record's size field: the library writes no byte past the size a caller
// gives; it reads records from its own size up, a larger one only when the fields it
// does not know are zero, and refuses the rest with QVH_ERR_VERSION, reading nothing
// past a size no record has.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "host_fixture.h"

using namespace qvh_test;

namespace {

constexpr size_t kOwn = sizeof(qvh_settings);
constexpr unsigned char kFill = 0xA5;

// A caller's record of `size` bytes inside a guarded buffer.
struct Record {
    std::vector<unsigned char> bytes;
    explicit Record(size_t size) : bytes(size + 16, kFill) {}
    qvh_settings* get() { return reinterpret_cast<qvh_settings*>(bytes.data()); }
    bool untouched_from(size_t at) const {
        for (size_t i = at; i < bytes.size(); ++i)
            if (bytes[i] != kFill) return false;
        return true;
    }
};

}  // namespace

TEST(HostSettingsRecord, WritesStayWithinTheCallersSize) {
    Inst inst(settings(32000, 1, -4, 450, 5));
    ASSERT_EQ(inst.err, QVH_OK);
    struct Case {
        const char* name;
        size_t size;
        size_t written;  // bytes the library may write
    };
    const Case cases[] = {
        {"none", 0, 0},
        {"1.1's 40 bytes", 40, 0},
        {"one short", kOwn - 1, 0},
        {"own", kOwn, kOwn},
        {"a later header's", kOwn + 12, kOwn + 12},
        {"the largest", 4096, 4096},
        {"no record's", 4097, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int get = 0; get < 2; ++get) {
            Record r(c.size);
            if (get)
                qvh_get_sized(inst.h, r.get(), c.size);
            else
                qvh_settings_default_sized(r.get(), c.size);
            EXPECT_TRUE(r.untouched_from(c.written));
            if (c.written == 0) continue;
            qvh_settings s;
            std::memcpy(&s, r.get(), kOwn);
            EXPECT_EQ(s.size, c.size);
            EXPECT_EQ(s.sample_rate, get ? 32000 : 48000);
            EXPECT_EQ(s.gain, get ? -4 : 6);
            EXPECT_EQ(s.low_cut_hz, get ? 450 : 250);
            EXPECT_EQ(s.limiter_ceiling_dbtp, -1.0f);
            for (size_t i = kOwn; i < c.written; ++i) EXPECT_EQ(r.bytes[i], 0) << i;
        }
    }
    // The inline forms pass the caller's sizeof.
    qvh_settings d;
    std::memset(&d, 0, sizeof d);
    qvh_settings_default(&d);
    EXPECT_EQ(d.size, kOwn);
    qvh_get(inst.h, &d);
    EXPECT_EQ(d.size, kOwn);
    EXPECT_EQ(d.channels, 1);
}

TEST(HostSettingsRecord, OnlyKnownSizesAreRead) {
    Inst a(settings(48000, 2));
    ASSERT_EQ(a.err, QVH_OK);
    struct Case {
        const char* name;
        uint32_t size;
        size_t nonzero_at;  // a byte set past the library's record, 0: none
        int want;
    };
    const Case cases[] = {
        {"own", static_cast<uint32_t>(kOwn), 0, QVH_OK},
        {"a later header's, new fields zero", static_cast<uint32_t>(kOwn + 8), 0, QVH_OK},
        {"a later header's, a new field set", static_cast<uint32_t>(kOwn + 8), kOwn + 7,
         QVH_ERR_VERSION},
        {"zero (not started from the defaults)", 0, 0, QVH_ERR_VERSION},
        {"1.1's 40 bytes", 40, 0, QVH_ERR_VERSION},
        // A 1.1 record handed to the current entry through dlsym: its first field is
        // the sample rate, past any record's size; nothing beyond the record is read
        // (the buffer below is the record and no more).
        {"a 1.1 record's rate", 48000, 0, QVH_ERR_VERSION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The record and nothing after it, so that a read past it shows under ASan.
        std::vector<unsigned char> buf(c.size > 4096 ? kOwn : std::max<size_t>(c.size, kOwn));
        qvh_settings s = settings(44100, 1, 3);
        s.size = c.size;
        std::memcpy(buf.data(), &s, kOwn);
        if (c.nonzero_at) buf[c.nonzero_at] = 1;
        const auto* rec = reinterpret_cast<const qvh_settings*>(buf.data());
        EXPECT_EQ(qvh_settings_check(rec), c.want);
        Mem mem;
        qvh_instance* h = nullptr;
        EXPECT_EQ(qvh_init(mem.get(), qvh_size(), rec, &h), c.want);
        EXPECT_EQ(h == nullptr, c.want != QVH_OK);
        // A refused qvh_set leaves the instance as it was.
        // (A new rate and channel count restart the stream.)
        EXPECT_EQ(qvh_set(a.h, rec), c.want == QVH_OK ? QVH_RESTARTED : c.want);
        qvh_settings now;
        qvh_get(a.h, &now);
        EXPECT_EQ(now.sample_rate, c.want == QVH_OK ? 44100 : 48000);
        ASSERT_GE(qvh_set(a.h, &(now = settings(48000, 2))), QVH_OK);
    }
    EXPECT_STRNE(qvh_strerror(QVH_ERR_VERSION), qvh_strerror(-1000));
}
