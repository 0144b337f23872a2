# SPDX-License-Identifier: MIT
"""The package against the quelvane tool: the same bytes and the same report for the same
file and settings, through process_file and through Engine.process in random blocks;
errors; streaming and the file round trip."""
from __future__ import annotations

import os
import subprocess
from pathlib import Path
from typing import Any, Dict, List

import numpy as np
import pytest
import soundfile as sf

import quelvane
from quelvane import Engine, _host

from conftest import in_python, music, run_tool, same_bytes

SETTINGS = [  # (package keywords, tool options)
    ({}, []),
    ({"gain": 9, "low_cut_hz": 200, "clarity": 6}, ["-g", "9", "-l", "200", "-c", "6"]),
    ({"gain": -3, "low_cut_hz": 500, "clarity": 2}, ["-g", "-3", "-l", "500", "-c", "2"]),
    ({"gain": 0, "low_cut_hz": 350}, ["-g", "0", "-l", "350"]),
]


def without_paths(r: Dict[str, Any]) -> Dict[str, Any]:
    """The report without its paths; every figure else as the tool's (both measure with
    the host meter and count with the host report's clip counter)."""
    # clipped_input_samples: checked in test_clipped_input.
    return {k: v for k, v in r.items() if k not in ("input", "output", "clipped_input_samples")}


def samples16(path: Path) -> np.ndarray:
    return sf.read(str(path), dtype="int16", always_2d=True)[0]


def in_random_blocks(e: Engine, x: np.ndarray, rng: np.random.Generator) -> np.ndarray:
    """Stream x through e in blocks of random length (1 frame to 3 engine frames, and
    empty ones), flush, and drop the latency: the output aligned with x."""
    parts: List[np.ndarray] = []
    i = 0
    while i < x.shape[0]:
        n = int(rng.choice([0, 1, rng.integers(1, 3000)]))
        parts.append(e.process(x[i:i + n]))
        i += n
    parts.append(e.flush())
    y = np.concatenate(parts)
    assert y.shape[0] == x.shape[0] + e.latency
    return y[e.latency:]


# ---- Byte equality with the tool ---------------------------------------------------

@pytest.mark.parametrize("kw,opts", SETTINGS[:2], ids=["defaults", "g9-l200-c6"])
def test_process_file_equals_tool_on_real_sounds(tool, real_sounds, tmp_path, kw, opts):
    for src in real_sounds:
        ext = ".wav" if src.suffix == ".wav" else ".flac"
        want = run_tool(tool, src, tmp_path / ("tool-" + src.stem + ext), *opts)
        got = quelvane.process_file(src, tmp_path / ("py-" + src.stem + ext), **kw)
        assert same_bytes(tmp_path / ("py-" + src.stem + ext),
                          tmp_path / ("tool-" + src.stem + ext)), src
        assert without_paths(got) == without_paths(want), src


@pytest.mark.parametrize("kw,opts", SETTINGS, ids=["defaults", "g9", "g-3", "g0"])
def test_process_file_equals_tool_on_generated(tool, generated, tmp_path, kw, opts):
    for name, src in generated.items():
        want = run_tool(tool, src, tmp_path / ("tool-" + name), *opts)
        got = quelvane.process_file(src, tmp_path / ("py-" + name), **kw)
        assert same_bytes(tmp_path / ("py-" + name), tmp_path / ("tool-" + name)), name
        assert without_paths(got) == without_paths(want), name


def test_engine_int16_random_blocks_equal_tool(tool, real_sounds, generated, tmp_path):
    rng = np.random.default_rng(16)
    sources = [real_sounds[0], real_sounds[1], generated["s16-stereo-48k.wav"],
               generated["s16-mono-44k.wav"]]
    for (kw, opts) in SETTINGS[:3]:
        for src in sources:
            ref = tmp_path / "ref.wav"
            run_tool(tool, src, ref, *opts)
            x = samples16(src)
            info = sf.info(str(src))
            e = Engine(info.samplerate, info.channels, **kw)
            y = in_random_blocks(e, x if info.channels == 2 else x[:, 0], rng)
            assert np.array_equal(y.reshape(x.shape), samples16(ref)), (src, kw)


def test_engine_float32_random_blocks_equal_tool(tool, generated, tmp_path):
    # The tool without dither rounds float input to 16 bits as the float path does.
    rng = np.random.default_rng(32)
    for name in ("f32-stereo-32k.wav", "f32-mono-16k.wav"):
        src = generated[name]
        for kw, opts in SETTINGS[:2]:
            ref = tmp_path / "ref.wav"
            run_tool(tool, src, ref, "-D", *opts)
            x, rate = sf.read(str(src), dtype="float32")
            e = Engine(rate, 1 if x.ndim == 1 else 2, **kw)
            y = in_random_blocks(e, x, rng)
            assert y.dtype == np.float32 and y.shape == x.shape
            want = samples16(ref).reshape(x.shape)
            assert np.array_equal((y * 32768.0).astype(np.int16), want), (name, kw)
            assert np.array_equal(y * 32768.0, want.astype(np.float32)), "output not k/32768"


def test_whole_frames_has_no_frame_latency_and_the_same_bytes(real_sounds):
    x = samples16(real_sounds[0])[:, 0]
    x = x[: x.shape[0] - x.shape[0] % 480]
    a = Engine(48000, 1, whole_frames=True)
    assert a.latency == 0
    y = np.concatenate([a.process(x[i:i + 960]) for i in range(0, x.shape[0], 960)])
    assert np.array_equal(y, quelvane.process(x, 48000))
    # A block that ends inside a frame is the stream's last.
    assert a.process(x[:100]).shape == (100,)
    with pytest.raises(ValueError, match=_host.strerror(-11)):
        a.process(x[:480])


def test_rates_and_frame_are_the_hosts(tool):
    listed = subprocess.run([str(tool), "--list-rates"], check=True, capture_output=True, text=True)
    assert quelvane.RATES == tuple(int(r) for r in listed.stdout.split())
    assert Engine(44100).frame == 441  # 10 ms
    assert Engine(8000, frame=300).frame == 300
    # The file path's call takes a short last block and gives a gain for its padded frame.
    w = _host.Instance(sample_rate=48000, channels=1, whole_frames=True)
    y, pq, rq = w.process_frames(np.full(1000, 8000, np.int16), None)
    assert y.shape == (1000,) and pq.shape == rq.shape == (3,)
    assert pq[-1] == w.meters()["peak_gain_q11"] and rq[-1] == w.meters()["rms_gain_q15"]


# ---- Streaming --------------------------------------------------------------------

def test_streaming_flush_reset_and_independent_engines():
    rng = np.random.default_rng(5)
    x = (music(48000, 2.0, 2, seed=5) * 32767).astype(np.int16)
    whole = quelvane.process(x, 48000, gain=4, clarity=3)
    assert whole.shape == x.shape and whole.dtype == np.int16

    # Two engines with different settings, interleaved block by block.
    a, b = Engine(48000, gain=4, clarity=3), Engine(48000, gain=-6, low_cut_hz=400)
    pa, pb = [], []
    for i in range(0, x.shape[0], 777):
        pa.append(a.process(x[i:i + 777]))
        pb.append(b.process(x[i:i + 777]))
    ya = np.concatenate(pa + [a.flush()])[a.latency:]
    yb = np.concatenate(pb + [b.flush()])[b.latency:]
    assert np.array_equal(ya, whole)
    assert np.array_equal(yb, quelvane.process(x, 48000, gain=-6, low_cut_hz=400))

    # After flush the stream is over until reset; reset gives the same stream again.
    with pytest.raises(ValueError):
        a.process(x[:10])
    a.reset()
    assert np.array_equal(in_random_blocks(a, x, rng), whole)

    # out= writes in place, also into the input itself; non-contiguous input is fine.
    c = Engine(48000, gain=4, clarity=3)
    buf = x.copy()
    for i in range(0, buf.shape[0], 480):
        r = c.process(buf[i:i + 480], out=buf[i:i + 480])
        assert r is not None
    tail = c.flush()
    assert np.array_equal(np.concatenate([buf, tail])[c.latency:], whole)
    fortran = np.asfortranarray(x)
    assert np.array_equal(quelvane.process(fortran, 48000, gain=4, clarity=3), whole)


def test_set_between_blocks_matches_tool_settings_change():
    x = (music(44100, 1.0, 2, seed=9) * 20000).astype(np.int16)
    e = Engine(44100, 2, gain=3)
    e.set(gain=9, clarity=5)
    assert e.settings["gain"] == 9 and e.settings["clarity"] == 5
    with pytest.raises(ValueError):
        e.set(low_cut_hz=260)
    assert e.settings["low_cut_hz"] == 250  # unchanged on error
    y = np.concatenate([e.process(x), e.flush()])[e.latency:]
    assert np.array_equal(y, quelvane.process(x, 44100, gain=9, clarity=5))


# ---- Errors -----------------------------------------------------------------------

BAD_SETTINGS = [
    ({"sample_rate": 44000}, -3), ({"channels": 3}, -4), ({"channels": 0}, -4),
    ({"gain": 10}, -5), ({"gain": -10}, -5), ({"low_cut_hz": 260}, -6),
    ({"low_cut_hz": 150}, -6), ({"clarity": 7}, -7), ({"clarity": -1}, -7),
    ({"frame": 4097}, -8), ({"frame": -1}, -8), ({"limiter_ceiling_dbtp": 0.5}, -9),
    ({"limiter_ceiling_dbtp": -21.0}, -9), ({"limiter_ceiling_dbtp": float("nan")}, -9),
    ({"limiter_ceiling_dbtp": 1e300}, -9),
]


@pytest.mark.parametrize("kw,code", BAD_SETTINGS, ids=[str(k) for k, _ in BAD_SETTINGS])
def test_bad_settings_raise_the_host_message(kw, code):
    # A QuelvaneError is a ValueError (callers that catch that keep working) that
    # carries the host's code.
    with pytest.raises(ValueError) as e:
        Engine(**dict({"sample_rate": 48000}, **kw))
    assert str(e.value) == _host.strerror(code)
    assert isinstance(e.value, quelvane.QuelvaneError) and e.value.code == code
    x = Engine(48000)
    with pytest.raises(quelvane.QuelvaneError) as e:
        x.set(**kw)
    assert str(e.value) == _host.strerror(code) and e.value.code == code
    assert x.settings == Engine(48000).settings


def test_wrong_types_dtypes_and_shapes():
    with pytest.raises(ValueError, match="integer"):
        Engine(48000, gain=2.5)
    with pytest.raises(TypeError):
        Engine(48000, nonsense=1)
    e = Engine(48000, 2)
    cases = [
        np.zeros((10, 2), np.int32), np.zeros((10, 2), np.uint8),
        np.zeros(10, np.int16), np.zeros((10, 1), np.int16), np.zeros((10, 3), np.float32),
        np.zeros((2, 10, 2), np.int16), np.zeros((), np.int16), [[0, 0]] * 10,
    ]
    for x in cases:
        with pytest.raises(ValueError):
            e.process(x)
    with pytest.raises(ValueError, match="out"):
        e.process(np.zeros((10, 2), np.int16), out=np.zeros((11, 2), np.int16))
    with pytest.raises(ValueError, match="out"):
        e.process(np.zeros((10, 2), np.int16), out=np.zeros((10, 2), np.float32))
    mono = Engine(48000, 1)
    assert mono.process(np.zeros(10, np.int16)).shape == (10,)
    assert mono.process(np.zeros((10, 1), np.float32)).shape == (10, 1)


@pytest.mark.parametrize("dtype", [np.int16, np.float32])
@pytest.mark.parametrize("channels", [1, 2])
def test_out_that_partly_overlaps_x_is_refused(dtype, channels):
    # A shifted out reads samples it has already overwritten (off by tens of thousands
    # of LSB). Only an out that is x itself (in place) or shares none of its memory is
    # taken.
    n = 6000
    x = (music(48000, n / 48000, channels, seed=5) * 0.9).reshape(n, channels)
    x = (x * 32767).astype(dtype) if dtype == np.int16 else x.astype(dtype)
    if channels == 1:
        x = x[:, 0]
    want = Engine(48000, channels).process(x)
    buf = np.zeros((3 * n,) + x.shape[1:], dtype)
    e = Engine(48000, channels)
    for xs, os_ in [(n, n + 1), (n + 1, n), (n, 2 * n - 1), (2 * n - 1, n), (n, 1), (1, n)]:
        with pytest.raises(ValueError, match="overlaps x"):
            e.process(buf[xs:xs + n], out=buf[os_:os_ + n])
    # Nothing was taken in by the refusals; in place and side by side both give the
    # engine's samples.
    buf[:n] = x
    assert np.array_equal(e.process(buf[:n], out=buf[:n]), want)
    assert np.array_equal(buf[:n], want)
    f = Engine(48000, channels)
    buf[:n] = x
    assert np.array_equal(f.process(buf[:n], out=buf[n:2 * n]), want)
    # The file path's calls refuse it too.
    w = _host.Instance(sample_rate=48000, channels=channels, whole_frames=True)
    if dtype == np.int16:
        with pytest.raises(ValueError, match="overlaps x"):
            w.process_frames(buf[:480], buf[1:481])
    q = _host.Quantizer(True)
    d = np.zeros(4800)
    with pytest.raises(ValueError, match="share no memory"):
        q(d, d.view(np.int16)[1:4801])


def test_a_busy_engine_refuses_to_be_reinitialised():
    # __init__ again while another thread processes (without the GIL) would rebuild the
    # memory under it: a crash, or wrong samples. It is refused instead, like every other
    # call on a busy engine; the same for the file path's quantiser and its dither.
    import threading
    x = (music(48000, 4.0, 2, seed=12) * 30000).astype(np.int16)
    d = music(48000, 4.0, 2, seed=13)
    shared, q = Engine(48000, gain=8), _host.Quantizer(True)
    stop = threading.Event()

    def hog():
        while not stop.is_set():
            shared.process(x)
            q(d)

    t = threading.Thread(target=hog)
    t.start()
    refused = {"engine": False, "quantizer": False}
    try:
        for _ in range(20000):
            if all(refused.values()):
                break
            try:
                Engine.__init__(shared, 48000, 2, gain=8)
            except RuntimeError as e:
                assert "another thread" in str(e)
                refused["engine"] = True
            try:
                q.__init__(True)
            except RuntimeError as e:
                assert "another thread" in str(e)
                refused["quantizer"] = True
    finally:
        stop.set()
        t.join()
    assert refused == {"engine": True, "quantizer": True}
    shared.reset()
    assert np.array_equal(shared.process(x), Engine(48000, gain=8).process(x))


def test_one_sample_frames_finish(real_sounds, tmp_path):
    # The shortest engine frames, with and without the limiter, streamed and in whole
    # frames: the flush gives exactly the latency; a file at one-sample frames with the
    # limiter has the samples of process(). Run in a fresh interpreter under a limit
    # that fails the test: a loop in the host layer holds the GIL.
    src, out = real_sounds[0], tmp_path / "out.wav"
    got = in_python("""
        import json, numpy as np, quelvane
        x = (np.sin(np.arange(4801) * 0.05) * 30000).astype(np.int16)
        rows = []
        for frame in (1, 2, 3):
            for limiter in (False, True):
                for whole in (False, True):
                    e = quelvane.Engine(48000, 1, gain=9, frame=frame, limiter=limiter,
                                        whole_frames=whole)
                    n = len(x) - len(x) % frame
                    rows.append([frame, limiter, whole, e.process(x[:n]).shape[0],
                                 e.flush().shape[0], e.latency])
        y = quelvane.process(x, 48000, frame=1, limiter=True, gain=9)
        r = quelvane.process_file(SRC, OUT, frame=1, limiter=True, gain=9)
        print(json.dumps({"rows": rows, "process": [y.shape[0], int(np.abs(y).max())],
                          "file": r["frames"]}))
    """.replace("SRC", repr(str(src))).replace("OUT", repr(str(out))), 120)
    for frame, limiter, whole, n, tail, latency in got["rows"]:
        assert n == 4801 - 4801 % frame
        assert tail == latency == (0 if whole else frame - 1) + (96 if limiter else 0)
    assert got["process"][0] == 4801
    assert got["process"][1] <= 32768 * 10 ** (-1 / 20)
    x = samples16(src)
    assert got["file"] == x.shape[0]
    assert np.array_equal(samples16(out), quelvane.process(x, 48000, frame=1, limiter=True, gain=9))


def test_nan_and_infinity_are_refused_before_processing():
    x = (music(48000, 0.5, 2, seed=3) * 0.5).astype(np.float32)
    good = quelvane.process(x, 48000)
    for bad in (np.nan, np.inf, -np.inf):
        e = Engine(48000)
        y = x.copy()
        y[1234, 1] = bad
        with pytest.raises(ValueError, match="frame 1234, channel 1"):
            e.process(y)
        # Nothing was taken in: the same engine still gives the clean stream.
        out = np.concatenate([e.process(x), e.flush()])[e.latency:]
        assert np.array_equal(out, good)
        assert e.meters["non_finite"] == 0


# ---- Files ------------------------------------------------------------------------

def test_file_round_trip_and_measure_only(generated, tmp_path):
    src = generated["s16-stereo-48k.wav"]
    x, rate = sf.read(str(src), dtype="int16")
    want = quelvane.process(x, rate, gain=5, clarity=1)
    for ext in ("wav", "flac", "aiff", "caf", "w64"):
        out = tmp_path / ("out." + ext)
        r = quelvane.process_file(src, out, gain=5, clarity=1)
        back, back_rate = sf.read(str(out), dtype="int16")
        assert back_rate == rate and np.array_equal(back, want), ext
        assert r["frames"] == x.shape[0] and r["output"] == str(out)
    r = quelvane.process_file(src, None)
    assert r["output"] is None and r["output_levels"]["integrated_lufs"] is not None
    # Vorbis output is lossy: only its shape and rate are checked.
    r = quelvane.process_file(src, tmp_path / "out.ogg")
    assert sf.info(str(tmp_path / "out.ogg")).samplerate == rate
    assert sorted(os.listdir(tmp_path)) == sorted(
        "out." + e for e in ("wav", "flac", "aiff", "caf", "w64", "ogg"))


def test_file_errors_leave_nothing_behind(generated, tmp_path):
    src = generated["s16-mono-44k.wav"]
    out = tmp_path / "out.wav"
    out.write_bytes(b"keep")
    junk = tmp_path / "junk.wav"
    junk.write_bytes(os.urandom(5000))
    three = tmp_path / "three.wav"
    sf.write(str(three), np.zeros((4800, 3)), 48000, subtype="PCM_16")
    fast = tmp_path / "fast.wav"
    sf.write(str(fast), np.zeros((9600, 2)), 96000, subtype="PCM_16")
    nan = tmp_path / "nan.wav"
    z = np.zeros((4800, 2), np.float32)
    z[100, 0] = np.nan
    sf.write(str(nan), z, 48000, subtype="FLOAT")
    # Found in the third block read, while earlier blocks are still being metered and
    # written on their threads.
    late_nan = tmp_path / "late-nan.wav"
    z = np.zeros((200000, 2), np.float32)
    z[150001, 1] = np.nan
    sf.write(str(late_nan), z, 48000, subtype="FLOAT")
    cut = tmp_path / "cut.wav"
    cut.write_bytes(src.read_bytes()[:20000])
    empty = tmp_path / "empty.wav"
    sf.write(str(empty), np.zeros((0, 2)), 48000, subtype="PCM_16")
    cases = [
        (tmp_path / "missing.wav", tmp_path / "a.wav", FileNotFoundError, "No such file"),
        (tmp_path, tmp_path / "a.wav", IsADirectoryError, "directory"),
        (junk, tmp_path / "a.wav", OSError, "cannot read"),
        (three, tmp_path / "a.wav", ValueError, "3 channels"),
        (fast, tmp_path / "a.wav", ValueError, "96000 Hz is not supported"),
        (nan, tmp_path / "a.wav", ValueError, "NaN sample at frame 100"),
        (late_nan, tmp_path / "a.wav", ValueError, "NaN sample at frame 150001"),
        (cut, tmp_path / "a.wav", ValueError, "truncated"),
        (empty, tmp_path / "a.wav", ValueError, "no audio frames"),
        (src, out, FileExistsError, "exists"),
        (src, tmp_path / "a.mp9", ValueError, "extension"),
        (src, "", ValueError, "output is an empty name"),
    ]
    before = sorted(os.listdir(tmp_path))
    for i, o, exc, text in cases:
        with pytest.raises(exc, match=text):
            quelvane.process_file(i, o)
        assert sorted(os.listdir(tmp_path)) == before, (i, o)
    assert out.read_bytes() == b"keep"
    with pytest.raises(OSError, match="is the input"):
        quelvane.process_file(src, src, overwrite=True)
    with pytest.raises(ValueError, match=_host.strerror(-6)):
        quelvane.process_file(src, tmp_path / "a.wav", low_cut_hz=275)
    with pytest.raises(ValueError, match="unknown setting"):
        quelvane.process_file(src, tmp_path / "a.wav", loudness=3)
    quelvane.process_file(src, out, overwrite=True)
    assert out.read_bytes()[:4] == b"RIFF"
    assert sorted(os.listdir(tmp_path)) == before


def test_clipped_input_counts_float_samples_beyond_full_scale(tmp_path):
    x = np.zeros((4800, 2), np.float32)
    x[10, 0], x[11, 1], x[12, 0] = 1.5, -1.2, -1.0  # two beyond, -1.0 is -32768 exactly
    x[13, 1] = 32767.4 / 32768  # rounds to 32767: not clipped
    x[14, 0] = 32767.5 / 32768  # rounds past it
    src = tmp_path / "overs.wav"
    sf.write(str(src), x, 48000, subtype="FLOAT")
    assert quelvane.process_file(src, None)["clipped_input_samples"] == 3
    s16 = tmp_path / "s16.wav"
    sf.write(str(s16), np.clip(x, -1, 32767 / 32768), 48000, subtype="PCM_16")
    assert quelvane.process_file(s16, None)["clipped_input_samples"] == 0


def test_loudness_range_of_level_steps():
    # EBU Tech 3342 style: two 20 s sections at a level step of 10, 5 and 20 dB give a
    # loudness range of that many LU (the 10th percentile in one section, the 95th in
    # the other), to the 0.01 LU bin; one level throughout gives 0.
    from quelvane._host import Levels as Meter
    rate = 48000
    t = np.arange(20 * rate) / rate
    tone = np.sin(2 * np.pi * 1000 * t)
    for a_db, b_db, want in [(-20, -30, 10.0), (-20, -15, 5.0), (-40, -20, 20.0), (-23, -23, 0.0)]:
        x = np.concatenate([tone * 10 ** (a_db / 20), tone * 10 ** (b_db / 20)])
        m = Meter(rate, 2)
        for i in range(0, x.size, 12345):  # blocks cut across the 100 ms grid
            m.add(np.stack([x[i:i + 12345]] * 2, axis=1))
        lra = m.read()["loudness_range_lu"]
        assert lra is not None and abs(lra - want) <= 0.02, (a_db, b_db, lra)
    short = Meter(rate, 1)
    short.add(tone[: int(2.9 * rate)].reshape(-1, 1) * 0.1)
    lv = short.read()
    assert lv["loudness_range_lu"] is None and lv["integrated_lufs"] is not None


# ---- Limiter ----------------------------------------------------------------------

def test_limiter_holds_the_true_peak_and_keeps_files_aligned(real_sounds, tmp_path):
    from quelvane._host import Levels as Meter
    src = real_sounds[2]  # stereo music-like cue at 48 kHz
    x = sf.read(str(src), dtype="float32")[0]
    x = np.clip(x * 4.0, -1.0, 1.0).astype(np.float32)  # driven into the ceiling
    rng = np.random.default_rng(7)
    for ceiling in (-1.0, -3.0):
        e = Engine(48000, 2, gain=9, limiter=True, limiter_ceiling_dbtp=ceiling)
        assert e.latency > Engine(48000, 2).latency  # the look-ahead is reported
        y = in_random_blocks(e, x, rng)
        assert np.array_equal(y, quelvane.process(x, 48000, gain=9, limiter=True,
                                                  limiter_ceiling_dbtp=ceiling))
        m = Meter(48000, 2)
        m.add(y.astype(np.float64))
        tp = m.read()["true_peak_dbtp"]
        assert tp <= ceiling + 0.1, (ceiling, tp)
        assert e.meters["limiter_min_gain_db"] < -1.0  # it did work
        # Without the limiter the same material goes over.
        m = Meter(48000, 2)
        m.add(quelvane.process(x, 48000, gain=9).astype(np.float64))
        assert m.read()["true_peak_dbtp"] > ceiling + 0.3

    # A file through the limiter: the look-ahead is taken out, the tail flushed.
    wav = tmp_path / "loud.wav"
    sf.write(str(wav), (x * 32767).astype(np.int16), 48000, subtype="PCM_16")
    r = quelvane.process_file(wav, tmp_path / "out.wav", gain=9, limiter=True)
    got = samples16(tmp_path / "out.wav")
    assert r["frames"] == got.shape[0] == x.shape[0]
    assert np.array_equal(got, quelvane.process(samples16(wav), 48000, gain=9, limiter=True))


def test_threads_one_engine_each_and_a_shared_one_refused():
    import threading
    x = (music(48000, 4.0, 2, seed=11) * 30000).astype(np.int16)
    want = quelvane.process(x, 48000, gain=8)
    results = {}

    def run(i):
        results[i] = quelvane.process(x, 48000, gain=8)  # long blocks release the GIL

    threads = [threading.Thread(target=run, args=(i,)) for i in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(np.array_equal(results[i], want) for i in range(3))

    shared = Engine(48000, gain=8)
    stop = threading.Event()

    def hog():
        while not stop.is_set():
            shared.process(x)

    t = threading.Thread(target=hog)
    t.start()
    refused = False
    try:
        for _ in range(20000):
            try:
                shared.process(x[:480])
            except RuntimeError as e:
                assert "another thread" in str(e)
                refused = True
                break
    finally:
        stop.set()
        t.join()
    assert refused


def test_the_rate_is_required_where_it_matters():
    # It had a default of 48000: a 44.1 kHz file processed without it was filtered and
    # framed for the wrong rate, with no error.
    x = np.zeros((480, 2), np.float32)
    for call in (lambda: Engine(), lambda: Engine(channels=2, gain=3),
                 lambda: quelvane.process(x), lambda: quelvane.process(x, gain=3)):
        with pytest.raises(TypeError, match="sample_rate"):
            call()


@pytest.mark.parametrize("settings", [{}, {"limiter": True}])
def test_float64_is_processed_as_float32_and_keeps_its_dtype(settings):
    x = music(44100, 0.7, 2, seed=3)
    want = quelvane.process(x.astype(np.float32), 44100, **settings)
    got = quelvane.process(x.astype(np.float64), 44100, **settings)
    assert got.dtype == np.float64 and got.shape == x.shape
    assert np.array_equal(got, want.astype(np.float64))
    # Streaming: blocks, out= of the caller's dtype, and the flushed tail.
    e = Engine(44100, 2, **settings)
    x64 = x.astype(np.float64)
    out = np.empty_like(x64)
    parts = [e.process(x64[i:i + 1000], out=out[i:i + 1000]) for i in range(0, len(x64), 1000)]
    tail = e.flush()
    assert tail.dtype == np.float64 and all(p.dtype == np.float64 for p in parts)
    assert np.array_equal(np.concatenate([out, tail])[e.latency:], got)
    # NaN and infinity are refused as in float32; a value beyond float32's range is a
    # sample past full scale like any other: clipped and counted.
    for bad, what in ((np.nan, "NaN"), (-np.inf, "infinite")):
        y = x64.copy()
        y[5, 1] = bad
        with pytest.raises(ValueError, match="frame 5, channel 1 is " + what):
            Engine(44100, 2).process(y)
    y, z = x64.copy(), x64.copy()
    y[5, 1], z[5, 1] = -1e300, -1.5
    a, b = Engine(44100, 2), Engine(44100, 2)
    assert np.array_equal(a.process(y), b.process(z))
    assert a.meters["clipped"] == b.meters["clipped"] >= 1


@pytest.mark.parametrize("dtype", [np.int16, np.float32, np.float64])
def test_mono_as_a_vector_or_a_column_everywhere(dtype):
    x = np.clip(music(48000, 0.5, 1, seed=9)[:, 0], -1.0, 1.0)
    x = (x * 32767).astype(np.int16) if dtype is np.int16 else x.astype(dtype)
    vec = quelvane.process(x, 48000, limiter=True)
    col = quelvane.process(x.reshape(-1, 1), 48000, limiter=True)
    assert vec.shape == x.shape and col.shape == (x.shape[0], 1)
    assert np.array_equal(vec, col[:, 0])
    for shape in ((-1,), (-1, 1)):
        e = Engine(48000, 1, limiter=True)
        head = e.process(x.reshape(shape))
        tail = e.flush()
        assert tail.shape == (e.latency,) + head.shape[1:] and tail.dtype == dtype
        assert np.array_equal(np.concatenate([head, tail])[e.latency:].reshape(-1), vec)


def test_channels_first_arrays_are_named_as_such():
    x = np.zeros((2, 4800), np.float32)
    with pytest.raises(quelvane.QuelvaneError, match=r"channels-first.*x\.T") as e:
        Engine(48000, 2).process(x)
    assert e.value.code is None
    with pytest.raises(ValueError, match=r"channels-first.*x\.T"):
        quelvane.process(x, 48000)
    with pytest.raises(ValueError, match=r"channels-first.*x\.T"):
        quelvane.process(x[:1], 48000)
    # (frames, 2) with few frames is no mistake of that kind.
    assert quelvane.process(np.zeros((2, 2), np.float32), 48000).shape == (2, 2)
