#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Throughput of quelvane.dask.process_files on a LocalCluster of 1, 2 and 4 worker
processes against the quelvane tool's -j 1, 2 and 4 on the same files, with the same
work per file (process, loudness report of input and output, write), and the cost of
one Dask task (tiny files, one worker, minus the same files processed in process).

Usage: python/bench/bench_dask.py [FILES [SECONDS]]   (default 24 files of 20 s)
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np
import soundfile as sf
from distributed import Client, LocalCluster

import quelvane
import quelvane.dask as qd

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOL = os.path.join(ROOT, "build", "host", "tools", "quelvane", "quelvane")


def make_files(folder, count, seconds, rate=48000):
    rng = np.random.default_rng(7)
    paths = []
    for i in range(count):
        n = int(rate * seconds)
        t = np.arange(n) / rate
        x = 0.3 * np.sin(2 * np.pi * (110 + 10 * i) * t) * np.exp(-((t * 2) % 1) * 3)
        x = x + 0.02 * rng.standard_normal(n)
        st = np.stack([x, np.roll(x, 11) * 0.9], axis=1) * 10 ** ((-30 + i % 20) / 20)
        p = os.path.join(folder, "f%03d.wav" % i)
        sf.write(p, st, rate, subtype="PCM_16")
        paths.append(p)
    return paths


def timed(fn):
    t0 = time.perf_counter()
    fn()
    return time.perf_counter() - t0


def run_tool(paths, out, jobs, report):
    shutil.rmtree(out, ignore_errors=True)
    subprocess.run([TOOL, "-q", "-y", "-j", str(jobs), "--report", report, "-o", out] + paths,
                   check=True, capture_output=True)


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 24
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 20.0
    tmp = tempfile.mkdtemp(prefix="qv-bench-dask-")
    try:
        src = os.path.join(tmp, "in")
        os.mkdir(src)
        paths = make_files(src, count, seconds)
        audio_s = count * seconds
        print("%d files of %.0f s, 48 kHz stereo 16-bit (%.0f s of audio); os.cpu_count() = %d, "
              "load %.1f" % (count, seconds, audio_s, os.cpu_count(), os.getloadavg()[0]))
        print("  %-26s %8s %10s %9s" % ("", "wall s", "x realtime", "files/s"))
        results = {}
        for workers in (1, 2, 4):
            t_tool = min(timed(lambda: run_tool(paths, os.path.join(tmp, "tool"), workers,
                                                os.path.join(tmp, "r.json"))) for _ in range(2))
            with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                              dashboard_address=None, host="127.0.0.1") as cluster, \
                    Client(cluster) as client:
                qd.process_files(paths[:workers], os.path.join(tmp, "warm"), client=client,
                                 overwrite=True)  # imports on every worker
                out = os.path.join(tmp, "dask")

                def go():
                    rows = qd.process_files(paths, out, client=client, overwrite=True)
                    assert all(r["error"] is None for r in rows), rows
                t_dask = min(timed(go) for _ in range(2))
            results[workers] = (t_tool, t_dask)
            for name, t in (("quelvane -j %d" % workers, t_tool),
                            ("dask, %d worker%s" % (workers, "s" if workers > 1 else ""), t_dask)):
                print("  %-26s %8.2f %10.0f %9.2f" % (name, t, audio_s / t, count / t))
        for w, (a, b) in results.items():
            print("  %d worker%s: dask takes %.2fx the tool's time" % (w, "s" if w > 1 else "", b / a))
        # Bytes agree with the tool's.
        for p in paths:
            name = os.path.basename(p)
            a = open(os.path.join(tmp, "tool", name), "rb").read()
            b = open(os.path.join(tmp, "dask", name), "rb").read()
            assert a == b, name

        # Cost of one task: 200 files of 10 ms on one worker, against the same files
        # processed one after another in this process.
        tiny_dir = os.path.join(tmp, "tiny")
        os.mkdir(tiny_dir)
        tiny = make_files(tiny_dir, 200, 0.01)
        t_local = timed(lambda: [quelvane.process_file(p, os.path.join(tmp, "tl.wav"),
                                                       overwrite=True) for p in tiny])
        with LocalCluster(n_workers=1, threads_per_worker=1, processes=True,
                          dashboard_address=None, host="127.0.0.1") as cluster, \
                Client(cluster) as client:
            qd.process_files(tiny[:1], os.path.join(tmp, "warm"), client=client, overwrite=True)
            t_tiny = timed(lambda: qd.process_files(tiny, os.path.join(tmp, "td"),
                                                    client=client, overwrite=True))
        print("  per task: %.2f ms through dask vs %.2f ms in process: %.2f ms of overhead"
              % (1e3 * t_tiny / 200, 1e3 * t_local / 200, 1e3 * (t_tiny - t_local) / 200))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
