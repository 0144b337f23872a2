// SPDX-License-Identifier: MIT
// The report: clip counts, the compressors' gain figures, and the text table and JSON
// of one file, written into the caller's buffer.
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "meter.h"
#include "quelvane_host.h"
#include "quelvane_report.h"
#include "quelvane_target.h"
#include "truepeak.h"

namespace {

// ---- Clip counting ----------------------------------------------------------------

void close_run(double value, uint64_t length, qvh_clip_counts *c) {
    // A run is judged once, when it ends, with its full length, so one long run adds 1 to
    // flat_runs and its length competes for longest_run. Both limits are inclusive, and fabs()
    // treats flat tops and flat bottoms alike.
    if (length >= QVH_FLAT_RUN_SAMPLES && fabs(value) >= QVH_FLAT_RUN_LEVEL) {
        ++c->flat_runs;
        if (length > c->longest_run) c->longest_run = length;
    }
}

// The sample v on the 16-bit scale continues channel ch's run or ends it.
void run_sample(qvh_clip_counter *c, size_t ch, double v) {
    // The comparison is exact. It holds for 16-bit samples as they convert to double without loss,
    // and a NaN equals nothing, so it ends the run before it.
    if (c->run_length[ch] > 0 && v == c->run_value[ch]) {
        ++c->run_length[ch];
        return;
    }
    // The old run has to be closed before its value and length are overwritten on the next two
    // lines.
    close_run(c->run_value[ch], c->run_length[ch], &c->counts);
    c->run_value[ch] = v;
    c->run_length[ch] = 1;
}

void clip_sample(qvh_clip_counter *c, size_t ch, double v) {
    c->counts.saturated += v >= QVH_SATURATED_POSITIVE || v <= QVH_SATURATED_NEGATIVE;
    run_sample(c, ch, v);
}

// ---- Steps ----------------------------------------------------------------------

// Cuts x at the 100 ms boundaries, so the curves are read on the meter's grid.
template <typename S, typename Add>
size_t in_steps(qvh_steps *s, const S *x, size_t frames, double scale, Add add, float *shortterm,
                float *peak_dbfs, size_t cap) {
    const size_t ch = static_cast<size_t>(s->channels);
    // Counts each step that ends in this call, also those past cap. The caller may therefore get
    // back more than cap, with only the first cap entries written.
    size_t closed = 0;
    while (frames > 0) {
        // Takes the rest of the open step or the rest of the input, whichever is less. With
        // 4800-frame steps, 4000 already in and 2000 given, it takes 800, closes the step and
        // carries the other 1200 into the next one.
        const size_t take =
            s->step_frames - s->in_step < frames ? s->step_frames - s->in_step : frames;
        // Starts from the stored peak, so a step spread over several calls keeps the maximum of
        // all its parts.
        double peak = s->step_peak;
        if constexpr (std::is_same<S, int16_t>::value) {
            // The largest magnitude in integers: scaled, the same double as sample by sample.
            const double a = qvh_impl::tp_magnitude(x, static_cast<int>(take * ch)) * scale;
            peak = a > peak ? a : peak;
        } else {
            for (size_t i = 0; i < take * ch; ++i) {
                const double a = fabs(static_cast<double>(x[i])) * scale;
                // Written so that a NaN sample, for which the comparison is false, leaves the peak
                // as it was.
                peak = a > peak ? a : peak;
            }
        }
        s->step_peak = peak;
        // The meter must have these frames before its short-term loudness is read below, or the
        // curve would lag a step behind.
        add(s->m, x, take);
        x += take * ch;
        frames -= take;
        s->in_step += take;
        // The input ran out inside a step: in_step and step_peak stay as they are for the next
        // call to go on from.
        if (s->in_step < s->step_frames) continue;
        s->in_step = 0;
        // Past cap only the writing is skipped; the step is still closed and counted, so the grid
        // stays in place. Either output array may be null by itself.
        if (closed < cap) {
            const double st = qvh_impl::meter_shortterm_lufs(s->m);
            // A step of nothing but zeros gets NaN in both curves, even where earlier sound would
            // still give a short-term figure. It also keeps log10() from a zero peak.
            const bool silent = s->step_peak == 0.0;
            if (shortterm)
                shortterm[closed] = silent || !isfinite(st) ? NAN : static_cast<float>(st);
            if (peak_dbfs)
                peak_dbfs[closed] = silent ? NAN : static_cast<float>(20.0 * log10(s->step_peak));
        }
        ++closed;
        s->step_peak = 0.0;
    }
    return closed;
}

// ---- Text into the caller's buffer --------------------------------------------------

// Appends what fits, keeps the buffer terminated and counts what would have been written.
struct Out {
    char *buf;
    size_t size;
    // The length of the whole text without its terminator. It may pass size, and a caller that
    // finds it at or above size knows the text was cut.
    size_t len = 0;

    Out(char *b, size_t n) : buf(b), size(n) {
        // With a size of 0 the buffer is not touched at all, so such a call only measures the
        // length.
        if (size > 0) buf[0] = 0;
    }

    void put(const char *s, size_t n) {
        // One byte is kept back for the terminator. With size 8, len 5 and n 4 there is room for
        // 2: two bytes are copied, len becomes 9 and the 0 goes to buf[7]. After that nothing more
        // is copied, but len goes on counting.
        if (len + 1 < size) {
            const size_t room = size - 1 - len;
            memcpy(buf + len, s, n < room ? n : room);
        }
        len += n;
        if (size > 0) buf[len < size ? len : size - 1] = 0;
    }
    void put(const char *s) { put(s, strlen(s)); }
    // Formats through a fixed buffer, so one call yields at most 511 characters. Text of free
    // length, such as paths, goes through put() or the escaping functions instead.
    __attribute__((format(printf, 2, 3))) void f(const char *fmt, ...) {
        char b[512];
        va_list ap;
        va_start(ap, fmt);
        const int n = vsnprintf(b, sizeof b, fmt, ap);
        va_end(ap);
        // vsnprintf() returns the length it wanted, which may exceed the buffer, hence the cut to
        // what b really holds. A negative return, an error, appends nothing.
        if (n > 0)
            put(b, static_cast<size_t>(n) < sizeof b ? static_cast<size_t>(n) : sizeof b - 1);
    }
};

// Length of the well-formed UTF-8 sequence at s[i] (1..4), or 0 when the byte there
// starts none: no overlong forms, no surrogates, nothing above U+10FFFF.
size_t utf8_length(const unsigned char *s, size_t left) {
    // Reads s[0] without a check, so left must be at least 1, as it is in each_byte()'s loop.
    const unsigned c = s[0];
    if (c < 0x80) return 1;
    size_t n;
    unsigned lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        // The second byte's range is narrowed for four lead bytes: E0 and F0 would otherwise admit
        // overlong forms, ED surrogates and F4 values above U+10FFFF. ED A0 80, for example, fails
        // because A0 is above 9F.
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // The length is tested first, so a sequence cut off by the end of the text returns 0 before
    // any byte beyond it is read.
    if (left < n || s[1] < lo || s[1] > hi) return 0;
    for (size_t k = 2; k < n; ++k)
        if (s[k] < 0x80 || s[k] > 0xBF) return 0;
    return n;
}

// Copies the well-formed multibyte sequences of text and hands every other byte, with
// whether it is valid (ASCII) or not, to byte().
template <typename Byte>
void each_byte(Out &o, const char *text, size_t n, Byte byte) {
    // Bytes are compared as unsigned; where char is signed, those from 0x80 up would be negative.
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    for (size_t i = 0; i < n;) {
        const size_t k = utf8_length(s + i, n - i);
        if (k > 1) {
            o.put(text + i, k);
            i += k;
        } else {
            // After a bad byte the scan moves on by one only, so the following bytes are judged
            // afresh. A text ending in E2 82 gives two calls, both with valid false.
            byte(text + i, s[i], k == 1);
            ++i;
        }
    }
}

// The backslash is doubled so that the escapes stay unambiguous: a newline byte becomes \x0A,
// while the four characters \x0A in the text come out as \\x0A. Well-formed multibyte characters
// pass unchanged.
void printable(Out &o, const char *text, size_t n) {
    each_byte(o, text, n, [&](const char *at, unsigned c, bool valid) {
        if (c == '\\')
            o.put("\\\\", 2);
        else if (!valid || c < 0x20 || c == 0x7F)
            o.f("\\x%02X", c);
        else
            o.put(at, 1);
    });
}

// Control characters pass as they are; only malformed bytes change. Each of them grows from one
// byte to three, so the result can be up to three times as long as the text.
void valid_utf8(Out &o, const char *text, size_t n) {
    each_byte(o, text, n, [&](const char *at, unsigned, bool valid) {
        if (valid)
            o.put(at, 1);
        else
            o.put("\xEF\xBF\xBD", 3);  // U+FFFD
    });
}

// JSON requires quotes, backslashes and everything below 0x20 to be escaped; 0x7F is escaped here
// as well. Malformed bytes become U+FFFD, so the string is valid UTF-8 whatever bytes a file name
// holds.
void json_string(Out &o, const char *text, size_t n) {
    o.put("\"", 1);
    each_byte(o, text, n, [&](const char *at, unsigned c, bool valid) {
        if (!valid)
            o.put("\xEF\xBF\xBD", 3);  // U+FFFD
        else if (c == '"')
            o.put("\\\"", 2);
        else if (c == '\\')
            o.put("\\\\", 2);
        else if (c == '\n')
            o.put("\\n", 2);
        else if (c == '\r')
            o.put("\\r", 2);
        else if (c == '\t')
            o.put("\\t", 2);
        else if (c < 0x20 || c == 0x7F)
            o.f("\\u%04x", c);
        else
            o.put(at, 1);
    });
    o.put("\"", 1);
}

const char *str(const char *s) { return s ? s : ""; }
void printable(Out &o, const char *s) { printable(o, str(s), strlen(str(s))); }
// A null pointer gives an empty string, not a JSON null; callers that want null test with empty()
// first.
void quote(Out &o, const char *s) { json_string(o, str(s), strlen(str(s))); }

// A figure with `decimals` decimals, or null where there is none.
void num(Out &o, double v, int decimals = 2) {
    // JSON has no notation for NaN or infinity, so the minus infinity of a silent signal also
    // becomes null.
    if (!isfinite(v))
        o.put("null");
    else
        o.f("%.*f", decimals, v);
}

void boolean(Out &o, int32_t v) { o.put(v ? "true" : "false"); }

// A table cell: nine characters, "-" where there is no figure.
void cell(Out &o, double v, const char *fmt = "%9.1f") {
    if (!isfinite(v)) {
        o.put("        -");
        return;
    }
    char b[32];
    snprintf(b, sizeof b, fmt, v);
    o.put(b);
}

void levels_json(Out &o, const qvh_report_levels &l, const char *pad) {
    // pad is the indent of the line that holds the closing brace; the members stand two spaces
    // deeper. The opening brace follows the key on the caller's line and so takes no indent.
    o.f("{\n%s  \"integrated_lufs\": ", pad);
    num(o, l.integrated_lufs);
    o.f(",\n%s  \"loudness_range_lu\": ", pad);
    num(o, l.range_lu);
    o.f(",\n%s  \"true_peak_dbtp\": ", pad);
    num(o, l.true_peak_dbtp);
    o.f(",\n%s  \"sample_peak_dbfs\": ", pad);
    num(o, l.sample_peak_dbfs);
    o.f(",\n%s  \"rms_dbfs\": ", pad);
    num(o, l.rms_dbfs);
    o.f(",\n%s  \"full_scale_samples\": %llu", pad, static_cast<unsigned long long>(l.full_scale));
    o.f(",\n%s  \"saturated_samples\": %llu", pad, static_cast<unsigned long long>(l.saturated));
    o.f(",\n%s  \"flat_runs\": %llu", pad, static_cast<unsigned long long>(l.flat_runs));
    o.f(",\n%s  \"longest_flat_run\": %llu\n%s}", pad,
        static_cast<unsigned long long>(l.longest_run), pad);
}

// g holds minimum, mean and maximum in that order, as qvh_gain_stats_read() fills it.
void gain_json(Out &o, const double *g) {
    o.put("{\"min_db\": ");
    num(o, g[0]);
    o.put(", \"mean_db\": ");
    num(o, g[1]);
    o.put(", \"max_db\": ");
    num(o, g[2]);
    o.put("}");
}

bool empty(const char *s) { return !s || !*s; }

// The type of the write parameter picks the right overload of printable(), the one that takes a
// length. The text may thus hold zero bytes.
size_t text_into(void (*write)(Out &, const char *, size_t), const char *text, size_t n, char *buf,
                 size_t size) {
    Out o{buf, size};
    write(o, text, n);
    return o.len;
}

inline uint64_t saturated(int16_t v) {
    return static_cast<uint64_t>((v >= QVH_SATURATED_POSITIVE) | (v <= QVH_SATURATED_NEGATIVE));
}

#if defined(__SSE2__)
// The 16 samples at x: the saturated ones added to the 16-bit lanes of *count, and
// whether any equals the sample a frame before it at half scale or above (only there can
// a flat run that counts go on).
template <size_t C>
inline bool scan16(const int16_t *x, __m128i *count) {
    // SSE2 compares 16-bit lanes for greater-than but not for greater-or-equal, so each inclusive
    // limit is moved by one: v >= L is tested as v > L - 1, and v <= L as L + 1 > v.
    const __m128i top = _mm_set1_epi16(QVH_SATURATED_POSITIVE - 1);
    const __m128i bottom = _mm_set1_epi16(QVH_SATURATED_NEGATIVE + 1);
    const __m128i half = _mm_set1_epi16(QVH_FLAT_RUN_LEVEL - 1);
    const __m128i minus_half = _mm_set1_epi16(-QVH_FLAT_RUN_LEVEL + 1);
    __m128i any = _mm_setzero_si128();
    for (size_t j = 0; j < 16; j += 8) {
        // A true comparison sets its lane to all ones, which is -1, so subtracting the mask from
        // the count adds 1 for each saturated sample.
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(x + j));
        // Reads C samples before x + j, the same channel one frame earlier, so at least C samples
        // must precede x. clip_i16() ensures this by handling the first C by themselves.
        const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i *>(x + j - C));
        *count = _mm_sub_epi16(*count,
                               _mm_or_si128(_mm_cmpgt_epi16(v, top), _mm_cmpgt_epi16(bottom, v)));
        const __m128i level =
            _mm_or_si128(_mm_cmpgt_epi16(v, half), _mm_cmpgt_epi16(minus_half, v));
        any = _mm_or_si128(any, _mm_and_si128(level, _mm_cmpeq_epi16(v, before)));
    }
    return _mm_movemask_epi8(any) != 0;
}

// The lanes' sum; the lanes start again from 0.
uint64_t take_lanes(__m128i *count) {
    // The aligned store needs the 16-byte alignment. Reading the lanes as unsigned lets each count
    // up to 65535.
    alignas(16) uint16_t c[8];
    _mm_store_si128(reinterpret_cast<__m128i *>(c), *count);
    *count = _mm_setzero_si128();
    uint64_t s = 0;
    for (int k = 0; k < 8; ++k) s += c[k];
    return s;
}
#else
template <size_t C>
inline bool scan16(const int16_t *x, uint64_t *count) {
    // The same result as the vector form, without branches, except that one 64-bit total takes the
    // place of the eight lanes.
    int any = 0;
    uint64_t sat = 0;
    for (size_t j = 0; j < 16; ++j) {
        const int v = x[j];
        sat += saturated(x[j]);
        any |= (v == x[j - C]) & ((v >= QVH_FLAT_RUN_LEVEL) | (v <= -QVH_FLAT_RUN_LEVEL));
    }
    *count += sat;
    return any != 0;
}

uint64_t take_lanes(uint64_t *count) {
    const uint64_t s = *count;
    *count = 0;
    return s;
}
#endif

// The saturated samples and each channel's runs, as clip_sample() counts them. Sample by
// sample only where a run at half scale may go on; elsewhere 16 samples at a time: every
// run open before them ends in them (or lies under half scale, where its length never
// counts), and each channel's last sample before the next such place starts a run.
template <size_t C>
void clip_i16(qvh_clip_counter *c, const int16_t *x, size_t n) {
    // n counts samples, not frames, and has to be a whole number of frames: the channel is derived
    // from the index as i % C. Saturated samples are summed here and added to the counter at the
    // end.
    uint64_t sat = 0;
    size_t i = 0;
    // These samples have no earlier frame in x to be compared with. run_sample() compares them
    // with the value stored by the previous call, so a run across two calls is counted as one.
    for (; i < C && i < n; ++i) {  // the runs carried from the block before
        sat += saturated(x[i]);
        run_sample(c, i, x[i]);
    }
#if defined(__SSE2__)
    __m128i count = _mm_setzero_si128();
#else
    uint64_t count = 0;
#endif
    size_t blocks = 0;
    bool passed = false;  // in blocks with no such place: the runs are closed, none is open
    const auto reopen = [&] {
        // i is a multiple of C here, as it starts at C and moves by 16, so x[i - C + k] is the
        // last sample seen of channel k.
        for (size_t k = 0; k < C; ++k) {
            c->run_value[k] = x[i - C + k];
            c->run_length[k] = 1;
        }
        passed = false;
    };
    // Twenty stereo frames are 40 samples: 2 are handled above, the blocks start at 2 and 18, and
    // the samples from 34 to 39 are left to the last loop.
    for (; i + 16 <= n; i += 16) {
        const bool may = scan16<C>(x + i, &count);
        if (++blocks == 8192) {  // a lane gains at most 2 a block: empty it before 65536
            sat += take_lanes(&count);
            blocks = 0;
        }
        // A loud run that went on into this block would have set may, so the stored lengths are
        // final and can be closed. This happens only in the first of several such blocks; closing
        // again in the next would count the same runs twice.
        if (!may) {
            if (!passed)
                for (size_t k = 0; k < C; ++k)
                    close_run(c->run_value[k], c->run_length[k], &c->counts);
            passed = true;
            continue;
        }
        // The stored runs date from before the skipped blocks and are already closed, so they must
        // be replaced before run_sample() compares with them or closes them again.
        if (passed) reopen();
        for (size_t j = i; j < i + 16; ++j) run_sample(c, j % C, x[j]);
    }
    // The last loop and the next call both rely on the stored runs being current, so they are
    // restored even if no samples are left.
    if (passed) reopen();
    sat += take_lanes(&count);
    for (; i < n; ++i) {
        sat += saturated(x[i]);
        run_sample(c, i % C, x[i]);
    }
    c->counts.saturated += sat;
}

}  // namespace

extern "C" {

// The all-zero state means no run is open. The channel count is checked only here; the add
// functions rely on it to split the samples into channels.
int qvh_clip_init(qvh_clip_counter *c, int32_t channels) {
    if (!c) return QVH_ERR_NULL;
    if (channels != 1 && channels != 2) return QVH_ERR_CHANNELS;
    memset(c, 0, sizeof *c);
    c->channels = channels;
    return QVH_OK;
}

// The same counts as clip_sample() sample by sample, in integers. Sample by sample
// through doubles, counting took as long as the engine itself.
void qvh_clip_add_i16(qvh_clip_counter *c, const int16_t *x, size_t frames) {
    if (c->channels == 2)
        clip_i16<2>(c, x, frames * 2);
    else
        clip_i16<1>(c, x, frames);
}

void qvh_clip_add_f64(qvh_clip_counter *c, const double *x, size_t frames) {
    // Full scale is 1.0 in this format, and scaling by 32768 lets the 16-bit limits apply. The
    // factor is a power of two, so equal samples stay equal and runs are found as in integers.
    const size_t ch = static_cast<size_t>(c->channels);
    for (size_t i = 0; i < frames * ch; ++i) clip_sample(c, i % ch, x[i] * 32768.0);
}

void qvh_clip_read(const qvh_clip_counter *c, qvh_clip_counts *out) {
    *out = c->counts;
    // Runs still open are closed in the copy only. The counter keeps them open, so reading midway
    // neither splits a run nor counts it twice in later reads.
    for (int32_t k = 0; k < c->channels; ++k) close_run(c->run_value[k], c->run_length[k], out);
}

int qvh_steps_init(qvh_steps *s, qvh_meter *m, int32_t channels) {
    if (!s || !m) return QVH_ERR_NULL;
    if (channels != 1 && channels != 2) return QVH_ERR_CHANNELS;
    memset(s, 0, sizeof *s);
    // Keeps the pointer without taking ownership, so the meter must outlive s. qvh_steps_add_i16()
    // and qvh_steps_add_f32() feed this meter themselves; adding the same samples to it elsewhere
    // would count them twice.
    s->m = m;
    s->channels = channels;
    s->step_frames = qvh_meter_step_frames(m);
    return QVH_OK;
}

size_t qvh_steps_add_i16(qvh_steps *s, const int16_t *x, size_t frames, float *shortterm,
                         float *peak_dbfs, size_t cap) {
    // The scale maps -32768 to exactly 1.0, that is 0 dBFS.
    return in_steps(s, x, frames, 1.0 / 32768.0, qvh_meter_add_i16, shortterm, peak_dbfs, cap);
}

size_t qvh_steps_add_f32(qvh_steps *s, const float *x, size_t frames, float *shortterm,
                         float *peak_dbfs, size_t cap) {
    return in_steps(s, x, frames, 1.0, qvh_meter_add_f32, shortterm, peak_dbfs, cap);
}

void qvh_report_quietest(qvh_report *r, const float *in, const float *out, size_t steps) {
    const size_t kWindowSteps = 30;  // 3 s of 100 ms steps
    r->quietest = 0;
    // Starts at step 29, the first at which a full 3 s have passed: i + 1 = 30 steps end at 3.0 s.
    // Both arrays must hold at least steps entries on the same time grid.
    for (size_t i = kWindowSteps - 1; i < steps; ++i) {
        // Skips steps with no figure on either side, and input below -70 LUFS, so that a pause is
        // not taken for the quietest passage.
        if (!isfinite(in[i]) || in[i] < -70.0f || !isfinite(out[i])) continue;
        // Strictly less, so of several equally quiet windows the earliest stays.
        if (!r->quietest || in[i] < r->quietest_in_lufs) {
            r->quietest = 1;
            r->quietest_end_s = static_cast<double>(i + 1) * 0.1;
            r->quietest_in_lufs = in[i];
            r->quietest_out_lufs = out[i];
        }
    }
}

void qvh_gain_stats_init(qvh_gain_stats *g) { memset(g, 0, sizeof *g); }

void qvh_gain_stats_add(qvh_gain_stats *g, double linear) {
    // The first value sets both extremes; the zeros from the init would otherwise stand as a false
    // minimum.
    if (g->n == 0 || linear < g->min) g->min = linear;
    if (g->n == 0 || linear > g->max) g->max = linear;
    ++g->n;
    // A gain of 0 has no finite level in dB. It counts for the minimum but stays out of the mean,
    // which therefore has its own count, n_db.
    if (linear > 0) {
        g->sum_db += 20.0 * log10(linear);
        ++g->n_db;
    }
}

void qvh_gain_stats_add_q(qvh_gain_stats *g, const int32_t *q, size_t n, double unity) {
    // unity is the integer that stands for a gain of 1, so a q of half unity is 0.5, about -6.02
    // dB. It must not be 0.
    for (size_t i = 0; i < n; ++i) qvh_gain_stats_add(g, q[i] / unity);
}

void qvh_gain_stats_read(const qvh_gain_stats *g, double db[3]) {
    // Figures that cannot be given stay NaN. If the smallest gain was 0, the minimum is NaN while
    // the mean still covers the positive gains.
    db[0] = db[1] = db[2] = NAN;
    if (g->n == 0) return;
    if (g->min > 0) db[0] = 20.0 * log10(g->min);
    if (g->max > 0) db[2] = 20.0 * log10(g->max);
    // The mean is taken over dB values, not over linear gains: 1.0 and 0.1 are 0 and -20 dB and
    // average to -10 dB.
    if (g->n_db > 0) db[1] = g->sum_db / static_cast<double>(g->n_db);
}

void qvh_report_levels_set(qvh_report_levels *lv, const qvh_meter_levels *m,
                           const qvh_clip_counts *c) {
    // Everything is reset first, so a null m or c leaves its part without figures instead of with
    // old ones.
    lv->integrated_lufs = lv->range_lu = lv->true_peak_dbtp = lv->sample_peak_dbfs = lv->rms_dbfs =
        NAN;
    lv->full_scale = lv->saturated = lv->flat_runs = lv->longest_run = 0;
    if (m) {
        lv->integrated_lufs = m->integrated_lufs;
        // A range belongs to a programme with a loudness.
        lv->range_lu = isfinite(m->integrated_lufs) ? m->range_lu : NAN;
        lv->true_peak_dbtp = m->true_peak_dbtp;
        lv->sample_peak_dbfs = m->sample_peak_dbfs;
        lv->rms_dbfs = m->rms_dbfs;
        lv->full_scale = m->full_scale;
    }
    if (c) {
        lv->saturated = c->saturated;
        lv->flat_runs = c->flat_runs;
        lv->longest_run = c->longest_run;
    }
}

void qvh_report_init(qvh_report *r) {
    memset(r, 0, sizeof *r);
    qvh_report_levels_set(&r->in, nullptr, nullptr);
    qvh_report_levels_set(&r->out, nullptr, nullptr);
    // NaN marks a figure as absent in both outputs. The zero left by memset() would print as a
    // real level of 0 dB.
    r->quietest_end_s = r->quietest_in_lufs = r->quietest_out_lufs = NAN;
    for (int k = 0; k < 3; ++k) r->peak_gain_db[k] = r->rms_gain_db[k] = NAN;
    r->limiter_ceiling_dbtp = -1.0;
    r->target_lufs = r->target_trim_db = r->target_input_gain_db = 0.0;
}

// A negative gain step is itself the level in dBFS, and steps from 0 up share one: -3 gives -3.0,
// +6 gives -0.5.
double qvh_report_ceiling_dbfs(int32_t gain) { return gain < 0 ? gain : -0.5; }

int qvh_report_target_confirm(qvh_report *r, char *why, size_t size) {
    // Withdraws target_reached if the measured output lies further from the target than the
    // tolerance, and returns 1 only then. The output levels must be set before the call. Album
    // targets are left alone.
    const double got = r->out.integrated_lufs;
    if (!r->target || r->target_album || !r->target_reached || !isfinite(got) ||
        fabs(got - r->target_lufs) <= QVH_TARGET_TOLERANCE_LU)
        return 0;
    r->target_reached = 0;
    if (size > 0) {
        snprintf(why, size, "%.1f LUFS is out of reach: the output measures %.1f LUFS",
                 r->target_lufs, got);
        // The report keeps the pointer, not a copy, so why must live as long as the report is
        // used. With a size of 0 the earlier reason stays.
        r->target_why = why;
    }
    return 1;
}

const char *qvh_report_mode_name(int32_t mode) {
    switch (mode) {
    case 0:
        return "bypass";
    case 1:
        return "mono";
    case 2:
        return "stereo";
    case 3:
        return "planar";
    default:
        return "?";
    }
}

size_t qvh_text_printable(const char *text, size_t n, char *buf, size_t size) {
    return text_into(printable, text, n, buf, size);
}

size_t qvh_text_json(const char *text, size_t n, char *buf, size_t size) {
    return text_into(json_string, text, n, buf, size);
}

size_t qvh_text_utf8(const char *text, size_t n, char *buf, size_t size) {
    return text_into(valid_utf8, text, n, buf, size);
}

size_t qvh_report_json(const qvh_report *r, int32_t indent, char *buf, size_t size) {
    Out o{buf, size};
    char p[64], pad[66];
    // The limit of 60 makes both indents fit: p needs 61 bytes, and pad, two spaces longer, needs
    // 63.
    const int w = indent < 0 ? 0 : indent > 60 ? 60 : indent;
    snprintf(p, sizeof p, "%*s", w, "");
    snprintf(pad, sizeof pad, "%s  ", p);
    o.f("%s{\n%s  \"input\": ", p, p);
    quote(o, r->input);
    o.f(",\n%s  \"output\": ", p);
    if (empty(r->output))
        o.put("null");
    else
        quote(o, r->output);
    // A file that failed gets only its input, output and error; the object ends here, so readers
    // can't expect the other keys.
    if (!empty(r->error)) {
        o.f(",\n%s  \"error\": ", p);
        quote(o, r->error);
        o.f("\n%s}", p);
        return o.len;
    }
    o.f(",\n%s  \"error\": null,\n%s  \"format\": ", p, p);
    quote(o, r->format);
    o.f(",\n%s  \"sample_rate\": %d,\n", p, r->sample_rate);
    o.f("%s  \"engine_rate\": %d,\n%s  \"resampled\": ", p, r->engine_rate, p);
    boolean(o, r->resampled);
    o.f(",\n%s  \"channels\": %d,\n", p, r->channels);
    o.f("%s  \"frames\": %lld,\n%s  \"duration_s\": ", p, static_cast<long long>(r->frames), p);
    // The duration is taken at the file's own rate, not the engine's, and is null if that rate is
    // not set.
    num(o, r->sample_rate > 0 ? static_cast<double>(r->frames) / r->sample_rate : NAN, 3);
    o.f(",\n%s  \"frame_length\": %d,\n", p, r->frame_length);
    // The level is derived from the frequency in steps of 50 Hz from 200 Hz: 200 gives 0 and 300
    // gives 2.
    o.f("%s  \"settings\": {\"gain\": %d, \"low_cut_level\": %d, \"low_cut_hz\": %d, "
        "\"clarity\": %d, \"mode\": ",
        p, r->gain, (r->low_cut_hz - 200) / 50, r->low_cut_hz, r->clarity);
    quote(o, qvh_report_mode_name(r->mode));
    o.put(", \"dither\": ");
    boolean(o, r->dither);
    o.f("},\n%s  \"clipped_input_samples\": %llu,\n", p,
        static_cast<unsigned long long>(r->clipped_input));
    o.f("%s  \"ceiling\": {\"sample_peak_dbfs\": ", p);
    num(o, qvh_report_ceiling_dbfs(r->gain), 1);
    o.f(", \"kind\": \"envelope target\"},\n%s  \"limiter\": {\"on\": ", p);
    boolean(o, r->limiter);
    o.put(", \"ceiling_dbtp\": ");
    // With the limiter off its figures are null; the ceiling set by qvh_report_init() would
    // otherwise look like one in force.
    num(o, r->limiter ? r->limiter_ceiling_dbtp : NAN, 1);
    o.put(", \"max_reduction_db\": ");
    num(o, r->limiter ? r->limiter_max_reduction_db : NAN);
    o.f("},\n%s  \"target\": ", p);
    if (r->target) {
        o.put("{\"lufs\": ");
        num(o, r->target_lufs, 1);
        o.put(", \"album\": ");
        boolean(o, r->target_album);
        o.f(", \"step\": %d, \"input_gain_db\": ", r->target_step);
        num(o, r->target_input_gain_db);
        o.put(", \"trim_db\": ");
        num(o, r->target_trim_db);
        o.put(", \"reached_lufs\": ");
        num(o, r->out.integrated_lufs);
        o.put(", \"true_peak_dbtp\": ");
        num(o, r->out.true_peak_dbtp);
        o.put(", \"reached\": ");
        boolean(o, r->target_reached);
        o.put(", \"why_not_closer\": ");
        if (empty(r->target_why))
            o.put("null");
        else
            quote(o, r->target_why);
        o.f(", \"passes\": %d}", r->target_passes);
    } else {
        o.put("null");
    }
    o.f(",\n%s  \"quietest_3s\": ", p);
    if (r->quietest) {
        o.put("{\"end_s\": ");
        num(o, r->quietest_end_s, 1);
        o.put(", \"input_lufs\": ");
        num(o, r->quietest_in_lufs);
        o.put(", \"output_lufs\": ");
        num(o, r->quietest_out_lufs);
        o.put("}");
    } else {
        o.put("null");
    }
    o.f(",\n%s  \"input_levels\": ", p);
    levels_json(o, r->in, pad);
    o.f(",\n%s  \"output_levels\": ", p);
    levels_json(o, r->out, pad);
    o.f(",\n%s  \"peak_compressor_gain\": ", p);
    gain_json(o, r->peak_gain_db);
    o.f(",\n%s  \"rms_compressor_gain\": ", p);
    gain_json(o, r->rms_gain_db);
    o.f("\n%s}", p);
    return o.len;
}

size_t qvh_report_table(const qvh_report *r, char *buf, size_t size) {
    Out o{buf, size};
    // Names go in whole (a path may be longer than any line buffer) and made printable.
    if (strcmp(str(r->input), "-") == 0)
        o.put("stdin");
    else
        printable(o, r->input);
    o.put(" -> ");
    if (empty(r->output))
        o.put("(measured only)");
    else if (strcmp(r->output, "-") == 0)
        o.put("stdout");
    else
        printable(o, r->output);
    o.f("\n  %d Hz", r->sample_rate);
    if (r->resampled) o.f(" (engine at %d Hz)", r->engine_rate);
    // The time shown is that of half the frame length at the engine's rate: a frame of 1920 at
    // 48000 Hz gives 960 / 48000, or 20.0 ms.
    o.f(", %d ch, %.3f s, frame %d (%.1f ms), %s, gain %+d, low-cut %d Hz, clarity %d%s\n",
        r->channels, r->sample_rate > 0 ? static_cast<double>(r->frames) / r->sample_rate : 0.0,
        r->frame_length, r->engine_rate > 0 ? 1000.0 * (r->frame_length / 2) / r->engine_rate : 0.0,
        qvh_report_mode_name(r->mode), r->gain, r->low_cut_hz, r->clarity,
        r->dither ? ", dithered" : "");
    o.put("                          input    output\n");
    // Names are padded to 20 characters; with the two spaces before them and cells of nine, the
    // columns end under the headings.
    const auto row = [&](const char *name, double a, double z) {
        o.f("  %s", name);
        cell(o, a);
        o.put(" ");
        cell(o, z);
        o.put("\n");
    };
    const qvh_report_levels &in = r->in, &out = r->out;
    row("integrated (LUFS)   ", in.integrated_lufs, out.integrated_lufs);
    row("loudness range (LU) ", in.range_lu, out.range_lu);
    row("true peak (dBTP)    ", in.true_peak_dbtp, out.true_peak_dbtp);
    row("sample peak (dBFS)  ", in.sample_peak_dbfs, out.sample_peak_dbfs);
    row("RMS (dBFS)          ", in.rms_dbfs, out.rms_dbfs);
    if (r->quietest) {
        o.put("  quietest 3 s (LUFS) ");
        cell(o, r->quietest_in_lufs);
        o.put(" ");
        cell(o, r->quietest_out_lufs);
        o.f("   (%.1f..%.1f s)\n", r->quietest_end_s - 3.0, r->quietest_end_s);
    }
    const auto count = [&](const char *name, uint64_t a, uint64_t z) {
        o.f("  %s%9llu %9llu\n", name, static_cast<unsigned long long>(a),
            static_cast<unsigned long long>(z));
    };
    count("full-scale samples  ", in.full_scale, out.full_scale);
    count("saturated samples   ", in.saturated, out.saturated);
    count("flat runs           ", in.flat_runs, out.flat_runs);
    // Looks at the output only. A flat run is named first, as it can lie below the saturation
    // level; the advice is left out in bypass.
    if (out.saturated > 0 || out.flat_runs > 0) {
        o.put("  output clipped (");
        if (out.flat_runs > 0)
            o.f("longest flat run %llu samples", static_cast<unsigned long long>(out.longest_run));
        else
            o.put("at the engine's saturation level");
        o.f(")%s\n", r->mode != 0 ? ": a lower gain step or clarity avoids it" : "");
    }
    // For figures inside a sentence, where the padded dash of cell() would leave a gap.
    const auto peak = [&](double v) {
        if (isfinite(v))
            cell(o, v, "%.1f");
        else
            o.put("n/a");
    };
    if (r->limiter) {
        // The margin of 0.05 is half the last printed digit. With a ceiling of -1.0, a peak of
        // -0.96 prints as -1.0 and counts as held, while -0.94 prints as -0.9 and does not.
        const bool held =
            isfinite(out.true_peak_dbtp) && out.true_peak_dbtp <= r->limiter_ceiling_dbtp + 0.05;
        o.f("  limiter on at %.1f dBTP, took at most %.2f dB; output true peak ",
            r->limiter_ceiling_dbtp, r->limiter_max_reduction_db);
        peak(out.true_peak_dbtp);
        o.f(" dBTP%s\n", held ? ": the ceiling held" : "");
    } else if (r->mode != 0) {
        // The step's level is what its curve aims the peak envelope at, frame by frame;
        // the samples between are not held to it.
        o.f("  gain %+d aims the peak envelope at %.1f dBFS frame by frame, not a ceiling: "
            "output peaks ",
            r->gain, qvh_report_ceiling_dbfs(r->gain));
        peak(out.sample_peak_dbfs);
        o.put(" dBFS, ");
        peak(out.true_peak_dbtp);
        o.put(" dBTP\n");
    }
    if (r->target) {
        o.f("  target %.1f LUFS%s: step %+d", r->target_lufs, r->target_album ? " (album)" : "",
            r->target_step);
        // The input gain is shown only when it is above 0, whereas the JSON gives it for each
        // target.
        if (r->target_input_gain_db > 0) o.f(", input gain %+.2f dB", r->target_input_gain_db);
        o.f(", trim %+.2f dB, reached ", r->target_trim_db);
        cell(o, out.integrated_lufs, "%.1f");
        o.put(" LUFS, true peak ");
        cell(o, out.true_peak_dbtp, "%.1f");
        o.f(" dBTP (%d measuring passes)\n", r->target_passes);
        if (!empty(r->target_why)) {
            o.put("  ");
            printable(o, r->target_why);
            o.put("\n");
        }
    }
    if (r->mode == 0) {
        o.put("  compressors not used (bypass)\n");
    } else {
        o.put("  gain (dB)                 min      mean       max\n");
        const auto gains = [&](const char *name, const double *g) {
            o.put(name);
            for (int k = 0; k < 3; ++k) {
                if (k) o.put(" ");
                cell(o, g[k]);
            }
            o.put("\n");
        };
        gains("  peak compressor     ", r->peak_gain_db);
        gains("  RMS compressor      ", r->rms_gain_db);
    }
    return o.len;
}

}  // extern "C"
