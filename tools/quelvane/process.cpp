// SPDX-License-Identifier: MIT
// The per-file pipeline. Audio flows in blocks, so memory stays constant for streams of
// any length. Input of at most 16 bits at an engine rate takes the integer path: read as
// 16-bit samples into a block of whole engine frames, processed in place by one call,
// written as one block; the engine adds no delay. Deeper or float input, and resampled
// input, take the float path: read as doubles, resampled if needed, quantised to 16 bits
// and streamed through the engine, which cuts them into frames itself. Either way the
// engine pads the last frame with zeros and gives back only the real samples; its delay
// is dropped from the front and flushed at the end, so output sample k is the processed
// input sample k and the lengths match.
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "audio_in.h"
#include "audio_out.h"
#include "exit_status.h"
#include "io_threads.h"
#include "meter.h"
#include "paths.h"
#include "plot.h"
#include "progress.h"
#include "quelvane_target.h"
#include "resample.h"
#include "safe_file.h"

namespace qv {

namespace {

constexpr long kBlock = 4096;
// The least a write carries: one write() of 64 KiB or more instead of one per engine
// frame.
constexpr size_t kBigBlock = 16384;
// Frames per block of the integer path (256 KiB of stereo): each block is handed from the
// reader to the engine and on to the writer, and a larger block hands over less often
// while it still stays in the processor's cache between the stages.
constexpr size_t kIntegerBlock = 4 * kBigBlock;

// The output quantiser dithers only after resampling; its noise must not repeat the
// input quantiser's, so its generator starts from another seed.
constexpr uint64_t kOutputDitherSeed = Quantizer::kDefaultSeed ^ 0x9E3779B97F4A7C15ull;

struct Pipeline {
    int channels = 0;
    int mode = 2;
    size_t pairs = 0;  // time points per engine frame
    bool resampled = false;
    int64_t in_frames = 0;   // read so far, at the input rate
    int64_t out_frames = 0;  // written so far, at the input rate
    Quantizer q_in{false};
    Quantizer q_out{false, kOutputDitherSeed};
    std::unique_ptr<Resampler> down, up;
    std::unique_ptr<qvh::Engine> eng;
    std::vector<qvh_frame_gains> gains;  // each engine frame's gains in the last call
    // The engine's output still to drop: its delay at the start of the stream.
    size_t skip = 0;
    std::vector<double> tmp, tmp2;
    std::vector<int16_t> out16, in16;
    Meter* meter_out = nullptr;
    ClipCounter* clip_out = nullptr;
    qvh_meter* pass_meter = nullptr;  // a measuring pass's loudness
    double trim_db = 0.0;
    double in_gain = 1.0;  // before the engine's quantiser (float path)
    std::vector<double> gained;
    AudioWriter* writer = nullptr;
    WriteBehind* behind = nullptr;  // writer, where it writes on a thread of its own
    GainAccumulator peak, rms;
    bool keep_gains = false;
    std::vector<float> peak_db, rms_db;
    std::string trace;  // CSV waiting to be written
    int trace_fd = -1;
    uint64_t frame_no = 0;
    double frame_s = 0;
    std::string error;
    bool trace_failed = false;  // error is the gain trace's, not the audio output's

    std::vector<int16_t> pending_out;  // small pieces gathered into one large write
    // The integer path's block being processed, which the writer may take over (the
    // block is then another vector, not to be touched again).
    std::vector<int16_t>* lent = nullptr;

    bool emit16(const int16_t* s, size_t n) {
        // After resampling the converter may give a few frames too many; never more than read.
        int64_t room = in_frames - out_frames;
        if (room <= 0) return true;
        if (static_cast<int64_t>(n) > room) n = static_cast<size_t>(room);
        const bool whole = writer && n >= kBigBlock && pending_out.empty();
        const bool in_lent = lent && s >= lent->data() && s < lent->data() + lent->size();
        if (whole && in_lent && behind && behind->watching()) {
            // Measured on the writer's thread just before it is written, beside the
            // engine, which goes on with the next block.
            out_frames += static_cast<int64_t>(n);
            return behind->write_block_watched(lent, static_cast<size_t>(s - lent->data()), n,
                                               &error);
        }
        if (behind) behind->wait_watched();  // the output's meters are this thread's again
        measure_out(s, n);
        out_frames += static_cast<int64_t>(n);
        if (!writer) return true;
        const size_t ch = static_cast<size_t>(channels);
        if (whole) {
            // A block of the integer path goes to the writer as it is, without a copy.
            if (in_lent)
                return writer->write_block(lent, static_cast<size_t>(s - lent->data()), n, &error);
            return writer->write(s, n, &error);
        }
        pending_out.insert(pending_out.end(), s, s + n * ch);
        return pending_out.size() < kBigBlock * ch || flush_out();
    }

    void measure_out(const int16_t* s, size_t n) {
        if (meter_out) meter_out->add16(s, n);
        if (clip_out) clip_out->add16(s, n);
        if (pass_meter) qvh_meter_add_i16(pass_meter, s, n);
    }

    bool flush_out() {
        const size_t frames = pending_out.size() / static_cast<size_t>(channels);
        if (frames == 0) return true;
        const bool ok = writer->write(pending_out.data(), frames, &error);
        pending_out.clear();
        return ok;
    }

    bool emit_double(const std::vector<double>& x) {
        out16.resize(x.size());
        q_out.convert(x.data(), out16.data(), x.size());
        return emit16(out16.data(), x.size() / static_cast<size_t>(channels));
    }

    // Runs n engine-rate frames through the engine in place, its gains to the report
    // and the trace.
    bool run(int16_t* s, size_t n) {
        if (mode != 0) {
            // One frame more than n spans: a call can finish a frame begun before it.
            gains.resize(n / pairs + 2);
            eng->capture_gains(gains.data(), gains.size());
        }
        if (eng->process(s, s, n) != QVH_OK) {
            error = "the engine refused a frame";
            return false;
        }
        return take_gains();
    }

    bool take_gains() {
        if (mode == 0) return true;
        const size_t got = std::min(eng->gains_captured(), gains.size());
        // A frame of the flush's zeros alone is no frame of the input.
        for (size_t k = 0; k < got; ++k)
            if (gains[k].frames > 0) record_gains(gains[k]);
        return trace.size() <= 65536 || flush_trace();
    }

    void record_gains(const qvh_frame_gains& g) {
        const int pq = g.peak_gain_q11, rq = g.rms_gain_q15;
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
            error = std::string("cannot write: ") + std::strerror(errno);
            trace_failed = true;
            return false;
        }
        trace.clear();
        return true;
    }

    // The integer path: block holds `frames` frames at an engine rate, a whole number of
    // engine frames but in the stream's last block, which the engine pads itself. Every
    // layout runs in place: the instance takes interleaved frames, and planar processing
    // gives the same samples as interleaved.
    bool process_block(int16_t* block, size_t frames) {
        in_frames += static_cast<int64_t>(frames);
        return run(block, frames) && engine_out(block, frames);
    }

    // Engine output at the engine rate: the delay dropped from the front, then written
    // or resampled back.
    bool engine_out(int16_t* s, size_t n) {
        const size_t ch = static_cast<size_t>(channels);
        const size_t d = std::min(skip, n);
        skip -= d;
        s += d * ch;
        n -= d;
        if (n == 0) return true;
        qvh_trim_i16(s, n * ch, trim_db);
        if (!resampled) return emit16(s, n);
        tmp2.resize(n * ch);
        for (size_t i = 0; i < n * ch; ++i) tmp2[i] = s[i] / 32768.0;
        if (!up->process(tmp2.data(), n, &outd_up)) {
            error = up->error();
            return false;
        }
        return emit_double(outd_up);
    }

    std::vector<double> outd_up;

    // Engine-rate frames in, as doubles.
    bool feed(const double* x, size_t frames) {
        size_t ch = static_cast<size_t>(channels);
        in16.resize(frames * ch);
        if (in_gain != 1.0) {
            // Quiet deep or float input is raised before its only rounding to 16 bits.
            gained.resize(frames * ch);
            for (size_t i = 0; i < frames * ch; ++i) gained[i] = x[i] * in_gain;
            x = gained.data();
        }
        q_in.convert(x, in16.data(), frames * ch);
        return run(in16.data(), frames) && engine_out(in16.data(), frames);
    }

    bool finish() {
        if (resampled) {
            if (!down->flush(&tmp)) {
                error = down->error();
                return false;
            }
            if (!feed(tmp.data(), tmp.size() / static_cast<size_t>(channels))) return false;
        }
        const size_t latency = eng->latency();
        if (latency > 0) {
            std::vector<int16_t> tail(latency * static_cast<size_t>(channels));
            if (mode != 0) {
                gains.resize(latency / pairs + 2);
                eng->capture_gains(gains.data(), gains.size());
            }
            if (eng->flush(tail.data()) != static_cast<int64_t>(latency)) {
                error = "the engine refused a frame";
                return false;
            }
            if (!take_gains() || !engine_out(tail.data(), latency)) return false;
        }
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
        if (writer && !(flush_out() && writer->flush(&error))) return false;
        return flush_trace();
    }
};

// The quietest whole 3 s window of the input, from the host report.
std::optional<Passage> quietest_passage(const std::vector<float>& in,
                                        const std::vector<float>& out) {
    qvh_report r;
    qvh_report_init(&r);
    qvh_report_quietest(&r, in.data(), out.data(), std::min(in.size(), out.size()));
    if (!r.quietest) return std::nullopt;
    return Passage{r.quietest_end_s, r.quietest_in_lufs, r.quietest_out_lufs};
}

// One file's run, in the order process_file calls the steps. Each step returns false
// after fail() has put the one-line reason into the report.
class FileRun {
public:
    FileRun(const Options& opts, const FileJob& job, FileResult* res)
        : opts_(opts),
          job_(job),
          res_(*res),
          r_(res->report),
          in_name_(shown(job.input, "stdin")),
          out_name_(shown(job.output, "stdout")) {
        r_.input = job.input;
        r_.output = job.output;
        r_.gain = opts.gain;
        r_.low_cut_hz = opts.low_cut_hz;
        r_.clarity = opts.clarity;
    }

    ~FileRun() {
        // The writer's thread measures with the pipeline's meters: it stops first.
        writer_.reset();
        reader_.close();
        if (fifo_fd_ >= 0) ::close(fifo_fd_);
    }

    bool open_input();
    bool open_destinations();
    void measure_into(qvh_meter* out, qvh_meter* in) {
        p_.pass_meter = out;
        pass_in_ = in;
        pass_ = true;
    }
    // A measuring pass's figures for the target search, after stream().
    void pass_figures(PassLoudness* out) const {
        const double g = p_.eng->meters().limiter_min_gain_db;
        out->limiter_db = opts_.limit && std::isfinite(g) && g < 0 ? -g : 0.0;
        out->input_peak_dbfs = in_peak_ > 0 ? 20.0 * std::log10(in_peak_) : -HUGE_VAL;
        out->seconds = static_cast<double>(p_.in_frames) / r_.rate;
    }
    int rate() const { return r_.rate; }
    int channels() const { return r_.channels; }
    bool stream(bool show_progress);
    bool write_side_files();

private:
    bool open_fifo();
    bool start_pipeline(bool integer_path);
    bool stream_16(Progress& bar);
    bool stream_float(Progress& bar, Overs* overs);
    bool check_length();
    void fill_report(const Overs& overs);
    // Who a failure of the audio's way out is told of: the output, or the input when
    // only measuring.
    const std::string& out_who() const { return job_.output.empty() ? in_name_ : out_name_; }
    bool open_stream_writer(int fd, int major, const Encoding& enc, bool seekable,
                            const std::string& what);
    bool fail(const std::string& who, const std::string& msg) {
        r_.error = who + ": " + msg;
        res_.exit_code = kExitFailed;
        return false;
    }

    const Options& opts_;
    const FileJob& job_;
    FileResult& res_;
    Report& r_;
    const std::string in_name_, out_name_;
    std::string err_;
    AudioReader reader_;
    int fifo_fd_ = -1;  // a FIFO input, opened here so that no writer cannot hang us
    dev_t idev_ = 0;    // the input file, so that no destination can be it
    ino_t iino_ = 0;
    SafeFile audio_file_, plot_file_, trace_file_;
    std::unique_ptr<AudioWriter> writer_;
    WriteBehind* behind_ = nullptr;  // writer_, where it is a thread's
    Pipeline p_;
    std::unique_ptr<Meter> meter_in_, meter_out_;
    std::unique_ptr<ClipCounter> clip_in_, clip_out_;
    qvh_meter* pass_in_ = nullptr;  // a measuring pass's input loudness
    std::vector<float> pass_f32_;
    bool pass_ = false;           // a measuring pass: the input's peak is kept
    double in_peak_ = 0.0;        // the input's largest magnitude, full scale 1
    bool meter_in_on_ = false;    // the input is measured
    bool input_regular_ = false;  // a regular file: read ahead on a thread
};

// A FIFO blocks open() until a writer comes, for ever if none does. It is opened without
// waiting instead, and given kFifoWaitMs for a writer to send something or hang up.
bool FileRun::open_fifo() {
    fifo_fd_ = ::open(job_.input.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fifo_fd_ < 0) return fail(in_name_, std::string("cannot read: ") + std::strerror(errno));
    pollfd pfd{fifo_fd_, POLLIN, 0};
    int n;
    do {
        n = poll(&pfd, 1, kFifoWaitMs);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        return fail(in_name_, "is a FIFO that nothing wrote to within " +
                                  std::to_string(kFifoWaitMs / 1000) + " s");
    }
    const int flags = fcntl(fifo_fd_, F_GETFL);
    fcntl(fifo_fd_, F_SETFL, flags & ~O_NONBLOCK);
    if (!reader_.open_fd(fifo_fd_, opts_.input, &err_))
        return fail(in_name_, "cannot read: " + err_);
    return true;
}

// Opens the input and settles what the engine will run: mode and rate (resampled or not).
bool FileRun::open_input() {
    struct stat st {};
    if (job_.input == "-") {
        if (!reader_.open_fd(0, opts_.input, &err_)) return fail(in_name_, "cannot read: " + err_);
        if (fstat(0, &st) == 0 && S_ISREG(st.st_mode)) {
            idev_ = st.st_dev;
            iino_ = st.st_ino;
            input_regular_ = true;
        }
    } else if (stat(job_.input.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
        if (!open_fifo()) return false;
    } else {
        if (!reader_.open_path(job_.input, opts_.input, &err_))
            return fail(in_name_, "cannot read: " + err_);
        if (stat(job_.input.c_str(), &st) == 0) {
            idev_ = st.st_dev;
            iino_ = st.st_ino;
            input_regular_ = S_ISREG(st.st_mode);
        }
    }
    r_.format = reader_.format_name();
    r_.channels = reader_.channels();
    r_.rate = reader_.rate();
    if (r_.channels > 2) {
        return fail(in_name_, "has " + std::to_string(r_.channels) +
                                  " channels; quelvane processes 1 or 2 (mix down first)");
    }
    switch (opts_.mode) {
    case ModeChoice::kAuto:
        r_.mode = r_.channels == 1 ? 1 : 2;
        break;
    case ModeChoice::kBypass:
        r_.mode = 0;
        break;
    case ModeChoice::kMono:
        r_.mode = 1;
        break;
    case ModeChoice::kStereo:
        r_.mode = 2;
        break;
    case ModeChoice::kPlanar:
        r_.mode = 3;
        break;
    }
    if (r_.mode == 1 && r_.channels != 1)
        return fail(in_name_, "mode mono needs a 1-channel input; this one has 2 (use stereo)");
    if ((r_.mode == 2 || r_.mode == 3) && r_.channels != 2)
        return fail(in_name_, std::string("mode ") + mode_name(r_.mode) +
                                  " needs a 2-channel input; this one has 1 (use mono)");
    r_.engine_rate = qvh_nearest_rate(r_.rate);
    if (r_.engine_rate != r_.rate) {
        if (!opts_.resample) {
            return fail(in_name_, "sample rate " + std::to_string(r_.rate) +
                                      " Hz is not supported (supported: " + rate_list() +
                                      " Hz); add --resample to convert it");
        }
        r_.resampled = true;
    }
    return true;
}

// The writer of a stream: stdout, a FIFO or a device. WAV and raw go out as they come;
// FLAC and Ogg need not go back, so libsndfile streams them; any other container must
// go back to its header at the end, which only a redirected stdout allows.
bool FileRun::open_stream_writer(int fd, int major, const Encoding& enc, bool seekable,
                                 const std::string& what) {
    if (major == SF_FORMAT_WAV || major == SF_FORMAT_RAW) {
        writer_.reset(
            new StreamWriter(fd, major == SF_FORMAT_WAV, r_.rate, r_.channels, reader_.frames()));
        return true;
    }
    const std::string& who = fd == 1 ? out_name_ : job_.output;
    if (!seekable && major != SF_FORMAT_FLAC && major != SF_FORMAT_OGG && major != SF_FORMAT_MPEG) {
        return fail(who,
                    "is " + what + ", and " + container_label(major) +
                        " must go back to its header at the end: use wav, raw, flac, ogg, "
                        "opus or mp3 " +
                        (fd == 1 ? "on a pipe, or redirect into a file" : "there, or name a file"));
    }
    if (!check_output_size(major, reader_.frames(), r_.channels, &err_)) return fail(who, err_);
    auto* w = new SndfileWriter;
    writer_.reset(w);
    // MP3 frames stand alone and libsndfile leaves out the seek-back tag on a pipe, so it
    // writes straight to the stream; FLAC and Ogg go through the gathering writer.
    const bool opened = seekable || major == SF_FORMAT_MPEG
                            ? w->open(fd, major, enc, r_.rate, r_.channels, reader_.frames(), &err_)
                            : w->open_stream(fd, major, enc, r_.rate, r_.channels, &err_);
    return opened || fail(who, err_);
}

// Every destination, checked and opened (as a temporary file, or a stream) before any
// audio is read.
bool FileRun::open_destinations() {
    const int forced = opts_.output_type.empty() ? 0 : container_from_name(opts_.output_type);
    Encoding enc;
    enc.codec = !opts_.output_type.empty() ? codec_from_name(opts_.output_type)
                                           : codec_for_path(job_.output);
    enc.bitrate_kbps = opts_.bitrate_kbps;
    if (enc.bitrate_kbps > 0 && enc.codec != SF_FORMAT_MPEG_LAYER_III &&
        enc.codec != SF_FORMAT_OPUS && !job_.output.empty()) {
        return fail(out_name_,
                    "--bitrate is for MP3 and Opus output (name it .mp3 or .opus, or "
                    "give -T)");
    }
    if (job_.output == "-") {
        if (isatty(1)) return fail(out_name_, "is a terminal; redirect the audio or name a file");
        const int major = forced ? forced : reader_.is_raw() ? SF_FORMAT_RAW : SF_FORMAT_WAV;
        struct stat st {};
        // A redirected stdout is a file libsndfile can go back in.
        const bool regular = fstat(1, &st) == 0 && S_ISREG(st.st_mode);
        if (!open_stream_writer(1, major, enc, regular, "a pipe")) return false;
    } else if (!job_.output.empty()) {
        int major = forced ? forced : container_for_path(job_.output);
        if (major == 0)
            return fail(job_.output, "cannot tell the container from the extension (known: " +
                                         known_containers() + "); or give -T TYPE");
        if (!check_output_size(major, reader_.frames(), r_.channels, &err_))
            return fail(job_.output, err_);
        if (!check_destination(job_.output, opts_.overwrite, idev_, iino_, &err_))
            return fail(job_.output, err_);
        if (!audio_file_.open(job_.output, opts_.overwrite, &err_)) return fail(job_.output, err_);
        if (audio_file_.is_stream()) {
            if (!open_stream_writer(audio_file_.fd(), major, enc, false, audio_file_.stream_kind()))
                return false;
        } else {
            std::unique_ptr<SndfileWriter> w(new SndfileWriter);
            if (!w->open(audio_file_.fd(), major, enc, r_.rate, r_.channels, reader_.frames(),
                         &err_))
                return fail(job_.output, err_);
            // A temporary file on disk: written on a thread of its own beside the engine.
            behind_ = new WriteBehind(std::move(w), r_.channels, true);
            writer_.reset(behind_);
        }
    }
    for (auto [path, file] : {std::pair<const std::string*, SafeFile*>{&job_.plot, &plot_file_},
                              {&job_.trace, &trace_file_}}) {
        if (path->empty()) continue;
        if (!check_destination(*path, opts_.overwrite, idev_, iino_, &err_))
            return fail(*path, err_);
        if (!file->open(*path, opts_.overwrite, &err_)) return fail(*path, err_);
    }
    return true;
}

// Sets up the pipeline and the engine, then runs the whole input through them.
bool FileRun::stream(bool show_progress) {
    const bool integer_path = !r_.resampled && !reader_.deep();
    if (!start_pipeline(integer_path)) return false;
    Progress bar(show_progress, in_name_, reader_.frames(), r_.rate);
    Overs overs;
    if (integer_path ? !stream_16(bar) : !stream_float(bar, &overs)) return false;
    if (p_.in_frames == 0) return fail(in_name_, "holds no audio frames");
    if (!p_.finish()) return fail(p_.trace_failed ? job_.trace : out_who(), p_.error);
    bar.finish(p_.in_frames);
    if (!check_length()) return false;
    fill_report(overs);
    return true;
}

// The engine, the pipeline's settings and its meters, for this file. The integer path
// hands the engine whole frames, so that it adds no re-framing delay; the float path's
// blocks end anywhere, and the engine re-frames them (the same bytes, later by a frame).
bool FileRun::start_pipeline(bool integer_path) {
    Pipeline& p = p_;
    qvh_settings hs;
    qvh_settings_default(&hs);
    hs.sample_rate = r_.engine_rate;
    hs.channels = r_.channels;
    hs.gain = opts_.gain;
    hs.low_cut_hz = opts_.low_cut_hz;
    hs.clarity = opts_.clarity;
    hs.bypass = r_.mode == 0;
    hs.frame = opts_.frame / 2;  // 0: the engine's 10 ms
    hs.whole_frames = integer_path;
    hs.limiter = opts_.limit;
    // A trim after the limiter with the ceiling moved by it is a trim before a limiter
    // at the ceiling.
    hs.limiter_ceiling_dbtp =
        static_cast<float>(opts_.limit ? qvh_target_limiter_ceiling(opts_.limit_dbtp, opts_.trim_db)
                                       : opts_.limit_dbtp);
    p.eng.reset(new qvh::Engine(hs));
    if (p.eng->error() != QVH_OK)
        return fail(in_name_,
                    std::string("cannot start the engine: ") + qvh_strerror(p.eng->error()));
    p.skip = p.eng->latency();
    p.channels = r_.channels;
    p.mode = r_.mode;
    p.pairs = p.eng->frame();
    r_.frame_length = static_cast<int>(2 * p.pairs);
    p.resampled = r_.resampled;
    r_.dither = opts_.dither && (reader_.deep() || r_.resampled);
    p.q_in = Quantizer(r_.dither);
    p.q_out = Quantizer(opts_.dither && r_.resampled, kOutputDitherSeed);
    if (r_.resampled) {
        p.down.reset(new Resampler(r_.rate, r_.engine_rate, r_.channels));
        p.up.reset(new Resampler(r_.engine_rate, r_.rate, r_.channels));
        if (!p.down->ok()) return fail(in_name_, p.down->error());
        if (!p.up->ok()) return fail(in_name_, p.up->error());
    }
    p.frame_s = static_cast<double>(p.pairs) / r_.engine_rate;
    p.keep_gains = !job_.plot.empty();
    p.trace_fd = job_.trace.empty() ? -1 : trace_file_.fd();
    if (p.trace_fd >= 0)
        p.trace = "frame,end_s,peak_gain_q11,peak_gain_db,rms_gain_q15,rms_gain_db\n";
    // Loudness costs far more than the engine: measure it only when a table, a JSON
    // report or a plot will show it.
    const bool loudness =
        !opts_.quiet || !opts_.report.empty() || !job_.plot.empty() || opts_.measure;
    // The short-term curves (a float per 100 ms) serve the plot and the quietest passage.
    meter_in_.reset(new Meter(r_.rate, r_.channels, loudness, loudness));
    meter_out_.reset(new Meter(r_.rate, r_.channels, loudness, loudness));
    if (!meter_in_->ok() || !meter_out_->ok())
        return fail(in_name_, "cannot start the loudness meter");
    // Without loudness the output's full-scale count is all a meter gives, and only
    // --fail-on-clip reads it: otherwise neither side is measured at all.
    meter_in_on_ = loudness;
    p.meter_out = loudness || opts_.fail_on_clip ? meter_out_.get() : nullptr;
    clip_in_.reset(new ClipCounter(r_.channels));
    clip_out_.reset(new ClipCounter(r_.channels));
    // The output's clip count is read by the table, the JSON report and --fail-on-clip.
    if (!opts_.quiet || !opts_.report.empty() || opts_.fail_on_clip) p.clip_out = clip_out_.get();
    p.writer = writer_.get();
    p.behind = behind_;
    if (behind_) behind_->set_watch([&p](const int16_t* s, size_t n) { p.measure_out(s, n); });
    p.trim_db = opts_.trim_db;
    p.in_gain = opts_.input_gain_db != 0.0 ? std::pow(10.0, opts_.input_gain_db / 20.0) : 1.0;
    return true;
}

// The integer path: blocks of whole engine frames, read ahead while the engine runs, so
// that only the stream's last frame can be partial.
bool FileRun::stream_16(Progress& bar) {
    Pipeline& p = p_;
    const size_t ch = static_cast<size_t>(r_.channels);
    const size_t block_frames = std::max<size_t>(1, kIntegerBlock / p.pairs) * p.pairs;
    // The input's meters see each block as read, on the reader's thread where there is
    // one: they run beside the engine, which works on the block before.
    ReadAhead blocks(reader_, block_frames, r_.channels, input_regular_,
                     [this](const int16_t* block, size_t have) {
                         if (meter_in_on_) {
                             meter_in_->add16(block, have);
                             clip_in_->add16(block, have);
                         }
                         if (pass_in_) qvh_meter_add_i16(pass_in_, block, have);
                     });
    for (;;) {
        std::vector<int16_t>* slot = nullptr;
        const long got = blocks.next(&slot, &err_);
        if (got < 0) return fail(in_name_, err_);
        if (got == 0) return true;
        const size_t have = static_cast<size_t>(got);
        int16_t* block = slot->data();
        if (pass_) {
            int m = 0;
            for (size_t i = 0; i < have * ch; ++i) m = std::max(m, std::abs(int{block[i]}));
            in_peak_ = std::max(in_peak_, m / 32768.0);
        }
        // Quiet 16-bit input is raised before the engine: one more rounding to 16
        // bits, at the level of the input's own rounding, which rises with the gain.
        qvh_trim_i16(block, have * ch, opts_.input_gain_db);
        p.lent = slot;
        const bool ok = p.process_block(block, have);
        p.lent = nullptr;
        if (!ok) return fail(p.trace_failed ? job_.trace : out_who(), p.error);
        bar.update(p.in_frames);
    }
}

// The float path: deeper or float input, and resampled input.
bool FileRun::stream_float(Progress& bar, Overs* overs) {
    Pipeline& p = p_;
    const size_t ch = static_cast<size_t>(r_.channels);
    std::vector<double> block(static_cast<size_t>(kBlock) * ch);
    const size_t piece = r_.resampled ? std::max<size_t>(1, static_cast<size_t>(kBlock) *
                                                                static_cast<size_t>(r_.rate) /
                                                                static_cast<size_t>(r_.engine_rate))
                                      : 0;
    for (;;) {
        long got = reader_.read(block.data(), kBlock, &err_);
        if (got < 0) return fail(in_name_, err_);
        if (got == 0) return true;
        p.in_frames += got;
        if (reader_.float_samples()) overs->add(block.data(), static_cast<size_t>(got) * ch);
        if (meter_in_on_) {
            meter_in_->add(block.data(), static_cast<size_t>(got));
            clip_in_->add(block.data(), static_cast<size_t>(got));
        }
        if (pass_in_) {
            pass_f32_.assign(block.begin(), block.begin() + got * static_cast<long>(ch));
            qvh_meter_add_f32(pass_in_, pass_f32_.data(), static_cast<size_t>(got));
        }
        if (pass_)
            for (size_t i = 0; i < static_cast<size_t>(got) * ch; ++i)
                in_peak_ = std::max(in_peak_, std::fabs(block[i]));
        bool ok;
        if (r_.resampled) {
            // Upsampling by a large ratio (a 1 Hz file goes to 8000 Hz) would turn one
            // block into millions of frames: convert in pieces that give about a block.
            ok = true;
            for (size_t at = 0; ok && at < static_cast<size_t>(got); at += piece) {
                const size_t n = std::min(piece, static_cast<size_t>(got) - at);
                ok = p.down->process(block.data() + at * ch, n, &p.tmp);
                if (!ok) return fail(in_name_, p.down->error());
                ok = p.feed(p.tmp.data(), p.tmp.size() / ch);
            }
        } else {
            ok = p.feed(block.data(), static_cast<size_t>(got));
        }
        if (!ok) return fail(p.trace_failed ? job_.trace : out_who(), p.error);
        bar.update(p.in_frames);
    }
}

// One rule for every container: a header that declares more audio than arrives is an
// error (files are checked before processing; a pipe is known only at its end).
bool FileRun::check_length() {
    const int64_t frames = p_.in_frames;
    if (reader_.missing_frames() > 0 || (reader_.frames() >= 0 && frames < reader_.frames())) {
        const int64_t declared = std::max(reader_.frames(), frames + reader_.missing_frames());
        return fail(in_name_, "is truncated: its header declares " + std::to_string(declared) +
                                  " frames, the stream held " + std::to_string(frames) + " (" +
                                  std::to_string(declared - frames) + " missing)");
    }
    return true;
}

// The report's figures and warnings, once the whole stream has gone through.
void FileRun::fill_report(const Overs& overs) {
    Pipeline& p = p_;
    const int64_t partial = reader_.partial_frame_bytes();
    const bool raw = reader_.is_raw();
    reader_.close();

    r_.frames = p.in_frames;
    r_.clipped_in = overs.clipped;
    if (overs.clipped > 0) r_.warnings.push_back(in_name_ + ": warning: " + overs.warning());
    if (partial > 0)
        r_.warnings.push_back(in_name_ + ": warning: " + (raw ? "raw input ends" : "ends") +
                              " with a partial frame of " + std::to_string(partial) + " byte" +
                              (partial == 1 ? "" : "s") + ", dropped");
    r_.in = meter_in_->finish();
    r_.out = meter_out_->finish();
    r_.quietest = quietest_passage(meter_in_->shortterm(), meter_out_->shortterm());
    r_.clip_in = clip_in_->finish();
    r_.clip_out = clip_out_->finish();
    if (r_.mode != 0) {
        r_.peak = p.peak.stats();
        r_.rms = p.rms.stats();
    }
    r_.limiter.on = opts_.limit;
    if (opts_.limit) {
        r_.limiter.ceiling_dbtp = opts_.limit_dbtp;
        const double g = p.eng->meters().limiter_min_gain_db;
        r_.limiter.max_reduction_db = std::isfinite(g) && g < 0 ? -g : 0.0;
    } else if (r_.mode != 0) {
        // The step's level is a target set once per frame from a short envelope, so loud
        // material passes it; the limiter is what holds a ceiling.
        const double c = ceiling_dbfs(opts_.gain);
        const auto over = [c](const std::optional<double>& v) { return v && *v > c + 0.01; };
        if (over(r_.out.sample_peak_dbfs) || over(r_.out.true_peak_dbtp)) {
            char b[200];
            std::snprintf(b, sizeof b,
                          ": warning: output peaks at %.2f dBFS sample peak, %.2f dBTP true peak, "
                          "above the step's %.1f dBFS envelope target; add --limit for a "
                          "true-peak ceiling",
                          r_.out.sample_peak_dbfs.value_or(-HUGE_VAL),
                          r_.out.true_peak_dbtp.value_or(-HUGE_VAL), c);
            r_.warnings.push_back(out_who() + b);
        }
    }
}

std::string fmt_db(double db) {
    char b[32];
    std::snprintf(b, sizeof b, "%.1f", db);
    return b;
}

// Trace, plot, then the audio: each moved into place only when complete.
bool FileRun::write_side_files() {
    if (!job_.trace.empty() && !trace_file_.commit(&err_)) return fail(job_.trace, err_);
    if (!job_.plot.empty()) {
        PlotData d;
        d.title = "quelvane: " + (job_.input == "-" ? in_name_ : base_name(job_.input)) +
                  " (gain " + std::to_string(opts_.gain) + ", low-cut " +
                  std::to_string(opts_.low_cut_hz) + " Hz, clarity " +
                  std::to_string(opts_.clarity) +
                  (opts_.limit ? ", limiter " + fmt_db(opts_.limit_dbtp) + " dBTP" : "") + ")";
        d.loudness_step_s = Meter::kShorttermStep;
        d.in_lufs = meter_in_->shortterm();
        d.out_lufs = meter_out_->shortterm();
        d.out_peak_dbfs = meter_out_->peak_curve();
        d.frame_s = p_.frame_s;
        d.peak_db = std::move(p_.peak_db);
        d.rms_db = std::move(p_.rms_db);
        d.duration_s = static_cast<double>(r_.frames) / r_.rate;
        d.ceiling_dbfs = ceiling_dbfs(opts_.gain);
        d.limiter = opts_.limit;
        d.limiter_dbtp = opts_.limit_dbtp;
        std::string svg = render_svg(d);
        if (!write_all(plot_file_.fd(), svg.data(), svg.size()))
            return fail(job_.plot, std::strerror(errno));
        if (!plot_file_.commit(&err_)) return fail(job_.plot, err_);
    }
    if (writer_) {
        if (!writer_->finish(&err_)) return fail(out_name_, err_);
        if (!job_.output.empty() && job_.output != "-" && !audio_file_.commit(&err_))
            return fail(job_.output, err_);
    }
    return true;
}

}  // namespace

PassLoudness::~PassLoudness() {
    if (mem_) ::operator delete(mem_, std::align_val_t(16));
}

bool PassLoudness::start(int rate, int channels) {
    mem_ = ::operator new(qvh_meter_size(), std::align_val_t(16), std::nothrow);
    return mem_ && qvh_meter_init(mem_, qvh_meter_size(), rate, channels, &m) == QVH_OK;
}

bool measure_pass(const Options& opts, const std::string& input, PassLoudness* out,
                  PassLoudness* in, std::string* err) {
    Options o = opts;
    // Nothing but the pass's own loudness is measured or shown.
    o.quiet = true;
    o.report.clear();
    o.plot.clear();
    o.gain_trace.clear();
    o.measure = false;
    o.fail_on_clip = false;
    FileJob job;
    job.input = input;
    FileResult res;
    FileRun run(o, job, &res);
    if (!run.open_input()) {
        *err = res.report.error;
        return false;
    }
    if (!out->start(run.rate(), run.channels()) || (in && !in->start(run.rate(), run.channels()))) {
        *err = input + ": cannot start the loudness meter";
        return false;
    }
    run.measure_into(out->m, in ? in->m : nullptr);
    if (!run.stream(false)) {
        *err = res.report.error;
        return false;
    }
    run.pass_figures(out);
    return true;
}

FileResult process_file(const Options& opts, const FileJob& job, bool show_progress) {
    FileResult res;
    FileRun run(opts, job, &res);
    res.report.done = run.open_input() && run.open_destinations() && run.stream(show_progress) &&
                      run.write_side_files();
    return res;
}

}  // namespace qv
