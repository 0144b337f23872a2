#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""A notebook-style tour: arrays, streaming, a file and its report, a Dask batch.

Uses recordings that Debian ships (alsa-utils, sound-theme-freedesktop). Run it after
scripts/install-python; each step prints what a notebook cell would show.
"""
import os
import tempfile

import numpy as np
import soundfile as sf

import quelvane
import quelvane.dask


def cell(title):
    print("\n>>> " + title)


def main():
    speech = "/usr/share/sounds/alsa/Front_Center.wav"
    x, rate = sf.read(speech, dtype="int16")
    cell("x, rate = sf.read(speech, dtype='int16'); x.shape, x.dtype, rate")
    print((x.shape, str(x.dtype), rate))

    y = quelvane.process(x, rate, gain=6, clarity=2)
    cell("y = quelvane.process(x, rate, gain=6, clarity=2); RMS in and out (dBFS)")
    rms = lambda a: 20 * np.log10(np.sqrt(np.mean((a / 32768.0) ** 2)))  # noqa: E731
    print("%.2f -> %.2f" % (rms(x), rms(y)))

    cell("stream in 10 ms float32 blocks: e = quelvane.Engine(rate, 1, gain=6, clarity=2)")
    e = quelvane.Engine(rate, 1, gain=6, clarity=2)
    f = x.astype(np.float32) / 32768
    parts = [e.process(f[i:i + rate // 100]) for i in range(0, len(f), rate // 100)]
    z = np.concatenate(parts + [e.flush()])[e.latency:]
    print("latency", e.latency, "frames; equal to the int16 result:",
          np.array_equal((z * 32768).astype(np.int16), y))
    print({k: round(v, 2) if isinstance(v, float) else v for k, v in e.meters.items()})

    with tempfile.TemporaryDirectory() as tmp:
        cell("r = quelvane.process_file(speech, tmp + '/out.flac', gain=6, clarity=2)")
        r = quelvane.process_file(speech, os.path.join(tmp, "out.flac"), gain=6, clarity=2)
        for k in ("format", "frames", "duration_s", "frame_length", "settings"):
            print("%-22s %s" % (k, r[k]))
        for k in ("integrated_lufs", "true_peak_dbtp", "sample_peak_dbfs", "rms_dbfs"):
            print("%-22s %7s -> %7s" % (k, r["input_levels"][k], r["output_levels"][k]))
        print("%-22s %s" % ("peak_compressor_gain", r["peak_compressor_gain"]))

        cell("rows = quelvane.dask.process_files(cues + [broken], tmp + '/batch')")
        names = ("alarm-clock-elapsed", "bell", "camera-shutter", "complete",
                 "phone-outgoing-busy", "service-login")
        cues = ["/usr/share/sounds/freedesktop/stereo/%s.oga" % n for n in names]
        broken = os.path.join(tmp, "broken.wav")
        with open(broken, "wb") as fh:
            fh.write(b"RIFF\x10\x00\x00\x00JUNKnot audio at all")
        from distributed import Client, LocalCluster
        with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                          dashboard_address=None, host="127.0.0.1") as cluster, \
                Client(cluster) as client:
            rows = quelvane.dask.process_files(cues + [broken], os.path.join(tmp, "batch"),
                                               client=client)
        print(quelvane.dask.summary(rows))


if __name__ == "__main__":
    main()
