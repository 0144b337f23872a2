# SPDX-License-Identifier: MIT
"""ffmpeg's ebur128 filter as a user would run it: integrated loudness and true peak."""
import re
import subprocess


def ebur128(path):
    """(integrated LUFS, true peak dBTP) of a sound file, as ffmpeg prints them."""
    p = subprocess.run(["ffmpeg", "-nostats", "-hide_banner", "-i", path, "-af",
                        "ebur128=peak=true", "-f", "null", "-"], capture_output=True, text=True)
    tail = p.stderr[p.stderr.rfind("Summary:"):]
    i = float(re.search(r"I:\s+(-?[\d.]+|-inf) LUFS", tail).group(1))
    tp = float(re.search(r"Peak:\s+(-?[\d.]+|-inf) dBFS", tail).group(1))
    return i, tp
