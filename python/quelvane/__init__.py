# SPDX-License-Identifier: MIT
"""Quelvane loudness enhancement for NumPy arrays and sound files.

The engine removes the lows below a cut-off of 200..500 Hz, can add harmonics
(clarity), boosts quiet and mid-level material by up to 9 dB while bending loud
material down toward -0.5 dBFS (or turns loud passages down toward a lower level;
either is a per-frame target, not a ceiling), and compresses loud passages 2:1. All of
it is 16-bit fixed-point arithmetic: int16 output equals the quelvane tool's byte for
byte for the same input and settings (limiter off).

>>> import numpy as np, quelvane
>>> x = (0.1 * np.sin(np.arange(48000) * 2 * np.pi * 440 / 48000)).astype(np.float32)
>>> y = quelvane.process(np.stack([x, x], axis=1), sample_rate=48000, gain=6)
>>> y.shape
(48000, 2)

Names:
    Engine        a streaming engine: process() blocks of any length, flush() the end
    process       a whole signal in one call, aligned with its input
    process_file  a sound file to a sound file, returning the tool's report as a dict
                  (target=LUFS: the loudness-target search, as quelvane --target)
    quelvane.dask process_files() over a dask.distributed cluster
"""
from __future__ import annotations

from typing import TYPE_CHECKING, Any, Dict, Optional, Union

import numpy as np

from . import _host

__all__ = ["Engine", "process", "process_file", "QuelvaneError", "TargetNotReached", "RATES",
           "DEFAULTS", "__version__"]
__version__ = "1.1.0"

#: The engine's sample rates in Hz.
RATES = _host.rates()

#: Default settings in user units (the tool's): gain +6, low-cut 250 Hz, clarity 0,
#: 10 ms engine frames, limiter off at -1 dBTP.
DEFAULTS: Dict[str, Any] = {
    k: v for k, v in _host.settings_default().items() if k not in ("sample_rate", "channels")
}

DType = Union[str, "np.dtype[Any]", type]

#: A bad setting, block or file: a ValueError (callers that catch ValueError keep
#: working) whose ``code`` is the host layer's error code, one of the ``ERR_*``
#: constants of ``quelvane._host`` (ERR_RATE, ERR_CHANNELS, ERR_GAIN, ...), or None
#: where the binding refused the call itself (a dtype or shape it cannot take).
QuelvaneError = _host.QuelvaneError


class Engine(_host.Instance):
    """One streaming engine with its own state, in user units.

    Args:
        sample_rate: Hz, one of RATES; required (the engine's filters and frame
            length depend on it).
        channels: 1 (mono) or 2 (stereo).
        gain: -9..-1: no boost, loud passages turned down toward that many dBFS;
            0: none (the +1 dB curve); 1..9: boost of that many dB, loud material
            bent down toward -0.5 dBFS. Either level is an envelope target set
            frame by frame, not a ceiling (the limiter is one).
        low_cut_hz: high-pass cut-off, 200, 250, ..., 500.
        clarity: harmonic enhancer strength, 0 (off) .. 6.
        bypass: exact pass-through with the same latency.
        frame: engine frame in sample frames, 1..4096; 0 means 10 ms.
        whole_frames: blocks are promised to be whole engine frames; the frame
            latency is then 0 and a block of another length raises ValueError.
        limiter: true-peak limiter after the engine (off keeps the engine's bytes).
        limiter_ceiling_dbtp: the limiter's ceiling, -20..0 dBTP.

    Every bad setting raises QuelvaneError (a ValueError) with the host layer's message
    and code; nothing is changed then.

    process(x, out=None) takes int16, float32 or float64 arrays (full scale +-1.0 for
    the floats) of shape (frames,) or (frames, 1) for mono and (frames, channels) for
    stereo, and returns as many frames in the same dtype and shape, delayed by
    ``latency`` frames. float64 is processed as float32 (the engine's float path is 32
    bits: a copy is converted, and the result widened back). A channels-first array
    (channels, frames) is refused with a message that says so: pass ``x.T``.
    flush() returns the last ``latency`` frames once the stream has ended.

    Engines are independent: run as many as you like, one thread at a time each; a
    call on an engine (``__init__`` included) while another thread processes on it
    raises RuntimeError.
    """

    def __init__(
        self,
        sample_rate: int,
        channels: int = 2,
        gain: int = 6,
        low_cut_hz: int = 250,
        clarity: int = 0,
        *,
        bypass: bool = False,
        frame: int = 0,
        whole_frames: bool = False,
        limiter: bool = False,
        limiter_ceiling_dbtp: float = -1.0,
    ) -> None:
        super().__init__(
            sample_rate=_int(sample_rate, "sample_rate"),
            channels=_int(channels, "channels"),
            gain=_int(gain, "gain"),
            low_cut_hz=_int(low_cut_hz, "low_cut_hz"),
            clarity=_int(clarity, "clarity"),
            bypass=bool(bypass),
            frame=_int(frame, "frame"),
            whole_frames=bool(whole_frames),
            limiter=bool(limiter),
            limiter_ceiling_dbtp=float(limiter_ceiling_dbtp),
        )

    if TYPE_CHECKING:  # the method itself is the C one, for speed on short blocks

        def process(self, x: np.ndarray, out: Optional[np.ndarray] = None) -> np.ndarray:
            """Process one block; see the class docstring."""

    def flush(self, dtype: Optional[DType] = None) -> np.ndarray:
        """Return the last ``latency`` frames of the stream (input padded with silence).

        dtype is int16, float32 or float64; by default that of the last block. Mono
        comes back as (frames,) or (frames, 1), the shape the last block had. After
        flush, call reset() before processing a new stream.
        """
        return super().flush(None if dtype is None else np.dtype(dtype).name)

    def set(self, **settings: Any) -> None:  # type: ignore[override]
        """Change settings between blocks, same keywords as the constructor.

        A change of sample_rate, channels, frame or whole_frames restarts the stream;
        gain, low_cut_hz, clarity, bypass and the limiter apply from the next engine
        frame. On an error nothing changes.
        """
        super().set(**settings)

    @property
    def settings(self) -> Dict[str, Any]:  # type: ignore[override]
        """The settings in force, as a dict in user units."""
        return super().settings()

    @property
    def latency(self) -> int:  # type: ignore[override]
        """Output delay in sample frames (re-framing plus the limiter's look-ahead)."""
        return super().latency()

    @property
    def frame(self) -> int:  # type: ignore[override]
        """The engine frame in force, in sample frames (10 ms when the setting is 0)."""
        return super().frame()

    @property
    def meters(self) -> Dict[str, Any]:  # type: ignore[override]
        """Both compressors' gains after the last engine frame, the limiter's gain and
        the counters since init (clipped and non-finite float samples, frames)."""
        return super().meters()

    def reset(self) -> None:
        """Start a new stream: fresh engine, same settings, pending samples dropped."""
        super().reset()

    def __repr__(self) -> str:
        s = self.settings
        return "Engine(%s)" % ", ".join("%s=%r" % kv for kv in s.items())


def _int(v: Any, name: str) -> int:
    if isinstance(v, (bool, np.bool_)) or not isinstance(v, (int, np.integer)):
        if isinstance(v, (float, np.floating)) and float(v).is_integer():
            return int(v)
        raise ValueError("%s must be an integer, not %r" % (name, v))
    return int(v)


def process(x: np.ndarray, sample_rate: int, **settings: Any) -> np.ndarray:
    """Process a whole signal and return it aligned with the input (same shape, dtype).

    x: int16, float32 or float64 (processed as float32), shape (frames,) or
    (frames, 1) for mono, (frames, 2) for stereo. sample_rate: Hz, one of RATES,
    required. The latency is removed and the tail flushed, so output frame k belongs
    to input frame k. settings: the keywords of Engine.
    """
    if not isinstance(x, np.ndarray):
        raise QuelvaneError("audio must be a NumPy array of int16, float32 or float64 samples")
    channels = 1 if x.ndim == 1 else (x.shape[1] if x.ndim == 2 else 0)
    if x.ndim == 2 and x.shape[1] > 2 and x.shape[0] in (1, 2):
        raise QuelvaneError("audio of shape %s looks channels-first: this package takes "
                            "(frames, channels), so pass x.T" % (x.shape,))
    e = Engine(sample_rate, channels, **settings)
    y = e.process(x)
    tail = e.flush()
    lat = tail.shape[0]
    if lat == 0:
        return y
    return np.concatenate([y, tail])[lat:]


from ._files import TargetNotReached, process_file  # noqa: E402  (needs Engine above)
