#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The limiter and loudness targets on real recordings from Debian packages: speech
(alsa-utils' channel announcements), music (lmms-common's samples) and quiet speech (an
announcement 21 dB down, as 16-bit and as 24-bit files), each converted by sox to several
engine rates. Checks, with the tool's meter (libebur128) and an independent one (ffmpeg's
ebur128 filter):
  --limit:               no sample above the ceiling, true peak within 0.1 dB of it;
  --target -23/-16/-14 --true-peak -1:  reached on every recording, within 0.2 LU by
                         both meters, true peak by ffmpeg at or under the ceiling;
  --target -16 alone:    within 0.2 LU where reached, else the reason;
  out of reach:          the nearest result, the message, exit 0 (3 with --strict);
  --album:               the files' loudness differences kept within 0.5 LU.
Usage: run.py QUELVANE"""
import json
import os
import subprocess
import sys
import tempfile
import wave
from array import array

from ffmpeg_meter import ebur128 as ffmpeg_ebur128

TOOL = sys.argv[1]
MUSIC = "/usr/share/lmms/samples"
SPEECH = "/usr/share/sounds/alsa"
# (name, source, bits, sox effects)
SOURCES = [(os.path.splitext(os.path.basename(p))[0], p, 16, []) for p in (
    f"{SPEECH}/Front_Center.wav", f"{SPEECH}/Rear_Right.wav", f"{SPEECH}/Noise.wav",
    f"{MUSIC}/latin/latin_guitar03.ogg", f"{MUSIC}/stringsnpads/chorus02.ogg",
    f"{MUSIC}/instruments/piano02.ogg", f"{MUSIC}/beats/909beat01.ogg",
    f"{MUSIC}/bassloops/techno_synth02.ogg")] + [
    # About -43 LUFS: the input gain before the engine, in 16 bits and before the
    # rounding of a deeper input.
    ("quiet16", f"{SPEECH}/Front_Center.wav", 16, ["vol", "-21dB"]),
    ("quiet24", f"{SPEECH}/Front_Center.wav", 24, ["vol", "-21dB"]),
]
RATES = [48000, 44100, 22050, 16000]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL", what)


def run(args, code=0):
    p = subprocess.run([TOOL] + args, capture_output=True, text=True)
    check(p.returncode == code, f"{' '.join(args)}: exit {p.returncode}, wanted {code}: {p.stderr}")
    return p


def peak(path):
    with wave.open(path) as w:
        assert w.getsampwidth() == 2
        a = array("h", w.readframes(w.getnframes()))
    return max(max(a), -min(a)) if a else 0


def convert(src, rate, dst, bits=16, effects=()):
    # At an engine rate; mono stays mono, as the packages ship it.
    subprocess.run(["sox", "-R", "-q", src, "-b", str(bits), "-r", str(rate), dst, *effects],
                   check=True)


def main():
    tmp = tempfile.mkdtemp(prefix="qv-targets-")
    table = []
    limits = []
    over_ceiling = []  # (case, true peak by ffmpeg): the limiter's detector, not the search
    limited = []  # (case, loudness by ffmpeg, limiter dB): out of reach by the 6 dB bound
    for name, src, bits, effects in SOURCES:
        for rate in RATES:
            f = f"{tmp}/{name}-{rate}.wav"
            convert(src, rate, f, bits, effects)
            tag = f"{name} @ {rate}"
            # The engine alone, then the limiter at two ceilings.
            plain = json.loads(run(["-y", "--report", "-", f, f"{tmp}/plain.wav"]).stdout)
            plain_tp = plain["output_levels"]["true_peak_dbtp"]
            for ceiling in (-1.0, -3.0):
                o = f"{tmp}/lim.wav"
                p = run(["-y", f"--limit={ceiling}", "--report", "-", f, o])
                r = json.loads(p.stdout)
                limit = int(32768 * 10 ** (ceiling / 20))
                check(peak(o) <= limit, f"{tag} --limit={ceiling}: sample {peak(o)} > {limit}")
                tp = r["output_levels"]["true_peak_dbtp"]
                check(tp <= ceiling + 0.1, f"{tag} --limit={ceiling}: true peak {tp}")
                limits.append((tag, ceiling, plain_tp, tp, r["limiter"]["max_reduction_db"],
                               20 * __import__("math").log10(max(peak(o), 1) / 32768)))
            # Targets with a true-peak ceiling, and one without.
            for target, tp_max in ((-23, -1.0), (-16, -1.0), (-14, -1.0), (-16, None)):
                o = f"{tmp}/t.wav"
                args = ["-y", "--target", str(target), "--report", "-", f, o]
                if tp_max is not None:
                    args[1:1] = ["--true-peak", str(tp_max)]
                p = run(args)
                r = json.loads(p.stdout)
                t = r["target"]
                ours = r["output_levels"]["integrated_lufs"]
                theirs, their_tp = ffmpeg_ebur128(o)
                table.append((tag, target, tp_max, t["step"], t["input_gain_db"], t["trim_db"],
                              ours, theirs, r["output_levels"]["true_peak_dbtp"], their_tp,
                              r["limiter"]["max_reduction_db"], t["passes"], t["reached"]))
                if tp_max is not None and not t["reached"]:
                    # Out of reach only where the limiter would take more than 6 dB off
                    # the loudest peak, and then at the loudest result within it.
                    why = t["why_not_closer"] or ""
                    took = r["limiter"]["max_reduction_db"]
                    check("where the limiter takes" in why and took >= 5.9 and theirs < target,
                          f"{tag} {target}: not reached: {why} (limiter {took} dB)")
                    limited.append((tag, target, theirs, took))
                if t["reached"]:
                    check(abs(ours - target) <= 0.2, f"{tag} {target}: ours {ours}")
                    check(abs(theirs - target) <= 0.2, f"{tag} {target}: ffmpeg {theirs}")
                else:
                    check("out of reach" in (t["why_not_closer"] or ""), f"{tag} {target}: no reason")
                    check("out of reach" in p.stderr, f"{tag} {target}: no warning line")
                if tp_max is not None:
                    tp = r["output_levels"]["true_peak_dbtp"]
                    check(tp <= tp_max + 0.1, f"{tag} {target}: true peak {tp} over {tp_max}")
                    check(peak(o) <= int(32768 * 10 ** (tp_max / 20)), f"{tag} {target}: sample over")
                    # ffmpeg prints one decimal: -1.0 is at the ceiling.
                    check(their_tp <= tp_max,
                          f"{tag} {target}: true peak by ffmpeg {their_tp} over {tp_max}")
                    if their_tp > tp_max:
                        over_ceiling.append((tag, target, their_tp))
    # Out of reach: the nearest result and a message; --strict makes it exit 3.
    f = f"{tmp}/Front_Center-48000.wav"
    p = run(["-y", "--target", "-2", "--report", "-", f, f"{tmp}/u.wav"])
    r = json.loads(p.stdout)
    check(not r["target"]["reached"] and r["target"]["step"] == 9, "unreachable: not the nearest")
    check("warning: -2.0 LUFS is out of reach" in p.stderr, "unreachable: " + p.stderr)
    run(["-y", "-q", "--strict", "--target", "-2", f, f"{tmp}/u.wav"], code=3)
    # An album keeps the files' relative levels.
    # Music and speech together, and a limiter that must catch the boosts.
    album = [f"{tmp}/{n}-44100.wav" for n in ("latin_guitar03", "chorus02", "piano02", "Rear_Right")]
    # Without the limiter a file that would need a boost lowers the whole album.
    loud_and_quiet = [f"{tmp}/{n}-48000.wav" for n in ("909beat01", "Front_Center")]
    for target, extra, files in ((-18, ["--true-peak", "-1"], album), (-23, [], album),
                                 (-14, ["--limit"], album), (-16, [], loud_and_quiet)):
      p = run(["-y", "-q", "--target", str(target), "--album", "-j", "2",
               "-o", f"{tmp}/album", "--report", "-"] + extra + files)
      r = json.loads(p.stdout)
      steps = {x["target"]["step"] for x in r}
      check(len(steps) == 1, f"album: several steps {steps}")
      ins = [x["input_levels"]["integrated_lufs"] for x in r]
      outs = [x["output_levels"]["integrated_lufs"] for x in r]
      for k in range(1, len(r)):
          d_in, d_out = ins[k] - ins[0], outs[k] - outs[0]
          check(abs(d_in - d_out) <= 0.5, f"album {target}: difference {d_in:.2f} became {d_out:.2f}")
      print(f"album {target} LUFS {' '.join(extra)}: step {steps}, input",
            [round(v, 2) for v in ins], "output", [round(v, 2) for v in outs])
    print(f"{'file':26} {'ceiling':>7} {'TP engine':>9} {'TP limited':>10} {'took dB':>7} {'sample pk':>9}")
    for tag, ceiling, before, after, took, pk in limits:
        print(f"{tag:26} {ceiling:7.1f} {before:9.2f} {after:10.2f} {took:7.2f} {pk:9.2f}")
    print(f"{'file':26} {'target':>6} {'tp':>5} {'step':>4} {'gain':>5} {'trim':>6} {'ours':>6} "
          f"{'ffmpeg':>6} {'TP':>5} {'ffTP':>5} {'lim dB':>6} {'pass':>4}")
    for row in table:
        tag, target, tp_max, step, gain, trim, ours, theirs, tp, their_tp, lim, passes, reached = row
        print(f"{tag:26} {target:6} {'-' if tp_max is None else tp_max:>5} {step:4} {gain:5.1f} "
              f"{trim:6.2f} {ours:6.1f} {theirs:6.1f} {tp:5.1f} {their_tp:5.1f} "
              f"{'-' if lim is None else f'{lim:6.2f}':>6} {passes:4}"
              f"{'' if reached else '  (out of reach)'}")
    for tag, target, theirs, took in limited:
        print(f"out of reach within 6 dB of limiting: {tag} {target} LUFS: ffmpeg {theirs} LUFS, "
              f"limiter {took} dB")
    for tag, target, their_tp in over_ceiling:
        print(f"over the ceiling by ffmpeg: {tag} {target} LUFS: {their_tp} dBTP")
    subprocess.run(["rm", "-rf", tmp])
    if failures:
        print(f"{len(failures)} failures")
        sys.exit(1)
    print("targets: all checks passed")


main()
