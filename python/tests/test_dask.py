# SPDX-License-Identifier: MIT
"""quelvane.dask on a LocalCluster of two worker processes: a dozen generated files,
one of them corrupt. Every output equals the tool's for the same file, the corrupt one
is reported (after one retry) and the rest of the batch runs; no temporary file is left."""
from __future__ import annotations

import os
import shutil
from pathlib import Path

import numpy as np
import pytest
import soundfile as sf
from distributed import Client, LocalCluster

import quelvane
import quelvane.dask as qd

from conftest import music, run_tool, within
from test_engine import without_paths

FILES = [  # name, rate, seconds, channels, subtype
    ("a-s16-stereo-48k.wav", 48000, 2.5, 2, "PCM_16"),
    ("b-s16-mono-48k.wav", 48000, 1.7, 1, "PCM_16"),
    ("c-s16-stereo-44k.wav", 44100, 2.0, 2, "PCM_16"),
    ("d-f32-stereo-32k.wav", 32000, 1.3, 2, "FLOAT"),
    ("e-s24-mono-24k.flac", 24000, 2.2, 1, "PCM_24"),
    ("f-s16-stereo-22k.flac", 22050, 1.9, 2, "PCM_16"),
    ("g-s16-mono-16k.wav", 16000, 3.1, 1, "PCM_16"),
    ("h-s16-stereo-11k.aiff", 11025, 2.4, 2, "PCM_16"),
    ("i-u8-mono-8k.wav", 8000, 2.0, 1, "PCM_U8"),
    ("j-f32-mono-48k.wav", 48000, 0.3, 1, "FLOAT"),
    ("k-s16-stereo-48k-short.wav", 48000, 0.004, 2, "PCM_16"),
]
SETTINGS = {"gain": 7, "low_cut_hz": 300, "clarity": 3}
TOOL_OPTS = ["-g", "7", "-l", "300", "-c", "3"]


@pytest.fixture(scope="module")
def client():
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                      dashboard_address=None, host="127.0.0.1") as cluster, \
            Client(cluster) as c:
        yield c


@pytest.fixture()
def batch(tmp_path):
    src = tmp_path / "in"
    src.mkdir()
    paths = []
    for i, (name, rate, secs, ch, subtype) in enumerate(FILES):
        p = src / name
        sf.write(str(p), music(rate, secs, ch, seed=100 + i), rate, subtype=subtype)
        paths.append(p)
    bad = src / "l-corrupt.wav"
    data = bytearray(paths[0].read_bytes()[:2000])
    data[8:12] = b"JUNK"  # RIFF with no WAVE inside: no reader takes it
    bad.write_bytes(bytes(data))
    paths.append(bad)
    return paths


def test_process_files_on_a_local_cluster(client, batch, tool, tmp_path):
    out = tmp_path / "out"
    rows = qd.process_files([str(p) for p in batch], out, client=client, **SETTINGS)
    assert [r["input"] for r in rows] == [str(p) for p in batch]
    good, bad = rows[:-1], rows[-1]
    ref = tmp_path / "ref"
    ref.mkdir()
    for row, src in zip(good, batch):
        assert row["error"] is None, row
        want = run_tool(tool, src, ref / src.name, *TOOL_OPTS)
        assert (out / src.name).read_bytes() == (ref / src.name).read_bytes(), src.name
        assert without_paths(row) == without_paths(want)
    assert bad["error"].startswith(str(batch[-1]) + ": cannot read")
    assert sorted(os.listdir(out)) == sorted(p.name for p in batch[:-1])

    # The corrupt file's task (the last: keys count the files) ran twice: once, and
    # once more on retry; the others once.
    runs = client.run_on_scheduler(_runs)
    corrupt = "-%d" % (len(batch) - 1)
    assert {k: v for k, v in runs.items() if k.endswith(corrupt)} and \
        all(v == 2 for k, v in runs.items() if k.endswith(corrupt))
    assert all(v == 1 for k, v in runs.items() if not k.endswith(corrupt))

    # A glob, into a folder with outputs present: without overwrite each is an error
    # row and nothing is replaced; with overwrite the same bytes come back.
    pattern = str(batch[0].parent / "[a-c]*")
    before = {p: (out / p).read_bytes() for p in os.listdir(out)}
    again = qd.process_files(pattern, out, client=client, **SETTINGS)
    assert len(again) == 3 and all("exists" in r["error"] for r in again)
    again = qd.process_files(pattern, out, client=client, overwrite=True, **SETTINGS)
    assert all(r["error"] is None for r in again)
    assert {p: (out / p).read_bytes() for p in os.listdir(out)} == before
    assert "FAILED" in qd.summary(rows).splitlines()[-1]


def test_process_files_checks_before_submitting(client, batch, tmp_path):
    other = tmp_path / "other"
    other.mkdir()
    shutil.copy(batch[0], other / batch[0].name)
    with pytest.raises(ValueError, match="would both be written"):
        qd.process_files([batch[0], other / batch[0].name], tmp_path / "o", client=client)
    with pytest.raises(ValueError):
        qd.process_files(batch, tmp_path / "o", client=client, gain=12)
    assert qd.process_files(str(tmp_path / "nothing-*.wav"), tmp_path / "o", client=client) == []


def _runs(dask_scheduler):
    # Each run of a task enters "processing" once in the scheduler's transition log.
    n = {}
    for t in dask_scheduler.transition_log:
        if str(t[0]).startswith("quelvane-") and t[2] == "processing":
            n[str(t[0])] = n.get(str(t[0]), 0) + 1
    return n


def test_process_files_passes_the_target_through(client, batch, tool, tmp_path):
    # Each file its own step, as the tool gives it; strict turns a miss into its row.
    srcs = [batch[0], batch[1]]
    out = tmp_path / "out"
    rows = qd.process_files(srcs, out, client=client, target=-18, true_peak=-1)
    ref = tmp_path / "ref"
    ref.mkdir()
    for row, src in zip(rows, srcs):
        assert row["error"] is None, row
        want = run_tool(tool, src, ref / src.name, "--target", "-18", "--true-peak", "-1")
        assert (out / src.name).read_bytes() == (ref / src.name).read_bytes(), src.name
        assert row["target"] == want["target"]
    rows = qd.process_files(srcs[:1], tmp_path / "strict", client=client, target=-1,
                            strict=True)
    assert rows[0]["target"]["reached"] is False
    assert rows[0]["error"].endswith(rows[0]["target"]["why_not_closer"])
    assert (tmp_path / "strict" / srcs[0].name).exists()
    with pytest.raises(ValueError, match="true_peak goes with target"):
        qd.process_files(srcs, tmp_path / "o", client=client, true_peak=-1)


def test_names_that_are_not_utf8_and_one_sample_frames(client, tmp_path):
    # A name that is not UTF-8 is a file like any other: processed, or (corrupt) its
    # own error row while the batch goes on. One-sample engine frames with the limiter
    # finish on the workers, under a limit that fails the test, with the bytes
    # process_file gives here.
    src = tmp_path / "in"
    src.mkdir()
    d = os.fsencode(src)
    good = os.fsdecode(os.path.join(d, b"caf\xe9.wav"))
    bad = os.fsdecode(os.path.join(d, b"\xff-corrupt.wav"))
    plain = str(src / "plain.wav")
    shutil.copy("/usr/share/sounds/alsa/Front_Center.wav", good)
    shutil.copy("/usr/share/sounds/alsa/Noise.wav", plain)
    with open(bad, "wb") as f:
        f.write(b"RIFF\x10\x00\x00\x00JUNKnot audio at all")
    out = tmp_path / "out"
    rows = within(300, lambda: qd.process_files([good, bad, plain], out, client=client, frame=1,
                                                limiter=True), "a batch of one-sample frames")
    assert [r["input"] for r in rows] == [good, bad, plain]
    assert rows[0]["error"] is None and rows[2]["error"] is None
    assert rows[1]["error"].startswith(bad + ": cannot read")
    ref = tmp_path / "ref.wav"
    for row, p in ((rows[0], good), (rows[2], plain)):
        assert row["frame_length"] == 2 and row["limiter"]["on"]
        quelvane.process_file(p, ref, overwrite=True, frame=1, limiter=True)
        with open(os.path.join(os.fsencode(out), os.fsencode(os.path.basename(p))), "rb") as f:
            assert f.read() == ref.read_bytes(), p
    assert sorted(os.listdir(os.fsencode(out))) == [b"caf\xe9.wav", b"plain.wav"]
