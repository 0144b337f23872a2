# SPDX-License-Identifier: MIT
"""Shared fixtures: the quelvane tool built in this clone, sound files that Debian
packages ship (alsa-utils: speech; sound-theme-freedesktop: stereo music-like cues), and
small generated signals for the cases those files do not cover."""
from __future__ import annotations

import json
import os
import subprocess
import sys
import textwrap
import threading
from pathlib import Path
from typing import Any, Callable, Dict, List

import numpy as np
import pytest
import soundfile as sf

ROOT = Path(__file__).resolve().parents[2]

# QUELVANE_TOOL names another build of the tool to compare with (another branch's, say).
TOOL = Path(os.environ.get("QUELVANE_TOOL") or
            ROOT / "build" / "host" / "tools" / "quelvane" / "quelvane")

# Real recordings: speech at 48 kHz mono (16-bit WAV), and Vorbis cues in stereo and mono
# at four engine rates (deep sources: the tool dithers them).
REAL_SOUNDS = [
    "/usr/share/sounds/alsa/Front_Center.wav",
    "/usr/share/sounds/alsa/Noise.wav",
    "/usr/share/sounds/freedesktop/stereo/alarm-clock-elapsed.oga",
    "/usr/share/sounds/freedesktop/stereo/phone-incoming-call.oga",
    "/usr/share/sounds/freedesktop/stereo/service-login.oga",
    "/usr/share/sounds/freedesktop/stereo/phone-outgoing-busy.oga",
]


@pytest.fixture(scope="session")
def tool() -> Path:
    if not TOOL.exists():
        pytest.fail("the quelvane tool is not built: cmake --preset host && "
                    "cmake --build --preset host")
    return TOOL


def run_tool(tool: Path, src: Path, dst: Path, *args: str) -> Dict[str, Any]:
    """The tool on one file; returns its JSON report."""
    report = dst.with_name(dst.name + ".json")
    subprocess.run([str(tool), "-q", "-y", "--report", str(report), *args, str(src), str(dst)],
                   check=True, capture_output=True)
    return json.loads(report.read_text())


class Background:
    """fn() on a thread of its own, started at once; result() waits for it under a limit
    that fails the test (a hang fails, never stalls the suite). Only for code that
    releases the GIL while it waits (a blocking open or write); code that may spin in C
    goes to in_python()."""

    def __init__(self, fn: Callable[[], Any], what: str) -> None:
        self.what = what
        self.box: Dict[str, Any] = {}

        def run() -> None:
            try:
                self.box["value"] = fn()
            except BaseException as e:  # handed to result()
                self.box["error"] = e

        self.thread = threading.Thread(target=run, daemon=True)
        self.thread.start()

    def result(self, seconds: float) -> Any:
        self.thread.join(seconds)
        if self.thread.is_alive():
            pytest.fail("%s: not finished after %g s" % (self.what, seconds))
        if "error" in self.box:
            raise self.box["error"]
        return self.box.get("value")


def within(seconds: float, fn: Callable[[], Any], what: str) -> Any:
    """fn() under a limit that fails the test; see Background."""
    return Background(fn, what).result(seconds)


def in_python(code: str, seconds: float) -> Any:
    """Runs code in a fresh interpreter (this one's, with the installed package) and
    returns the JSON it prints last; the test fails when it has not ended in time, so a
    loop in the extension, which holds the GIL, fails too."""
    try:
        p = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True,
                           text=True, timeout=seconds)
    except subprocess.TimeoutExpired:
        pytest.fail("not finished after %g s:\n%s" % (seconds, textwrap.dedent(code)))
    assert p.returncode == 0, p.stderr
    return json.loads(p.stdout.strip().splitlines()[-1])


@pytest.fixture(scope="session")
def real_sounds() -> List[Path]:
    missing = [p for p in REAL_SOUNDS if not os.path.exists(p)]
    if missing:
        pytest.fail("sound files missing (scripts/deps python installs alsa-utils and "
                    "sound-theme-freedesktop): %s" % ", ".join(missing))
    return [Path(p) for p in REAL_SOUNDS]


def music(rate: int, seconds: float, channels: int, seed: int = 0) -> np.ndarray:
    """A music-like test signal in full-scale doubles: bass under the low cut, a chord
    with note envelopes, noise bursts, a level rising from quiet to clipping."""
    rng = np.random.default_rng(seed)
    n = int(rate * seconds)
    t = np.arange(n) / rate
    level = 10 ** ((-40 + 42 * t / max(seconds, 1e-9)) / 20)
    env = np.exp(-((t * 2) % 1) * 4)
    x = (0.5 * np.sin(2 * np.pi * 60 * t) + 0.3 * np.sin(2 * np.pi * 440 * t) * env
         + 0.2 * np.sin(2 * np.pi * 660 * t + 1) * env
         + 0.3 * rng.standard_normal(n) * (((t * 4) % 1) < 0.05))
    out = np.empty((n, channels))
    for c in range(channels):
        out[:, c] = np.roll(x, 37 * c) * level * (1.0 - 0.2 * c)
    return np.clip(out, -1.0, 1.0)


@pytest.fixture(scope="session")
def generated(tmp_path_factory: pytest.TempPathFactory) -> Dict[str, Path]:
    """Generated files: int16 and float32, mono and stereo, several rates and lengths
    that are not whole frames."""
    d = tmp_path_factory.mktemp("generated")
    files = {}
    for name, rate, secs, ch, subtype in [
        ("s16-stereo-48k.wav", 48000, 4.0037, 2, "PCM_16"),
        ("s16-mono-44k.wav", 44100, 3.3, 1, "PCM_16"),
        ("f32-stereo-32k.wav", 32000, 3.51, 2, "FLOAT"),
        ("f32-mono-16k.wav", 16000, 2.77, 1, "FLOAT"),
        ("s24-stereo-22k.flac", 22050, 3.1, 2, "PCM_24"),
    ]:
        p = d / name
        sf.write(str(p), music(rate, secs, ch, seed=rate), rate, subtype=subtype)
        files[name] = p
    return files
