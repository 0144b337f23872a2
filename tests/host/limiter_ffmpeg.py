#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The limiter's ceiling and the meter's figures as ffmpeg's ebur128=peak=true measures
them (it resamples to 192 kHz for the true peak), on speech and music recordings from
Debian packages at all eight engine rates.

  limiter:  the host layer's instances (qvh_limiter_audio, blocks of 1000 frames) with
            the limiter off and on: the limited output never above the ceiling, and
            within 0.1 dB under it wherever the engine alone went above it;
  tool:     `quelvane --limit=-1 --report -` on the same recordings converted by sox:
            the input's integrated loudness within 0.1 LU of ffmpeg's, its range within
            0.5 LU, its true peak within 0.1 dB; the output's reported true peak within
            0.1 dB of ffmpeg's, and ffmpeg's under the ceiling.

At 11025 Hz ffmpeg 5.1 takes its first 400 ms block only after five 100 ms steps of
1102 frames (four make 4408 frames, two short of 400 ms), so it leaves out a programme's
first block; on a recording of a few seconds that opens loud that moves its integrated
loudness by up to 0.6 LU. There the integrated loudness is compared on the two 20 s
excerpts of music only (extremetuxracer-data's), where one block cannot move it.

Usage: limiter_ffmpeg.py QVH_LIMITER_AUDIO QUELVANE JOBS"""
import json
import math
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

HARNESS, TOOL, JOBS = sys.argv[1], sys.argv[2], int(sys.argv[3])
MUSIC = "/usr/share/lmms/samples"
SPEECH = "/usr/share/sounds/alsa"
RECORDINGS = [
    f"{SPEECH}/Front_Center.wav", f"{SPEECH}/Front_Left.wav", f"{SPEECH}/Rear_Right.wav",
    f"{MUSIC}/latin/latin_guitar03.ogg", f"{MUSIC}/stringsnpads/chorus02.ogg",
    f"{MUSIC}/instruments/piano02.ogg", f"{MUSIC}/instruments/flute01.ogg",
    f"{MUSIC}/beats/909beat01.ogg", f"{MUSIC}/beats/jungle01.ogg",
    f"{MUSIC}/bassloops/techno_synth02.ogg",
]
# (file, start s, seconds): 20 s excerpts of longer music.
EXCERPTS = [("/usr/share/games/etr/music/race1-jt.ogg", 20, 20),
            ("/usr/share/games/etr/music/freezingpoint.ogg", 10, 20)]
RATES = [48000, 44100, 32000, 24000, 22050, 16000, 11025, 8000]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL", what)


def ffmpeg(path):
    """(integrated LUFS, range LU, true peak dBTP) by ffmpeg, to 3 decimals of the linear
    true peak (0.01 dB near full scale)."""
    p = subprocess.run(["ffmpeg", "-nostdin", "-nostats", "-hide_banner", "-i", path, "-af",
                        "ebur128=peak=true:metadata=1,ametadata=print:file=-", "-f", "null", "-"],
                       capture_output=True, text=True, check=True)
    tp, i, lra = 0.0, -math.inf, 0.0
    for line in p.stdout.splitlines():
        key, _, value = line.partition("=")
        if key == "lavfi.r128.true_peak":
            tp = max(tp, float(value))
        elif key == "lavfi.r128.I":
            i = float(value)
        elif key == "lavfi.r128.LRA":
            lra = float(value)
    return i, lra, 20 * math.log10(tp) if tp > 0 else -math.inf


def stem(path):
    return os.path.splitext(os.path.basename(path))[0]


def limiter(tmp, pool):
    out = f"{tmp}/lim"
    os.mkdir(out)
    runs = [("-1", RATES, RECORDINGS), ("-6", [48000, 11025], RECORDINGS[3:4] + RECORDINGS[0:1])]
    rows = []
    for ceiling, rates, files in runs:
        d = f"{out}/{ceiling}"
        os.mkdir(d)
        p = subprocess.run([HARNESS, ceiling, ",".join(map(str, rates)), d] + files,
                           capture_output=True, text=True)
        check(p.returncode == 0, f"qvh_limiter_audio {ceiling}: {p.stdout[-400:]} {p.stderr}")
        for f in files:
            for r in rates:
                rows.append((float(ceiling), stem(f), r, f"{d}/{stem(f)}-{r}-off.wav",
                             f"{d}/{stem(f)}-{r}-on.wav"))
    offs = pool.map(ffmpeg, [r[3] for r in rows])
    ons = pool.map(ffmpeg, [r[4] for r in rows])
    print(f"{'limiter (host API)':28} {'rate':>6} {'TP off':>7} {'TP on':>7}   ffmpeg, dBTP")
    worst = {}
    for (ceiling, name, rate, _, _), off, on in zip(rows, offs, ons):
        tag = f"{name} @ {rate} ceiling {ceiling}"
        check(on[2] <= ceiling + 0.01, f"{tag}: limited true peak {on[2]:.3f}")
        if off[2] > ceiling + 0.1:
            check(on[2] >= ceiling - 0.1, f"{tag}: limited to {on[2]:.3f}, more than 0.1 dB under")
        print(f"{name:28} {rate:6} {off[2]:7.2f} {on[2]:7.2f}")
        if ceiling == -1:
            worst[rate] = max(worst.get(rate, -math.inf), on[2])
    print("highest limited true peak per rate (ceiling -1):",
          ", ".join(f"{r}: {worst[r]:.2f}" for r in RATES))


def tool(tmp, pool):
    files = [(f, None) for f in RECORDINGS[0:1] + RECORDINGS[2:6] + RECORDINGS[7:10]]
    files += [(f, (start, n)) for f, start, n in EXCERPTS]
    jobs = []
    for f, cut in files:
        for r in RATES:
            src = f"{tmp}/{stem(f)}-{r}.wav"
            trim = ["trim", str(cut[0]), str(cut[1])] if cut else []
            subprocess.run(["sox", "-q", f, "-b", "16", "-r", str(r), src] + trim, check=True)
            jobs.append((stem(f), r, src, f"{tmp}/{stem(f)}-{r}-lim.wav", cut is not None))

    def run(job):
        p = subprocess.run([TOOL, "-y", "--limit=-1", "--report", "-", job[2], job[3]],
                           capture_output=True, text=True)
        check(p.returncode == 0, f"{job[2]}: exit {p.returncode}: {p.stderr}")
        return json.loads(p.stdout)

    reports = pool.map(run, jobs)
    ins = pool.map(ffmpeg, [j[2] for j in jobs])
    outs = pool.map(ffmpeg, [j[3] for j in jobs])
    print(f"{'meter (tool) - ffmpeg':28} {'rate':>6} {'dI':>6} {'dLRA':>6} {'dTP in':>7} "
          f"{'dTP out':>7} {'TP out':>7}")
    for (name, rate, _, _, long), rep, fin, fout in zip(jobs, reports, ins, outs):
        lin, lout = rep["input_levels"], rep["output_levels"]
        d = (lin["integrated_lufs"] - fin[0], (lin["loudness_range_lu"] or 0.0) - fin[1],
             lin["true_peak_dbtp"] - fin[2], lout["true_peak_dbtp"] - fout[2])
        tag = f"{name} @ {rate}"
        if rate != 11025 or long:
            check(abs(d[0]) <= 0.1, f"{tag}: integrated {lin['integrated_lufs']} vs {fin[0]}")
        check(abs(d[1]) <= 0.5, f"{tag}: range {lin['loudness_range_lu']} vs {fin[1]}")
        check(abs(d[2]) <= 0.1, f"{tag}: input true peak {lin['true_peak_dbtp']} vs {fin[2]:.3f}")
        check(abs(d[3]) <= 0.1, f"{tag}: output true peak {lout['true_peak_dbtp']} vs {fout[2]:.3f}")
        check(fout[2] <= -1 + 0.01, f"{tag}: --limit=-1 output at {fout[2]:.3f} dBTP by ffmpeg")
        print(f"{name:28} {rate:6} {d[0]:+6.2f} {d[1]:+6.2f} {d[2]:+7.2f} {d[3]:+7.2f} "
              f"{fout[2]:7.2f}")


def main():
    with tempfile.TemporaryDirectory(prefix="qv-ffmpeg-") as tmp, \
            ThreadPoolExecutor(JOBS) as pool:
        limiter(tmp, pool)
        tool(tmp, pool)
    if failures:
        print(f"{len(failures)} failures")
        sys.exit(1)
    print("limiter and meter: all checks against ffmpeg passed")


main()
