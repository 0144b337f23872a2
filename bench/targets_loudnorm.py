#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Loudness targets of the tool against ffmpeg's two-pass loudnorm, on real recordings
from Debian packages (speech, a noise test, music, and quiet speech made 21 dB quieter
by sox, as 16-bit and as 24-bit files), each at its own rate. For every file and target
it prints what ffmpeg's ebur128 meter measures on both outputs (integrated loudness and
true peak) and the wall time each took. Figures only, nothing is checked here: the
checks are tests/targets/run.py.

Usage: targets_loudnorm.py QUELVANE [TARGET...]   (targets default to -23 -16 -14)
The true-peak ceiling is -1 dBTP for both (--true-peak -1; loudnorm TP=-1)."""
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "targets"))
from ffmpeg_meter import ebur128  # noqa: E402

TOOL = sys.argv[1]
TARGETS = [float(t) for t in sys.argv[2:]] or [-23.0, -16.0, -14.0]
CEILING = -1.0
ALSA = "/usr/share/sounds/alsa"
LMMS = "/usr/share/lmms/samples"
# (name, source, sox arguments after the output's format)
SOURCES = [
    ("Front_Center", f"{ALSA}/Front_Center.wav", []),
    ("Rear_Right", f"{ALSA}/Rear_Right.wav", []),
    ("Noise", f"{ALSA}/Noise.wav", []),
    ("latin_guitar03", f"{LMMS}/latin/latin_guitar03.ogg", []),
    ("piano02", f"{LMMS}/instruments/piano02.ogg", []),
    ("909beat01", f"{LMMS}/beats/909beat01.ogg", []),
    ("techno_synth02", f"{LMMS}/bassloops/techno_synth02.ogg", []),
    ("quiet speech 16", f"{ALSA}/Front_Center.wav", ["vol", "-21dB"]),
    ("quiet speech 24", f"{ALSA}/Front_Center.wav", ["vol", "-21dB"]),
]


def loudnorm(src, dst, target, rate):
    base = f"I={target}:TP={CEILING}:LRA=20"
    t0 = time.monotonic()
    p = subprocess.run(["ffmpeg", "-nostats", "-hide_banner", "-i", src, "-af",
                        f"loudnorm={base}:print_format=json", "-f", "null", "-"],
                       capture_output=True, text=True)
    m = json.loads(p.stderr[p.stderr.rfind("{"):])
    second = (f"loudnorm={base}:measured_I={m['input_i']}:measured_TP={m['input_tp']}:"
              f"measured_LRA={m['input_lra']}:measured_thresh={m['input_thresh']}:"
              f"offset={m['target_offset']}:linear=true:print_format=json")
    p = subprocess.run(["ffmpeg", "-nostats", "-hide_banner", "-y", "-i", src, "-af", second,
                        "-ar", str(rate), "-c:a", "pcm_s16le", dst], capture_output=True, text=True)
    took = time.monotonic() - t0
    kind = json.loads(p.stderr[p.stderr.rfind("{"):]).get("normalization_type", "?")
    return took, kind


def main():
    tmp = tempfile.mkdtemp(prefix="qv-loudnorm-")
    rows = []
    for name, src, effects in SOURCES:
        f = f"{tmp}/{name.replace(' ', '_')}.wav"
        bits = "24" if name.endswith(" 24") else "16"
        subprocess.run(["sox", "-q", src, "-b", bits, f] + effects, check=True)
        rate = int(subprocess.run(["soxi", "-r", f], capture_output=True, text=True).stdout)
        src_i, src_tp = ebur128(f)
        for target in TARGETS:
            ours = f"{tmp}/ours.wav"
            t0 = time.monotonic()
            p = subprocess.run([TOOL, "-y", "-q", "--target", str(target), "--true-peak",
                                str(CEILING), "--report", "-", f, ours],
                               capture_output=True, text=True)
            took = time.monotonic() - t0
            r = json.loads(p.stdout)["target"]
            i, tp = ebur128(ours)
            theirs = f"{tmp}/theirs.wav"
            ln_took, kind = loudnorm(f, theirs, target, rate)
            li, ltp = ebur128(theirs)
            rows.append((name, f"{rate // 1000}k/{bits}", src_i, target, i, tp, took,
                         r["step"], r.get("input_gain_db", 0.0), r["trim_db"], r["reached"],
                         li, ltp, ln_took, kind))
    print(f"{'file':16} {'in':7} {'LUFS':>6} {'target':>6} | {'ours':>6} {'TP':>5} {'s':>5} "
          f"{'step':>4} {'gain':>5} {'trim':>5} | {'loudnorm':>8} {'TP':>5} {'s':>5} mode")
    for (name, fmt, src_i, target, i, tp, took, step, gain, trim, reached, li, ltp, lt,
         kind) in rows:
        print(f"{name:16} {fmt:7} {src_i:6.1f} {target:6.0f} | {i:6.1f} {tp:5.1f} {took:5.2f} "
              f"{step:+4d} {gain:5.1f} {trim:+5.1f} | {li:8.1f} {ltp:5.1f} {lt:5.2f} {kind}"
              f"{'' if reached else '   (ours: out of reach)'}")
    subprocess.run(["rm", "-rf", tmp])


main()
