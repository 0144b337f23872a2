# SPDX-License-Identifier: MIT
"""quelvane.dask on a LocalCluster of two worker processes: a dozen generated files,
one of them corrupt. Every output equals the tool's for the same file, the corrupt one
is reported (run once: it would fail anywhere) and the rest of the batch runs; no
temporary file is left; a rerun skips what is finished."""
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

from conftest import music, run_tool, same_bytes, within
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
    seen = []
    rows = qd.process_files([str(p) for p in batch], out, client=client,
                            progress=lambda row, done, total: seen.append((row, done, total)),
                            **SETTINGS)
    # Progress: each file once, as it finished, counted up to the batch's size.
    assert [d for _, d, _ in seen] == list(range(1, len(batch) + 1))
    assert {t for _, _, t in seen} == {len(batch)}
    assert sorted(r["input"] for r, _, _ in seen) == sorted(str(p) for p in batch)
    assert [r["input"] for r in rows] == [str(p) for p in batch]
    good, bad = rows[:-1], rows[-1]
    ref = tmp_path / "ref"
    ref.mkdir()
    for row, src in zip(good, batch):
        assert row["error"] is None, row
        want = run_tool(tool, src, ref / src.name, *TOOL_OPTS)
        assert same_bytes(out / src.name, ref / src.name), src.name
        assert without_paths(row) == without_paths(want)
    assert bad["error"].startswith(str(batch[-1]) + ": cannot read")
    assert sorted(os.listdir(out)) == sorted(p.name for p in batch[:-1])

    # Every task ran once, the corrupt file's (the last: keys count the files)
    # included: a second run would read the same bytes and fail the same way.
    runs = client.run_on_scheduler(_runs)
    assert len(runs) == len(batch) and set(runs.values()) == {1}

    # A rerun into the same folder (a batch stopped half-way): the finished outputs
    # are skipped, nothing is replaced, only the failed file runs again; with
    # overwrite every file runs and the same bytes come back.
    before = {p: (out / p).read_bytes() for p in os.listdir(out)}
    os.remove(out / batch[2].name)
    again = qd.process_files(str(batch[0].parent / "*"), out, client=client, **SETTINGS)
    assert [r.get("skipped") for r in again] == \
        [None if i in (2, len(batch) - 1) else True for i in range(len(batch))]
    assert again[2]["error"] is None and again[-1]["error"] == bad["error"]
    assert {p: (out / p).read_bytes() for p in os.listdir(out)} == before
    again = qd.process_files(str(batch[0].parent / "[a-c]*"), out, client=client,
                             overwrite=True, **SETTINGS)
    assert all(r["error"] is None and "skipped" not in r for r in again)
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
        assert same_bytes(out / src.name, ref / src.name), src.name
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


def test_files_that_fail_everywhere_run_once(client, tmp_path):
    # Missing, unsupported rate, more than two channels, a folder: each its row, each
    # task run once.
    src = tmp_path / "in"
    src.mkdir()
    sf.write(str(src / "rate.wav"), np.zeros((4800, 2)), 96000, subtype="PCM_16")
    sf.write(str(src / "five.wav"), np.zeros((4800, 5)), 48000, subtype="PCM_16")
    (src / "folder.wav").mkdir()
    names = ["missing.wav", "rate.wav", "five.wav", "folder.wav"]
    before = client.run_on_scheduler(_runs)
    rows = qd.process_files([str(src / n) for n in names], tmp_path / "out", client=client)
    want = ["No such file", "not supported", "channels", "directory"]
    for row, text in zip(rows, want):
        assert text in row["error"], row
    runs = {k: v for k, v in client.run_on_scheduler(_runs).items() if k not in before}
    assert len(runs) == len(names) and set(runs.values()) == {1}


CGROUPS = [  # /proc/self/cgroup, {file: content}, CPUs at most
    ("0::/\n", {"cpu.max": "200000 100000"}, 2),
    ("0::/\n", {"cpu.max": "150000 100000"}, 2),  # a fraction: rounded up
    ("0::/\n", {"cpu.max": "50000 100000"}, 1),
    ("0::/\n", {"cpu.max": "max 100000"}, None),
    ("0::/pod/ctr\n", {"pod/cpu.max": "300000 100000", "pod/ctr/cpu.max": "max 100000"}, 3),
    ("4:cpu,cpuacct:/docker/x\n", {"cpu,cpuacct/docker/x/cpu.cfs_quota_us": "100000",
                                   "cpu,cpuacct/docker/x/cpu.cfs_period_us": "100000"}, 1),
    ("4:cpu,cpuacct:/\n", {"cpu,cpuacct/cpu.cfs_quota_us": "-1",
                           "cpu,cpuacct/cpu.cfs_period_us": "100000"}, None),
    ("", {}, None),
]


@pytest.mark.parametrize("proc,files,limit", CGROUPS)
def test_worker_count_follows_the_container_cpu_limit(tmp_path, proc, files, limit):
    root = tmp_path / "cgroup"
    for name, text in files.items():
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_text(text + "\n")
    (tmp_path / "self").write_text(proc)
    mine = len(os.sched_getaffinity(0))
    want = mine if limit is None else min(mine, limit)
    assert qd.usable_cpus(str(root), str(tmp_path / "self")) == want
