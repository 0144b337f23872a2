# SPDX-License-Identifier: MIT
"""Sound file to sound file, as the quelvane tool does it, with its report.

Reading and writing go through libsndfile (python3-soundfile), like the tool: input of
16 bits or fewer as its 16-bit codes, deeper input as full-scale doubles quantised to 16
bits by the host layer's quantiser (TPDF dither from the tool's fixed seed), processed
in whole engine frames with the last one padded with zeros, written as 16-bit PCM
(Vorbis for .ogg) through a temporary file in the destination folder that is renamed
into place only when complete. Past one block, the input's meter and the output's meter
and writer run on two threads beside the reading and the engine.
"""
from __future__ import annotations

import json
import math
import os
import stat
import struct
import tempfile
import threading
import warnings
from concurrent.futures import ThreadPoolExecutor
from typing import Any, Dict, List, Optional, Tuple, Union

import numpy as np

from . import _host

PathLike = Union[str, "os.PathLike[str]"]

_BLOCK = 65536  # frames read at a time: memory stays bounded for files of any length

# Output extension -> (libsndfile container, sub-format), as the tool names them.
_CONTAINERS: Dict[str, str] = {
    "wav": "WAV", "wave": "WAV", "flac": "FLAC", "ogg": "OGG", "oga": "OGG",
    "aiff": "AIFF", "aif": "AIFF", "aifc": "AIFF", "au": "AU", "snd": "AU", "caf": "CAF",
    "w64": "W64", "rf64": "RF64", "voc": "VOC", "raw": "RAW", "pcm": "RAW", "s16": "RAW",
    "s16le": "RAW",
}
# Sub-formats of at most 16 bits: they reach the engine exactly, without dither.
_SHALLOW = {
    "PCM_S8", "PCM_U8", "PCM_16", "ULAW", "ALAW", "IMA_ADPCM", "MS_ADPCM", "GSM610",
    "VOX_ADPCM", "NMS_ADPCM_16", "NMS_ADPCM_24", "NMS_ADPCM_32", "G721_32", "G723_24",
    "G723_40", "DWVW_12", "DWVW_16", "DPCM_8", "DPCM_16", "ALAC_16",
}
# Deep integer sub-formats; every other deep one carries floats, which can exceed full scale.
_DEEP_INTEGER = {"PCM_24", "PCM_32", "DWVW_24", "DWVW_N", "ALAC_20", "ALAC_24", "ALAC_32"}
_SETTINGS = ("gain", "low_cut_hz", "clarity", "bypass", "frame", "limiter",
             "limiter_ceiling_dbtp")


def _soundfile() -> Any:
    try:
        import soundfile
    except ImportError as e:  # pragma: no cover - depends on the machine
        raise ImportError("process_file needs soundfile (Debian: python3-soundfile)") from e
    return soundfile


def _container(path: str) -> str:
    base = os.path.basename(path)
    ext = base.rsplit(".", 1)[1].lower() if "." in base else ""
    if ext not in _CONTAINERS:
        raise ValueError("%s: cannot tell the container from the extension (known: %s)"
                         % (path, ", ".join(_CONTAINERS)))
    return _CONTAINERS[ext]


def _check_length(path: str, container: Optional[str]) -> None:
    """The host layer's rule, shared with the tool and the page: a header that declares
    more audio than the file holds is refused; a partial last frame, which the decoder
    drops, is warned about."""
    with open(path, "rb") as f:
        got = _host.input_check(f.fileno(), os.fstat(f.fileno()).st_size, container)
    if got["refused"]:
        raise ValueError("%s: %s" % (path, got["message"]))
    if got["message"]:
        warnings.warn("%s: %s" % (path, got["message"]), stacklevel=3)


def _umask() -> int:
    try:
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith("Umask:"):
                    return int(line.split()[1], 8)
    except OSError:
        pass
    return 0o022


def _engine_settings(settings: Dict[str, Any]) -> Dict[str, Any]:
    unknown = sorted(set(settings) - set(_SETTINGS))
    if unknown:
        raise ValueError("unknown setting%s: %s (known: %s)" % (
            "s" if len(unknown) > 1 else "", ", ".join(unknown), ", ".join(_SETTINGS)))
    s = {k: v for k, v in _host.settings_default().items() if k in _SETTINGS}
    s.update(settings)
    return s


class TargetNotReached(ValueError):
    """process_file(..., target=..., strict=True): the target lies outside what the
    gain steps and the trim reach. The output is written all the same (the nearest
    result, as without strict); ``report`` holds its report and ``str()`` the reason."""

    def __init__(self, message: str, report: Dict[str, Any]) -> None:
        super().__init__(message)
        self.report = report


def _check_target(target: Optional[float], true_peak: Optional[float], strict: bool,
                  settings: Dict[str, Any]) -> None:
    def number(name: str, v: Any, lo: float, hi: float, unit: str) -> None:
        if isinstance(v, bool) or not isinstance(v, (int, float)) or not lo <= v <= hi:
            raise ValueError("%s must be a number of %s in %g..%g, not %r" % (name, unit, lo, hi, v))

    if target is None:
        if true_peak is not None or strict:
            raise ValueError("%s goes with target=LUFS" % ("true_peak" if true_peak is not None
                                                           else "strict"))
        return
    number("target", target, -70.0, 0.0, "LUFS")
    if true_peak is not None:
        number("true_peak", true_peak, -20.0, 0.0, "dBTP")
        # The ceiling is the limiter's: true_peak turns it on at that value.
        ceiling = settings.get("limiter_ceiling_dbtp")
        if settings.get("limiter") and ceiling is not None and float(ceiling) != float(true_peak):
            raise ValueError("limiter_ceiling_dbtp and true_peak name different ceilings: "
                             "give one")


def process_file(
    input: PathLike,
    output: Optional[PathLike],
    *,
    overwrite: bool = False,
    dither: bool = True,
    target: Optional[float] = None,
    true_peak: Optional[float] = None,
    strict: bool = False,
    **settings: Any,
) -> Dict[str, Any]:
    """Process a sound file into a 16-bit file, as ``quelvane`` does, and report.

    Args:
        input: any file libsndfile reads (WAV, FLAC, Ogg, AIFF, ...), 1 or 2 channels,
            at one of the engine's rates.
        output: the destination; its extension names the container (.wav, .flac,
            .ogg, .aiff, .au, .caf, .w64, .rf64, .raw). None measures only.
        overwrite: replace an existing output file (the input is never replaced), or
            write into an existing FIFO or character device (a terminal, /dev/null
            through a link named .wav), which is never replaced: only containers that
            need no return to their header go there (.wav, .flac, .ogg, .au, .raw).
        dither: TPDF dither (fixed seed) for inputs deeper than 16 bits.
        target: integrated loudness to aim at, -70..0 LUFS (``quelvane --target``):
            the gain step (-9..9) whose output lies closest is chosen by full passes
            over the file (read again each time), then a linear trim after the
            engine lands within 0.2 LU: any attenuation; when step +9 is short, an
            input gain before the engine as far as the input's peaks allow, then,
            only with the limiter on, a boost as far as the limiter takes at most
            6 dB off the loudest peak. gain is then only the search's first guess.
        true_peak: with target, the limiter on at this true-peak ceiling, -20..0 dBTP
            (``--true-peak``); without it the limiter is as the settings say.
        strict: with target, raise TargetNotReached (a ValueError) when the target is
            out of reach, after writing the nearest result (``--strict``, exit 3).
        settings: gain, low_cut_hz, clarity, bypass, frame (sample frames, 0 = 10 ms),
            limiter, limiter_ceiling_dbtp: as for Engine.

    Returns:
        The tool's JSON report as a dict: input, output, error (None), format,
        sample_rate, engine_rate, resampled, channels, frames, duration_s,
        frame_length, settings, clipped_input_samples (float samples beyond full
        scale), ceiling, limiter, target (None without a target; else lufs, album,
        step, trim_db, reached_lufs, true_peak_dbtp, reached, why_not_closer,
        passes), quietest_3s (end_s, input_lufs, output_lufs, or None),
        input_levels and output_levels (integrated_lufs, loudness_range_lu,
        true_peak_dbtp, sample_peak_dbfs, rms_dbfs, full_scale_samples,
        saturated_samples, flat_runs, longest_flat_run), peak_compressor_gain,
        rms_compressor_gain: the tool's report, made by the same code. Figures are
        rounded as the tool prints them; undefined ones are None.

    Raises:
        ValueError: bad settings, unsupported rate or channel count, NaN samples,
            truncated or empty input, unknown output extension, an empty output
            name; TargetNotReached with strict=True.
        OSError: unreadable input, existing output, output equal to input, an
            output that is a folder, block device or socket, a container a stream
            cannot carry, write failure (FileNotFoundError, FileExistsError, ...
            where one fits).
    """
    sf = _soundfile()
    in_path = os.fspath(input)
    out_path = None if output is None else os.fspath(output)
    if out_path == "":
        raise ValueError("output is an empty name: name a file, or pass None to measure only")
    _check_target(target, true_peak, strict, settings)
    s = _engine_settings(settings)
    if true_peak is not None:
        s.update(limiter=True, limiter_ceiling_dbtp=float(true_peak))
    _host.settings_check(sample_rate=48000, channels=2, **s)

    if os.path.isdir(in_path):
        raise IsADirectoryError("%s: is a directory" % in_path)
    with open(in_path, "rb"):
        pass  # a missing or unreadable file fails here with the system's reason
    choice: Optional[Dict[str, Any]] = None
    trim = 0.0
    gain = 0.0
    if target is not None:
        # An output that could not be written is found before the passes, not after.
        if out_path:
            _check_output(in_path, out_path, overwrite)
        choice = _choose_target(sf, in_path, s, bool(dither), float(target))
        s = dict(s, gain=choice["step"])
        trim = choice["trim_db"]
        gain = choice["input_gain_db"]
    f = _open(sf, in_path)
    with f:
        rate, channels = f.samplerate, f.channels
        deep = f.subtype not in _SHALLOW
        fmt = ", ".join(x for x in (f.format_info, f.subtype_info) if x)
        eng = _instance(s, rate, channels, trim)
        frame = eng.frame()
        # The host layer's report record; it prints the tool's JSON from it.
        fields: Dict[str, Any] = {
            "input": in_path, "output": out_path, "format": fmt, "sample_rate": rate,
            "engine_rate": rate, "channels": channels, "frame_length": 2 * frame,
            # The engine's layout: 0 bypass, 1 mono, 2 interleaved stereo.
            "mode": 0 if s["bypass"] else channels, "gain": int(s["gain"]),
            "low_cut_hz": int(s["low_cut_hz"]), "clarity": int(s["clarity"]),
            "dither": int(bool(dither and deep)), "clipped_input": 0,
        }
        writer = (_Writer(sf, in_path, out_path, rate, channels, overwrite, f.frames)
                  if out_path else None)
        try:
            frames, _ = _run(f, eng, frame, channels, bool(dither and deep), writer, fields,
                             in_path, trim, input_gain_db=gain)
            if writer:
                writer.commit()
        finally:
            if writer:
                writer.discard()
    fields["frames"] = frames
    g = eng.meters()["limiter_min_gain_db"]
    fields.update(limiter=int(bool(s["limiter"])),
                  limiter_ceiling_dbtp=float(s["limiter_ceiling_dbtp"]),
                  limiter_max_reduction_db=-g if math.isfinite(g) and g < 0 else 0.0)
    if choice is not None:
        fields.update(_target_fields(float(target), choice))  # type: ignore[arg-type]
    report: Dict[str, Any] = json.loads(_host.report_json(fields))
    # The names as given (the JSON carries U+FFFD for bytes that are not UTF-8).
    report.update(input=in_path, output=out_path)
    t = report["target"]
    if t is not None and strict and not t["reached"]:
        raise TargetNotReached("%s: %s" % (in_path, t["why_not_closer"]), report)
    return report


def _open(sf: Any, in_path: str) -> Any:
    """The input, opened and checked for what the engine takes."""
    try:
        # As bytes: soundfile encodes a str name as UTF-8, which a name that is not
        # (undecodable bytes kept as surrogates) cannot be.
        f = sf.SoundFile(os.fsencode(in_path))
    except (RuntimeError, sf.SoundFileError) as e:
        raise OSError("%s: cannot read: %s" % (in_path, _sf_reason(e))) from None
    try:
        _check_length(in_path, f.format)
    except ValueError:
        f.close()
        raise
    rate, channels = f.samplerate, f.channels
    problem = None
    if channels > 2:
        problem = "%s: has %d channels; quelvane processes 1 or 2 (mix down first)" % (in_path, channels)
    elif rate not in _host.rates():
        problem = "%s: sample rate %d Hz is not supported (supported: %s Hz)" % (
            in_path, rate, ", ".join(map(str, _host.rates())))
    elif f.frames == 0:
        problem = "%s: holds no audio frames" % in_path
    if problem:
        f.close()
        raise ValueError(problem)
    return f


def _instance(s: Dict[str, Any], rate: int, channels: int, trim: float) -> Any:
    es = dict(s)
    if es["limiter"]:
        # A trim after the limiter with the ceiling moved by it is a trim before a
        # limiter at the ceiling.
        es["limiter_ceiling_dbtp"] = _host.target_limiter_ceiling(
            float(s["limiter_ceiling_dbtp"]), trim)
    return _host.Instance(sample_rate=rate, channels=channels, whole_frames=True, **es)


def _choose_target(sf: Any, in_path: str, s: Dict[str, Any], dither: bool,
                   target: float) -> Dict[str, Any]:
    """The host layer's search; each pass reads the file again (memory stays constant
    in its length) and measures the trimmed output."""

    def one_pass(step: int, input_gain_db: float,
                 trim_db: float) -> Tuple[float, float, float, float]:
        ps = dict(s, gain=step)
        with _open(sf, in_path) as f:
            eng = _instance(ps, f.samplerate, f.channels, trim_db)
            frame = eng.frame()
            meter = _host.Levels(f.samplerate, f.channels)
            peak = [0.0]
            read, _ = _run(f, eng, frame, f.channels, dither and f.subtype not in _SHALLOW,
                           None, None, in_path, trim_db, meter, input_gain_db, peak)
            g = eng.meters()["limiter_min_gain_db"]
            limiting = -g if s["limiter"] and math.isfinite(g) and g < 0 else 0.0
            lufs = meter.read()["integrated_lufs"]
            return (-math.inf if lufs is None else lufs, limiting,
                    20.0 * math.log10(peak[0]) if peak[0] > 0 else -math.inf,
                    read / f.samplerate)

    return _host.target_search(target, bool(s["limiter"]), int(s["gain"]), one_pass)


def _target_fields(target: float, choice: Dict[str, Any]) -> Dict[str, Any]:
    # The report checks the search's result against the writing pass's own meter.
    return {
        "target": 1, "target_lufs": target, "target_step": choice["step"],
        "target_input_gain_db": choice["input_gain_db"], "target_trim_db": choice["trim_db"],
        "target_reached": int(choice["status"] == _host.TARGET_REACHED),
        "target_why": choice["why"] or None, "target_passes": choice["passes"],
    }


def _sf_reason(e: BaseException) -> str:
    text = str(e)
    # soundfile prefixes "Error opening 'name': "; keep libsndfile's own words.
    return text.split(": ", 1)[1] if text.startswith("Error opening") and ": " in text else text


class _Lanes:
    """Two threads of one job each (lane 0: the input's meter; lane 1: the output's
    meter and writer), fed in order; what each block buffer set still has queued is kept
    so that the set is reused only once that work is done. The first error of a job is
    raised by wait() or finish()."""

    def __init__(self) -> None:
        self.pools = [ThreadPoolExecutor(1, "quelvane-in"), ThreadPoolExecutor(1, "quelvane-out")]
        self.queued: Dict[int, List[Any]] = {0: [], 1: []}

    def wait(self, which: int) -> None:
        jobs, self.queued[which] = self.queued[which], []
        for j in jobs:
            j.result()

    def finish(self) -> None:
        for which in self.queued:
            self.wait(which)

    def close(self) -> None:
        # After an error: let queued jobs end (they hold the buffers) before leaving.
        for p in self.pools:
            p.shutdown(wait=True)


def _later(lanes: Optional[_Lanes], lane: int, which: int, fn: Any, *args: Any) -> None:
    """fn(*args) on the lane's thread, on behalf of buffer set which; at once without lanes."""
    if lanes is None:
        fn(*args)
    else:
        lanes.queued[which].append(lanes.pools[lane].submit(fn, *args))


def _run(f: Any, eng: Any, frame: int, channels: int, dither: bool, writer: "Optional[_Writer]",
         report: Optional[Dict[str, Any]], in_path: str, trim_db: float = 0.0,
         pass_meter: Optional[Any] = None, input_gain_db: float = 0.0,
         in_peak: Optional[List[float]] = None) -> "Tuple[int, Dict[str, Any]]":
    """Streams the file through eng; with report None (a target's pass) only the
    output's levels go to pass_meter (a _host.Levels), and the input's largest magnitude to
    in_peak[0]. The input gain applies before the 16-bit rounding of the input, as the
    tool's. Returns the frames read and the output's levels unrounded."""
    in_gain = 10.0 ** (input_gain_db / 20.0) if input_gain_db != 0.0 else 1.0
    quant = _host.Quantizer(dither)
    levels = report is not None
    # The host meter and the report's clip counter, as the tool measures.
    meter_in = _host.Levels(f.samplerate, channels) if levels else None
    meter_out = _host.Levels(f.samplerate, channels) if levels else None
    bypass = not levels or report["mode"] == 0
    peak, rms = _host.GainStats(2048.0), _host.GainStats(32767.0)
    latency = eng.latency()
    to_drop = latency  # output frames that precede the first input frame
    read = 0

    def emit(y: np.ndarray) -> None:
        nonlocal to_drop
        if to_drop:
            k = min(to_drop, y.shape[0])
            y = y[k:]
            to_drop -= k
        if y.shape[0] == 0:
            return
        if trim_db != 0.0:
            _host.trim_i16(y, trim_db)
        if meter_out is not None:
            meter_out.add(y)
        if pass_meter is not None:
            pass_meter.add(y)
        if writer:
            writer.write(y)

    # Buffers reused for every block (a Dask worker trims freed memory at 64 KiB, so
    # fresh block-sized temporaries would fault their pages in again on every block): the
    # read block, its finite test, and the 16-bit frames with the previous block's
    # partial frame in front.
    block_frames = _BLOCK - _BLOCK % frame + frame
    floats = _is_float(f.subtype)
    # Samples of 16 bits or fewer (at unity input gain) are read as the codes they are,
    # straight behind the previous block's partial frame: the tool's integer path, with
    # no float round trip and nothing to test for NaN. Deeper ones go through float and
    # the 16-bit rounding.
    codes = f.subtype in _SHALLOW and in_gain == 1.0
    readbuf = None if codes else np.empty((block_frames, channels), np.float64)
    finite = None if codes else np.empty((block_frames, channels), np.bool_)
    scaled = np.empty((block_frames, channels), np.float64) if floats else None
    # Past one block, the input's meter and the output's meter and writer each run on a
    # thread of their own (the host's calls release the interpreter), a block behind the
    # reading and the engine, as the tool overlaps them: two sets of block buffers, and a
    # set is taken again only once both lanes are done with it.
    lanes = _Lanes() if not 0 < f.frames <= block_frames else None
    sets = 2 if lanes else 1
    qbufs = [np.empty((block_frames + frame, channels), np.int16) for _ in range(sets)]
    outbufs = [np.empty_like(qbufs[0]) for _ in range(sets)]
    cur = 0

    def run(block: np.ndarray) -> None:
        y, pq, rq = eng.process_frames(block, outbufs[cur][: block.shape[0]])
        if not bypass:
            peak.add(pq)
            rms.add(rq)
        _later(lanes, 1, cur, emit, y)

    pending = 0
    try:
        while True:
            qbuf = qbufs[cur]
            if codes:
                k = f.read(out=qbuf[pending:pending + block_frames]).shape[0]
                if k == 0:
                    break
                if in_peak is not None:
                    q = qbuf[pending:pending + k]
                    # -32768 is full scale, as its float form reads.
                    in_peak[0] = max(in_peak[0], max(-int(q.min()), int(q.max())) / 32768.0)
            else:
                x = f.read(out=readbuf)
                k = x.shape[0]
                if k == 0:
                    break
                ok = np.isfinite(x, out=finite[:k])
                if not ok.all():
                    i = int(np.flatnonzero(~ok.reshape(-1))[0])
                    kind = "NaN" if np.isnan(x.reshape(-1)[i]) else "infinite"
                    raise ValueError("%s: has a %s sample at frame %d"
                                     % (in_path, kind, read + i // channels))
                if meter_in is not None:
                    meter_in.add(x)
                if scaled is not None and report is not None:
                    # Float samples the 16-bit rounding would carry past -32768..32767.
                    y = np.multiply(x, 32768.0, out=scaled[:k])
                    b = finite[:k]
                    report["clipped_input"] += int(
                        np.count_nonzero(np.greater_equal(y, 32767.5, out=b)))
                    report["clipped_input"] += int(
                        np.count_nonzero(np.less_equal(y, -32768.5, out=b)))
                if in_peak is not None:
                    in_peak[0] = max(in_peak[0], float(np.max(np.abs(x))))
                quant(x * in_gain if in_gain != 1.0 else x, qbuf[pending:pending + k])
            if meter_in is not None and codes:
                _later(lanes, 0, cur, meter_in.add, qbuf[pending:pending + k])
            read += k
            have = pending + k
            whole = have - have % frame
            if whole:
                run(qbuf[:whole])
            pending = have - whole
            nxt = (cur + 1) % sets
            if lanes:
                lanes.wait(nxt)
            if pending:
                qbufs[nxt][:pending] = qbuf[whole:have]
            cur = nxt
        if read == 0:
            raise ValueError("%s: holds no audio frames" % in_path)
        if f.frames > 0 and read < f.frames:
            raise ValueError("%s: ends after %d of %d frames (truncated?)"
                             % (in_path, read, f.frames))
        if pending:
            run(qbufs[cur][:pending])  # the engine pads the short last frame, keeps its samples
        if latency:
            tail = eng.flush("int16")
            _later(lanes, 1, cur, emit, tail.reshape(-1, channels))
        if lanes:
            lanes.finish()
    finally:
        if lanes:
            lanes.close()
    if report is None or meter_in is None or meter_out is None:
        return read, {}
    out_levels = meter_out.read()
    report["input_levels"] = meter_in.read()
    report["output_levels"] = out_levels
    q = _host.quietest(meter_in, meter_out)
    if q is not None:
        report.update(quietest=1, quietest_end_s=q[0], quietest_in_lufs=q[1],
                      quietest_out_lufs=q[2])
    if not bypass:
        report["peak_compressor_gain"] = peak.stats()
        report["rms_compressor_gain"] = rms.stats()
    return read, out_levels


def _is_float(subtype: str) -> bool:
    return subtype not in _SHALLOW and subtype not in _DEEP_INTEGER


# Containers written front to back with nothing to go back for at the end: what a FIFO,
# character device or terminal takes. WAV's sizes are known before the first sample (the
# output has the input's length), so its header goes first; the rest stream as they are.
_STREAMED = ("WAV", "RAW", "FLAC", "OGG", "AU")


def _destination(in_path: str, out_path: str, overwrite: bool, container: str) -> str:
    """What out_path names (links followed): "new", "file" (an existing regular file, to
    be replaced) or "stream" (a FIFO or character device, to be written into). A folder,
    block device or socket, the input itself, an existing output without overwrite and a
    container a stream cannot carry raise OSError."""
    try:
        st = os.stat(out_path)  # stat opens nothing: a FIFO is not waited on here
    except FileNotFoundError:
        return "new"
    if _same_file(in_path, out_path):
        raise OSError("%s: is the input; choose another output" % out_path)
    mode = st.st_mode
    if stat.S_ISDIR(mode):
        raise IsADirectoryError("%s: is a directory" % out_path)
    if stat.S_ISREG(mode):
        if not overwrite:
            raise FileExistsError("%s: exists (pass overwrite=True to replace it)" % out_path)
        return "file"
    if stat.S_ISFIFO(mode) or stat.S_ISCHR(mode):
        what = "a FIFO" if stat.S_ISFIFO(mode) else "a character device"
        if not overwrite:
            raise FileExistsError("%s: exists, %s (pass overwrite=True to write into it)"
                                  % (out_path, what))
        if container not in _STREAMED:
            raise OSError("%s: is %s, written as a stream, and %s must go back to its header "
                          "at the end (streams take %s)" % (
                              out_path, what, container,
                              ", ".join("." + e for e in ("wav", "flac", "ogg", "au", "raw"))))
        return "stream"
    what = "a block device" if stat.S_ISBLK(mode) else (
        "a socket" if stat.S_ISSOCK(mode) else "a special file")
    raise OSError("%s: is %s; outputs are files, FIFOs and character devices" % (out_path, what))


def _wav_header(rate: int, channels: int, frames: int) -> bytes:
    """A 16-bit PCM WAV header for a stream whose length is known; past what 32-bit
    sizes hold, the streaming sizes 0xFFFFFFFF (read to the end)."""
    data = frames * channels * 2
    riff = 36 + data
    if riff > 0xFFFFFFFF:
        data = riff = 0xFFFFFFFF
    return struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", riff, b"WAVE", b"fmt ", 16, 1, channels,
                       rate, rate * channels * 2, channels * 2, 16, b"data", data)


class _Writer:
    """16-bit output. A new or regular file is written to a temporary file in its folder
    and renamed into place by commit(); through a link, the link's target is the file
    replaced. A FIFO or character device (a terminal, /dev/null) is written into as a
    stream, never replaced. discard() removes whatever temporary file is left."""

    def __init__(self, sf: Any, in_path: str, out_path: str, rate: int, channels: int,
                 overwrite: bool, frames: int) -> None:
        container = _container(out_path)
        self.out_path = out_path
        self.overwrite = overwrite
        self.tmp = ""
        self.sf = sf
        self.pump: Optional[_Pump] = None
        kind = _destination(in_path, out_path, overwrite, container)
        subtype = "VORBIS" if container == "OGG" else "PCM_16"
        if kind == "stream":
            self.path = out_path
            fd = self._open_stream()
            try:
                if container == "WAV":
                    _write_all(fd, _wav_header(rate, channels, frames))
                    container = "RAW"
            except OSError as e:
                os.close(fd)
                raise OSError("%s: cannot write: %s" % (out_path, e.strerror)) from None
            self.pump = _Pump(fd)
            try:
                self.f: Any = self._soundfile(self.pump.w, rate, channels, subtype, container)
            except OSError:
                self.pump.finish()  # a failed open closes libsndfile's end too
                raise
            return
        # Renamed over only ever a regular file: a link's target, never the link itself.
        self.path = os.path.realpath(out_path)
        self.tmp = _temporary(self.path)
        os.chmod(self.tmp, 0o666 & ~_umask())
        try:
            self.f = self._soundfile(os.fsencode(self.tmp), rate, channels, subtype, container)
        except OSError:
            self.discard()
            raise

    def _open_stream(self) -> int:
        # A FIFO waits here for its reader. The descriptor written through is the one
        # checked: a name swapped for a file since the stat is refused, not written.
        fd = os.open(self.path, os.O_WRONLY | os.O_NOCTTY | os.O_CLOEXEC)
        mode = os.fstat(fd).st_mode
        if not (stat.S_ISFIFO(mode) or stat.S_ISCHR(mode)):
            os.close(fd)
            raise OSError("%s: changed while it was opened; nothing was written" % self.out_path)
        return fd

    def _soundfile(self, target: Union[bytes, int], rate: int, channels: int, subtype: str,
                   container: str) -> Any:
        try:
            return self.sf.SoundFile(target, "w", rate, channels, subtype=subtype,
                                     format=container,
                                     endian="LITTLE" if container == "RAW" else "FILE")
        except (RuntimeError, self.sf.SoundFileError) as e:
            raise OSError("%s: %s" % (self.out_path, e)) from None

    def write(self, y: np.ndarray) -> None:
        try:
            self.f.write(y)
        except (RuntimeError, AssertionError, self.sf.SoundFileError) as e:
            # A full disk, or a reader that closed its end of the FIFO.
            raise OSError("%s: cannot write: %s" % (self.out_path, e or "short write")) from None

    def commit(self) -> None:
        try:
            self.f.close()
        except (RuntimeError, self.sf.SoundFileError) as e:
            raise OSError("%s: cannot write: %s" % (self.out_path, e)) from None
        if self.pump is not None:
            pump, self.pump = self.pump, None
            error = pump.finish()
            if error is not None:
                raise OSError("%s: cannot write: %s" % (self.out_path, error.strerror))
            return  # a stream: everything is written
        _check_replaceable(self.path, self.out_path, self.overwrite)
        if self.overwrite:
            os.replace(self.tmp, self.path)
        else:
            # No-clobber rename: a file that appeared meanwhile is not replaced.
            try:
                os.link(self.tmp, self.path)
            except FileExistsError:
                raise FileExistsError("%s: exists (pass overwrite=True to replace it)"
                                      % self.out_path) from None
            except OSError:
                os.replace(self.tmp, self.path)
                self.tmp = ""
                return
            os.unlink(self.tmp)
        self.tmp = ""

    def discard(self) -> None:
        f = getattr(self, "f", None)
        if f is not None and not f.closed:
            try:
                f.close()
            except (RuntimeError, self.sf.SoundFileError):
                pass  # already failing; the first error is the one raised
        if self.pump is not None:
            self.pump.finish()
            self.pump = None
        if self.tmp:
            try:
                os.unlink(self.tmp)
            except FileNotFoundError:
                pass
            self.tmp = ""


def _temporary(path: str) -> str:
    """A new empty file beside path (in its folder, so a rename moves it into place)."""
    fd, tmp = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".", suffix=".part",
                               dir=os.path.dirname(path))
    os.close(fd)
    return tmp


def _check_output(in_path: str, out_path: str, overwrite: bool) -> None:
    """What _Writer checks, writing nothing: a stream is not opened (its reader would see
    the end of it), a file's folder must take a temporary file."""
    if _destination(in_path, out_path, overwrite, _container(out_path)) != "stream":
        os.unlink(_temporary(os.path.realpath(out_path)))


def _check_replaceable(path: str, out_path: str, overwrite: bool) -> None:
    """Just before the rename: what now stands at path is nothing or a regular file
    (anything else appeared while writing and is left alone)."""
    try:
        mode = os.lstat(path).st_mode
    except FileNotFoundError:
        return
    if not stat.S_ISREG(mode):
        raise OSError("%s: is no longer a regular file; not replaced" % out_path)
    if not overwrite:
        raise FileExistsError("%s: exists (pass overwrite=True to replace it)" % out_path)


class _Pump:
    """A pipe libsndfile writes into (on a pipe every streamable container works, where
    a terminal's descriptor makes it fail on the seek it tries), copied on to the
    output's descriptor by a thread of its own. A failed copy closes the pipe, so the
    next write fails instead of waiting."""

    def __init__(self, fd: int) -> None:
        r, self.w = os.pipe()
        self.error: Optional[OSError] = None
        self.thread = threading.Thread(target=self._copy, args=(r, fd), daemon=True)
        self.thread.start()

    def _copy(self, r: int, fd: int) -> None:
        try:
            while True:
                data = os.read(r, 1 << 16)
                if not data:
                    return
                _write_all(fd, data)
        except OSError as e:  # a reader that closed its end: reported by finish()
            self.error = e
        finally:
            os.close(r)
            os.close(fd)

    def finish(self) -> Optional[OSError]:
        """Waits for the copy (libsndfile has closed its end) and returns its error."""
        self.thread.join()
        return self.error


def _write_all(fd: int, data: bytes) -> None:
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view):]


def _same_file(a: str, b: str) -> bool:
    try:
        return os.path.samefile(a, b)
    except OSError:
        return False


__all__ = ["process_file", "TargetNotReached"]
