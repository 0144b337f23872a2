# SPDX-License-Identifier: MIT
"""Loudness and level figures of one stream, as the quelvane tool measures them.

Integrated loudness and true peak come from libebur128 (the library the tool uses, in
the same mode); the loudness range is formed from short-term loudness at 10 Hz (EBU Tech
3342: the mean power of the last thirty 100 ms blocks, absolute gate at -70 LUFS,
relative gate 20 LU below, 10th to 95th percentile in 0.01 LU bins); sample peak, RMS and
the full-scale count are kept alongside. Sums run in the tool's order so that rounding
matches too.
"""
from __future__ import annotations

import ctypes
import ctypes.util
import math
from typing import Dict, Optional

import numpy as np

from . import _host

_MODE_M = 1 << 0
_MODE_S = (1 << 1) | _MODE_M
_MODE_I = (1 << 2) | _MODE_M
_MODE_LRA = (1 << 3) | _MODE_S
_MODE_SAMPLE_PEAK = (1 << 4) | _MODE_M
_MODE_TRUE_PEAK = (1 << 5) | _MODE_M | _MODE_SAMPLE_PEAK
_MODE_HISTOGRAM = 1 << 6
_SUCCESS = 0

_lib: Optional[ctypes.CDLL] = None


def _power_of(lufs: float) -> float:
    # BS.1770: loudness = -0.691 + 10 log10(weighted mean square).
    return math.pow(10.0, (lufs + 0.691) / 10.0) if math.isfinite(lufs) else 0.0


def _lufs_of(power: float) -> float:
    return -0.691 + 10.0 * math.log10(power) if power > 0.0 else -math.inf


class LoudnessRange:
    """Loudness range from short-term values, in a histogram of 0.01 LU bins."""

    LOW, HIGH, BIN, BINS = -70.0, 10.0, 0.01, 8000

    def __init__(self) -> None:
        self.hist = [0] * self.BINS
        self.energy_sum = 0.0
        self.n = 0

    def add(self, lufs: float) -> None:
        if not lufs >= self.LOW:  # the absolute gate; NaN and -inf fail it too
            return
        self.energy_sum += _power_of(lufs)
        pos = (lufs - self.LOW) / self.BIN
        self.hist[self.BINS - 1 if pos >= self.BINS - 1 else int(pos)] += 1
        self.n += 1

    def range(self) -> Optional[float]:
        if self.n == 0:
            return None
        gate = _lufs_of(self.energy_sum / self.n) - 20.0
        first = min(self.BINS - 1, int((gate - self.LOW) / self.BIN)) if gate > self.LOW else 0
        kept = sum(self.hist[first:])
        if kept == 0:
            return None

        def value_at(q: float) -> float:
            # Nearest rank in the sorted list of kept values, exact to the bin.
            rank = int((kept - 1) * q + 0.5)
            seen = 0
            for i in range(first, self.BINS):
                seen += self.hist[i]
                if seen > rank:
                    return self.LOW + (i + 0.5) * self.BIN
            return self.HIGH

        return value_at(0.95) - value_at(0.10)


def _ebur128() -> ctypes.CDLL:
    global _lib
    if _lib is not None:
        return _lib
    name = ctypes.util.find_library("ebur128") or "libebur128.so.1"
    try:
        lib = ctypes.CDLL(name)
    except OSError as e:
        raise OSError("libebur128 is needed for loudness figures (Debian: libebur128-1): %s" % e)
    vp, dp = ctypes.c_void_p, ctypes.POINTER(ctypes.c_double)
    lib.ebur128_init.argtypes = [ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    lib.ebur128_init.restype = vp
    lib.ebur128_destroy.argtypes = [ctypes.POINTER(vp)]
    lib.ebur128_destroy.restype = None
    lib.ebur128_add_frames_double.argtypes = [vp, vp, ctypes.c_size_t]
    lib.ebur128_add_frames_double.restype = ctypes.c_int
    lib.ebur128_add_frames_short.argtypes = [vp, vp, ctypes.c_size_t]
    lib.ebur128_add_frames_short.restype = ctypes.c_int
    lib.ebur128_loudness_global.argtypes = [vp, dp]
    lib.ebur128_loudness_global.restype = ctypes.c_int
    lib.ebur128_loudness_window.argtypes = [vp, ctypes.c_ulong, dp]
    lib.ebur128_loudness_window.restype = ctypes.c_int
    lib.ebur128_true_peak.argtypes = [vp, ctypes.c_uint, dp]
    lib.ebur128_true_peak.restype = ctypes.c_int
    _lib = lib
    return lib


def _open_state(channels: int, rate: int, mode: int) -> int:
    st = _ebur128().ebur128_init(channels, rate, mode)
    if not st:
        raise OSError("cannot start the loudness meter")
    return int(st)


def _free_state(st: Optional[int]) -> None:
    # At interpreter exit the library may already be gone; the process frees it then.
    if st is not None and _lib is not None:
        p = ctypes.c_void_p(st)
        _lib.ebur128_destroy(ctypes.byref(p))


def _no_levels(full_scale: int) -> Dict[str, Optional[float]]:
    """A report's levels before any figure is known: None where the tool writes null."""
    return {"integrated_lufs": None, "loudness_range_lu": None, "true_peak_dbtp": None,
            "sample_peak_dbfs": None, "rms_dbfs": None, "full_scale_samples": full_scale}


class Meter:
    """Levels of one stream of interleaved full-scale doubles (or int16 samples)."""

    def __init__(self, rate: int, channels: int, loudness: bool = True) -> None:
        self.rate = rate
        self.channels = channels
        self.frames = 0
        self.peak = 0.0
        self.sum_sq = 0.0
        self.full_scale = 0
        self._st: Optional[int] = None
        self._c = np.empty(0, np.float64)
        # libebur128 reads 100 ms as rate / 10 frames; the steps are on the same grid.
        self.step_frames = max(1, rate // 10)
        self.in_step = 0
        self.block_energy = [0.0] * 30  # the last 3 s, as a ring of 100 ms blocks
        self.blocks = 0
        self.lra = LoudnessRange()
        self._w = ctypes.c_double(0.0)
        if loudness:
            self._st = _open_state(channels, rate, _MODE_I | _MODE_TRUE_PEAK)

    def __del__(self) -> None:
        self.close()

    def close(self) -> None:
        """Free the loudness meter's state."""
        _free_state(self._st)
        self._st = None

    def add(self, x: np.ndarray) -> None:
        """Interleaved float64 frames, shape (frames, channels), full scale +-1."""
        x = np.ascontiguousarray(x, dtype=np.float64)
        n = x.shape[0]
        if n == 0:
            return
        flat = x.reshape(-1)
        peak, ends = _host.sample_stats(flat)
        self.peak = max(self.peak, peak)
        self.full_scale += ends
        self.frames += n
        ch = self.channels
        lib = _ebur128() if self._st is not None else None
        # Cut at the 100 ms boundaries: each step's sum of squares is added on its own,
        # and each step closes a block of the short-term window.
        at = 0
        while at < n:
            take = min(self.step_frames - self.in_step, n - at)
            self.sum_sq += _host.sum_squares(flat[at * ch:(at + take) * ch])
            if lib is not None:
                lib.ebur128_add_frames_double(self._st, flat[at * ch:].ctypes.data, take)
            at += take
            self.in_step += take
            if self.in_step == self.step_frames:
                self.in_step = 0
                if lib is not None:
                    self._close_step(lib)

    def _close_step(self, lib: ctypes.CDLL) -> None:
        w = self._w
        ok = lib.ebur128_loudness_window(self._st, 100, ctypes.byref(w)) == _SUCCESS
        e = self.block_energy
        e[self.blocks % 30] = _power_of(w.value if ok else -math.inf)
        self.blocks += 1
        have = min(self.blocks, 30)
        total = 0.0
        for i in range(have):
            total += e[i]
        # Tech 3342 takes only whole 3 s windows into the range.
        if have == 30:
            self.lra.add(_lufs_of(total / have))

    def add16(self, s: np.ndarray) -> None:
        """Interleaved int16 frames, as written."""
        n = s.size
        # A buffer reused from block to block: a Dask worker trims freed memory at
        # 64 KiB (MALLOC_TRIM_THRESHOLD_), so a fresh block-sized temporary would fault
        # its pages in again on every block.
        if self._c.size < n:
            self._c = np.empty(n, np.float64)
        c = self._c[:n].reshape(s.shape)
        np.multiply(s, 1.0 / 32768.0, out=c)  # exact: a power of two
        self.add(c)

    def finish(self) -> Dict[str, Optional[float]]:
        """The figures, None where they do not exist (silence, too short)."""
        lv = _no_levels(self.full_scale)
        if self.frames == 0:
            return lv
        if self.peak > 0.0:
            lv["sample_peak_dbfs"] = 20.0 * math.log10(self.peak)
        ms = self.sum_sq / (float(self.frames) * self.channels)
        if ms > 0.0:
            lv["rms_dbfs"] = 10.0 * math.log10(ms)
        if self._st is None:
            return lv
        lib = _ebur128()
        v = ctypes.c_double(0.0)
        if lib.ebur128_loudness_global(self._st, ctypes.byref(v)) == _SUCCESS and math.isfinite(
            v.value
        ):
            lv["integrated_lufs"] = v.value
            lv["loudness_range_lu"] = self.lra.range()
        tp = 0.0
        for c in range(self.channels):
            p = ctypes.c_double(0.0)
            if lib.ebur128_true_peak(self._st, c, ctypes.byref(p)) == _SUCCESS and p.value > tp:
                tp = p.value
        if tp > 0.0:
            lv["true_peak_dbtp"] = 20.0 * math.log10(tp)
        return lv


class PassMeter:
    """Integrated loudness only, of int16 frames: what a loudness-target pass measures.
    libebur128's histogram mode keeps its memory constant in the stream's length, as the
    tool's passes do, so both arrive at the same figure to the last bit."""

    def __init__(self, rate: int, channels: int) -> None:
        self._st: Optional[int] = _open_state(channels, rate, _MODE_I | _MODE_HISTOGRAM)

    def __del__(self) -> None:
        self.close()

    def close(self) -> None:
        _free_state(self._st)
        self._st = None

    def add16(self, s: np.ndarray) -> None:
        """Interleaved int16 frames, shape (frames, channels), C-contiguous."""
        if s.shape[0] and self._st is not None:
            _ebur128().ebur128_add_frames_short(self._st, s.ctypes.data, s.shape[0])

    def loudness(self) -> float:
        """Integrated loudness in LUFS; -inf when the gates leave nothing (silence)."""
        v = ctypes.c_double(0.0)
        if self._st is None or _ebur128().ebur128_loudness_global(self._st, ctypes.byref(v)) \
                != _SUCCESS or not math.isfinite(v.value):
            return -math.inf
        return v.value


class GainStats:
    """Minimum, mean (in dB) and maximum of a compressor's gain over the frames."""

    def __init__(self, unity: float) -> None:
        self.unity = unity
        self.n = 0
        self.n_db = 0
        self.min = 0.0
        self.max = 0.0
        self.sum_db = 0.0

    def add(self, q: np.ndarray) -> None:
        """Raw gains, one per engine frame (Q11 or Q15 integers)."""
        if q.size == 0:
            return
        lin = q.astype(np.float64) / self.unity
        lo, hi = float(lin.min()), float(lin.max())
        self.min = lo if self.n == 0 else min(self.min, lo)
        self.max = hi if self.n == 0 else max(self.max, hi)
        self.n += int(q.size)
        pos = lin[lin > 0]
        if pos.size:
            db = 20.0 * np.log10(pos)
            db[0] += self.sum_db
            self.sum_db = float(np.add.accumulate(db)[-1])
            self.n_db += int(pos.size)

    def stats(self) -> Dict[str, Optional[float]]:
        """min_db, mean_db, max_db; None where undefined."""
        g: Dict[str, Optional[float]] = {"min_db": None, "mean_db": None, "max_db": None}
        if self.n == 0:
            return g
        if self.min > 0:
            g["min_db"] = 20.0 * math.log10(self.min)
        if self.max > 0:
            g["max_db"] = 20.0 * math.log10(self.max)
        if self.n_db > 0:
            g["mean_db"] = self.sum_db / self.n_db
        return g


if hasattr(_host, "Meter"):
    # Built against a host layer with its own meter: every figure comes from it, as in
    # the tool, and nothing above (libebur128 through ctypes) is loaded.

    class Meter:  # type: ignore[no-redef]  # noqa: F811
        """Levels of one stream, from the host layer's meter (the tool's)."""

        def __init__(self, rate: int, channels: int, loudness: bool = True) -> None:
            self.rate = rate
            self.channels = channels
            self._m = _host.Meter(rate, channels)

        def close(self) -> None:
            """Nothing to free: the extension owns the meter's memory."""

        def add(self, x: np.ndarray) -> None:
            """Interleaved float64 frames, shape (frames, channels), full scale +-1
            (measured as float32, as the tool reads them)."""
            self._m.add_f64(np.ascontiguousarray(x, dtype=np.float64))

        def add16(self, s: np.ndarray) -> None:
            """Interleaved int16 frames, as written."""
            self._m.add_i16(np.ascontiguousarray(s, dtype=np.int16))

        def finish(self) -> Dict[str, Optional[float]]:
            """The figures, None where they do not exist (silence, too short)."""
            m = self._m.read()
            lv = _no_levels(m["full_scale"])
            if m["frames"] == 0:
                return lv
            for key in ("sample_peak_dbfs", "rms_dbfs", "true_peak_dbtp"):
                if math.isfinite(m[key]):
                    lv[key] = m[key]
            if math.isfinite(m["integrated_lufs"]):
                lv["integrated_lufs"] = m["integrated_lufs"]
                if math.isfinite(m["range_lu"]):
                    lv["loudness_range_lu"] = m["range_lu"]
            return lv

    class PassMeter:  # type: ignore[no-redef]  # noqa: F811
        """Integrated loudness only, of int16 frames: what a loudness-target pass
        measures, with the host layer's meter as the tool's passes do."""

        def __init__(self, rate: int, channels: int) -> None:
            self._m = _host.Meter(rate, channels)

        def close(self) -> None:
            """Nothing to free: the extension owns the meter's memory."""

        def add16(self, s: np.ndarray) -> None:
            """Interleaved int16 frames, shape (frames, channels), C-contiguous."""
            if s.shape[0]:
                self._m.add_i16(s)

        def loudness(self) -> float:
            """Integrated loudness in LUFS; -inf when the gates leave nothing (silence)."""
            v = self._m.read()["integrated_lufs"]
            return v if math.isfinite(v) else -math.inf
