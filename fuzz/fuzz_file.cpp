// SPDX-License-Identifier: MIT
// File fuzzer: arbitrary bytes read as an input file by the command-line tool's own input
// path (quelvane_io over libsndfile's virtual I/O, in process). The first byte picks how
// the tool is told to read it: from its header, as a forced container, or as raw s16le
// with a rate and channel count; the rest is the file. A read either fails with a reason
// or yields at least one whole frame of a positive channel count and rate, the same
// samples on a second read (the dither is seeded), and never more frames than the limit
// allows. The same bytes then go through the tool's descriptor paths, as a regular file
// (memfd, positioned reads) and as a pipe (streamed, compressed data spooled): each open
// fails with a reason or reads whole frames to an end that fails with a reason or is clean.
// First of all, the host layer's length rule reads the bytes as each container it knows.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio_in.h"
#include "quelvane_input.h"

namespace {

constexpr size_t kMaxFrames = size_t{1} << 18;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_file: %s\n", what);
    std::abort();
}

qv::InputSpec input_for(uint8_t sel) {
    static const char* const kForced[] = {"wav", "flac", "ogg",  "aiff", "au",
                                          "caf", "w64",  "rf64", "voc"};
    static const int kRates[] = {1, 8000, 11025, 44100, 48000, 96000, 384000, 2147483647};
    qv::InputSpec input;
    switch (sel % 4) {
    case 0:
    case 1:
        break;  // the header decides, as for a file on the command line
    case 2:
        input.type = kForced[(sel >> 2) % 9];
        break;
    default:
        input.type = "raw";
        input.rate = kRates[(sel >> 2) % 8];
        input.channels = (sel >> 5) % 9;  // 0 asks for the default
        break;
    }
    return input;
}

// Reads everything from an opened reader, up to the frame limit.
void read_through(qv::AudioReader& r) {
    std::string err;
    const size_t ch = static_cast<size_t>(r.channels());
    if (ch < 1 || r.rate() < 1) fail("a descriptor open succeeded without channels or rate");
    std::vector<double> d(1024 * ch);
    std::vector<int16_t> s(1024 * ch);
    size_t frames = 0;
    for (;;) {
        const long got = r.deep() ? r.read(d.data(), 1024, &err) : r.read16(s.data(), 1024, &err);
        if (got < 0) {
            if (err.empty()) fail("a failed descriptor read gave no reason");
            return;
        }
        if (got == 0 || got > 1024) {
            if (got > 1024) fail("a read returned more frames than asked");
            break;
        }
        frames += static_cast<size_t>(got);
        if (frames > kMaxFrames) return;
    }
    if (r.missing_frames() < 0 || r.partial_frame_bytes() < 0) fail("negative counts at the end");
}

void through_descriptors(const uint8_t* data, size_t size, const qv::InputSpec& input) {
    std::string err;
    const int mfd = memfd_create("fuzz_file", MFD_CLOEXEC);
    if (mfd >= 0) {
        if (write(mfd, data, size) == static_cast<ssize_t>(size) && lseek(mfd, 0, SEEK_SET) == 0) {
            qv::AudioReader r;
            if (r.open_fd(mfd, input, &err))
                read_through(r);
            else if (err.empty())
                fail("a failed file open gave no reason");
        }
        close(mfd);
    }
    // A pipe holds 64 KiB without a reader: the writer side is filled and closed first.
    int fds[2];
    if (size > 60000 || pipe(fds) != 0) return;
    const bool written = write(fds[1], data, size) == static_cast<ssize_t>(size);
    close(fds[1]);
    if (written) {
        qv::AudioReader r;
        err.clear();
        if (r.open_fd(fds[0], input, &err))
            read_through(r);
        else if (err.empty())
            fail("a failed pipe open gave no reason");
    }
    close(fds[0]);
}

}  // namespace

// libsndfile 1.2.0 (Debian 12) loses the Vorbis decoder state, 5784 bytes, when it refuses
// a malformed Ogg Vorbis stream at open (corpus file ogg-vorbis-malformed-leak; a plain
// sf_open shows the same under valgrind). That leak is the library's, not the tool's.
extern "C" const char* __lsan_default_suppressions() { return "leak:vorbis_info_init\n"; }

// The host layer's length rule on the bytes, under every container name (a hint picks the
// parser whatever the magic says): it returns, within the chunk limit, with figures that
// hold together. A chunk walk that wraps or stands still shows as a timeout.
void length_rule(const uint8_t* data, size_t size) {
    static const char* const kNames[] = {nullptr, "WAV",  "RF64",  "W64",  "AIFF",  "SVX", "AU",
                                         "CAF",   "NIST", "VOC",   "MAT4", "MAT5",  "HTK", "SDS",
                                         "AVR",   "WVE",  "MPC2K", "XI",   "IRCAM", "PAF", "PVF"};
    for (const char* name : kNames) {
        qvh_input_info i;
        const int32_t status = qvh_input_probe_memory(data, size, size, name, &i);
        if (status != i.status || status < QVH_INPUT_COMPLETE || status > QVH_INPUT_UNKNOWN)
            fail("the length rule gave no status");
        if (status == QVH_INPUT_COMPLETE || status == QVH_INPUT_TRUNCATED ||
            status == QVH_INPUT_UNDECLARED) {
            if (i.data_offset > size || i.present_bytes > size - i.data_offset)
                fail("the length rule counts bytes the file does not hold");
            if (i.declared_bytes != UINT64_MAX && i.present_bytes > i.declared_bytes)
                fail("the length rule holds more than is declared");
            if ((status == QVH_INPUT_TRUNCATED) !=
                    (i.declared_bytes != UINT64_MAX && i.present_bytes < i.declared_bytes) &&
                !(status == QVH_INPUT_TRUNCATED && i.present_frames < i.declared_frames))
                fail("the length rule's verdict disagrees with its figures");
            if (i.frame_bytes && i.partial_bytes >= i.frame_bytes)
                fail("a partial frame as large as a frame");
        }
        char why[256];
        if (qvh_input_refused(&i) && qvh_input_explain(&i, why, sizeof why) == 0)
            fail("a refusal without a reason");
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    length_rule(data + 1, size - 1);
    const qv::InputSpec input = input_for(data[0]);
    through_descriptors(data + 1, size - 1, input);
    const bool dither = (data[0] & 0x80) != 0;
    qv::Audio16 audio;
    std::string err;
    if (!qv::read_all_16_memory(data + 1, size - 1, input, dither, &audio, &err, kMaxFrames)) {
        if (err.empty()) fail("a failed read gave no reason");
        return 0;
    }
    if (audio.channels < 1 || audio.rate < 1) fail("a read succeeded without channels or rate");
    const size_t ch = static_cast<size_t>(audio.channels);
    if (audio.samples.empty()) fail("a read succeeded without a frame");
    if (audio.samples.size() % ch != 0) fail("a read ended inside a frame");
    if (audio.samples.size() / ch > kMaxFrames) fail("a read passed the frame limit");

    qv::Audio16 again;
    if (!qv::read_all_16_memory(data + 1, size - 1, input, dither, &again, &err, kMaxFrames)) {
        fail("the second read of the same bytes failed");
    }
    if (again.samples != audio.samples || again.rate != audio.rate ||
        again.channels != audio.channels || again.deep != audio.deep) {
        fail("two reads of the same bytes differ");
    }

    // The reader's own queries on the same bytes.
    qv::AudioReader reader;
    if (reader.open_memory(data + 1, size - 1, input, &err)) {
        (void)reader.format_name();
        if (reader.frames() < -1) fail("a negative frame count");
    }
    return 0;
}
