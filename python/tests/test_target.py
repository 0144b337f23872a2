# SPDX-License-Identifier: MIT
"""Loudness targets: process_file(..., target=) against the tool's --target on real
recordings (the same step, trim, bytes and report), what an unreachable target gives,
strict, and the checks on the arguments."""
from __future__ import annotations

import subprocess
from pathlib import Path

import numpy as np
import pytest
import soundfile as sf

import quelvane

from conftest import run_tool
from test_engine import without_paths

# Speech at 48 kHz (16-bit WAV), a stereo cue at 48 kHz and music at 44.1 kHz (Vorbis:
# deep sources, dithered from the fixed seed on every pass alike).
SPEECH = Path("/usr/share/sounds/alsa/Front_Center.wav")
CUE = Path("/usr/share/sounds/freedesktop/stereo/phone-incoming-call.oga")
MUSIC = Path("/usr/share/games/etr/music/options1-jt.ogg")  # extremetuxracer-data

CASES = [  # (file, target LUFS, true-peak ceiling or None, other settings, tool options)
    (SPEECH, -16.0, None, {}, []),
    (SPEECH, -23.0, -1.0, {}, []),
    (SPEECH, -14.0, -2.0, {}, []),  # all the input gain its peaks allow, then the limiter
    (CUE, -16.0, -1.0, {"low_cut_hz": 350, "clarity": 2}, ["-l", "350", "-c", "2"]),
    (MUSIC, -14.0, -1.0, {}, []),
    (MUSIC, -23.0, None, {"gain": 2}, ["-g", "2"]),
]


@pytest.fixture(scope="module")
def recordings():
    missing = [p for p in (SPEECH, CUE, MUSIC) if not p.exists()]
    if missing:
        pytest.fail("recordings missing (scripts/deps python installs alsa-utils, "
                    "sound-theme-freedesktop and extremetuxracer-data): %s"
                    % ", ".join(map(str, missing)))


def tool_args(target, true_peak, opts):
    args = ["--target", str(target), *opts]
    return args + (["--true-peak", str(true_peak)] if true_peak is not None else [])


@pytest.mark.parametrize("src,target,true_peak,kw,opts", CASES,
                         ids=["speech-16", "speech-23-tp1", "speech-14-tp2", "cue-16-tp1",
                              "music-14-tp1", "music-23-g2"])
def test_target_equals_tool(recordings, tool, tmp_path, src, target, true_peak, kw, opts):
    ext = ".wav" if src.suffix == ".wav" else ".flac"
    want = run_tool(tool, src, tmp_path / ("tool" + ext), *tool_args(target, true_peak, opts))
    got = quelvane.process_file(src, tmp_path / ("py" + ext), target=target,
                                true_peak=true_peak, **kw)
    assert (tmp_path / ("py" + ext)).read_bytes() == (tmp_path / ("tool" + ext)).read_bytes()
    assert got["target"] == want["target"]
    assert without_paths(got) == without_paths(want)
    t = got["target"]
    if t["reached"]:
        assert abs(t["reached_lufs"] - target) <= 0.2
    if true_peak is not None:
        assert got["limiter"]["on"] and t["true_peak_dbtp"] < true_peak + 0.05


def test_unreachable_target_gives_the_nearest_result(recordings, tool, tmp_path):
    # Without the limiter nothing may raise step +9's output after the input gain its
    # peaks allow: the loudest result it is.
    want = run_tool(tool, SPEECH, tmp_path / "tool.wav", "--target", "-5")
    got = quelvane.process_file(SPEECH, tmp_path / "py.wav", target=-5)
    t = got["target"]
    assert t == want["target"]
    assert (t["step"], t["trim_db"], t["reached"]) == (9, 0.0, False)
    assert t["why_not_closer"].startswith(
        "-5.0 LUFS is out of reach: gain step +9 after an input gain of +6.5 dB gives")
    assert t["input_gain_db"] > 6
    assert "limiter" in t["why_not_closer"]
    assert (tmp_path / "py.wav").read_bytes() == (tmp_path / "tool.wav").read_bytes()

    # Too quiet a target needs no limiter: any attenuation is allowed.
    low = quelvane.process_file(SPEECH, None, target=-60)
    assert low["target"]["reached"] and low["target"]["trim_db"] < -20


def test_strict_raises_after_writing_the_nearest_result(recordings, tool, tmp_path):
    out = tmp_path / "py.wav"
    with pytest.raises(quelvane.TargetNotReached) as e:
        quelvane.process_file(SPEECH, out, target=-5, strict=True)
    assert isinstance(e.value, ValueError)
    assert str(e.value) == "%s: %s" % (SPEECH, e.value.report["target"]["why_not_closer"])
    assert e.value.report["target"]["reached"] is False
    # The tool with --strict: the same file written, and exit 3.
    r = subprocess.run([str(tool), "-q", "-y", "--target", "-5", "--strict", str(SPEECH),
                        str(tmp_path / "tool.wav")], capture_output=True)
    assert r.returncode == 3
    assert out.read_bytes() == (tmp_path / "tool.wav").read_bytes()
    # A reachable target is no error with strict.
    assert quelvane.process_file(SPEECH, None, target=-20, strict=True)["target"]["reached"]


def test_silence_has_no_loudness_to_aim(tmp_path):
    src = tmp_path / "silence.wav"
    sf.write(str(src), np.zeros((48000, 2), np.int16), 48000, subtype="PCM_16")
    r = quelvane.process_file(src, tmp_path / "out.wav", target=-16)
    t = r["target"]
    assert t["reached"] is False and t["reached_lufs"] is None and t["why_not_closer"]
    assert np.array_equal(sf.read(str(tmp_path / "out.wav"), dtype="int16")[0],
                          np.zeros((48000, 2), np.int16))


@pytest.mark.parametrize("kw,message", [
    ({"true_peak": -1}, "true_peak goes with target"),
    ({"strict": True}, "strict goes with target"),
    ({"target": 3}, "target must be a number of LUFS in -70..0"),
    ({"target": "-16"}, "target must be a number"),
    ({"target": -16, "true_peak": -21}, "true_peak must be a number of dBTP in -20..0"),
    ({"target": -16, "true_peak": -1, "limiter": True, "limiter_ceiling_dbtp": -2},
     "name different ceilings"),
])
def test_target_arguments_are_checked(tmp_path, kw, message):
    with pytest.raises(ValueError, match=message):
        quelvane.process_file(SPEECH, tmp_path / "out.wav", **kw)
    assert not (tmp_path / "out.wav").exists()


def test_existing_output_fails_before_the_passes(tmp_path):
    out = tmp_path / "out.wav"
    out.write_bytes(b"keep")
    with pytest.raises(FileExistsError):
        quelvane.process_file(SPEECH, out, target=-16)
    assert out.read_bytes() == b"keep"
    assert [p.name for p in tmp_path.iterdir()] == ["out.wav"]


@pytest.mark.parametrize("subtype", ["PCM_16", "PCM_24"])
def test_quiet_input_takes_an_input_gain_as_the_tool(recordings, tool, tmp_path, subtype):
    # Speech 21 dB down: step +9 is far short, so the input is raised before the engine
    # (a 24-bit input before its rounding to 16 bits), the same bytes as the tool's.
    x, rate = sf.read(str(SPEECH), dtype="float64")
    src = tmp_path / "quiet.wav"
    sf.write(str(src), x * 10 ** (-21 / 20), rate, subtype=subtype)
    want = run_tool(tool, src, tmp_path / "tool.wav", "--target", "-16", "--true-peak", "-1")
    got = quelvane.process_file(src, tmp_path / "py.wav", target=-16, true_peak=-1)
    assert got["target"] == want["target"]
    assert (tmp_path / "py.wav").read_bytes() == (tmp_path / "tool.wav").read_bytes()
    t = got["target"]
    assert t["reached"] and abs(t["reached_lufs"] + 16) <= 0.2
    assert t["input_gain_db"] > 15 and t["true_peak_dbtp"] < -1 + 0.05
