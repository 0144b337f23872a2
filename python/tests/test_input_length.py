# SPDX-License-Identifier: MIT
"""Truncated and hostile input for process_file: the host layer's length rule, the same as
the tool's, refuses a file whose header declares more audio than it holds, in the tool's
words; a partial last frame is dropped with a warning; a damaged chunk size ends with an
error, not a hang."""
from __future__ import annotations

import struct
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
import soundfile as sf

import quelvane
from conftest import ROOT, music

FRAMES = 4800
# (container, subtype, bytes per frame at 2 channels, 0 for a block codec).
CASES = [
    ("WAV", "PCM_16", 4),
    ("WAV", "IMA_ADPCM", 0),
    ("WAV", "MS_ADPCM", 0),
    ("AIFF", "PCM_16", 4),
    ("AU", "PCM_16", 4),
    ("W64", "PCM_16", 4),
    ("RF64", "PCM_16", 4),
    ("NIST", "PCM_16", 4),
    ("VOC", "PCM_16", 4),
    ("MAT5", "PCM_16", 4),
]


def _write(path: Path, fmt: str, subtype: str) -> bytes:
    rate = 8000 if fmt == "VOC" else 48000
    sf.write(str(path), music(rate, FRAMES / rate, 2), rate, subtype=subtype, format=fmt)
    return path.read_bytes()


@pytest.mark.parametrize("fmt,subtype,frame", CASES)
def test_truncated_files_are_refused_as_the_tool_refuses_them(tool, tmp_path, fmt, subtype,
                                                              frame):
    src = tmp_path / ("in." + fmt.lower())
    whole = _write(src, fmt, subtype)
    quelvane.process_file(src, tmp_path / "whole.wav")
    # Half of the file, and one byte short of it when the audio ends the file.
    for cut in (len(whole) // 2 + 7, len(whole) - (2 if fmt == "VOC" else 1)):
        src.write_bytes(whole[:cut])
        with pytest.raises(ValueError, match="is truncated") as e:
            quelvane.process_file(src, tmp_path / "out.wav")
        assert not (tmp_path / "out.wav").exists()
        r = subprocess.run([str(tool), "-q", str(src), str(tmp_path / "t.wav")],
                           capture_output=True, text=True)
        assert r.returncode == 2
        # One rule, one message: the tool's line ends with the package's.
        assert r.stderr.strip().endswith(str(e.value).split(": ", 1)[1]), (r.stderr, e.value)
        if frame:
            assert "frames" in str(e.value)


def test_headers_declaring_2_to_the_32_frames_or_more(tmp_path):
    # RF64 and W64 carry 64-bit sizes: a header may declare far more than any file holds.
    src = tmp_path / "big.rf64"
    b = bytearray(_write(src, "RF64", "PCM_16"))
    assert b[12:16] == b"ds64"
    struct.pack_into("<Q", b, 28, 4 * 2**32)  # the data size: 2^32 stereo 16-bit frames
    src.write_bytes(bytes(b))
    with pytest.raises(ValueError, match="declares 4294967296 frames, the file holds 4800"):
        quelvane.process_file(src, None)
    src = tmp_path / "big.w64"
    b = bytearray(_write(src, "W64", "PCM_16"))
    at = bytes(b).index(b"data\xf3\xac\xd3\x11")
    struct.pack_into("<Q", b, at + 16, 24 + 4 * 2**33)
    src.write_bytes(bytes(b))
    with pytest.raises(ValueError, match="declares 8589934592 frames"):
        quelvane.process_file(src, None)


def test_partial_last_wav_frame_is_dropped_with_a_warning(tmp_path):
    src = tmp_path / "odd.wav"
    b = bytearray(_write(src, "WAV", "PCM_16"))
    at = bytes(b).index(b"data") + 4
    struct.pack_into("<I", b, at, 4 * FRAMES + 3)
    src.write_bytes(bytes(b) + b"\x01\x02\x03")
    with pytest.warns(UserWarning, match="ends with a partial frame of 3 bytes, dropped"):
        report = quelvane.process_file(src, tmp_path / "out.wav")
    assert report["frames"] == FRAMES
    assert sf.info(str(tmp_path / "out.wav")).frames == FRAMES


def test_wrapping_w64_chunk_size_ends_with_an_error_not_a_hang(tmp_path):
    # The file fuzzer's reproducer (its first byte selects how the fuzzer reads it).
    w64 = (ROOT / "fuzz" / "corpus" / "file" / "w64-fact-size-wraps-hang").read_bytes()[1:]
    src = tmp_path / "bad.w64"
    src.write_bytes(w64)
    code = ("import quelvane, sys\n"
            "try:\n"
            "    quelvane.process_file(sys.argv[1], None)\n"
            "except (ValueError, OSError) as e:\n"
            "    print(e)\n")
    try:
        r = subprocess.run([sys.executable, "-c", code, str(src)], capture_output=True,
                           text=True, timeout=60)
    except subprocess.TimeoutExpired:
        pytest.fail("process_file hung on a W64 whose chunk size wraps")
    assert r.returncode == 0, r.stderr
    assert "bad.w64: " in r.stdout
