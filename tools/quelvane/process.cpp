// SPDX-License-Identifier: MIT
// The per-file pipeline. Audio flows in blocks of 4096 frames, so memory stays constant
// for streams of any length: read as doubles, measured, resampled if needed, quantised
// to 16 bits, cut into engine frames (the last one padded with zeros, of which only the
// real samples are kept), processed, measured again and written. The engine adds no
// delay, so output sample k is the processed input sample k and the lengths match.
#include "process.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "audio_in.h"
#include "audio_out.h"
#include "engine_host.h"
#include "meter.h"
#include "plot.h"
#include "rates.h"
#include "resample.h"
#include "safe_file.h"

namespace qv {

namespace {

constexpr long kBlock = 4096;

double now_s() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// A one-line bar on stderr, redrawn at most ten times a second.
class Progress {
public:
    Progress(bool on, std::string name, int64_t total, int rate)
        : on_(on), name_(std::move(name)), total_(total), rate_(rate) {}
    void update(int64_t done) {
        if (!on_) return;
        double t = now_s();
        if (t - last_ < 0.1) return;
        last_ = t;
        draw(done);
    }
    void finish(int64_t done) {
        if (!on_) return;
        draw(done);
        std::fputc('\n', stderr);
    }

private:
    void draw(int64_t done) {
        char line[256];
        if (total_ > 0) {
            int pct = static_cast<int>(100 * done / total_);
            int fill = pct * 30 / 100;
            std::snprintf(line, sizeof line, "\r%s [%-30.*s] %3d%%", name_.c_str(), fill,
                          "##############################", pct);
        } else {
            std::snprintf(line, sizeof line, "\r%s %.1f s", name_.c_str(),
                          static_cast<double>(done) / rate_);
        }
        std::fputs(line, stderr);
        std::fflush(stderr);
    }
    bool on_;
    std::string name_;
    int64_t total_;
    int rate_;
    double last_ = 0;
};

struct Pipeline {
    int channels = 0;
    int mode = 2;
    size_t pairs = 0;  // time points per engine frame
    bool resampled = false;
    int64_t in_frames = 0;   // read so far, at the input rate
    int64_t out_frames = 0;  // written so far, at the input rate
    Quantizer q_in{false};
    Quantizer q_out{false, Quantizer::kDefaultSeed ^ 0x9E3779B97F4A7C15ull};
    std::unique_ptr<Resampler> down, up;
    std::vector<int16_t> acc, host, proc;  // frame being filled, engine buffer, result
    size_t pending = 0;
    std::vector<double> tmp, tmp2;
    std::vector<int16_t> out16;
    Meter* meter_out = nullptr;
    AudioWriter* writer = nullptr;
    GainAccumulator peak, rms;
    bool keep_gains = false;
    std::vector<float> peak_db, rms_db;
    std::string trace;  // CSV waiting to be written
    int trace_fd = -1;
    uint64_t frame_no = 0;
    double frame_s = 0;
    std::string error;

    bool emit16(const int16_t* s, size_t n) {
        // After resampling the converter may give a few frames too many; never more than read.
        int64_t room = in_frames - out_frames;
        if (room <= 0) return true;
        if (static_cast<int64_t>(n) > room) n = static_cast<size_t>(room);
        meter_out->add16(s, n);
        if (writer && !writer->write(s, n, &error)) return false;
        out_frames += static_cast<int64_t>(n);
        return true;
    }

    bool emit_double(const std::vector<double>& x) {
        out16.resize(x.size());
        for (size_t i = 0; i < x.size(); ++i) out16[i] = q_out(x[i]);
        return emit16(out16.data(), x.size() / static_cast<size_t>(channels));
    }

    void record_gains() {
        int pq = peak_gain_q11(), rq = rms_gain_q15();
        double pl = pq / 2048.0, rl = rq / 32767.0;
        peak.add(pl);
        rms.add(rl);
        double pdb = pq > 0 ? 20.0 * std::log10(pl) : NAN;
        double rdb = rq > 0 ? 20.0 * std::log10(rl) : NAN;
        ++frame_no;
        if (keep_gains) {
            peak_db.push_back(static_cast<float>(pdb));
            rms_db.push_back(static_cast<float>(rdb));
        }
        if (trace_fd >= 0) {
            char line[160];
            std::snprintf(line, sizeof line, "%llu,%.6f,%d,%s,%d,%s\n",
                          static_cast<unsigned long long>(frame_no),
                          static_cast<double>(frame_no) * frame_s, pq,
                          std::isfinite(pdb) ? std::to_string(pdb).c_str() : "", rq,
                          std::isfinite(rdb) ? std::to_string(rdb).c_str() : "");
            trace += line;
        }
    }

    bool flush_trace() {
        if (trace_fd < 0 || trace.empty()) return true;
        if (!write_all(trace_fd, trace.data(), trace.size())) {
            error = std::string("gain trace: ") + std::strerror(errno);
            return false;
        }
        trace.clear();
        return true;
    }

    // Runs the engine on the filled frame; only `valid` time points are real.
    bool run_frame(size_t valid) {
        size_t ch = static_cast<size_t>(channels);
        std::fill(acc.begin() + static_cast<long>(pending * ch), acc.end(), int16_t{0});
        if (mode == 3) {
            for (size_t i = 0; i < pairs; ++i) {
                host[i] = acc[2 * i];
                host[pairs + i] = acc[2 * i + 1];
            }
        } else {
            std::copy(acc.begin(), acc.end(), host.begin());
        }
        if (!engine_frame()) {
            error = "the engine refused a frame";
            return false;
        }
        if (mode == 3) {
            for (size_t i = 0; i < pairs; ++i) {
                proc[2 * i] = host[i];
                proc[2 * i + 1] = host[pairs + i];
            }
        } else {
            std::copy(host.begin(), host.end(), proc.begin());
        }
        pending = 0;
        if (mode != 0) record_gains();
        if (trace.size() > 65536 && !flush_trace()) return false;
        if (!resampled) return emit16(proc.data(), valid);
        tmp2.resize(valid * ch);
        for (size_t i = 0; i < valid * ch; ++i) tmp2[i] = proc[i] / 32768.0;
        if (!up->process(tmp2.data(), valid, &outd_up)) {
            error = up->error();
            return false;
        }
        return emit_double(outd_up);
    }
    std::vector<double> outd_up;

    // Engine-rate frames in, as doubles.
    bool feed(const double* x, size_t frames) {
        size_t ch = static_cast<size_t>(channels);
        for (size_t f = 0; f < frames; ++f) {
            for (size_t c = 0; c < ch; ++c) acc[pending * ch + c] = q_in(x[f * ch + c]);
            if (++pending == pairs && !run_frame(pairs)) return false;
        }
        return true;
    }

    bool finish() {
        if (resampled) {
            if (!down->flush(&tmp)) {
                error = down->error();
                return false;
            }
            if (!feed(tmp.data(), tmp.size() / static_cast<size_t>(channels))) return false;
        }
        if (pending > 0 && !run_frame(pending)) return false;
        if (resampled) {
            if (!up->flush(&outd_up)) {
                error = up->error();
                return false;
            }
            if (!emit_double(outd_up)) return false;
            // The round trip can come out a few frames short: pad with silence.
            std::vector<int16_t> zeros(static_cast<size_t>(channels) * 256, 0);
            while (out_frames < in_frames) {
                size_t n = static_cast<size_t>(std::min<int64_t>(256, in_frames - out_frames));
                if (!emit16(zeros.data(), n)) return false;
            }
        }
        return flush_trace();
    }
};

std::string shown(const std::string& path, const char* stream) {
    return path == "-" ? stream : path;
}

}  // namespace

FileResult process_file(const Options& opts, const FileJob& job, bool show_progress) {
    FileResult res;
    Report& r = res.report;
    r.input = job.input;
    r.output = job.output;
    r.gain = opts.gain;
    r.low_cut = opts.low_cut;
    r.clarity = opts.clarity;
    const std::string in_name = shown(job.input, "stdin");
    const std::string out_name = shown(job.output, "stdout");
    auto fail = [&](const std::string& who, const std::string& msg) {
        r.error = who + ": " + msg;
        res.exit_code = 2;
        return res;
    };

    AudioReader reader;
    std::string err;
    dev_t idev = 0;
    ino_t iino = 0;
    struct stat st {};
    if (job.input == "-") {
        if (!reader.open_fd(0, opts.input, &err)) return fail(in_name, "cannot read: " + err);
        if (fstat(0, &st) == 0 && S_ISREG(st.st_mode)) {
            idev = st.st_dev;
            iino = st.st_ino;
        }
    } else {
        if (!reader.open_path(job.input, opts.input, &err)) return fail(in_name, "cannot read: " + err);
        if (stat(job.input.c_str(), &st) == 0) {
            idev = st.st_dev;
            iino = st.st_ino;
        }
    }
    r.format = reader.format_name();
    r.channels = reader.channels();
    r.rate = reader.rate();
    if (r.channels > 2) {
        return fail(in_name, "has " + std::to_string(r.channels) +
                                 " channels; quelvane processes 1 or 2 (mix down first)");
    }
    switch (opts.mode) {
    case ModeChoice::kAuto: r.mode = r.channels == 1 ? 1 : 2; break;
    case ModeChoice::kBypass: r.mode = 0; break;
    case ModeChoice::kMono: r.mode = 1; break;
    case ModeChoice::kStereo: r.mode = 2; break;
    case ModeChoice::kPlanar: r.mode = 3; break;
    }
    if (r.mode == 1 && r.channels != 1)
        return fail(in_name, "mode mono needs a 1-channel input; this one has 2 (use stereo)");
    if ((r.mode == 2 || r.mode == 3) && r.channels != 2)
        return fail(in_name, std::string("mode ") + mode_name(r.mode) +
                                 " needs a 2-channel input; this one has 1 (use mono)");
    int index = rate_index(r.rate);
    r.engine_rate = r.rate;
    if (index < 0) {
        if (!opts.resample) {
            return fail(in_name, "sample rate " + std::to_string(r.rate) +
                                     " Hz is not supported (supported: " + rate_list() +
                                     " Hz); add --resample to convert it");
        }
        r.engine_rate = nearest_engine_rate(r.rate);
        index = rate_index(r.engine_rate);
        r.resampled = true;
    }
    r.frame_length = opts.frame > 0 ? opts.frame : default_frame_length(r.engine_rate);

    // Destinations, all checked before any work.
    SafeFile audio_file, plot_file, trace_file;
    std::unique_ptr<AudioWriter> writer;
    if (job.output == "-") {
        if (isatty(1)) return fail(out_name, "is a terminal; redirect the audio or name a file");
        writer.reset(new StreamWriter(1, !reader.is_raw(), r.rate, r.channels, reader.frames()));
    } else if (!job.output.empty()) {
        int major = container_for_path(job.output);
        if (major == 0)
            return fail(job.output, "cannot tell the container from the extension (known: " +
                                        known_containers() + ")");
        if (!check_destination(job.output, opts.overwrite, idev, iino, &err))
            return fail(job.output, err);
        if (!audio_file.open(job.output, opts.overwrite, &err)) return fail(job.output, err);
        auto* w = new SndfileWriter;
        writer.reset(w);
        if (!w->open(audio_file.fd(), major, r.rate, r.channels, &err)) return fail(job.output, err);
    }
    for (auto [path, file] : {std::pair<const std::string*, SafeFile*>{&job.plot, &plot_file},
                              {&job.trace, &trace_file}}) {
        if (path->empty()) continue;
        if (!check_destination(*path, opts.overwrite, idev, iino, &err)) return fail(*path, err);
        if (!file->open(*path, opts.overwrite, &err)) return fail(*path, err);
    }

    Pipeline p;
    p.channels = r.channels;
    p.mode = r.mode;
    p.pairs = static_cast<size_t>(r.frame_length / 2);
    p.resampled = r.resampled;
    r.dither = opts.dither && (reader.deep() || r.resampled);
    p.q_in = Quantizer(r.dither);
    p.q_out = Quantizer(opts.dither && r.resampled, Quantizer::kDefaultSeed ^ 0x9E3779B97F4A7C15ull);
    if (r.resampled) {
        p.down.reset(new Resampler(r.rate, r.engine_rate, r.channels));
        p.up.reset(new Resampler(r.engine_rate, r.rate, r.channels));
        if (!p.down->ok()) return fail(in_name, p.down->error());
        if (!p.up->ok()) return fail(in_name, p.up->error());
    }
    size_t frame_samples = p.pairs * static_cast<size_t>(r.channels);
    p.acc.assign(frame_samples, 0);
    p.host.assign(frame_samples, 0);
    p.proc.assign(frame_samples, 0);
    p.frame_s = static_cast<double>(p.pairs) / r.engine_rate;
    p.keep_gains = !job.plot.empty();
    p.trace_fd = job.trace.empty() ? -1 : trace_file.fd();
    if (p.trace_fd >= 0) p.trace = "frame,end_s,peak_gain_q11,peak_gain_db,rms_gain_q15,rms_gain_db\n";
    // Loudness costs far more than the engine: measure it only when a table, a JSON
    // report or a plot will show it.
    const bool loudness = !opts.quiet || !opts.report.empty() || !job.plot.empty() || opts.measure;
    Meter meter_in(r.rate, r.channels, !job.plot.empty(), loudness);
    Meter meter_out(r.rate, r.channels, !job.plot.empty(), loudness);
    if (!meter_in.ok() || !meter_out.ok()) return fail(in_name, "cannot start the loudness meter");
    p.meter_out = &meter_out;
    p.writer = writer.get();

    EngineSettings es;
    es.rate_index = index;
    es.mode = r.mode;
    // In bypass the engine copies frame-length samples: one frame's worth of the input.
    es.frame_length = r.mode == 0 ? static_cast<int>(frame_samples) : r.frame_length;
    es.low_cut = opts.low_cut;
    es.gain = opts.gain;
    es.clarity = opts.clarity;
    engine_start(es, p.host.data(), p.host.data());

    Progress bar(show_progress, in_name, reader.frames(), r.rate);
    std::vector<double> block(static_cast<size_t>(kBlock) * static_cast<size_t>(r.channels));
    const std::string& out_who = job.output.empty() ? in_name : out_name;
    for (;;) {
        long got = reader.read(block.data(), kBlock, &err);
        if (got < 0) return fail(in_name, err);
        if (got == 0) break;
        p.in_frames += got;
        meter_in.add(block.data(), static_cast<size_t>(got));
        bool ok;
        if (r.resampled) {
            ok = p.down->process(block.data(), static_cast<size_t>(got), &p.tmp);
            if (!ok) return fail(in_name, p.down->error());
            ok = p.feed(p.tmp.data(), p.tmp.size() / static_cast<size_t>(r.channels));
        } else {
            ok = p.feed(block.data(), static_cast<size_t>(got));
        }
        if (!ok) return fail(out_who, p.error);
        bar.update(p.in_frames);
    }
    if (p.in_frames == 0) return fail(in_name, "holds no audio frames");
    if (!p.finish()) return fail(out_who, p.error);
    bar.finish(p.in_frames);
    if (reader.frames() >= 0 && p.in_frames < reader.frames()) {
        return fail(in_name, "ends after " + std::to_string(p.in_frames) + " of " +
                                 std::to_string(reader.frames()) + " frames (truncated?)");
    }
    reader.close();

    r.frames = p.in_frames;
    r.in = meter_in.finish();
    r.out = meter_out.finish();
    if (r.mode != 0) {
        r.peak = p.peak.stats();
        r.rms = p.rms.stats();
    }

    if (!job.trace.empty() && !trace_file.commit(&err)) return fail(job.trace, err);
    if (!job.plot.empty()) {
        PlotData d;
        d.title = "quelvane: " + in_name + " (gain " + std::to_string(opts.gain) + ", low-cut " +
                  std::to_string(200 + 50 * opts.low_cut) + " Hz, clarity " +
                  std::to_string(opts.clarity) + ")";
        d.loudness_step_s = Meter::kShorttermStep;
        d.in_lufs = meter_in.shortterm();
        d.out_lufs = meter_out.shortterm();
        d.frame_s = p.frame_s;
        d.peak_db = std::move(p.peak_db);
        d.rms_db = std::move(p.rms_db);
        d.duration_s = static_cast<double>(r.frames) / r.rate;
        d.ceiling_dbfs = ceiling_dbfs(opts.gain);
        std::string svg = render_svg(d);
        if (!write_all(plot_file.fd(), svg.data(), svg.size()))
            return fail(job.plot, std::strerror(errno));
        if (!plot_file.commit(&err)) return fail(job.plot, err);
    }
    if (writer) {
        if (!writer->finish(&err)) return fail(out_name, err);
        if (!job.output.empty() && job.output != "-" && !audio_file.commit(&err))
            return fail(job.output, err);
    }
    r.done = true;
    return res;
}

}  // namespace qv
